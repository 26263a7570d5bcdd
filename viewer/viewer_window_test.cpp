// The viewer window driven for real under the offscreen platform: its menu items are triggered
// by id and what the window holds is read back (the shown list, check marks, the Sort item, the
// top line, the painted rows, the profile). Boxes and program starts are observed.
#include "viewer/viewerwindow.h"

#include "platform/clock.h"
#include "platform/session.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/presentationfont.h"
#include "platform/ui/windowposition.h"
#include "platform/uniquefd.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/windowstate/windowstate.h"
#include "testsupport/process.h"
#include "testsupport/recordedsessions.h"
#include "testsupport/skip.h"
#include "testsupport/testenv.h"
#include "viewer/jobproperties.h"
#include "viewer/logtable.h"
#include "viewer/report.h"
#include "viewer/reportprinting.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDropEvent>
#include <QFontDatabase>
#include <QFontDialog>
#include <QFontInfo>
#include <QImage>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSize>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using qv::LogViewerWindow;

constexpr qv::TimeValue kNow = 1797429909; // 2026-12-16 14:05:09 UTC, a Wednesday

// Holds pointers, not copies: the texts must outlive every use of the line. String literals do;
// for built texts see manyLines.
struct Line {
    const char* stamp;
    const char* job;
    const char* tag; // the action, telling the entries apart
};

// Five entries in slots 1 to 5, so newest first they are e5 to e1.
const std::vector<Line> kLines = {
    {"Mon Jan 05 10:00:00 2026", "BACKUP", "e1"}, {"Fri Jan 09 10:00:00 2026", "REPORT", "e2"},
    {"Mon Feb 02 10:00:00 2026", "BACKUP", "e3"}, {"Wed Feb 04 10:00:00 2026", "report", "e4"},
    {"Fri Mar 06 10:00:00 2026", "BACKUP", "e5"},
};

// Builds the text of a whole log file: the header with the next slot to write, then one line for
// each slot, blank where lines has no entry. Five lines give the header 6, and an empty list gives
// the header 1 over blank slots, which is what a freshly initialized log is compared with.
std::string logText(const std::vector<Line>& lines) {
    std::string text = qv::formatLogHeader(static_cast<int>(lines.size()) + 1) + '\n';
    for (int slot = 1; slot <= qv::kLogSlotCount; ++slot) {
        // Slots count from 1 and the vector from 0, so slot 1 takes lines[0]. Blank slots are
        // written at full width, which keeps the file at its fixed size.
        text += slot <= static_cast<int>(lines.size())
                    ? qv::formatLogEntry(lines[slot - 1].stamp, lines[slot - 1].job,
                                         lines[slot - 1].tag)
                    : std::string(qv::kLogLineWidth, ' ');
        text += '\n';
    }
    return text;
}

// Makes count entries of one job, all on a Tuesday, tagged e1 up to the count. The tags live in a
// static vector that the next call clears, so a result must be used up, usually by writeLog,
// before manyLines is called again.
std::vector<Line> manyLines(int count) {
    std::vector<Line> lines;
    static std::vector<std::string> tags;
    tags.clear();
    // All tags are made before any pointer to one is taken: a push_back that moved the vector's
    // storage would leave earlier c_str() pointers dangling.
    for (int i = 1; i <= count; ++i)
        tags.push_back(std::string("e").append(std::to_string(i)));
    for (int i = 0; i < count; ++i)
        lines.push_back(
            {"Tue Dec 15 10:00:00 2026", "JOB", tags[static_cast<std::size_t>(i)].c_str()});
    return lines;
}

// Ids of the day and month items, Monday and January first.
std::vector<int> choiceIds() {
    std::vector<int> ids;
    // The ids run downwards: Monday is 187 and Sunday 181, January 199 and December 188. Hence the
    // loops count down to get calendar order.
    for (int id = LogViewerWindow::Monday; id >= LogViewerWindow::Sunday; --id)
        ids.push_back(id);
    for (int id = LogViewerWindow::January; id >= LogViewerWindow::December; --id)
        ids.push_back(id);
    return ids;
}

// Print services whose queues print to PDF files in a folder: queue NAME's printer writes
// NAME.pdf there, on paper. The job properties dialog turns the page to landscape, so that a
// report shows whether the properties were kept for it, unless properties is given.
struct PdfPrinting {
    // Must be set before a printer is asked for, as every output path is built from it.
    fs::path folder;
    std::vector<qv::PrintQueue> queues;
    std::vector<std::string> propertiesOf; // the queues whose properties were opened
    // Read when a printer is made, so a test may switch it on after the services were handed to a
    // window.
    bool badDevice = false;                // printers that cannot be opened
    QPageSize paper{QPageSize::A4};
    std::optional<QMarginsF> margins; // in millimetres; none: the printer's own
    // When set, it replaces the turn to landscape and may open a dialog of its own with the given
    // parent.
    std::function<void(QPrinter& printer, QWidget* parent)> properties;

    // The three functions keep a pointer to this object and read its fields at each call. The
    // object must therefore outlive the window that holds the services, and later changes to
    // queues, paper or margins still take effect.
    qv::PrintServices services() {
        qv::PrintServices services;
        services.queues = [this] { return queues; };
        services.printerFor = [this](const qv::PrintQueue& queue) {
            auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
            printer->setOutputFormat(QPrinter::PdfFormat);
            // Nothing creates the folder "missing", so a printer with this path fails when
            // painting begins and not while it is being set up.
            const fs::path file = badDevice ? folder / "missing" / "x.pdf"
                                            : folder / (queue.name.toStdString() + ".pdf");
            printer->setOutputFileName(QString::fromStdString(file.string()));
            printer->setPageSize(paper);
            if (margins)
                printer->setPageMargins(*margins, QPageLayout::Millimeter);
            return printer;
        };
        services.jobProperties = [this](QPrinter& printer, QWidget* parent) {
            // The services get a printer and no queue name here, so the name is read back from the
            // output file: first.pdf stands for the queue first.
            propertiesOf.push_back(
                fs::path(printer.outputFileName().toStdString()).stem().string());
            if (properties)
                properties(printer, parent);
            else
                printer.setPageOrientation(QPageLayout::Landscape);
        };
        return services;
    }
};

// The pages of a PDF that Qt wrote, and whether they lie landscape.
int pdfPages(const fs::path& file) {
    // Counts the page objects by searching the raw bytes of the file, which needs no PDF library
    // but relies on the exact spelling "/Type /Page" with one blank.
    const std::string text = qv::test::readFile(file);
    int pages = 0;
    for (std::size_t at = text.find("/Type /Page"); at != std::string::npos;
         at = text.find("/Type /Page", at + 1)) {
        // The node that holds the page tree is written "/Type /Pages" and matches the search as
        // well. Comparing 12 characters takes in the final s, so a document of three pages gives 3
        // and not 4.
        if (text.compare(at, 12, "/Type /Pages") != 0)
            ++pages;
    }
    return pages;
}

// The common ground of the window tests: a log folder of its own, a profile, a clock that stands
// still, and an observer that records and answers every message box, so that no box can block a
// test. Tests write a log, make a window, trigger its items by id and read the result back through
// shownTags, checkedIds and storedFont.
class ViewerWindowTest : public testing::Test {
protected:
    void SetUp() override {
        // Opened here and not as a member initializer, so that a profile that cannot be opened
        // fails the test by an assertion before any window takes a reference to it.
        m_profile = qv::Profile::openUserProfile();
        ASSERT_NE(m_profile, nullptr);
        // Title and text are recorded as "title / text" before the click, which ends the box. A
        // test that needs the icon, the buttons or the owner puts its own observer in place of
        // this one.
        qv::ui::setMessageBoxObserverForTesting([this](QMessageBox& box) {
            m_boxes.push_back(box.windowTitle() + " / " + box.text());
            answer(box);
        });
    }
    // The observer holds this, or the locals of a test that replaced it, and would outlive them if
    // it stayed installed.
    void TearDown() override { qv::ui::setMessageBoxObserverForTesting(nullptr); }

    // Ok, or m_answer for a box that asks.
    void answer(QMessageBox& box) {
        // A plain notice has an Ok button and is closed with it. A question has none, so m_answer
        // picks its button; a box with neither fails the test by name of its text.
        QAbstractButton* button = box.button(QMessageBox::Ok);
        if (button == nullptr)
            button = box.button(m_answer);
        ASSERT_NE(button, nullptr) << box.text().toStdString();
        button->click();
    }

    // Changes the file only. A window that is already made goes on showing what it loaded until
    // Refresh is triggered.
    void writeLog(const std::vector<Line>& lines) {
        qv::test::writeFile(logFile(), logText(lines));
    }
    // m_dpath points DPATH at this same folder, which is how both the window and the started
    // programs come to this file.
    fs::path logFile() const { return m_logDir.path() / "batchlog.dat"; }

    // The window is sized but not shown. Tests that paint, wait for exposure or send shortcuts
    // show it themselves; triggering an item works without that.
    std::unique_ptr<LogViewerWindow> makeWindow() {
        auto window = std::make_unique<LogViewerWindow>(*m_profile, m_clock);
        window->resize(600, 400);
        return window;
    }

    // Triggers a menu item; for the Job and Action items, pick answers the dialog (an item's
    // text without its padding), nullopt closes it.
    void trigger(LogViewerWindow& window, int id, std::optional<std::string> pick = {}) {
        // Looked up first, so that a wrong id fails here with its number and not as a null pointer
        // at the trigger.
        QAction* action = window.command(id);
        ASSERT_NE(action, nullptr) << id;
        // The answer has to be queued before the trigger: these two items run a modal dialog, and
        // trigger() does not return until it has ended.
        if (id == LogViewerWindow::JobChoice || id == LogViewerWindow::ActionChoice)
            answerDialog(std::move(pick));
        action->trigger();
    }

    // Queues the answer to a choice dialog that is yet to open. Besides answering, it leaves the
    // dialog's title in m_dialogTitle and its items, with their padding, in m_offered for the test
    // to compare.
    void answerDialog(std::optional<std::string> pick) {
        m_offered.clear();
        // A timer of 0 ms fires as soon as an event loop runs, which here is the loop of the modal
        // dialog. At that moment the dialog is the active modal widget.
        QTimer::singleShot(0, [this, pick = std::move(pick)] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            m_dialogTitle = dialog->windowTitle();
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("101"));
            ASSERT_NE(list, nullptr);
            for (int row = 0; row < list->count(); ++row)
                m_offered.push_back(list->item(row)->text().toStdString());
            if (!pick) {
                dialog->close();
                return;
            }
            // Selecting an item is itself the choice, so no button is pressed. Items are compared
            // without their padding but with their case: "report" picks report and not REPORT. A
            // pick that matches nothing selects nothing, and the dialog goes on waiting.
            for (int row = 0; row < list->count(); ++row) {
                if (list->item(row)->text().trimmed().toStdString() == *pick)
                    list->item(row)->setSelected(true);
            }
        });
    }

    // Gives the action texts of the shown entries in their order, which is enough to tell both the
    // filter and the sort order, since each test entry has its own tag.
    static std::vector<std::string> shownTags(const LogViewerWindow& window) {
        std::vector<std::string> tags;
        for (const qv::LogEntry& entry : window.view().shown()) {
            std::string tag(entry.action.text());
            // The action field is padded with blanks: for "e5" the last other character is at 1,
            // so everything from 2 on is erased. For a blank field find_last_not_of gives npos,
            // npos + 1 wraps to 0, and the tag becomes empty.
            tag.erase(tag.find_last_not_of(' ') + 1);
            tags.push_back(tag);
        }
        return tags;
    }
    // The result is in the order of choiceIds, days before months, and not in the order of the
    // clicks. Expected lists must be written that way too.
    static std::vector<int> checkedIds(const LogViewerWindow& window) {
        std::vector<int> ids;
        for (int id : choiceIds()) {
            if (window.command(id)->isChecked())
                ids.push_back(id);
        }
        return ids;
    }

    // Any state other than Found reads as "(none)", so a test can compare a missing font and a
    // stored one with the same kind of check.
    std::string storedFont() {
        const auto stored = qv::readWindowFont(*m_profile, qv::kViewerApplication);
        return stored.state == qv::Lookup::Found ? stored.value : "(none)";
    }

    qv::test::ScopedRoot m_root;
    qv::test::TempDir m_logDir;
    // Declared after m_logDir because its initializer asks for that path, and members are built in
    // the order of their declaration. They go in reverse, so DPATH is put back before the folder
    // goes.
    qv::test::ScopedEnv m_dpath{"DPATH", m_logDir.path().string()};
    std::unique_ptr<qv::Profile> m_profile;
    // A fixed time keeps the stamps of entries appended during a test, and the time on a report,
    // the same on every run.
    qv::FixedClock m_clock{kNow};
    std::vector<QString> m_boxes;
    // No by default: a test that meets an unexpected question leaves the log as it was. Tests that
    // want the action done set Yes first.
    QMessageBox::StandardButton m_answer = QMessageBox::No;
    std::vector<std::string> m_offered;
    QString m_dialogTitle;
};

