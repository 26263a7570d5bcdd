// The help book lookup, the shipped book, and the viewer window under the offscreen platform.
#include "help/helpbook.h"
#include "help/helpwindow.h"
#include "platform/session.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <QIcon>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolBar>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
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

// Members are built in the order declared and destroyed in reverse: the paths need m_dir first,
// and both variables are put back before the temporary folder goes.
class HelpBookLookup : public testing::Test {
protected:
    TempDir m_dir;
    fs::path m_shelf = m_dir.path() / "shelf";
    fs::path m_data = m_dir.path() / "data";
    ScopedEnv m_dataEnv{"QVBATCH_DATA_DIR", m_data.string()};
    // Keeps a BOOKSHELF from the caller's environment out of the search. A test that needs a shelf
    // sets its own ScopedEnv, which ends before this one.
    ScopedEnv m_shelfEnv{"BOOKSHELF", std::nullopt};
};

TEST_F(HelpBookLookup, FindsTheBookByAnyOfItsNames) {
    writeFile(m_data / "qvbatch.inf", "data book");
    // The file on disk is in lower case, and the result must be the path as it is on disk, not as
    // it was asked for: "QVBATCH.INF" still gives qvbatch.inf.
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
    // The search has to get past a folder that does not exist and one that holds only a subfolder
    // before it reaches the book. The data folder's copy would be the answer if it gave up early
    // or searched that folder first.
    const ScopedEnv shelf("BOOKSHELF", (m_dir.path() / "missing").string() + ":" +
                                           m_shelf.string() + ":" + (m_shelf / "second").string());
    EXPECT_EQ(qv::help::findHelpBook("qvbatch"), m_shelf / "second" / "QVBATCH.INF");
}

TEST_F(HelpBookLookup, TriesNameDotInfBeforeTheBareName) {
    writeFile(m_shelf / "guide", "bare");
    writeFile(m_data / "guide.inf", "with extension");
    const ScopedEnv shelf("BOOKSHELF", m_shelf.string());
    // The shelf is searched before the data folder, yet its bare "guide" loses: name.inf is tried
    // in every folder before the bare name is tried in any.
    EXPECT_EQ(qv::help::findHelpBook("guide"), m_data / "guide.inf");
    // A directory of the book's name is not a book.
    fs::create_directories(m_shelf / "notes.inf");
    // With notes.inf passed over as a directory, no folder has a file of that name, so the second
    // round finds the bare name here.
    writeFile(m_data / "notes", "notes");
    EXPECT_EQ(qv::help::findHelpBook("notes"), m_data / "notes");
}

// A book asked for with its extension is named with it once, and the folders are named in the
// order they are searched.
TEST_F(HelpBookLookup, NamesTheBookOnceAndTheFoldersInTheOrderSearched) {
    // Separated by a semicolon here and by a colon in the other tests: the lookup takes both.
    const ScopedEnv shelf("BOOKSHELF",
                          (m_shelf / "one").string() + ";" + (m_shelf / "two").string());
    struct Row {
        const char* name;
        const char* fileName;
    };
    // Only .inf, in either case, counts as the extension. Another ending is part of the name, so
    // notes.txt becomes notes.txt.inf.
    for (const Row& row : {Row{"qvbatch", "qvbatch.inf"}, Row{"qvbatch.inf", "qvbatch.inf"},
                           Row{"QVBATCH.INF", "QVBATCH.INF"}, Row{"notes.txt", "notes.txt.inf"}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qv::help::helpBookFileName(row.name), row.fileName);
        EXPECT_EQ(qv::help::helpBookDirectories(row.name),
                  (std::vector<fs::path>{m_shelf / "one", m_shelf / "two", m_data}));
    }
    // A name with a slash is a path already: it gets no extension and there are no folders to
    // search for it.
    EXPECT_EQ(qv::help::helpBookFileName("/books/guide"), "/books/guide");
    EXPECT_TRUE(qv::help::helpBookDirectories("/books/guide").empty());
    // A name given with its extension is not looked for with a second one.
    writeFile(m_shelf / "one" / "guide.inf.inf", "doubled");
    // The doubled file lies in the first folder searched and this one in the last, so the doubled
    // one would win if a second extension were tried at all.
    writeFile(m_data / "guide.inf", "the book");
    EXPECT_EQ(qv::help::findHelpBook("guide.inf"), m_data / "guide.inf");
}

