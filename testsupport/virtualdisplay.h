#pragma once
// An X server of a test's or a benchmark's own (Xvfb), a connection to it, and what it shows of
// its top-level windows.

#include "testsupport/process.h"

#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qv::test {

class VirtualDisplay {
public:
    // Not started (no connection) when Xvfb is not installed, no display number was free, or
    // the server did not answer within patience.
    explicit VirtualDisplay(std::chrono::milliseconds patience = std::chrono::seconds(60));
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    xcb_connection_t* connection() const { return m_connection; }
    // The display's name for DISPLAY (":N").
    const std::string& name() const { return m_name; }

    // The text of a window's property, of any type; empty when it has none.
    std::string property(xcb_window_t window, xcb_atom_t atom) const;
    xcb_atom_t atom(const char* name) const;
    bool mapped(xcb_window_t window) const;
    // The top-level window with this title (_NET_WM_NAME); XCB_WINDOW_NONE while there is none.
    xcb_window_t findWindow(const std::string& title) const;

private:
    bool connect();

    std::string m_name;
    std::unique_ptr<ChildProcess> m_server;
    xcb_connection_t* m_connection = nullptr;
};

// Seconds from starting program (without arguments) until its top-level window titled title is
// mapped on display; the program is killed then. nullopt when it ends first or patience runs out.
std::optional<double> windowStartSeconds(const VirtualDisplay& display,
                                         const std::filesystem::path& program,
                                         const std::string& title, const ProcessOptions& options,
                                         std::chrono::milliseconds patience);

} // namespace qv::test