// Covers a start with nothing stored: place, font and title are the defaults, and the font is
// written to the profile at once. The log is made beforehand, as a missing one would raise a box
// and break the last check.
TEST_F(ViewerWindowTest, FirstStartOpensAtTheDefaultPlaceInTheDefaultFontAndStoresIt) {
    ASSERT_TRUE(qv::initializeLogFile(logFile()));
    EXPECT_EQ(storedFont(), "(none)");
    LogViewerWindow window(*m_profile, m_clock);
    window.showAtStoredPosition();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quorvane Software, Log Viewer 5.0"));
    const QRect screen = window.screen()->geometry();
    // The default place is the lower left corner of the screen, 400 wide and 600 high with its
    // frame. On a screen 800 high the top is at 200.
    EXPECT_EQ(window.frameGeometry(), QRect(0, screen.height() - 600, 400, 600));
    EXPECT_EQ(storedFont(), "12.Helv");
    EXPECT_EQ(window.table()->font().pointSize(), 12);
    EXPECT_TRUE(window.view().shown().empty());
    EXPECT_TRUE(m_boxes.empty());
}

// Pins the texts exactly, with their padding, mnemonics and spelling, because they are compared
// character for character. An empty shortcut in the table demands that the item has none.
TEST_F(ViewerWindowTest, TheMenuHasItsTextsIdsAcceleratorsAndGreyedItems) {
    writeLog(kLines);
    const auto window = makeWindow();
    struct Row {
        int id;
        const char* text;
        bool enabled;
        const char* shortcut;
    };
    // Open is the one row that is greyed and still has a shortcut, which is why Ctrl+O is tried
    // separately below. The headings of the submenus (250, 240, 230, 210) are looked up by id just
    // like the items.
    const std::vector<Row> rows = {
        {250, "&File", true, ""},          {251, "&Open   ", false, "Ctrl+O"},
        {252, "&Save As", false, ""},      {253, "&Print", true, ""},
        {257, "&Initialize   ", true, ""}, {258, "E&xit   ", true, "F3"},
        {240, "S&how Only", true, ""},     {244, "&Job  ", true, ""},
        {245, "&Action", true, ""},        {230, "&Sort", true, ""},
        {231, "&Assending", true, ""},     {220, "&Refresh", true, ""},
        {210, "&Help", true, ""},          {187, "&Monday   ", true, ""},
        {181, "S&unday   ", true, ""},     {199, "&January  ", true, ""},
        {198, "&Febuary  ", true, ""},     {192, "A&ugest   ", true, ""},
        {188, "&December ", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        QAction* action = window->command(row.id);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), QString::fromLatin1(row.text));
        EXPECT_EQ(action->isEnabled(), row.enabled);
        EXPECT_EQ(action->shortcut().toString(), QString::fromLatin1(row.shortcut));
    }
    for (int id : choiceIds())
        EXPECT_TRUE(window->command(id)->isCheckable()) << id;

    // The greyed items and Ctrl+O do nothing: the list and the file stay as they are.
    const std::string before = qv::test::readFile(logFile());
    // A shortcut needs a shown window to be delivered to, whereas triggering an item does not.
    window->show();
    QTest::keyClick(window.get(), Qt::Key_O, Qt::ControlModifier);
    window->command(LogViewerWindow::Open)->trigger();
    window->command(LogViewerWindow::SaveAs)->trigger();
    EXPECT_EQ(shownTags(*window), (std::vector<std::string>{"e5", "e4", "e3", "e2", "e1"}));
    EXPECT_EQ(qv::test::readFile(logFile()), before);
}

// Runs short sequences of menu choices and compares three things after each: the shown entries in
// order, the check marks and the text of the Sort item. Every row has a window of its own, so no
// choice carries over from one row to the next.
TEST_F(ViewerWindowTest, ChoicesSortAndRefreshRebuildTheShownList) {
    writeLog(kLines);
    using W = LogViewerWindow;
    // pick is used for the job and action items only; nullopt there closes the dialog without a
    // choice.
    struct Step {
        int id;
        std::optional<std::string> pick = {};
    };
    // The Sort item starts as "&Assending". The first Sort or Refresh replaces it by a text with
    // no mnemonic and a trailing blank, "Desending " or "Assending ", so the rows also show
    // whether either has run.
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> shown;
        std::vector<int> checked;
        const char* sortText;
    };
    // By the stamps, e1 and e3 fall on a Monday, e2 and e5 on a Friday, and e4 on a Wednesday.
    // February holds e3 and e4.
    const int monday = 187;
    const int friday = 183;
    const int february = 198;
    // Days add up: Monday and Friday together leave out just e4. A choice of another kind replaces
    // them: February after both days shows e4, a Wednesday, and a Friday after the job BACKUP
    // shows e2, whose job is REPORT. Choosing an action clears the check marks as well. A day
    // picked after Sort is listed newest first again, though the Sort item keeps the text
    // "Desending ".
    const std::vector<Row> rows = {
        {"Monday then Friday",
         {{monday}, {friday}},
         {"e5", "e3", "e2", "e1"},
         {monday, friday},
         "&Assending"},
        {"both unchecked again",
         {{monday}, {friday}, {monday}, {friday}},
         {"e5", "e4", "e3", "e2", "e1"},
         {},
         "&Assending"},
        {"a month after days",
         {{monday}, {friday}, {february}},
         {"e4", "e3"},
         {february},
         "&Assending"},
        {"a job, then a day",
         {{W::JobChoice, "BACKUP"}, {friday}},
         {"e5", "e2"},
         {friday},
         "&Assending"},
        {"an action", {{monday}, {W::ActionChoice, "e4"}}, {"e4"}, {}, "&Assending"},
        {"the job dialog closed at once", {{W::JobChoice, std::nullopt}}, {}, {}, "&Assending"},
        {"the dialog closed keeps the earlier job",
         {{W::JobChoice, "REPORT"}, {W::JobChoice, std::nullopt}},
         {"e2"},
         {},
         "&Assending"},
        {"Refresh after the dialog closed",
         {{W::JobChoice, std::nullopt}, {W::Refresh}},
         {"e5", "e4", "e3", "e2", "e1"},
         {},
         "Assending "},
        {"Sort", {{W::Sort}}, {"e1", "e2", "e3", "e4", "e5"}, {}, "Desending "},
        {"Sort twice", {{W::Sort}, {W::Sort}}, {"e5", "e4", "e3", "e2", "e1"}, {}, "Assending "},
        {"Sort after a day", {{friday}, {W::Sort}}, {"e2", "e5"}, {friday}, "Desending "},
        {"a day after Sort",
         {{friday}, {W::Sort}, {monday}},
         {"e5", "e3", "e2", "e1"},
         {monday, friday},
         "Desending "},
        {"Refresh drops every choice",
         {{monday}, {W::Sort}, {W::Refresh}},
         {"e5", "e4", "e3", "e2", "e1"},
         {},
         "Assending "},
        {"a job nobody ran",
         {{W::ActionChoice, "e1"}, {february}},
         {"e4", "e3"},
         {february},
         "&Assending"},
    };
    // checked is compared through checkedIds, so a mark left on any other day or month fails the
    // row too.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto window = makeWindow();
        for (const Step& step : row.steps)
            trigger(*window, step.id, step.pick);
        EXPECT_EQ(shownTags(*window), row.shown);
        EXPECT_EQ(checkedIds(*window), row.checked);
        EXPECT_EQ(window->command(W::Sort)->text(), QString::fromLatin1(row.sortText));
        // The full list stays as it was loaded.
        EXPECT_EQ(window->view().full().size(), kLines.size());
    }
}

// Monday first narrows the shown list to e3 and e1, both BACKUP. The dialog must offer all three
// jobs nevertheless, which shows that it reads the full list.
TEST_F(ViewerWindowTest, TheChoiceDialogOffersEachDistinctValueOnceInByteOrder) {
    writeLog(kLines);
    const auto window = makeWindow();
    trigger(*window, LogViewerWindow::Monday);
    trigger(*window, LogViewerWindow::JobChoice, "report");
    EXPECT_EQ(m_dialogTitle, QStringLiteral("Dialog Title"));
    // Every job of the full list, not only of the shown one, padded as the field holds it.
    EXPECT_EQ(m_offered, (std::vector<std::string>{"BACKUP              ", "REPORT              ",
                                                   "report              "}));
    // Byte order puts capitals before small letters, hence REPORT before report, and the two count
    // as different jobs: report shows e4 and leaves out e2. The Monday mark is gone, as the job
    // has replaced the day.
    EXPECT_EQ(shownTags(*window), std::vector<std::string>{"e4"});
    EXPECT_TRUE(checkedIds(*window).empty());
}

// The list box's own keys: Enter and Space choose the highlighted item, Escape closes the dialog
// without a choice, which shows the earlier filter's entries, or none when there was none.
TEST_F(ViewerWindowTest, TheChoiceDialogTakesEnterSpaceAndEscape) {
    // The keys go to the list box itself, unlike in answerDialog, because here the way from a
    // highlighted row to a choice is what is tested.
    writeLog(kLines);
    using W = LogViewerWindow;
    const int february = 198;
    // highlighted counts from 0 within the offered items, so for jobs 0 is BACKUP, 1 is REPORT and
    // 2 is report. before and earlierAction set the state the dialog opens on.
    struct Row {
        const char* name;
        std::vector<int> before; // day and month items triggered first
        std::optional<std::string> earlierAction;
        int command;
        int highlighted; // the row of the list box
        Qt::Key key;
        std::vector<std::string> shown;
    };
    // Offered jobs: BACKUP, REPORT, report; actions e1 to e5.
    const Row rows[] = {
        {"Enter chooses the highlighted job", {}, {}, W::JobChoice, 1, Qt::Key_Return, {"e2"}},
        {"the keypad's Enter too", {}, {}, W::JobChoice, 2, Qt::Key_Enter, {"e4"}},
        {"Space, as before", {}, {}, W::JobChoice, 0, Qt::Key_Space, {"e5", "e3", "e1"}},
        {"Enter on an action", {}, {}, W::ActionChoice, 3, Qt::Key_Return, {"e4"}},
        {"Escape with no earlier job shows nothing", {}, {}, W::JobChoice, 1, Qt::Key_Escape, {}},
        {"Escape after a month leaves headings only",
         {february},
         {},
         W::JobChoice,
         1,
         Qt::Key_Escape,
         {}},
        {"Escape keeps the earlier action", {}, "e4", W::ActionChoice, 0, Qt::Key_Escape, {"e4"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto window = makeWindow();
        for (int id : row.before)
            trigger(*window, id);
        if (row.earlierAction)
            trigger(*window, W::ActionChoice, row.earlierAction);
        // Set inside the timer. Without it, a command that opened no dialog would pass the rows
        // that expect an empty list.
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* list = dialog->findChild<QListWidget*>(QStringLiteral("101"));
            ASSERT_NE(list, nullptr);
            // NoUpdate moves the highlight without selecting. A selection would already be the
            // choice and would end the dialog before the key is sent; the next line makes sure
            // that none was made.
            list->setCurrentRow(row.highlighted, QItemSelectionModel::NoUpdate);
            ASSERT_TRUE(list->selectedItems().isEmpty());
            answered = true;
            // Escape is left out of the check below, as it ends the dialog without a choice and
            // the shown list tells the rest. For the other keys a dialog that stays visible is a
            // failure.
            QTest::keyClick(list, row.key);
            // A key that chose nothing leaves the dialog open: close it, so that no row hangs.
            if (dialog->isVisible() && row.key != Qt::Key_Escape) {
                ADD_FAILURE() << "the key did not end the dialog";
                dialog->reject();
            }
        });
        window->command(row.command)->trigger();
        EXPECT_TRUE(answered);
        EXPECT_EQ(shownTags(*window), row.shown);
        // Holds for the row that checks February first too: opening the job dialog clears the mark
        // even when Escape closes it.
        EXPECT_TRUE(checkedIds(*window).empty());
    }
}