TEST_F(HelpBookLookup, TakesANameWithASlashAsAPath) {
    writeFile(m_dir.path() / "elsewhere" / "book.txt", "text");
    EXPECT_EQ(qv::help::findHelpBook((m_dir.path() / "elsewhere" / "book.txt").string()),
              m_dir.path() / "elsewhere" / "book.txt");
    // The path exists but is a folder, and a path must name a file just as a plain name must.
    EXPECT_FALSE(qv::help::findHelpBook((m_dir.path() / "elsewhere").string()).has_value());
}

// The shipped book, in the build's data folder and nowhere among the programs.
TEST(HelpBook, IsADataFileCoveringWhatExists) {
    // Without a shelf the book can only come from the data folder that the test run's own
    // environment names, as this test does not use the HelpBookLookup fixture.
    const ScopedEnv shelf("BOOKSHELF", std::nullopt);
    const auto book = qv::help::findHelpBook("QVBATCH.INF");
    ASSERT_TRUE(book.has_value()) << "QVBATCH_DATA_DIR=" << std::getenv("QVBATCH_DATA_DIR");
    EXPECT_FALSE(fs::exists(qv::test::binDirectory() / "qvbatch.inf"));
    EXPECT_NE(book->parent_path(), qv::test::binDirectory());

    qv::help::HelpWindow window;
    ASSERT_TRUE(window.openBook(*book));
    const QString text = window.browser()->toPlainText();
    // Each phrase only has to occur somewhere in the text. When the guide is reworded, a phrase
    // that disappears has to be replaced here as well.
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
    // The < and & are there on purpose: read as HTML, the text would not come back unchanged, and
    // the line feeds would be lost.
    writeFile(dir.path() / "plain.inf", "Plain text: 3 < 4 & 5 > 2\nsecond line\n");

    qv::help::HelpWindow window;
    ASSERT_TRUE(window.openBook(dir.path() / "html.inf"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Guide"));
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("First steps")));
    // The word is in no heading of this book, so the topic falls back to the first mention in the
    // text, which ends up selected.
    EXPECT_TRUE(window.openTopic(QStringLiteral("target")));
    EXPECT_EQ(window.browser()->textCursor().selectedText(), QStringLiteral("target"));
    EXPECT_FALSE(window.openTopic(QStringLiteral("absent words")));

    ASSERT_TRUE(window.openBook(dir.path() / "plain.inf"));
    EXPECT_EQ(window.browser()->toPlainText(),
              QStringLiteral("Plain text: 3 < 4 & 5 > 2\nsecond line\n"));

    // The plain book is still on show at this point, so a failed open has to replace its text with
    // the message as well as return false.
    EXPECT_FALSE(window.openBook(dir.path() / "missing.inf"));
    EXPECT_TRUE(window.browser()->toPlainText().contains(QStringLiteral("cannot be read")));

    window.showMissingBook(QStringLiteral("nobook.inf"),
                           {QStringLiteral("/a"), QStringLiteral("/b")});
    EXPECT_EQ(window.browser()->toPlainText(),
              QStringLiteral("The help book \"nobook.inf\" was not found. Folders searched, in "
                             "order:\n/a\n/b"));
}

// The window's look at the shipped guide, shown as qv_help shows it.
class GuideWindow : public testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can count on a
    // loaded book. The window is not shown yet: each test calls show() when it needs it.
    void SetUp() override {
        const auto book = qv::help::findHelpBook(qv::help::kDefaultBook);
        ASSERT_TRUE(book.has_value());
        ASSERT_TRUE(m_window.openBook(*book));
    }
    void show() {
        m_window.show();
        m_window.activateWindow();
        // Key presses in the tests need the window to be active, not merely visible.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&m_window));
    }
    QTextBrowser& browser() { return *m_window.browser(); }
    // The text of the line at the top of the view.
    QString topLine() {
        // Half a line below the upper edge, in the viewport's coordinates, so the point falls
        // inside the first line and not on its border. The result is the whole paragraph there,
        // even if it wraps.
        const QPoint top(browser().viewport()->width() / 2, browser().fontMetrics().height() / 2);
        return browser().cursorForPosition(top).block().text();
    }
    // Clicks the first link whose text is text.
    void followLink(const QString& text) {
        // The text may occur first outside a link, so the search goes on from each match until one
        // lies in an anchor. A null cursor means that no match is left.
        QTextCursor link = browser().document()->find(text);
        while (!link.isNull() && !link.charFormat().isAnchor())
            link = browser().document()->find(text, link);
        ASSERT_FALSE(link.isNull()) << "no link " << text.toStdString();
        // Moves one character into the link and drops the selection, so that the cursor's
        // rectangle, and with it the click, lies within the link's text.
        link.setPosition(link.selectionStart() + 1);
        const QPoint middle = browser().cursorRect(link).center();
        ASSERT_TRUE(browser().viewport()->rect().contains(middle)) << "the link is out of view";
        QTest::mouseClick(browser().viewport(), Qt::LeftButton, {}, middle);
    }

    // Declared before the window, so the variable is cleared before SetUp looks for the book and
    // put back only after the window is gone.
    ScopedEnv m_shelf{"BOOKSHELF", std::nullopt};
    qv::help::HelpWindow m_window;
};

