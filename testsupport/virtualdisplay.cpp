/*
 * Starts a private Xvfb server, keeps one xcb connection to it and answers questions about its
 * windows by blocking round trips. The constructor tries display numbers until connect() sets
 * m_connection. The queries use that connection without checking it, so a caller must first see
 * that connection() is not null. windowStartSeconds builds on findWindow and mapped, polling both
 * while a child program starts.
 */
#include "testsupport/virtualdisplay.h"

#include "platform/paths.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace qv::test {

VirtualDisplay::VirtualDisplay(std::chrono::milliseconds patience) {
    const auto xvfb = searchEnvironmentPath("PATH", "Xvfb");
    if (!xvfb)
        return;
    ProcessOptions quiet;
    quiet.captureOutput = false;
    for (int attempt = 0; attempt < 10 && m_connection == nullptr; ++attempt) {
        // Numbers stay within 100..899 and depend on the process: pid 4242 tries 342 first, then
        // 379. Ten steps of 37 cannot wrap round to a number already tried.
        const int number = 100 + (getpid() + attempt * 37) % 800;
        const std::string digits = std::to_string(number);
        if (std::filesystem::exists(std::string("/tmp/.X").append(digits).append("-lock")))
            continue;
        m_name = std::string(":").append(digits);
        m_server = std::make_unique<ChildProcess>(
            *xvfb,
            std::vector<std::string>{m_name, "-nolisten", "tcp", "-screen", "0", "640x480x24"},
            quiet);
        waitFor(
            [this] {
                // The server's own exit ends the wait too, so a number lost to another server does
                // not use up the whole patience.
                return connect() || m_server->wait(std::chrono::milliseconds(0)).has_value();
            },
            patience);
    }
}

VirtualDisplay::~VirtualDisplay() {
    // This body runs before m_server is destroyed, so the connection closes while the server
    // object still exists.
    if (m_connection != nullptr)
        xcb_disconnect(m_connection);
}

std::string VirtualDisplay::property(xcb_window_t window, xcb_atom_t atom) const {
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        m_connection,
        xcb_get_property(m_connection, 0, window, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
        nullptr);
    if (reply == nullptr)
        return {};
    // The value has no terminating zero, so its length in bytes is passed. The request asks for
    // 1024 four-byte units, which cuts the text at 4096 bytes.
    std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                     static_cast<std::size_t>(xcb_get_property_value_length(reply)));
    std::free(reply);
    return text;
}

xcb_atom_t VirtualDisplay::atom(const char* name) const {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection,
        xcb_intern_atom(m_connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

bool VirtualDisplay::mapped(xcb_window_t window) const {
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
    const bool viewable = reply != nullptr && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
}

xcb_window_t VirtualDisplay::findWindow(const std::string& title) const {
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, root), nullptr);
    if (tree == nullptr)
        return XCB_WINDOW_NONE;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    xcb_window_t found = XCB_WINDOW_NONE;
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
        // A window may vanish after the tree was read; its property then comes back empty and
        // matches only an empty title.
        if (property(children[i], atom("_NET_WM_NAME")) == title)
            found = children[i];
    }
    std::free(tree);
    return found;
}

bool VirtualDisplay::connect() {
    xcb_connection_t* connection = xcb_connect(m_name.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, and that object has to be disconnected as
    // well.
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        return false;
    }
    m_connection = connection;
    return true;
}

std::optional<double> windowStartSeconds(const VirtualDisplay& display,
                                         const std::filesystem::path& program,
                                         const std::string& title, const ProcessOptions& options,
                                         std::chrono::milliseconds patience) {
    // Taken before the child exists, so that creating the process counts as start time.
    const auto start = std::chrono::steady_clock::now();
    ChildProcess child(program, {}, options);
    while (true) {
        const xcb_window_t window = display.findWindow(title);
        if (window != XCB_WINDOW_NONE && display.mapped(window))
            break;
        // Tested after the window, so a window that is already mapped still counts when patience
        // has just run out.
        if (std::chrono::steady_clock::now() - start > patience ||
            child.wait(std::chrono::milliseconds(0)))
            return std::nullopt;
        ::usleep(500);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    child.kill();
    return seconds;
}

} // namespace qv::test