// Follows the top line through page and line steps, a dragged slider, a list that becomes shorter
// and a new choice. The top line and the scroll bar's value are compared side by side, since one
// could move without the other.
TEST_F(ViewerWindowTest, ScrollingKeepsTheTopLineWithinTheListAndOnlyScrollingAndChoicesMoveIt) {
    writeLog(manyLines(50));
    const auto window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    qv::LogTable& table = *window->table();
    QScrollBar& bar = *window->verticalScrollBar();
    const int rows = table.rowsThatFit();
    // Bounds for the arithmetic below: with fewer than 48 rows the first page step does not yet
    // reach the end, and 47 - rows cannot fall below 0.
    ASSERT_GT(rows, 2);
    ASSERT_LT(rows, 48);
    // Fifty entries with the last two kept in view leave 48 as the highest top line.
    EXPECT_EQ(bar.maximum(), 48);

    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(table.topLine(), rows);
    EXPECT_EQ(bar.value(), rows);
    for (int i = 0; i < 10; ++i)
        bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    // The last two entries on the first two entry rows, never further.
    EXPECT_EQ(table.topLine(), 48);
    EXPECT_EQ(bar.value(), 48);
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(table.topLine(), 48);
    bar.triggerAction(QAbstractSlider::SliderSingleStepSub);
    EXPECT_EQ(table.topLine(), 47);
    bar.triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(table.topLine(), 47 - rows);

    // The slider moves the top line only when it is let go.
    bar.setSliderDown(true);
    // While the slider is held down its position is 20, but the value, and with it the top line,
    // waits for the release.
    bar.setSliderPosition(20);
    EXPECT_EQ(table.topLine(), 47 - rows);
    bar.setSliderDown(false);
    EXPECT_EQ(table.topLine(), 20);

    // Refresh and a day leave the top line, even past the end of the shorter list; the next
    // scroll brings it back within it.
    trigger(*window, LogViewerWindow::Refresh);
    EXPECT_EQ(table.topLine(), 20);
    // The list shrinks from 50 entries to 5 while the top line is 20. Five entries allow 5 - 2 = 3
    // at most, which the bar's maximum shows at once, but the top line itself keeps its 20 until
    // something scrolls.
    writeLog(manyLines(5));
    trigger(*window, LogViewerWindow::Refresh);
    // The first click shows nothing, as every entry is on a Tuesday, and the second takes the day
    // away again. The list is rebuilt twice, and neither time may the top line move.
    trigger(*window, 182); // Saturday: no entry
    trigger(*window, 182);
    EXPECT_EQ(table.topLine(), 20);
    EXPECT_EQ(bar.maximum(), 3);
    // One line down from 20 lands on 3 and not on 21: scrolling limits the result to the list as
    // it is now.
    bar.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(table.topLine(), 3);
    // A job choice starts from the top.
    trigger(*window, LogViewerWindow::JobChoice, "JOB");
    EXPECT_EQ(table.topLine(), 0);

    // With one entry or none the top line stays 0.
    writeLog(manyLines(1));
    trigger(*window, LogViewerWindow::Refresh);
    bar.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(table.topLine(), 0);
}

// Which rows of the table hold any ink, row 1 being the headings.
std::vector<bool> inkedRows(qv::LogTable& table) {
    // Reads the painting back as pixels. A row has ink when at least one of its pixels differs
    // from the palette's base colour, which tells that something is painted there but not what.
    const QImage image = table.grab().toImage();
    const QRgb background = table.palette().color(QPalette::Base).rgb();
    std::vector<bool> rows;
    // Only rows that fit whole into the picture are counted. A strip at the lower edge that is
    // less than a line high is left out.
    for (int top = 0; top + table.lineHeight() <= image.height(); top += table.lineHeight()) {
        bool ink = false;
        for (int y = top; y < top + table.lineHeight() && !ink; ++y) {
            for (int x = 0; x < image.width() && !ink; ++x)
                ink = image.pixel(x, y) != background;
        }
        rows.push_back(ink);
    }
    return rows;
}

// The pattern to expect with three entries is headings, a blank row, three inked rows and a blank
// one. It is read from pixels, so it holds for what is painted and not just for what the table's
// model says.
TEST_F(ViewerWindowTest, PaintsTheHeadingsAnEmptyRowAndOneEntryARowFromTheTopLine) {
    writeLog(manyLines(3));
    const auto window = makeWindow();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    qv::LogTable& table = *window->table();
    std::vector<bool> rows = inkedRows(table);
    // Guards the six rows taken from the vector next: with fewer, begin() + 6 would run past its
    // end.
    ASSERT_GT(rows.size(), 6u);
    EXPECT_EQ(std::vector<bool>(rows.begin(), rows.begin() + 6),
              (std::vector<bool>{true, false, true, true, true, false}));

    // One line down hides the newest entry: headings and blank row stay in place, two entries
    // follow, and the rows after them must be cleared of the old ink.
    table.scroll(qv::LogTable::Scroll::LineDown);
    rows = inkedRows(table);
    EXPECT_EQ(std::vector<bool>(rows.begin(), rows.begin() + 6),
              (std::vector<bool>{true, false, true, true, false, false}));
    // The unit of the columns is the pixel size of the font that was really found, which may be
    // another family than the one asked for.
    EXPECT_EQ(table.columnUnit(), QFontInfo(table.font()).pixelSize());
}

TEST_F(ViewerWindowTest, ADroppedFontOrTheFontDialogChangesTheTableAndIsKeptForTheNextStart) {
    writeLog(kLines);
    {
        // The window lives in a block of its own, so that it is gone before the next one is made.
        // The second block then proves that the font came from the profile.
        const auto window = makeWindow();
        qv::LogTable& table = *window->table();
        QMimeData data;
        const auto dropFont = [&](const char* text) {
            data.setText(QString::fromLatin1(text));
            // No drag takes place: the enter and drop events are built by hand and sent straight
            // to the table. The enter event must be accepted, as a real drag would not go on to
            // drop otherwise.
            QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                                  Qt::NoModifier);
            QApplication::sendEvent(&table, &enter);
            EXPECT_TRUE(enter.isAccepted());
            QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(&table, &drop);
        };
        // The spacing follows the font at once.
        const int unitBefore = table.columnUnit();
        const int lineBefore = table.lineHeight();
        dropFont("24.Courier");
        EXPECT_GT(table.columnUnit(), unitBefore);
        EXPECT_GT(table.lineHeight(), lineBefore);
        EXPECT_EQ(storedFont(), "24.Courier");
        dropFont("10.Courier");
        EXPECT_EQ(storedFont(), "10.Courier");
        EXPECT_TRUE(QFontInfo(table.font()).fixedPitch());

        // Text that names no font is not taken.
        data.setText(QStringLiteral("hello"));
        QDragEnterEvent refused(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton,
                                Qt::NoModifier);
        // Cleared beforehand, so that an accepted event could only be the table's doing.
        refused.setAccepted(false);
        QApplication::sendEvent(&table, &refused);
        EXPECT_FALSE(refused.isAccepted());
    }
    {
        const auto window = makeWindow();
        EXPECT_EQ(window->table()->font().pointSize(), 10);
        EXPECT_EQ(storedFont(), "10.Courier");

        // The context menu's "Font..." opens the font dialog; its choice is taken and kept.
        QFont chosen = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        chosen.setPointSize(9);
        // Two modal loops lie inside each other here: the menu's, and that of the font dialog its
        // item opens. The outer timer answers the menu, and it must queue the inner one before the
        // trigger, which does not return until the dialog has ended.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            ASSERT_EQ(menu->actions().size(), 1);
            EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("Font..."));
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<QFontDialog*>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                dialog->setCurrentFont(chosen);
                dialog->accept();
            });
            menu->actions().front()->trigger();
            menu->close();
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(5, 5),
                                window->table()->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(window->table(), &event);
        // The font is stored as its point size, a dot and the family, the same form as the dropped
        // text "10.Courier".
        EXPECT_EQ(storedFont(), "9." + chosen.family().toStdString());
    }
}

// Closing the window stores its place, while leaving by Exit or F3 does not. The stored position
// is read before and after the second window, which was moved in between.
TEST_F(ViewerWindowTest, ClosingKeepsThePlaceAndExitLeavesWithoutIt) {
    writeLog(kLines);
    QRect placed;
    {
        const auto window = makeWindow();
        window->showAtStoredPosition();
        window->setGeometry(30, 40, 500, 300);
        // The frame's rectangle is taken and not the one set above: the place on the screen
        // includes the frame, and the next start is compared with it.
        placed = window->frameGeometry();
        window->close();
    }
    const auto stored = qv::readWindowPosition(*m_profile, qv::kViewerApplication);
    ASSERT_EQ(stored.state, qv::Lookup::Found);
    {
        LogViewerWindow window(*m_profile, m_clock);
        window.showAtStoredPosition();
        EXPECT_EQ(window.frameGeometry(), placed);
        window.move(200, 200);
        // Exit and F3 end the program without storing the new place.
        QSignalSpy exits(&window, &LogViewerWindow::exitRequested);
        window.command(LogViewerWindow::Exit)->trigger();
        window.activateWindow();
        // F3 is a shortcut, and shortcuts reach only the active window. Both ways out together
        // make the count 2.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QTest::keyClick(&window, Qt::Key_F3);
        EXPECT_EQ(exits.count(), 2);
    }
    const auto after = qv::readWindowPosition(*m_profile, qv::kViewerApplication);
    ASSERT_EQ(after.state, qv::Lookup::Found);
    // The window was moved to 200, 200 before Exit. The same value as before means that this move
    // was not stored.
    EXPECT_EQ(after.value, stored.value);
}

// A window closed maximised must store two things, the flag and the place it had before. The
// rectangle is noted ahead of showMaximized, and the next window, opened from the profile, must
// have it again.
TEST_F(ViewerWindowTest, ANormalPlaceIsKeptWhenClosedMaximised) {
    writeLog(kLines);
    QRect placed;
    {
        LogViewerWindow window(*m_profile, m_clock);
        window.showAtStoredPosition();
        window.setGeometry(30, 40, 500, 300);
        placed = window.frameGeometry();
        window.showMaximized();
        window.close();
    }
    const auto stored = qv::readWindowPosition(*m_profile, qv::kViewerApplication);
    ASSERT_EQ(stored.state, qv::Lookup::Found);
    EXPECT_EQ(stored.value.flags, qv::kPositionMaximized);
    LogViewerWindow window(*m_profile, m_clock);
    window.showAtStoredPosition();
    EXPECT_EQ(window.frameGeometry(), placed);
}