// qv_help BOOK TOPIC: the chapter opens with its heading at the top, rather than the first
// mention (its line in the contents) being selected.
TEST_F(GuideWindow, ATopicOpensTheChapterItsHeadingNames) {
    struct Row {
        const char* topic;
        const char* heading;
    };
    // The topic need not match the heading exactly: "file TRIGGERS" finds "9. File triggers" in
    // spite of its case and the chapter number, and "qv_view" finds a heading that only ends with
    // it.
    const std::vector<Row> rows = {
        {"Calendars", "7. Calendars"},
        {"file TRIGGERS", "9. File triggers"},
        {"One agent per root", "One agent per root"}, // a section without an anchor
        {"qv_view", "12. The log viewer: qv_view"},
        {"Printing the log", "Printing the log"}, // where the viewer's printing Help opens it
    };
    // Given before the window is shown, as on the command line, then once it is shown.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.topic);
        // A new window for each row, because the topic must be given while the window has never
        // been shown. The place has to survive the first layout at the real size.
        qv::help::HelpWindow window;
        ASSERT_TRUE(window.openBook(*qv::help::findHelpBook(qv::help::kDefaultBook)));
        ASSERT_TRUE(window.openTopic(QString::fromLatin1(row.topic)));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTextBrowser& shown = *window.browser();
        // The same point as in topLine(), which looks only at m_window.
        const QPoint top(shown.viewport()->width() / 2, shown.fontMetrics().height() / 2);
        EXPECT_EQ(shown.cursorForPosition(top).block().text(), QString::fromLatin1(row.heading));
        // A selection would mean that the topic was found as a mention in the text and not as a
        // heading.
        EXPECT_FALSE(shown.textCursor().hasSelection());
    }
    show();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.topic);
        ASSERT_TRUE(m_window.openTopic(QString::fromLatin1(row.topic)));
        EXPECT_EQ(topLine(), QString::fromLatin1(row.heading));
    }
    // A topic no heading names: its first mention is selected.
    ASSERT_TRUE(m_window.openTopic(QStringLiteral("systemctl --user")));
    EXPECT_EQ(browser().textCursor().selectedText(), QStringLiteral("systemctl --user"));
}

// After following a link, each way back returns to the place the link was followed from, and
// Forward goes to the link's place again.
TEST_F(GuideWindow, BackReturnsToWhereALinkWasFollowed) {
    show();
    QToolBar* toolBar = m_window.findChild<QToolBar*>();
    ASSERT_NE(toolBar, nullptr);
    struct Row {
        const char* name;
        std::function<void()> back;
    };
    // Each row uses real key or mouse events, so the path from the event to the action is tested
    // too. Calling trigger() would skip it.
    const std::vector<Row> rows = {
        {"Alt+Left", [&] { QTest::keyClick(&browser(), Qt::Key_Left, Qt::AltModifier); }},
        {"Backspace", [&] { QTest::keyClick(&browser(), Qt::Key_Backspace); }},
        {"the mouse's back button",
         [&] { QTest::mouseClick(browser().viewport(), Qt::BackButton); }},
        {"the Back button",
         [&] {
             QTest::mouseClick(toolBar->widgetForAction(m_window.backAction()), Qt::LeftButton);
         }},
    };
    QScrollBar& scroll = *browser().verticalScrollBar();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A little way down, the contents still in view.
        scroll.setValue(2 * browser().fontMetrics().height());
        // Read back from the bar, which keeps a value within its range, so this is the position
        // actually reached.
        const int start = scroll.value();
        const QString startLine = topLine();
        // Holds in every round only because openBook at the end of the loop also clears the
        // history. Otherwise Forward would still lead to the chapter.
        EXPECT_FALSE(m_window.backAction()->isEnabled());

        followLink(QStringLiteral("Calendars"));
        EXPECT_EQ(topLine(), QStringLiteral("7. Calendars"));
        EXPECT_TRUE(m_window.backAction()->isEnabled());

        row.back();
        // The exact scroll position is compared as well as the line, since a small shift could
        // leave the same line at the top.
        EXPECT_EQ(scroll.value(), start);
        EXPECT_EQ(topLine(), startLine);
        EXPECT_FALSE(m_window.backAction()->isEnabled());
        ASSERT_TRUE(m_window.forwardAction()->isEnabled());

        QTest::keyClick(&browser(), Qt::Key_Right, Qt::AltModifier);
        EXPECT_EQ(topLine(), QStringLiteral("7. Calendars"));
        EXPECT_FALSE(m_window.forwardAction()->isEnabled());
        // Going forward must not lose the place: a second Back returns to the same position as the
        // first.
        m_window.backAction()->trigger();
        EXPECT_EQ(scroll.value(), start);
        // The same place again, as a fresh start.
        ASSERT_TRUE(m_window.openBook(*qv::help::findHelpBook(qv::help::kDefaultBook)));
    }
}

