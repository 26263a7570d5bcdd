/*
 * Starts QApplication so that a missing or unusable display ends the process with one line and a
 * fixed exit code, and gives a window its task list name. startWindowSystem checks the environment
 * first, then builds QApplication under its own message handler, which catches the fatal message
 * of a failed platform start. Qt's handler is a plain function with no user data, so the program
 * name, the previous handler and the held messages live in one static object.
 */
#include "platform/ui/windowsystem.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace qv::ui {

namespace {

bool environmentSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

bool platformUsable(const QString& candidate) {
    // Arguments may follow the platform's name after a colon; only the name is compared.
    const QString name = candidate.section(QLatin1Char(':'), 0, 0).trimmed();
    if (name == QLatin1String("xcb"))
        return environmentSet("DISPLAY");
    if (name.startsWith(QLatin1String("wayland")))
        return environmentSet("WAYLAND_DISPLAY");
    // Other platforms are taken as usable without a check; an empty entry is not.
    return !name.isEmpty();
}

// While QApplication starts, Qt's messages are held back: a failed start ends in qFatal, which
// becomes our one line and exit code 10; a successful start hands them on unchanged.
struct StartupMessages {
    // Only the pointer is kept, so the string must outlive the start.
    const char* programName = "";
    QtMessageHandler previous = nullptr;
    std::vector<std::pair<QtMsgType, QString>> held;
};

StartupMessages& startup() {
    static StartupMessages instance;
    return instance;
}

[[noreturn]] void exitWithoutWindowSystem(const char* reason) {
    std::fprintf(stderr, "%s: cannot start the window system: %s\n", startup().programName, reason);
    std::fflush(stderr);
    // _Exit runs no static destructors or exit handlers, which could meet a half-built
    // QApplication.
    std::_Exit(kNoWindowSystemExitCode);
}

void holdStartupMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
    // Qt aborts once a handler returns from a fatal message, so the process has to end inside the
    // handler.
    if (type == QtFatalMsg)
        exitWithoutWindowSystem("the display cannot be opened");
    startup().held.emplace_back(type, message);
}

} // namespace

bool displayConfigured() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty())
        return environmentSet("DISPLAY") || environmentSet("WAYLAND_DISPLAY");
    // One usable entry is enough: "xcb;offscreen" passes without DISPLAY because of its second
    // entry.
    const QStringList candidates = QString::fromLocal8Bit(platform).split(QLatin1Char(';'));
    for (const QString& candidate : candidates) {
        if (platformUsable(candidate))
            return true;
    }
    return false;
}

std::unique_ptr<QApplication> startWindowSystem(int& argc, char** argv, const char* programName) {
    // Set first, because both ways to fail print it.
    startup().programName = programName;
    if (!displayConfigured())
        exitWithoutWindowSystem("no display (DISPLAY is not set)");

    startup().previous = qInstallMessageHandler(holdStartupMessage);
    auto application = std::make_unique<QApplication>(argc, argv);
    // Put back before the replay, so that messages from here on are no longer held.
    qInstallMessageHandler(startup().previous);
    const QMessageLogContext noContext;
    for (const auto& [type, message] : startup().held)
        startup().previous(type, noContext, message);
    startup().held.clear();
    QApplication::setApplicationName(QString::fromLatin1(programName));
    return application;
}

void setTaskListName(QWidget& window, const QString& name) {
    // Qt writes only the newer _NET_WM_ICON_NAME.
    window.setWindowIconText(name);
    // Other platforms may offer the X11 interface too (offscreen does), without a connection.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    const QByteArray latin1 = name.toLatin1();
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window.winId()), XCB_ATOM_WM_ICON_NAME,
                        XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(latin1.size()),
                        latin1.constData());
    // xcb buffers requests; without the flush the name could wait there until something else is
    // sent.
    xcb_flush(connection);
}

} // namespace qv::ui