// Each row puts something else in the log's place, makes a window and expects one box and an empty
// list. The log is then written, and Refresh must recover without making a new window.
TEST_F(ViewerWindowTest, ALogThatCannotBeReadOrIsNoLogIsSaidInABoxAndTheWindowShowsNothing) {
    struct Row {
        const char* name;
        std::optional<std::string> file; // nullopt: there is none
        std::string text;
    };
    const std::string path = fs::absolute(logFile()).string();
    // A missing file and one of the wrong kind get different texts. Ten bytes are far less than a
    // header line, so the last row shows that a short file is told apart from a log without a
    // complete first line.
    const Row rows[] = {
        {"no log", std::nullopt, "Couldn't find Batchlog.dat"},
        {"a password file in its place", "root:x:0:0:root:/root:/bin/bash\n",
         path + " is not a log file: its first line is not a log's header (a slot number padded "
                "with blanks to 200 characters)"},
        {"ten bytes of text", "not a log\n",
         path + " is not a log file: its first line is not a log's header (a slot number padded "
                "with blanks to 200 characters)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(logFile());
        if (row.file)
            qv::test::writeFile(logFile(), *row.file);
        std::vector<qv::ui::MessageBoxContent> seen;
        // Replaces the observer of the fixture, because icon, buttons and parent are checked here
        // too. It is installed before makeWindow, as the box comes up while the window is being
        // made.
        qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
            seen.push_back({box.windowTitle(), box.text(), box.standardButtons(), box.icon()});
            EXPECT_EQ(box.parentWidget(), nullptr);
            box.button(QMessageBox::Ok)->click();
        });
        const auto window = makeWindow();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].title, QStringLiteral("Error"));
        EXPECT_EQ(seen[0].text, QString::fromStdString(row.text));
        EXPECT_EQ(seen[0].buttons, QMessageBox::Ok);
        EXPECT_EQ(seen[0].icon, QMessageBox::NoIcon);
        EXPECT_TRUE(window->view().shown().empty());

        // Refresh finds the log once it is there.
        writeLog(kLines);
        trigger(*window, LogViewerWindow::Refresh);
        EXPECT_EQ(shownTags(*window).size(), kLines.size());
        // Still the one box from the start: a Refresh that finds a log says nothing.
        EXPECT_EQ(seen.size(), 1u);
    }
}

// Initialize works on the file and not on the window. The list still shows the two Mondays
// afterwards, and Refresh is what turns it empty and clears the mark.
TEST_F(ViewerWindowTest, InitializeEmptiesTheFileAfterYesAndOnlyRefreshShowsIt) {
    writeLog(kLines);
    const auto window = makeWindow();
    trigger(*window, LogViewerWindow::Monday);
    m_answer = QMessageBox::Yes;
    trigger(*window, LogViewerWindow::Initialize);
    const QString path = QString::fromStdString(fs::absolute(logFile()).string());
    // The question counts the five entries in the file, although only two are shown at that time.
    EXPECT_EQ(m_boxes, std::vector<QString>{"Initialize / Erase all 5 entries of " + path + "?"});
    EXPECT_EQ(shownTags(*window), (std::vector<std::string>{"e3", "e1"}));
    const auto lines = qv::readLogFile(logFile());
    ASSERT_TRUE(lines.has_value());
    // An emptied log is not an empty file: its header names slot 1 as the next, and its size is
    // that of any other log.
    EXPECT_EQ(qv::parseLogHeader(lines->header), 1);
    EXPECT_EQ(qv::test::readFile(logFile()).size(), static_cast<std::size_t>(qv::kLogFileBytes));
    trigger(*window, LogViewerWindow::Refresh);
    EXPECT_TRUE(window->view().shown().empty());
    EXPECT_TRUE(checkedIds(*window).empty());
}

// Goes through the answers to the question of Initialize, by button and by key, for a log, for a
// file that is none and for no file. Each row checks the box itself, what became of the file, and
// that the shown list stays as it was.
TEST_F(ViewerWindowTest, InitializeAsksFirstWithNoAsTheDefault) {
    // A log found nowhere is made in the current directory.
    const qv::test::ScopedCurrentDirectory inLogDir(m_logDir.path());
    const std::string path = fs::absolute(logFile()).string();
    const std::string aLog = logText(kLines);
    const std::string notALog = "root:x:0:0:root:/root:/bin/bash\n";
    // emptied tells whether the file must equal a fresh log afterwards; otherwise it must be
    // unchanged to the byte. answer is left empty in the row without a question, where no box may
    // call it.
    struct Row {
        const char* name;
        std::optional<std::string> file; // nullopt: there is none
        std::function<void(QMessageBox&)> answer;
        std::string question; // empty: none is asked
        bool emptied;
    };
    // click and key both give back an answer for a box. The key goes to the box as a whole, so
    // Enter reaches whichever button is the default.
    const auto click = [](QMessageBox::StandardButton button) {
        return [button](QMessageBox& box) { box.button(button)->click(); };
    };
    const auto key = [](Qt::Key pressed) {
        return [pressed](QMessageBox& box) { QTest::keyClick(&box, pressed); };
    };
    // The entries the file holds when asked, not those loaded: two were written since.
    const std::string entries = "Erase all 7 entries of " + path + "?";
    const Row rows[] = {
        {"No keeps the log", aLog, click(QMessageBox::No), entries, false},
        {"Enter takes No", aLog, key(Qt::Key_Return), entries, false},
        {"Escape takes No", aLog, key(Qt::Key_Escape), entries, false},
        {"Yes empties it", aLog, click(QMessageBox::Yes), entries, true},
        {"a file that is no log, kept", notALog, click(QMessageBox::No),
         "Erase all of " + path +
             "? It does not read as a log: its first line is not a log's header (a slot number "
             "padded with blanks to 200 characters)",
         false},
        {"a file that is no log, replaced", notALog, click(QMessageBox::Yes),
         "Erase all of " + path +
             "? It does not read as a log: its first line is not a log's "
             "header (a slot number padded with blanks to 200 characters)",
         true},
        {"no file: nothing to ask, a log is made", std::nullopt, {}, "", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove(logFile());
        if (row.file)
            qv::test::writeFile(logFile(), *row.file);
        // The load's box, for the file that is no log.
        qv::ui::setMessageBoxObserverForTesting(
            [](QMessageBox& box) { box.button(QMessageBox::Ok)->click(); });
        const auto window = makeWindow();
        // Two entries are appended after the window has loaded five. The question must then say 7,
        // while the window still shows 5.
        if (row.file == aLog) {
            ASSERT_TRUE(qv::appendLogEntry(logFile(), "LATE", "e6", m_clock));
            ASSERT_TRUE(qv::appendLogEntry(logFile(), "LATE", "e7", m_clock));
        }
        // Taken after the appends, so that a kept file is compared with its state at the time of
        // the question.
        const std::string before = row.file ? qv::test::readFile(logFile()) : "";
        std::vector<qv::ui::MessageBoxContent> asked;
        std::vector<bool> noIsDefault;
        std::vector<QWidget*> owners;
        // A second observer, installed after the window is made, so the box about an unreadable
        // file is not counted as a question.
        qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
            asked.push_back({box.windowTitle(), box.text(), box.standardButtons(), box.icon()});
            noIsDefault.push_back(box.defaultButton() == box.button(QMessageBox::No));
            owners.push_back(box.parentWidget());
            row.answer(box);
        });
        trigger(*window, LogViewerWindow::Initialize);
        if (row.question.empty()) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].title, QStringLiteral("Initialize"));
            EXPECT_EQ(asked[0].text, QString::fromStdString(row.question));
            EXPECT_EQ(asked[0].buttons, QMessageBox::Yes | QMessageBox::No);
            EXPECT_EQ(asked[0].icon, QMessageBox::Question);
            EXPECT_TRUE(noIsDefault[0]);
            EXPECT_EQ(owners[0], window.get());
        }
        const std::string after = qv::test::readFile(logFile());
        if (row.emptied) {
            // Compared with a log of no entries byte for byte, which covers the header, the blank
            // slots and the length at once.
            EXPECT_EQ(after, logText({}));
        } else {
            EXPECT_EQ(after, before);
        }
        // The window goes on showing what it loaded, whatever the answer.
        EXPECT_EQ(window->view().shown().size(), row.file == aLog ? kLines.size() : 0u);
    }
}

// Starts nothing: the recorded sessions stand in for real ones and keep a line for each start,
// holding the program, its arguments and the title.
TEST_F(ViewerWindowTest, HelpStartsTheHelpBookInItsOwnTitledSession) {
    writeLog(kLines);
    const qv::test::RecordedSessions sessions;
    // A reference, so the list grows as items are triggered. The checks expect one, two and then
    // three equal entries.
    const auto& started = sessions.started();
    const auto window = makeWindow();
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The Help item and F1 alike open the help book.
    const std::string help = "view.exe|qvbatch.inf|Quorvane Software's Help";
    trigger(*window, LogViewerWindow::Help);
    EXPECT_EQ(started, std::vector<std::string>{help});
    QTest::keyClick(window.get(), Qt::Key_F1);
    EXPECT_EQ(started, std::vector<std::string>(2, help));
    // Also with the focus in the table.
    window->table()->setFocus();
    // A focused child could swallow the key, so F1 is tried once more with the table as its
    // target.
    QTest::keyClick(window->table(), Qt::Key_F1);
    EXPECT_EQ(started, std::vector<std::string>(3, help));
}

// The lock requests waiting on file, as /proc/locks lists them ("->" lines, by inode).
int lockWaiters(const fs::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0)
        return 0;
    // A line of /proc/locks names the file as major:minor:inode and a blank. The colon before and
    // the blank after keep inode 12 from matching 512 or 123.
    const std::string inode = ":" + std::to_string(info.st_ino) + " ";
    std::istringstream lines(qv::test::readFile("/proc/locks"));
    int waiters = 0;
    // A waiting request has "->" in its line and a held lock has none, so the holder is not
    // counted. The comparison is a bool and adds 0 or 1.
    for (std::string line; std::getline(lines, line);)
        waiters += line.find("->") != std::string::npos && line.find(inode) != std::string::npos;
    return waiters;
}