TEST(HelpWindow, CarriesTheBookIcon) {
    const qv::help::HelpWindow window;
    ASSERT_FALSE(window.windowIcon().isNull());
    EXPECT_TRUE(window.windowIcon().availableSizes().contains(QSize(32, 32)));
}

// Goes through the shell, so quoting and redirection work in commandLine. A shell that did not
// exit normally gives -1, which no exit code can equal, as those are 0 to 255.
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
    // QT_QPA_PLATFORM has to go as well as the two display variables: with the offscreen platform
    // still set, the program would start without any display.
    EXPECT_EQ(runProgram("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program +
                         "' 2>'" + errors + "'"),
              10);
    std::ifstream in(errors);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    // Exactly one line: anything else on standard error fails the test. ASSERT also keeps lines[0]
    // from being read when there is none.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("qv_help: cannot start the window system"));
}

// The book asked for as the agent's Help button asks for it: the message names it once and every
// folder searched, in order (the boot files' folders come first).
TEST(HelpProgram, AMissingBookIsNamedOnceWithTheFoldersSearched) {
    const qv::test::ScopedRoot root;
    const TempDir dir;
    const ScopedEnv shelf("BOOKSHELF",
                          (dir.path() / "one").string() + ":" + (dir.path() / "two").string());
    const ScopedEnv data("QVBATCH_DATA_DIR", (dir.path() / "data").string());
    // Started after the variables are set, because the program takes its environment at the start
    // and later changes here would not reach it.
    qv::test::ChildProcess viewer(qv::test::binDirectory() / "qv_help", {"qvbatch.inf"});
    // The message is written at once, before the window opens.
    ASSERT_TRUE(viewer.waitForError("was not found", std::chrono::seconds(60))) << viewer.errors();
    const std::string errors = viewer.errors();
    const std::string header =
        "qv_help: The help book \"qvbatch.inf\" was not found. Folders searched, in order:\n";
    const auto listed = errors.find(header);
    ASSERT_NE(listed, std::string::npos) << errors;
    std::vector<std::string> folders;
    // Reads the folders after the header up to the data folder, which ends the list and is not
    // added. The last two read must then be the two from BOOKSHELF.
    std::istringstream lines(errors.substr(listed + header.size()));
    for (std::string line; std::getline(lines, line) && line != (dir.path() / "data").string();)
        folders.push_back(line);
    ASSERT_GE(folders.size(), 2u) << errors;
    // Everything before the last two: with four folders this checks 0 and 1, with two it checks
    // none. Writing i + 2 on the left avoids subtracting from an unsigned size.
    for (std::size_t i = 0; i + 2 < folders.size(); ++i)
        EXPECT_TRUE(folders[i].starts_with((root.path() / "drives").string())) << folders[i];
    EXPECT_EQ(
        std::vector<std::string>(folders.end() - 2, folders.end()),
        (std::vector<std::string>{(dir.path() / "one").string(), (dir.path() / "two").string()}));
    // Searches the whole output, not just the header, so a doubled extension in any other message
    // fails as well.
    EXPECT_EQ(errors.find(".inf.inf"), std::string::npos) << errors;
}

} // namespace
