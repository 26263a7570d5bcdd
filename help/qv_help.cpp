// qv_help, the help viewer: shows a help book, by default the user's guide "qvbatch".
#include "help/helpbook.h"
#include "help/helpwindow.h"
#include "platform/bootenv.h"
#include "platform/quoted.h"
#include "platform/session.h"
#include "platform/ui/windowsystem.h"

#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace {

constexpr const char* kUsage =
    "Usage: qv_help [BOOK [TOPIC]]\n"
    "\n"
    "Shows a help book, by default the qvbatch user's guide. BOOK is looked for as BOOK.inf and\n"
    "then BOOK (case ignored) in the directories of BOOKSHELF and then in the programs' data\n"
    "folder; a BOOK with a '/' is a path. TOPIC opens the chapter whose heading names it, or\n"
    "else selects its first mention. Back (Alt+Left, Backspace) returns from a followed link.\n"
    "\n"
    "Exit codes: 0 closed normally, 1 the book was not found or could not be read (the\n"
    "window says so; the code comes when it is closed), 2 bad usage, 10 no display.\n";

} // namespace

int main(int argc, char** argv) {
    // Both are views. book starts on the default name, and either may later point at a string of
    // argv, which lives as long as main, so nothing is copied.
    std::string_view book = qv::help::kDefaultBook;
    std::string_view topic;
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // Arguments are judged from left to right and the first decisive one ends the run:
        // "--help" after two names still prints the usage, but "-x --help" ends with status 2 at
        // "-x".
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // A leading dash is never taken as a name, and two names are the limit: with "a b c", a
        // becomes the book, b the topic, and c arrives when positional is already 2.
        if (argument.starts_with("-") || positional == 2) {
            std::fprintf(stderr, "qv_help: unexpected argument %s\nTry 'qv_help --help'.\n",
                         qv::quotedText(argument).c_str());
            return 2;
        }
        (positional++ == 0 ? book : topic) = argument;
    }

    // Only now: asking for help or a wrong command line leaves the disk as it was.
    if (const std::string refused = qv::applyBootEnvironment(); !refused.empty())
        std::fprintf(stderr, "qv_help: warning: %s\n", refused.c_str());
    // Qt needs its application object before any widget is constructed, so this has to stay above
    // the HelpWindow. It also has to outlive the window, which the order of the two locals
    // ensures.
    const auto application = qv::ui::startWindowSystem(argc, argv, "qv_help");
    qv::help::HelpWindow window;
    int status = 0;
    // A book that is missing or cannot be opened does not end the program here: status is set to 1
    // and the window still comes up. The topic is tried only once the book is open.
    if (const auto found = qv::help::findHelpBook(book)) {
        if (!window.openBook(*found))
            status = 1;
        else if (!topic.empty())
            window.openTopic(QString::fromUtf8(topic.data(), static_cast<qsizetype>(topic.size())));
    } else {
        const QString fileName = QString::fromStdString(qv::help::helpBookFileName(book));
        QStringList folders;
        for (const auto& directory : qv::help::helpBookDirectories(book))
            folders.push_back(QString::fromStdString(directory.string()));
        // The text goes to stderr as well as into the window, so a caller on a terminal sees it at
        // once and not only when the window is closed.
        std::fprintf(stderr, "qv_help: %s\n",
                     qv::help::missingBookText(fileName, folders).toLocal8Bit().constData());
        window.showMissingBook(fileName, folders);
        status = 1;
    }
    // The title its starter gave the session is what the task list shows for it.
    if (const char* title = std::getenv(qv::kSessionTitleVariable); title && *title)
        qv::ui::setTaskListName(window, QString::fromLocal8Bit(title));
    // Help sessions start maximised.
    window.showMaximized();
    const int closed = application->exec();
    // An earlier failure outranks the event loop's own result: a missing book gives 1 even when
    // the window was closed normally and exec returned 0.
    return status != 0 ? status : closed;
}