// Lets Initialize and four writers meet at the file's lock and then checks that the result is
// still a well-formed log. The order in which they get the lock is left open: entries written
// before Initialize are erased and later ones stay, so from 0 to 32 entries may remain.
TEST_F(ViewerWindowTest, InitializeWhileOtherProcessesAppendLeavesAWholeLog) {
    ASSERT_TRUE(qv::initializeLogFile(logFile()));
    const auto window = makeWindow();
    constexpr int kWriters = 4;
    // The lock an append in progress would hold, taken once Yes is the answer: Initialize and
    // the writers all wait for it, and go once it is let go, so Initialize always meets them.
    qv::UniqueFd held(::open(logFile().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(held.valid());

    // Prepared before the fork: a child only executes.
    const std::string log = (qv::test::binDirectory() / "log").string();
    std::vector<std::string> scripts;
    // Each writer appends eight entries one after the other and stops with 1 at the first that
    // fails, so its exit code speaks for all eight.
    for (int i = 0; i < kWriters; ++i)
        scripts.push_back("cd '" + m_logDir.path().string() +
                          "' && for n in 1 2 3 4 5 6 7 8; do '" + log + "' WRITER" +
                          std::to_string(i) + " \"entry $n\" || exit 1; done");
    std::vector<int> statuses;
    std::thread writers;
    bool allWaited = false;
    std::size_t sizeWhileWaiting = 0;
    std::thread releaser;
    // Runs inside the question's box, on the test's own thread. The order counts: take the lock,
    // start the writers, start the thread that releases the lock, and only then click Yes, because
    // Initialize will block this thread until the lock is free.
    qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
        ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
        writers = std::thread([&] {
            statuses = qv::test::runChildrenTogether(kWriters, [&](int index) {
                const std::string& script = scripts[static_cast<std::size_t>(index)];
                ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
                // Reached only when execl fails; 127 then shows up in statuses and fails the
                // comparison with 0.
                return 127;
            });
        });
        releaser = std::thread([&] {
            // Four writers and Initialize make five waiting requests. Should they not all appear
            // in time, the lock is released nevertheless, so the test fails and does not hang.
            allWaited = qv::test::waitFor([&] { return lockWaiters(logFile()) == kWriters + 1; });
            // flock is advisory, so the file can be read while the lock is held. An Initialize
            // that truncated before it had the lock would show here as a smaller size.
            sizeWhileWaiting = qv::test::readFile(logFile()).size();
            // Closing the last descriptor of the open file releases the lock, and the five go on
            // one by one.
            held.reset();
        });
        box.button(QMessageBox::Yes)->click();
    });
    trigger(*window, LogViewerWindow::Initialize);
    // Both threads are started by the observer. If no box came up they were never started, and
    // joining them would throw.
    ASSERT_TRUE(releaser.joinable() && writers.joinable()) << "Initialize asked nothing";
    releaser.join();
    writers.join();
    EXPECT_TRUE(allWaited) << "Initialize and the writers did not all wait for the lock";
    // Waiting, Initialize has not emptied the file under the append.
    EXPECT_EQ(sizeWhileWaiting, static_cast<std::size_t>(qv::kLogFileBytes));
    EXPECT_EQ(statuses, std::vector<int>(kWriters, 0));

    // Whole: the size of a log, a slot number in the header, every entry below it complete
    // and every slot from it on blank.
    EXPECT_EQ(qv::test::readFile(logFile()).size(), static_cast<std::size_t>(qv::kLogFileBytes));
    const auto lines = qv::readLogFile(logFile());
    ASSERT_TRUE(lines.has_value());
    const std::optional<int> next = qv::parseLogHeader(lines->header);
    ASSERT_TRUE(next.has_value());
    ASSERT_EQ(lines->slotLines.size(), static_cast<std::size_t>(qv::kLogSlotCount));
    for (int slot = 1; slot <= qv::kLogSlotCount; ++slot) {
        const std::string& line = lines->slotLines[static_cast<std::size_t>(slot - 1)];
        ASSERT_EQ(line.size(), static_cast<std::size_t>(qv::kLogLineWidth)) << slot;
        // next is the slot to be written next, so entries fill the slots below it. With next 9,
        // slots 1 to 8 must hold a writer's name and message at their columns, and slot 9 on must
        // be blank over the full width.
        if (slot < *next) {
            EXPECT_EQ(line.substr(qv::kLogNameColumn, 6), "WRITER") << slot;
            EXPECT_EQ(line.substr(qv::kLogMessageColumn, 6), "entry ") << slot;
        } else {
            EXPECT_EQ(line, std::string(qv::kLogLineWidth, ' ')) << slot;
        }
    }
}

} // namespace

namespace {

// Runs the real program and not a window object. The list has to work with no display at hand, and
// the window has to fail in a way that a script can tell from success.
TEST_F(ViewerWindowTest, TheProgramListsOnATerminalAndNeedsADisplayOnlyForItsWindow) {
    writeLog(kLines);
    const fs::path program = qv::test::binDirectory() / "qv_view";
    // This is the whole environment of the child: it names no display and no Qt platform, whatever
    // the test itself runs under.
    const std::vector<std::string> noDisplay = {"PATH=/usr/bin:/bin",
                                                "QVBATCH_ROOT=" + m_root.path().string(), "TZ=UTC",
                                                "DPATH=" + m_logDir.path().string()};
    qv::test::ProcessOptions options;
    options.environment = noDisplay;

    const auto list = qv::test::runProcess(program, {"--list", "--job", "BACKUP"}, options);
    EXPECT_EQ(list.status, 0) << list.err;
    // Newest first, as in the window. The job is padded to its 20 characters, so the actions stand
    // in one column.
    EXPECT_EQ(list.out, "Fri Mar 06 10:00:00 2026 BACKUP               e5\n"
                        "Mon Feb 02 10:00:00 2026 BACKUP               e3\n"
                        "Mon Jan 05 10:00:00 2026 BACKUP               e1\n");

    // Without a display the window cannot open: one line and exit code 10, not a success.
    const auto window = qv::test::runProcess(program, {}, options);
    EXPECT_EQ(window.status, 10);
    EXPECT_NE(window.err.find("qv_view: cannot start the window system"), std::string::npos)
        << window.err;
    EXPECT_EQ(std::count(window.err.begin(), window.err.end(), '\n'), 1) << window.err;

    // A wrong command line has its own exit code, 2, apart from the 10 of a window system that
    // cannot be started.
    const auto wrong = qv::test::runProcess(program, {"--bogus"}, options);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("Try 'qv_view --help'"), std::string::npos) << wrong.err;
}

// The list, its help and its errors on a terminal load no Qt at all: on a server it would be most
// of their time. The report of --pdf loads it, in the process started as qv_view.
TEST_F(ViewerWindowTest, TheListOnATerminalLoadsNoQtAndItsReportDoes) {
    writeLog(kLines);
    const fs::path program = qv::test::binDirectory() / "qv_view";
    qv::test::ProcessOptions options;
    // LD_DEBUG=files makes the dynamic loader note every object it loads on the error output. That
    // is why err is handed to loadedObjects below and is not expected to be empty.
    options.environment = {"PATH=/usr/bin:/bin", "QVBATCH_ROOT=" + m_root.path().string(), "TZ=UTC",
                           "DPATH=" + m_logDir.path().string(), "LD_DEBUG=files"};
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
    };
    // Failing runs are in the table too, with their codes 1 and 2: an error has to be told without
    // loading Qt just like a list.
    for (const Row& row : {
             Row{"the list", {"--list"}, 0},
             Row{"one job's list, oldest first", {"--list", "--job", "BACKUP", "--reverse"}, 0},
             Row{"the help", {"--help"}, 0},
             Row{"the list's help", {"--list", "--help"}, 0},
             Row{"a log that is missing", {"--list", "--file", "none.dat"}, 1},
             Row{"a wrong list", {"--list", "--day", "someday"}, 2},
             Row{"a wrong command line", {"--bogus"}, 2},
         }) {
        SCOPED_TRACE(row.name);
        const auto run = qv::test::runProcess(program, row.arguments, options);
        EXPECT_EQ(run.status, row.status) << run.err;
        const std::string objects = qv::test::loadedObjects(run.err);
        // The loader's notes were read: the C++ library is among what it loaded.
        EXPECT_NE(objects.find("libstdc++"), std::string::npos) << run.err;
        EXPECT_EQ(objects.find("libQt"), std::string::npos) << objects;
    }

    const fs::path pdf = m_logDir.path() / "report.pdf";
    // The counterpart to the rows above: the same program and environment, but a report needs
    // fonts and painting, so this time the Qt libraries must turn up among the loaded objects.
    const auto report = qv::test::runProcess(program, {"--list", "--pdf", pdf.string()}, options);
    EXPECT_EQ(report.status, 0) << report.err;
    EXPECT_TRUE(fs::exists(pdf));
    EXPECT_NE(qv::test::loadedObjects(report.err).find("libQt6Gui"), std::string::npos)
        << report.err;
}

// The window runs in the process that was started as qv_view, with its command line: whoever
// waits on or signals that process reaches the window.
TEST_F(ViewerWindowTest, TheWindowRunsInTheProcessStartedAsQvView) {
    writeLog(kLines);
    const fs::path program = qv::test::binDirectory() / "qv_view";
    qv::test::ProcessOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "QVBATCH_ROOT=" + m_root.path().string(), "TZ=UTC",
                           "DPATH=" + m_logDir.path().string(), "QT_QPA_PLATFORM=offscreen"};
    qv::test::ChildProcess window(program, {}, options);
    ASSERT_TRUE(window.started()) << window.startError();
    const std::string proc = "/proc/" + std::to_string(window.pid());
    // A first start stores the window's font once the window is made.
    EXPECT_TRUE(
        qv::test::waitFor([&] { return storedFont() == "12.Helv"; }, std::chrono::seconds(30)))
        << window.errors();
    std::error_code ec;
    // The link names the file that is running now, qv_view-window, whereas the first argument is
    // still the path the caller used.
    EXPECT_EQ(fs::read_symlink(proc + "/exe", ec), program.parent_path() / "qv_view-window");
    std::ifstream commandLine(proc + "/cmdline");
    std::string firstArgument;
    // The arguments in cmdline are separated by zero bytes, so reading up to the first one gives
    // argument 0.
    std::getline(commandLine, firstArgument, '\0');
    EXPECT_EQ(firstArgument, program.string());
    // A wait of 0 ms only asks: no status yet means the window is still running when the signal is
    // sent.
    EXPECT_FALSE(window.wait(std::chrono::milliseconds(0)).has_value()) << window.errors();

    window.signal(SIGTERM);
    const auto ended = window.wait(std::chrono::seconds(30));
    ASSERT_TRUE(ended.has_value());
    // The status must say that SIGTERM itself ended the process. Had a parent merely passed the
    // signal on and exited, WIFSIGNALED would be false.
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM) << *ended;
}

// Without its window part qv_view says which file is missing and ends, for the window and for a
// report; the list on a terminal needs none.
TEST_F(ViewerWindowTest, AWindowPartThatCannotBeRunIsSaidInOneLine) {
    writeLog(kLines);
    const fs::path program = qv::test::binDirectory() / "qv_view";
    const qv::test::TempDir programs;
    const fs::path part = programs.path() / "qv_view-window";
    qv::test::ProcessOptions options;
    options.environment = {"PATH=/usr/bin:/bin", "QVBATCH_ROOT=" + m_root.path().string(), "TZ=UTC",
                           "DPATH=" + m_logDir.path().string(), "QT_QPA_PLATFORM=offscreen",
                           // The programs' folder of this build's qv_view, without its window part.
                           "QVBATCH_BIN_DIR=" + programs.path().string()};
    // arrange prepares the folder for one case, and reason is the part of the message that differs
    // with it.
    struct Arrangement {
        const char* name;
        std::function<void()> arrange;
        std::string reason;
    };
    struct Use {
        std::vector<std::string> arguments;
        const char* what;
    };
    const fs::path pdf = m_logDir.path() / "report.pdf";
    for (const Arrangement& arrangement : {
             Arrangement{"missing", [] {}, "is missing"},
             Arrangement{"not executable",
                         [&] {
                             std::ofstream(part) << "#!/bin/sh\n";
                             // fs::permissions replaces the mode, so no execute bit is left.
                             // Without any, even root cannot run the file, and the case works for
                             // every user.
                             fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write);
                         },
                         "cannot be run: Permission denied"},
         }) {
        // Takes away what the arrangement before left, so "missing" really starts without the
        // file.
        fs::remove_all(part);
        arrangement.arrange();
        for (const Use& use : {Use{{}, "start the window"},
                               Use{{"--list", "--pdf", pdf.string()}, "write the report"}}) {
            SCOPED_TRACE(std::string(arrangement.name) + ", " + use.what);
            const auto run = qv::test::runProcess(program, use.arguments, options);
            EXPECT_EQ(run.status, 1);
            // The whole message is compared, so it has to be a single line that names what was
            // wanted, the file and the reason, and says that the plain list still runs.
            EXPECT_EQ(run.err, "qv_view: cannot " + std::string(use.what) + ": " + part.string() +
                                   " " + arrangement.reason +
                                   " (the installation is incomplete; qv_view --list runs "
                                   "without it)\n");
        }
        EXPECT_FALSE(fs::exists(pdf));
        // The same environment, still without the window part: the list must come out complete,
        // with the three BACKUP entries.
        const auto list = qv::test::runProcess(program, {"--list", "--job", "BACKUP"}, options);
        EXPECT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 3) << list.out;
    }
}

} // namespace

