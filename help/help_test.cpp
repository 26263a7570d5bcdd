// The help book lookup, the shipped book, and the viewer window under the offscreen platform.
#include "help/helpbook.h"
#include "help/helpwindow.h"
#include "platform/session.h"
#include "testsupport/testenv.h"

#include <QTextBrowser>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <vector>

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using qv::test::ScopedEnv;
using qv::test::TempDir;
using qv::test::writeFile;

class HelpBookLookup : public testing::Test {
protected:
    TempDir m_dir;
    fs::path m_shelf = m_dir.path() / "shelf";
    fs::path m_data = m_dir.path() / "data";
    ScopedEnv m_dataEnv{"QVBATCH_DATA_DIR", m_data.string()};
    ScopedEnv m_shelfEnv{"BOOKSHELF", std::nullopt};
};

TEST_F(HelpBookLookup, FindsTheBookByAnyOfItsNames) {
    writeFile(m_data / "qvbatch.inf", "data book");
    for (const char* name : {"qvbatch.inf", "QVBATCH.INF", "qvbatch", "QvBatch"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(qv::help::findHelpBook(name), m_data / "qvbatch.inf");
    }
    EXPECT_FALSE(qv::help::findHelpBook("other").has_value());
    EXPECT_FALSE(qv::help::findHelpBook("").has_value());
}

TEST_F(HelpBookLookup, LooksOnTheBookshelfBeforeTheDataFolder) {
    writeFile(m_data / "qvbatch.inf", "data book");
    writeFile(m_shelf / "second" / "QVBATCH.INF", "shelf book");
    const ScopedEnv shelf("BOOKSHELF", (m_dir.path() / "missing").string() + ":" +
                                           m_shelf.string() + ":" + (m_shelf / "second").string());
    EXPECT_EQ(qv::help::findHelpBook("qvbatch"), m_shelf / "second" / "QVBATCH.INF");
}

TEST_F(HelpBookLookup, TriesNameDotInfBeforeTheBareName) {
    writeFile(m_shelf / "guide", "bare");
    writeFile(m_data / "guide.inf", "with extension");
    const ScopedEnv shelf("BOOKSHELF", m_shelf.string());
    EXPECT_EQ(qv::help::findHelpBook("guide"), m_data / "guide.inf");
    // A directory of the book's name is not a book.
    fs::create_directories(m_shelf / "notes.inf");
    writeFile(m_data / "notes", "notes");
    EXPECT_EQ(qv::help::findHelpBook("notes"), m_data / "notes");
}

TEST_F(HelpBookLookup, TakesANameWithASlashAsAPath) {
    writeFile(m_dir.path() / "elsewhere" / "book.txt", "text");
    EXPECT_EQ(qv::help::findHelpBook((m_dir.path() / "elsewhere" / "book.txt").string()),
              m_dir.path() / "elsewhere" / "book.txt");
    EXPECT_FALSE(qv::help::findHelpBook((m_dir.path() / "elsewhere").string()).has_value());
}

// The shipped book, in the build's data folder and nowhere among the programs.
TEST(HelpBook, IsADataFileCoveringWhatExists) {
    const ScopedEnv shelf("BOOKSHELF", std::nullopt);
    const auto book = qv::help::findHelpBook("QVBATCH.INF");
    ASSERT_TRUE(book.has_value()) << "QVBATCH_DATA_DIR=" << std::getenv("QVBATCH_DATA_DIR");
    EXPECT_FALSE(fs::exists(qv::test::binDirectory() / "qvbatch.inf"));
    EXPECT_NE(book->parent_path(), qv::test::binDirectory());

    qv::help::HelpWindow window;
    ASSERT_TRUE(window.openBook(*book));
    const QString text = window.browser()->toPlainText();
    for (const char* topic :
         {"timekeep", "qvbatch new", "--repeat", "Repeat rules", "Calendars", "Dependencies",
          "File triggers", "log NAME MESSAGE", "qv_help", "--headless", "systemctl --user"}) {
        SCOPED_TRACE(topic);
        EXPECT_TRUE(text.contains(QString::fromLatin1(topic))) << topic;
    }
    EXPECT_FALSE(window.windowTitle().isEmpty());
}

TEST(HelpWindow, ShowsHtmlAndPlainBooks) {
    TempDir dir;
    writeFile(dir.path() / "html.inf",
              "<html><head><title>Guide</title></head><body><h1>Start</h1><p>First "
              "<b>steps</b></p><p>Later the word target appears.</p></body></html>");
    writeFile(dir.path() / "plain.inf", "Plain text: 3 < 4 & 5 > 2\nsecond line\n");

    qv::help::HelpWindow window;
    ASSERT_TRUE(window.openBook(dir.path() / "html.inf"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Guide"));
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("First steps")));
    EXPECT_TRUE(window.findTopic(QStringLiteral("target")));
    EXPECT_EQ(window.browser()->textCursor().selectedText(), QStringLiteral("target"));
    EXPECT_FALSE(window.findTopic(QStringLiteral("absent words")));

    ASSERT_TRUE(window.openBook(dir.path() / "plain.inf"));
    EXPECT_EQ(window.browser()->toPlainText(),
              QStringLiteral("Plain text: 3 < 4 & 5 > 2\nsecond line\n"));

    EXPECT_FALSE(window.openBook(dir.path() / "missing.inf"));
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("cannot be read")));

    window.showMissingBook(QStringLiteral("nobook"));
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("nobook.inf")));
}

int runProgram(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(HelpProgram, HelpUsageAndNoDisplay) {
    const qv::test::ScopedRoot root;
    const std::string program = (qv::test::binDirectory() / "qv_help").string();
    const TempDir out;
    const std::string errors = (out.path() / "err").string();
    EXPECT_EQ(runProgram("'" + program + "' --help >/dev/null"), 0);
    EXPECT_EQ(runProgram("'" + program + "' a b c 2>/dev/null"), 2);
    EXPECT_EQ(runProgram("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program +
                         "' 2>'" + errors + "'"),
              10);
    std::ifstream in(errors);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("qv_help: cannot start the window system"));
}

} // namespace
