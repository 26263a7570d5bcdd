#pragma once
// Starting the window system for a window program. Without a display the program prints one
// line on standard error and ends with exit code 10, instead of Qt's abort. And what the window
// system shows of a window beyond its title: its task list name.

#include <QApplication>

class QString;
class QWidget;

#include <memory>

namespace qv::ui {

inline constexpr int kNoWindowSystemExitCode = 10;

// True when the environment names a display the configured Qt platform can use (DISPLAY for
// xcb, WAYLAND_DISPLAY for wayland; platforms that need none, such as offscreen, always).
bool displayConfigured();

// The program's QApplication. When there is no display, or the platform cannot be started,
// prints "<programName>: cannot start the window system: ..." on stderr and exits with code 10.
// The application is named programName, with no display name: Qt would append that to every
// window title. argc must outlive the application.
std::unique_ptr<QApplication> startWindowSystem(int& argc, char** argv, const char* programName);

// The name the task list and the window's icon show for a top-level window. On X11 it is also
// written as WM_ICON_NAME (Latin-1), which older window managers read instead of
// _NET_WM_ICON_NAME; that creates the native window, so call it once the window's flags are final.
void setTaskListName(QWidget& window, const QString& name);

} // namespace qv::ui