namespace {

// Adds printing to the window fixture: queues that write PDF files into the log's folder, a record
// of every window title, and a record of the exit codes a window asks for. print triggers the item
// and answers its dialog, and reportEnded waits for the report that runs on after it.
class ViewerPrintTest : public ViewerWindowTest {
protected:
    void SetUp() override {
        ViewerWindowTest::SetUp();
        m_pdf.folder = m_logDir.path();
        // The first name of each pair names the PDF, the second is the text the dialog lists.
        m_pdf.queues = {{"first", "First floor laser"}, {"second", "Second floor inkjet"}};
    }

    // Use this in place of makeWindow wherever a report might reach a printer, as a plain window
    // keeps its own print services.
    std::unique_ptr<LogViewerWindow> makePrintingWindow() {
        auto window = makeWindow();
        window->setPrintServices(m_pdf.services());
        // Takes the place of ending the program. The code is only noted, so a test can go on after
        // a window has asked for the end.
        window->setProgramEnd([this](int code) { m_programEnds.push_back(code); });
        // Every title the window shows, with whether the five items were enabled then.
        QObject::connect(window.get(), &QWidget::windowTitleChanged,
                         [this, w = window.get()](const QString& title) {
                             bool enabled = true;
                             // Print, Initialize, Sort, Refresh and Show Only. One of them being
                             // disabled is enough to mark the title.
                             for (int id : {253, 257, 230, 220, 240})
                                 enabled = enabled && w->command(id)->isEnabled();
                             m_titles.push_back(title + (enabled ? "" : " (items disabled)"));
                         });
        return window;
    }

    // Triggers Print and answers "Printing Options": Job properties first when asked (with
    // answerProperties answering a dialog it opens), then Print, neither with a queue selected.
    void print(LogViewerWindow& window, bool properties = false,
               std::function<void()> answerProperties = {}) {
        // The answer is queued before Print is triggered, since the modal dialog then holds the
        // calling function until it is closed.
        QTimer::singleShot(0, [this, properties, answerProperties] {
            auto* dialog = qobject_cast<qv::PrinterDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            m_dialogTitle = dialog->windowTitle();
            auto* list = qobject_cast<QListWidget*>(dialog->control(qv::PrinterDialog::QueueList));
            for (int row = 0; row < list->count(); ++row)
                m_offered.push_back(list->item(row)->text().toStdString());
            // The same pattern one level deeper: the click on Job properties may open a dialog
            // that blocks, so its answer must be waiting before the click.
            if (answerProperties)
                QTimer::singleShot(0, answerProperties);
            if (properties)
                qobject_cast<QPushButton*>(dialog->control(qv::PrinterDialog::JobPropertiesButton))
                    ->click();
            qobject_cast<QPushButton*>(dialog->control(qv::PrinterDialog::PrintButton))->click();
        });
        window.command(LogViewerWindow::Print)->trigger();
    }

    // The report goes on after the trigger returns, so its end is awaited. qWaitFor runs the event
    // loop, which lets titles and boxes arrive meanwhile. Two waits are needed: printing() may
    // turn false before the title is back to the ordinary one.
    bool reportEnded(LogViewerWindow& window) {
        return QTest::qWaitFor([&] { return !window.printing(); }, 30000) && QTest::qWaitFor([&] {
                   return window.windowTitle() == QString::fromLatin1(qv::kViewerTitle);
               });
    }

    PdfPrinting m_pdf;
    std::vector<int> m_programEnds;
    std::vector<QString> m_titles;
};

// Uses trigger and not print: without queues no dialog opens, and an answer waiting for one would
// fail.
TEST_F(ViewerPrintTest, WithoutAQueueABoxSaysSoAndNothingPrints) {
    writeLog(kLines);
    m_pdf.queues.clear();
    const auto window = makePrintingWindow();
    trigger(*window, LogViewerWindow::Print);
    EXPECT_EQ(m_boxes, std::vector<QString>{"Error Message / There Are No Print Queues Defined"});
    EXPECT_FALSE(window->printing());
    EXPECT_TRUE(m_titles.empty());
}

// Follows one report from the dialog to the file: the queue that is used, the properties that are
// kept for it, the document's name, and the titles shown for each page. 120 entries are enough for
// at least two pages.
TEST_F(ViewerPrintTest, PrintsTheShownListOnTheFirstQueueWithItsPropertiesPageByPage) {
    writeLog(manyLines(120));
    const auto window = makePrintingWindow();
    print(*window, /*properties=*/true);
    ASSERT_TRUE(reportEnded(*window));

    EXPECT_EQ(m_dialogTitle, QStringLiteral("Printing Options"));
    EXPECT_EQ(m_offered, (std::vector<std::string>{"First floor laser", "Second floor inkjet"}));
    // Nothing selected: the properties and the report are the first queue's.
    EXPECT_EQ(m_pdf.propertiesOf, std::vector<std::string>{"first"});
    const fs::path report = m_logDir.path() / "first.pdf";
    const int pages = pdfPages(report);
    ASSERT_GE(pages, 2);
    // The spool job's name is the document's title (UTF-16 in the PDF).
    std::string title;
    // In UTF-16 with the high byte first, an ASCII letter is a zero byte followed by the letter,
    // so F becomes 00 46. The title is searched for in that form.
    for (const char c : std::string_view("Filtered report from QV_VIEW"))
        title += std::string(1, '\0') + c;
    EXPECT_NE(qv::test::readFile(report).find(title), std::string::npos);
    // The properties chosen for the queue were kept for the report.
    EXPECT_NE(qv::test::readFile(report).find("/MediaBox [0 0 842"), std::string::npos);
    EXPECT_FALSE(fs::exists(m_logDir.path() / "second.pdf"));

    // The whole sequence has to match: one title for each page while the items are disabled, then
    // the ordinary title. The last one carries no "(items disabled)", so the items must be enabled
    // again before the title is set back.
    std::vector<QString> expected;
    for (int page = 1; page <= pages; ++page)
        expected.push_back("Printing Page#" + QString::number(page) + " (items disabled)");
    expected.push_back(QString::fromLatin1(qv::kViewerTitle));
    EXPECT_EQ(m_titles, expected);
    // Open and Save As stay greyed as always.
    EXPECT_FALSE(window->command(LogViewerWindow::Open)->isEnabled());
    EXPECT_FALSE(window->command(LogViewerWindow::SaveAs)->isEnabled());
}

// For an empty list paintReport reports only the end and begins no page. The window must pass
// through that without a page title and come out with Print enabled.
TEST_F(ViewerPrintTest, AnEmptyListPrintsNoPageAndLeavesTitleAndMenuAlone) {
    writeLog(kLines);
    const auto window = makePrintingWindow();
    trigger(*window, 182); // Saturday: no entry
    ASSERT_TRUE(window->view().shown().empty());
    print(*window);
    ASSERT_TRUE(reportEnded(*window));
    EXPECT_EQ(pdfPages(m_logDir.path() / "first.pdf"), 0);
    for (const QString& title : m_titles)
        EXPECT_FALSE(title.startsWith(QStringLiteral("Printing"))) << title.toStdString();
    EXPECT_TRUE(window->command(LogViewerWindow::Print)->isEnabled());
}

// A font too wide for the page is made smaller for it; a page with room for no entry row at all
// is refused.
TEST_F(ViewerPrintTest, AFontTooLargeIsMadeSmallerAndAPageWithoutRoomIsRefused) {
    writeLog(kLines);
    // At 900 points the widest row is far wider than any page, so the report can only come out by
    // shrinking the font. One page and no box show that it did.
    ASSERT_TRUE(qv::writeWindowFont(*m_profile, qv::kViewerApplication, "900.Helv"));
    {
        const auto window = makePrintingWindow();
        print(*window);
        ASSERT_TRUE(reportEnded(*window));
        EXPECT_EQ(pdfPages(m_logDir.path() / "first.pdf"), 1);
        EXPECT_TRUE(m_boxes.empty()) << m_boxes.front().toStdString();
    }
    // A strip of paper 2 cm high.
    m_pdf.paper = QPageSize(QSizeF(210, 20), QPageSize::Millimeter, QStringLiteral("strip"));
    // Without margins the full 20 mm can be used, and the refusal is then due to the paper alone.
    m_pdf.margins = QMarginsF(0, 0, 0, 0);
    // Removes the PDF of the first half; otherwise its one page would be counted at the end.
    fs::remove(m_logDir.path() / "first.pdf");
    const auto window = makePrintingWindow();
    print(*window);
    ASSERT_TRUE(reportEnded(*window));
    // The box may come up after the title is already back, so it is awaited separately.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_boxes.empty(); }));
    EXPECT_TRUE(
        m_boxes.front().startsWith(QStringLiteral("Error Message / The report was not printed")))
        << m_boxes.front().toStdString();
    EXPECT_EQ(pdfPages(m_logDir.path() / "first.pdf"), 0);
}

// Job properties shows the one queue chosen in Printing Options, with no way to choose another
// printer, and what is chosen there is what the report is printed with.
TEST_F(ViewerPrintTest, JobPropertiesOffersTheQueuesOwnChoicesOnlyAndTheyReachTheReport) {
    writeLog(kLines);
    // Two papers, two kinds of sides and two colour modes. The list of choices compared below must
    // contain these and the two orientations, and nothing more.
    const qv::QueueOffer offer{{QPageSize(QPageSize::A4), QPageSize(QPageSize::Letter)},
                               {QPrinter::DuplexNone, QPrinter::DuplexLongSide},
                               {QPrinter::Color, QPrinter::GrayScale}};
    std::vector<int> chosen; // copies, as the printer held them afterwards (a PDF has one side)
    // Opens the real dialog in place of the fixed turn to landscape. The copies are read from the
    // printer after exec, that is, once OK has applied the choices.
    m_pdf.properties = [&](QPrinter& printer, QWidget* parent) {
        qv::JobPropertiesDialog dialog(printer, offer, QStringLiteral("first"), parent);
        dialog.exec();
        chosen.push_back(printer.copyCount());
    };
    QString propertiesTitle;
    std::vector<QString> choices; // every item of every list in it
    // Starts as true, so that the test also fails when the answer never ran.
    bool listsAQueue = true;
    const auto answer = [&] {
        auto* dialog = qobject_cast<qv::JobPropertiesDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        propertiesTitle = dialog->windowTitle();
        // Any list widget in the dialog counts as a way to choose a printer, and so does a combo
        // box item that equals a queue's name or description.
        listsAQueue = !dialog->findChildren<QListWidget*>().isEmpty();
        for (const QComboBox* box : dialog->findChildren<QComboBox*>()) {
            for (int i = 0; i < box->count(); ++i) {
                choices.push_back(box->itemText(i));
                for (const qv::PrintQueue& queue : m_pdf.queues)
                    listsAQueue = listsAQueue || box->itemText(i) == queue.name ||
                                  box->itemText(i) == queue.description;
            }
        }
        const auto choose = [&](const char* name, const QString& text) {
            auto* box = dialog->findChild<QComboBox*>(QString::fromLatin1(name));
            ASSERT_NE(box, nullptr) << name;
            // findText gives -1 for a text that is not offered, and setting that index would
            // quietly clear the box.
            ASSERT_GE(box->findText(text), 0) << text.toStdString();
            box->setCurrentIndex(box->findText(text));
        };
        choose(qv::JobPropertiesDialog::kPaper, QPageSize(QPageSize::Letter).name());
        choose(qv::JobPropertiesDialog::kOrientation, QStringLiteral("Landscape"));
        choose(qv::JobPropertiesDialog::kDuplex, QStringLiteral("Two-sided, long edge"));
        dialog->findChild<QSpinBox*>(QString::fromLatin1(qv::JobPropertiesDialog::kCopies))
            ->setValue(3);
        dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    };
    const auto window = makePrintingWindow();
    print(*window, /*properties=*/true, answer);
    ASSERT_TRUE(reportEnded(*window));

    EXPECT_EQ(propertiesTitle, QStringLiteral("Job properties: first"));
    EXPECT_FALSE(listsAQueue) << "Job properties offers a printer to choose";
    // The order is part of the check: paper, orientation, sides and colour, each with its items in
    // the order in which the offer names them.
    EXPECT_EQ(choices,
              (std::vector<QString>{QPageSize(QPageSize::A4).name(),
                                    QPageSize(QPageSize::Letter).name(), "Portrait", "Landscape",
                                    "One-sided", "Two-sided, long edge", "Colour", "Grey scale"}));
    EXPECT_EQ(chosen, std::vector<int>{3});
    // Letter across: 11 by 8.5 inches.
    EXPECT_NE(qv::test::readFile(m_logDir.path() / "first.pdf").find("/MediaBox [0 0 792"),
              std::string::npos);
}

// Help in Printing Options opens the help book at its chapter on printing; the dialog stays.
TEST_F(ViewerPrintTest, PrintingOptionsHelpStartsTheHelpBookAtPrinting) {
    writeLog(kLines);
    const qv::test::RecordedSessions sessions;
    const auto& started = sessions.started();
    const auto window = makePrintingWindow();
    bool stayed = false;
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<qv::PrinterDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        qobject_cast<QPushButton*>(dialog->control(qv::PrinterDialog::HelpButton))->click();
        // Asked between the click on Help and the click on Cancel, the only moment at which it
        // tells whether Help left the dialog open.
        stayed = dialog->isVisible();
        qobject_cast<QPushButton*>(dialog->control(qv::PrinterDialog::CancelButton))->click();
    });
    window->command(LogViewerWindow::Print)->trigger();
    // Unlike the window's own Help item, the arguments carry the chapter after the book's name, in
    // quotes because it contains blanks.
    EXPECT_EQ(started, std::vector<std::string>{
                           "view.exe|qvbatch.inf \"Printing the log\"|Quorvane Software's Help"});
    EXPECT_TRUE(stayed);
    EXPECT_FALSE(window->printing());
    EXPECT_FALSE(fs::exists(m_logDir.path() / "first.pdf"));
}

