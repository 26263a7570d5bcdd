#pragma once
// The window position record: the old platform's 36-byte SWP structure as the query of a frame's
// position filled it, stored whole in the user profile. Nine 32-bit little-endian fields in this
// order: flags, cy, cx, y, x, the window to insert behind, the window's own handle, two reserved
// words. x and y are screen pixels with y counted upwards from the bottom of the screen; only
// x, y, width and height are read back.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace qv {

inline constexpr std::size_t kWindowPositionSize = 36;

// The flags the old position query reported for a frame's state.
inline constexpr std::uint32_t kPositionMinimized = 0x0400;
inline constexpr std::uint32_t kPositionMaximized = 0x0800;
inline constexpr std::uint32_t kPositionRestored = 0x1000;

struct WindowPositionRecord {
    std::uint32_t flags = 0;
    std::int32_t cy = 0;
    std::int32_t cx = 0;
    std::int32_t y = 0;
    std::int32_t x = 0;
    std::uint32_t insertBehind = 0;
    std::uint32_t window = 0;
    std::uint32_t reserved1 = 0;
    std::uint32_t reserved2 = 0;

    bool operator==(const WindowPositionRecord&) const = default;
};

using WindowPositionBytes = std::array<unsigned char, kWindowPositionSize>;

WindowPositionBytes encodeWindowPosition(const WindowPositionRecord& record);
// nullopt when fewer than 36 bytes are given; bytes past the 36th are ignored.
std::optional<WindowPositionRecord> decodeWindowPosition(const void* data, std::size_t length);

} // namespace qv
