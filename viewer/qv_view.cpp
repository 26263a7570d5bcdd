// qv_view, the log viewer: the log file as a table that the menu narrows down and sorts, or the
// same list on standard output (--list).
#include "platform/bootenv.h"
#include "platform/clock.h"
#include "platform/quoted.h"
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

constexpr int kUsageExitCode = 2;

constexpr const char* kUsage =
    "Usage: qv_view\n"
    "       qv_view --list [OPTIONS]\n"
    "\n"
    "Shows the log file batchlog.dat, newest entry first, in the window \"Quorvane Software,\n"
    "Log Viewer 5.0\". The file is looked for (case ignored) in the current directory and then\n"
    "in the directories of DPATH. Show Only narrows the list to chosen weekdays, chosen\n"
    "months, one job or one action; Sort reverses it; Refresh reads the file again and drops\n"
    "every choice; File, Initialize empties the log once you answer Yes. Right-click the table\n"
    "for \"Font...\", or drop a font name such as \"10.Courier\" on it. F1 opens the guide. The\n"
    "window's place and font are kept in the user profile under QV_VIEW; closing the window\n"
    "keeps its place, F3 leaves without.\n"
    "\n"
    "  --help  show this help\n"
    "\n"
    "Exit codes of the window: 0 ended normally, 1 could not start, 2 bad usage, 10 no\n"
    "display.\n"
    "\n";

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

void warnOfRefusedBootEnvironment() {
    if (const std::string refused = qv::applyBootEnvironment(); !refused.empty())
        std::fprintf(stderr, "qv_view: warning: %s\n", refused.c_str());
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    const auto given = [&](std::string_view option) {
        return std::ranges::find(arguments, option) != arguments.end();
    };
    // The list needs no display, but finds the log on the same DPATH as the window.
    if (given("--list")) {
        if (!given("--help") && !given("-h"))
            warnOfRefusedBootEnvironment();
        return qv::runLogList(arguments, stdout, stderr, writeReport);
    }
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            const std::string_view list = qv::logListUsage();
            std::fwrite(list.data(), 1, list.size(), stdout);
            return 0;
        }
        std::fprintf(stderr, "qv_view: unknown argument %s\nTry 'qv_view --help'.\n",
                     qv::quotedText(argument).c_str());
        return kUsageExitCode;
    }

    // Only now: asking for help or a wrong command line leaves the disk as it was.
    warnOfRefusedBootEnvironment();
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