// The output path lies in a folder that does not exist, so the painter cannot begin. The failure
// must reach the user as a question with the text built by stepChecked, and the answer decides
// about the program and not about the report.
TEST_F(ViewerPrintTest, AFailedDeviceStepAsksWhetherToGoOnAndNoEndsTheProgram) {
    writeLog(kLines);
    m_pdf.badDevice = true;
    for (const bool goOn : {true, false}) {
        SCOPED_TRACE(goOn);
        std::vector<QString> asked;
        qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
            asked.push_back(box.windowTitle());
            EXPECT_TRUE(box.text().startsWith(QStringLiteral("Line "))) << box.text().toStdString();
            EXPECT_TRUE(box.text().contains(QStringLiteral("\nExpression ")));
            box.button(goOn ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        m_programEnds.clear();
        const auto window = makePrintingWindow();
        print(*window);
        ASSERT_TRUE(reportEnded(*window));
        // Exactly one question: the device still has a size, so the first check of paintReport
        // holds, and the one around painter.begin fails.
        EXPECT_EQ(asked, std::vector<QString>{"Assertion failed. Continue?"});
        // Yes ends nothing. No asks for the end with code 1, which makePrintingWindow only
        // records, so reportEnded works in both cases.
        EXPECT_EQ(m_programEnds, goOn ? std::vector<int>{} : std::vector<int>{1});
    }
}

} // namespace

namespace {

// The private spooler the test command starts: its socket and where its queues' PDFs land.
std::optional<fs::path> privateSpooler(const char* queue) {
    // Both variables and a queue of the given name are needed. If one is lacking the result is
    // nullopt, and the callers skip their test, so nothing is sent to a spooler that was not set
    // up for it.
    const char* server = std::getenv("CUPS_SERVER");
    const char* output = std::getenv("QVBATCH_TEST_PRINT_DIR");
    if (server == nullptr || output == nullptr || QPrinterInfo::printerInfo(queue).isNull())
        return std::nullopt;
    return fs::path(output) / queue;
}

std::set<fs::path> filesIn(const fs::path& folder) {
    std::set<fs::path> files;
    // With an error code passed, a folder that does not exist or cannot be opened gives an end
    // iterator and thus an empty set, not an exception.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        files.insert(entry.path());
    return files;
}

// The PDF a queue spooled after before was taken, once it is there.
// Whether file is a whole PDF: the spooler writes it while the test already looks.
bool wholePdf(const fs::path& file) {
    const std::string text = qv::test::readFile(file);
    // A PDF ends with the marker %%EOF. Searching the last 64 characters is enough: for 1000
    // characters the search starts at 936, and for a file shorter than that at 0.
    return text.find("%%EOF", text.size() > 64 ? text.size() - 64 : 0) != std::string::npos;
}

// The report spooled whole into folder since before. Other tests print on the same queues at the
// same time, so only a file named after the report's document counts.
std::optional<fs::path> spooledAfter(const fs::path& folder, const std::set<fs::path>& before) {
    std::optional<fs::path> found;
    // Nothing found in time leaves found empty, which the caller reports.
    (void)QTest::qWaitFor(
        [&] {
            for (const fs::path& file : filesIn(folder)) {
                // A file counts when it is not in before, is a PDF, has the document's name in its
                // own and is finished. The last test reads the whole file and so comes after the
                // cheap ones.
                if (!before.contains(file) && file.extension() == ".pdf" &&
                    file.filename().string().find("Filtered_report_from_QV_VIEW") !=
                        std::string::npos &&
                    wholePdf(file))
                    found = file;
            }
            return found.has_value();
        },
        60000);
    return found;
}

// Pages of a PDF as poppler counts them; -1 when it cannot.
int pdfinfoPages(const fs::path& file) {
    const auto info = qv::test::runProcess("/usr/bin/pdfinfo", {file.string()});
    const std::size_t at = info.out.find("Pages:");
    // at + 6 skips "Pages:", and atoi passes over the blanks that follow, so "Pages:          3"
    // gives 3.
    return info.status == 0 && at != std::string::npos ? std::atoi(info.out.c_str() + at + 6) : -1;
}

// The page count of a report of entries entries in font on paper, as a printer of the queue would
// lay it out on it.
int reportPagesOn(const QString& queue, const QPageSize& paper, const QFont& font,
                  std::size_t entries) {
    // Built for the same queue and in the same resolution mode as queuePrinter does it, since both
    // the size in pixels and the margins enter into the rows per page.
    QPrinter printer(QPrinterInfo::printerInfo(queue), QPrinter::HighResolution);
    printer.setPageSize(paper);
    const std::optional<qv::ReportFace> face = qv::reportFace(font, printer);
    // -1 stands for a font that does not fit; no real page count can equal it.
    return face ? qv::reportPageCount(entries, qv::reportRowsPerPage(face->metrics)) : -1;
}

// The page size poppler reads, as "612 x 792 pts (letter)".
std::string pdfinfoPageSize(const fs::path& file) {
    const auto info = qv::test::runProcess("/usr/bin/pdfinfo", {file.string()});
    const std::size_t at = info.out.find("Page size:");
    if (info.status != 0 || at == std::string::npos)
        return "(none)";
    // at + 10 skips "Page size:" and the search then skips the blanks. What is left up to the end
    // of the line is compared as it stands.
    const std::size_t from = info.out.find_first_not_of(' ', at + 10);
    return info.out.substr(from, info.out.find('\n', from) - from);
}

constexpr const char* kLetterPages = "612 x 792 pts (letter)";
constexpr const char* kA4Pages = "595 x 842 pts (A4)";

// The queue's driver defaults to Letter: the report is laid out for Letter and printed on it.
TEST_F(ViewerPrintTest, PrintsThroughTheSpoolersQueueOnItsDefaultPaper) {
    const auto spooled = privateSpooler("qvbatch-test");
    if (!spooled)
        QV_SKIP_OUTSIDE_CI("no private print spooler (the test command starts one with "
                           "scripts/private-cups.sh)");
    // A precondition and not the thing tested: the page counts below make sense only if this queue
    // really defaults to Letter.
    ASSERT_EQ(QPrinterInfo::printerInfo(QStringLiteral("qvbatch-test")).defaultPageSize().id(),
              QPageSize::Letter);
    // A plain window on purpose: it prints through the services it has by itself, and those are to
    // be tested against the spooler.
    const auto window = makeWindow();
    window->setProgramEnd([this](int code) { m_programEnds.push_back(code); });
    // Two pages' worth on A4, which takes three on the shorter Letter page.
    const QFont font = window->table()->font();
    QPrinter a4(QPrinterInfo::printerInfo(QStringLiteral("qvbatch-test")),
                QPrinter::HighResolution);
    a4.setPageSize(QPageSize(QPageSize::A4));
    const std::optional<qv::ReportFace> a4Face = qv::reportFace(font, a4);
    ASSERT_TRUE(a4Face.has_value());
    // Exactly fills two A4 pages. Letter is shorter and holds fewer rows: if A4 took 60 and Letter
    // 55, the 120 entries would need three pages. The count of the printed file therefore tells
    // which paper the layout was made for.
    const int entries = 2 * qv::reportRowsPerPage(a4Face->metrics);
    const int pages = reportPagesOn(QStringLiteral("qvbatch-test"), QPageSize(QPageSize::Letter),
                                    font, static_cast<std::size_t>(entries));
    ASSERT_EQ(pages, 3) << entries << " entries";
    // The number of entries depends on the window's font, so the log can only be written after the
    // window exists, and Refresh has to load it.
    writeLog(manyLines(entries));
    trigger(*window, LogViewerWindow::Refresh);

    // Must be read before printing starts, or the new file would be taken for an old one.
    const std::set<fs::path> before = filesIn(*spooled);
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<qv::PrinterDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        auto* list = qobject_cast<QListWidget*>(dialog->control(qv::PrinterDialog::QueueList));
        const auto items =
            list->findItems(QStringLiteral("qvbatch test printer"), Qt::MatchExactly);
        // The queue is found by its description. The assertion guards front() below, which must
        // not be called on an empty list.
        ASSERT_EQ(items.size(), 1);
        items.front()->setSelected(true);
        list->setCurrentItem(items.front());
        qobject_cast<QPushButton*>(dialog->control(qv::PrinterDialog::PrintButton))->click();
    });
    window->command(LogViewerWindow::Print)->trigger();
    ASSERT_TRUE(reportEnded(*window));
    // With a real device a failed step would raise the question, the fixture would answer No, and
    // a code would be recorded here.
    EXPECT_TRUE(m_programEnds.empty());

    const auto file = spooledAfter(*spooled, before);
    ASSERT_TRUE(file.has_value()) << "nothing spooled in " << spooled->string();
    EXPECT_NE(file->filename().string().find("Filtered_report_from_QV_VIEW"), std::string::npos);
    EXPECT_EQ(pdfinfoPages(*file), pages);
    EXPECT_EQ(pdfinfoPageSize(*file), kLetterPages);
}

