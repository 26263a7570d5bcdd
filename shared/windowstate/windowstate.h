#pragma once
// Where a window program keeps its window in the user profile: under its own application, the
// 36-byte window position record as "WINDOW_POSITION" (binary, stored whole) and the window's
// font as "FONT" (the presentation text, "<points>.<face>"). Qt-free: the conversions to Qt's
// geometry and fonts are in platform/ui.

#include "platform/windowposition.h"
#include "shared/profile/profile.h"

#include <optional>
#include <string>
#include <string_view>

namespace qv {

inline constexpr const char* kWindowPositionKey = "WINDOW_POSITION";
inline constexpr const char* kWindowFontKey = "FONT";

// A value that is there, is not there, or could not be read.
template <typename T> struct Stored {
    Lookup state = Lookup::Absent;
    T value{};
    std::string error; // Failed: why
};

// The record under app; Absent when there is none or it is shorter than 36 bytes (a damaged
// value is treated as none, so the window opens at its default place).
[[nodiscard]] Stored<WindowPositionRecord> readWindowPosition(Profile& profile,
                                                              std::string_view app);
[[nodiscard]] bool writeWindowPosition(Profile& profile, std::string_view app,
                                       const WindowPositionRecord& record);

// The font text under app, as stored.
[[nodiscard]] Stored<std::string> readWindowFont(Profile& profile, std::string_view app);
[[nodiscard]] bool writeWindowFont(Profile& profile, std::string_view app, std::string_view font);

} // namespace qv
