// The window of qv_view and the report of `qv_view --list --pdf` and `--print`: a program of its
// own that qv_view becomes for them, with qv_view's command line, already checked, and its
// environment with the boot environment applied.
#include "platform/clock.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/presentationfont.h"
#include "platform/ui/windowsystem.h"
#include "shared/profile/profile.h"
#include "viewer/loglist.h"
#include "viewer/reportoutput.h"
#include "viewer/viewerwindow.h"

#include <QApplication>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The report of --list --pdf and --print, in the window's font. Painting needs a GUI
// application, which the offscreen platform gives without a display.
int writeReport(std::span<const qv::LogEntry> shown, const qv::LogListReport& report,
                std::FILE* err) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's own notes (a missing runtime folder, say) are no business of a command-line report,
    // which says what went wrong in its own one line.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "qv_view: %s\n", message.toLocal8Bit().constData());
    });
    int argc = 1;
    char name[] = "qv_view";
    char* argv[] = {name, nullptr};
    const QGuiApplication application(argc, argv);
    std::string error;
    const auto profile = qv::Profile::openUserProfile(&error);
    if (!profile)
        std::fprintf(err,
                     "qv_view: warning: the report is in 12.Helv: cannot open the user "
                     "profile: %s\n",
                     error.c_str());
    const QFont font = profile
                           ? qv::storedViewerFont(*profile)
                           : *qv::ui::presentationFont(QString::fromLatin1(qv::kViewerDefaultFont));
    return qv::writeLogListReport(shown, report, font, qv::systemClock(), err);
}

int runWindow(int& argc, char** argv) {
    const auto application = qv::ui::startWindowSystem(argc, argv, "qv_view");

    std::string error;
    const auto profile = qv::Profile::openUserProfile(&error);
    if (!profile) {
        const std::string text = "cannot open the user profile: " + error;
        std::fprintf(stderr, "qv_view: %s\n", text.c_str());
        qv::ui::showMessageBox(nullptr, {QStringLiteral("Error Msg"), QString::fromStdString(text),
                                         QMessageBox::Cancel, QMessageBox::Critical, 1001});
        return 1;
    }
    qv::LogViewerWindow window(*profile, qv::systemClock());
    // Leaving by File, Exit or F3 skips the close, so the window's place is not stored.
    QObject::connect(&window, &qv::LogViewerWindow::exitRequested, application.get(),
                     [] { QCoreApplication::exit(0); });
    window.showAtStoredPosition();
    const int status = application->exec();
    // Leaving ends a report still printing with the program, without waiting for it.
    if (window.printing()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (std::ranges::find(arguments, "--list") != arguments.end())
        return qv::runLogList(arguments, stdout, stderr, writeReport);
    // qv_view checked its command line; the window takes none.
    if (argc > 1) {
        std::fputs("qv_view: the window takes no arguments; start it as qv_view\n", stderr);
        return 2;
    }
    return runWindow(argc, argv);
}