// Covers --pdf and --print of the list: first a file, which needs no spooler, then the wrong or
// empty requests, and last a real queue with and without --paper. The part after the skip runs
// only with the private spooler.
TEST_F(ViewerPrintTest, TheListWritesTheReportToAPdfOrAQueueWithoutADisplay) {
    writeLog(manyLines(120));
    const fs::path program = qv::test::binDirectory() / "qv_view";
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin",
                                            "QVBATCH_ROOT=" + m_root.path().string(), "TZ=UTC",
                                            "DPATH=" + m_logDir.path().string()};
    // The child gets just the environment listed here, so the spooler's variables have to be
    // handed on, and only if they are set.
    for (const char* name : {"CUPS_SERVER", "QVBATCH_TEST_PRINT_DIR"}) {
        if (const char* value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    qv::test::ProcessOptions options;
    options.environment = environment;

    const fs::path pdf = m_logDir.path() / "report.pdf";
    const auto written = qv::test::runProcess(program, {"--list", "--pdf", pdf.string()}, options);
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(written.err, "");
    EXPECT_GE(pdfPages(pdf), 2);

    // status follows the program's rule: 0 when written or when there was nothing to write, 1 when
    // the report failed, 2 for a wrong command line.
    struct Row {
        std::vector<std::string> arguments;
        int status;
        const char* said;
    };
    for (const Row& row : {
             Row{{"--list", "--pdf", (m_logDir.path() / "none" / "r.pdf").string()},
                 1,
                 "qv_view: cannot write "},
             Row{{"--list", "--day", "sat", "--pdf", pdf.string()},
                 0,
                 "qv_view: nothing to report: no entry is shown"},
             // "there are no print queues" where no spooler runs
             Row{{"--list", "--print", "--queue", "no-such-queue"}, 1, "qv_view: there "},
             Row{{"--list", "--pdf", pdf.string(), "--print"}, 2, "exclude each other"},
             Row{{"--list", "--queue", "x"}, 2, "--queue is for --print"},
             Row{{"--list", "--pdf", pdf.string(), "--paper", "B4"},
                 2,
                 "qv_view: --paper: unknown paper size \"B4\" (use A3, A4, A5, Letter, Legal, "
                 "Executive, Tabloid)"},
             Row{{"--list", "--paper", "A4"}, 2, "--paper is for --pdf and --print"},
         }) {
        SCOPED_TRACE(row.arguments.back());
        const auto run = qv::test::runProcess(program, row.arguments, options);
        EXPECT_EQ(run.status, row.status);
        EXPECT_NE(run.err.find(row.said), std::string::npos) << run.err;
        // A wrong command line writes two lines, the message and a second one; every other case
        // writes one.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), row.status == 2 ? 2 : 1)
            << run.err;
    }

    const auto spooled = privateSpooler("qvbatch-second");
    if (!spooled)
        QV_SKIP_OUTSIDE_CI("no private print spooler for --print (the test command starts one)");
    // That queue's driver defaults to A4; --paper chooses another of its sizes, not one it lacks.
    ASSERT_EQ(QPrinterInfo::printerInfo(QStringLiteral("qvbatch-second")).defaultPageSize().id(),
              QPageSize::A4);
    // Tabloid is a size the option knows, unlike the B4 above, so the command line is right and it
    // is the queue that refuses: code 1 and not 2. The message repeats the size as it was typed.
    const auto refused = qv::test::runProcess(
        program, {"--list", "--print", "--queue", "qvbatch-second", "--paper", "tabloid"}, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "qv_view: the print queue qvbatch-second has no tabloid paper "
                           "(lpoptions -p qvbatch-second -l lists its sizes)\n");
    struct PrintRow {
        std::vector<std::string> paper;
        const char* pageSize;
    };
    // Without --paper the queue's own A4 must come out, with it the Letter that was asked for. The
    // page size is read by pdfinfo from the spooled file, not from what qv_view reports.
    for (const PrintRow& row :
         {PrintRow{{}, kA4Pages}, PrintRow{{"--paper", "Letter"}, kLetterPages}}) {
        SCOPED_TRACE(row.pageSize);
        // Taken anew for each row, so the second does not find the file of the first.
        const std::set<fs::path> before = filesIn(*spooled);
        std::vector<std::string> arguments = {"--list",  "--job",   "JOB",
                                              "--print", "--queue", "qvbatch-second"};
        arguments.insert(arguments.end(), row.paper.begin(), row.paper.end());
        const auto printed = qv::test::runProcess(program, arguments, options);
        EXPECT_EQ(printed.status, 0) << printed.err;
        const auto file = spooledAfter(*spooled, before);
        ASSERT_TRUE(file.has_value()) << "nothing spooled in " << spooled->string();
        EXPECT_GE(pdfinfoPages(*file), 2);
        EXPECT_EQ(pdfinfoPageSize(*file), row.pageSize);
    }
}

} // namespace

namespace {

// The choices of Job properties apply to the printer only on OK: paper, orientation, copies,
// sides and colour; a choice the queue does not offer is not there to pick, and Cancel changes
// nothing.
TEST(JobProperties, OkSetsTheChoicesOnThePrinterAndCancelLeavesIt) {
    // The same steps run twice and differ in the last click only, so every expectation has one
    // value for OK and one for Cancel.
    for (const bool ok : {true, false}) {
        SCOPED_TRACE(ok ? "OK" : "Cancel");
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setPageSize(QPageSize(QPageSize::Legal)); // not among the queue's sizes
        // Grey scale is offered first although the printer starts in colour, so taking the first
        // item is a real change that Cancel has to undo.
        const qv::QueueOffer offer{{QPageSize(QPageSize::A4), QPageSize(QPageSize::A5)},
                                   {QPrinter::DuplexNone},
                                   {QPrinter::GrayScale, QPrinter::Color}};
        qv::JobPropertiesDialog dialog(printer, offer, QString());
        const auto box = [&](const char* name) {
            return dialog.findChild<QComboBox*>(QString::fromLatin1(name));
        };
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Job properties"));
        // The printer's own paper first, as it stands, then the queue's.
        ASSERT_EQ(box(qv::JobPropertiesDialog::kPaper)->count(), 3);
        EXPECT_EQ(box(qv::JobPropertiesDialog::kPaper)->currentText(),
                  QPageSize(QPageSize::Legal).name());
        // One side only: nothing to choose.
        EXPECT_FALSE(box(qv::JobPropertiesDialog::kDuplex)->isEnabled());
        box(qv::JobPropertiesDialog::kPaper)->setCurrentIndex(2); // A5
        box(qv::JobPropertiesDialog::kOrientation)->setCurrentIndex(1);
        box(qv::JobPropertiesDialog::kColor)->setCurrentIndex(0);
        dialog.findChild<QSpinBox*>(QString::fromLatin1(qv::JobPropertiesDialog::kCopies))
            ->setValue(2);
        dialog.findChild<QDialogButtonBox*>()
            ->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel)
            ->click();
        EXPECT_EQ(printer.pageLayout().pageSize().id(), ok ? QPageSize::A5 : QPageSize::Legal);
        EXPECT_EQ(printer.pageLayout().orientation(),
                  ok ? QPageLayout::Landscape : QPageLayout::Portrait);
        // A new printer has one copy, so 1 after Cancel means that the 2 in the spin box was not
        // passed on.
        EXPECT_EQ(printer.copyCount(), ok ? 2 : 1);
        EXPECT_EQ(printer.colorMode(), ok ? QPrinter::GrayScale : QPrinter::Color);
        EXPECT_EQ(printer.duplex(), QPrinter::DuplexNone);
    }
}

// The widest row a page can print (the widest day and month names and digits, a 20-character
// job and a 51-character action of the widest character), in every font, on every paper and
// at every resolution: each field ends at least a blank before the next one starts, and the
// last ends within the printable width. The font is never larger than the window's.
TEST(ReportFace, TheWidestRowFitsThePrintableWidth) {
    struct Paper {
        const char* name;
        QPageSize size;
        QPageLayout::Orientation orientation;
    };
    const std::vector<Paper> papers = {
        {"A4", QPageSize(QPageSize::A4), QPageLayout::Portrait},
        {"Letter", QPageSize(QPageSize::Letter), QPageLayout::Portrait},
        {"A5", QPageSize(QPageSize::A5), QPageLayout::Portrait},
        {"A4 across", QPageSize(QPageSize::A4), QPageLayout::Landscape},
    };
    // Proportional and fixed-pitch families from 5 to 72 points: the small ones can show rounding
    // of widths, and the large ones have to be shrunk.
    for (const char* fontText : {"12.Helv", "8.Helv", "5.Helv", "10.Courier", "14.Tms Rmn",
                                 "24.DejaVu Sans Mono", "72.Helv"}) {
        const std::optional<QFont> windowFont = qv::ui::presentationFont(fontText);
        ASSERT_TRUE(windowFont.has_value()) << fontText;
        for (const Paper& paper : papers) {
            // The same layout in other pixels: rounding to whole pixels weighs most at 300 dpi.
            for (const int dpi : {300, 600, 1200}) {
                SCOPED_TRACE(std::string(fontText) + " on " + paper.name + " at " +
                             std::to_string(dpi) + " dpi");
                QPrinter printer(QPrinter::HighResolution);
                printer.setOutputFormat(QPrinter::PdfFormat);
                // Set before reportFace is called, because the character box and the page's width
                // in pixels are both derived from the device's resolution.
                printer.setResolution(dpi);
                printer.setPageSize(paper.size);
                printer.setPageOrientation(paper.orientation);
                const std::optional<qv::ReportFace> face = qv::reportFace(*windowFont, printer);
                ASSERT_TRUE(face.has_value());
                const QFontMetricsF metrics(face->font, &printer);
                // A point is 1/72 inch, so 12 points at 600 dpi are 100 pixels. A font that had to
                // shrink may be smaller, but none may be larger.
                EXPECT_LE(face->font.pixelSize(),
                          std::lround(windowFont->pointSizeF() * dpi / 72.0));
                // The padding of a field is cut off before measuring: only visible ink can run
                // into the next column.
                const auto width = [&](std::string_view text) {
                    const QString shown = QString::fromUtf8(text.data(), std::ssize(text));
                    return metrics.horizontalAdvance(shown.trimmed());
                };
                // The entry is found with the chosen font's own widths, rounded up, since which
                // letter or name is widest differs from font to font.
                const std::vector<qv::LogEntry> widest{
                    qv::widestReportEntry([&](std::string_view text) {
                        return static_cast<int>(std::ceil(width(text)));
                    })};
                const qv::ReportPage page =
                    qv::layoutReportPage(face->metrics, widest, 1, 0, "Wed May 28 00:00:00 2088");
                // Row by row, left to right, as the page is laid out.
                std::map<int, std::vector<qv::ReportText>> rows;
                for (const qv::ReportText& text : page.texts)
                    rows[text.baseline].push_back(text);
                // Makes sure there is something to compare: a row that was not laid out could not
                // overlap and would pass unnoticed.
                EXPECT_EQ(rows.size(), 5u); // title, date, headings, the entry, the footer
                const double blank = metrics.horizontalAdvance(QLatin1Char(' '));
                for (auto& [baseline, texts] : rows) {
                    std::ranges::sort(texts, {}, &qv::ReportText::x);
                    // i + 1 < size() and not i < size() - 1, which would wrap round for an empty
                    // row. A field at 100 that is 50 wide, with a blank of 5, allows the next one
                    // to start at 155 at the earliest.
                    for (std::size_t i = 0; i + 1 < texts.size(); ++i)
                        EXPECT_LE(texts[i].x + width(texts[i].text) + blank, texts[i + 1].x)
                            << texts[i].text << " runs into " << texts[i + 1].text;
                    // The last text has no neighbour, so the edge of the page is its limit.
                    EXPECT_LE(texts.back().x + width(texts.back().text), face->metrics.pageWidth)
                        << texts.back().text;
                }
            }
        }
    }
}

} // namespace
