// The setup notebook driven for real under the offscreen platform: its pages' controls are
// clicked and read back, and what they store is read from the profile. Boxes, the Add Calendar
// dialog and the help start are answered or observed.
#include "setup/setupwindow.h"

#include "agent/inputs/inputs.h"
#include "agent/schedule/schedule.h"
#include "platform/clock.h"
#include "platform/session.h"
#include "platform/ui/messagebox.h"
#include "setup/addcalendardialog.h"
#include "setup/calendarpage.h"
#include "setup/valueset.h"
#include "setup/workdayspage.h"
#include "setup/workoffsetpage.h"
#include "shared/jobrecord/jobrecord.h"
#include "shared/profile/profile.h"
#include "shared/settings/settings.h"
#include "shared/windowstate/windowstate.h"
#include "testsupport/process.h"
#include "testsupport/recordedsessions.h"
#include "testsupport/testenv.h"
#include "testsupport/times.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using qv::workplan::CalendarPage;
using qv::workplan::SetupWindow;
using qv::workplan::ValueSet;

// A red cell is a day marked in one year, stored as D under the month's dated key. When a yearly
// mark lies on the same day, the cell turns green instead.
const QColor kRed(0xFF, 0x00, 0x00);
// A green cell is a day marked in every year, stored as Y under the month's yearly key.
const QColor kGreen(0x00, 0xFF, 0x00);

// Runs each test against a fresh profile and a clock that stands still. The static helpers take
// the window as a parameter, so a test can hold several windows on the same profile and read any
// of them back.
class SetupWindowTest : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests can use the profile
    // without checking it again.
    void SetUp() override {
        m_profile = qv::Profile::openUserProfile();
        ASSERT_NE(m_profile, nullptr);
        // Without an answer a modal box would hold the test for good. The title and text are kept
        // as one "title/text" string, which is the form the tests compare. A box must offer OK or
        // Yes, since the button found is clicked unchecked.
        qv::ui::setMessageBoxObserverForTesting([this](QMessageBox& box) {
            m_boxes.push_back(box.windowTitle() + "/" + box.text());
            // OK, or Yes where the box asks.
            (box.button(QMessageBox::Ok) ? box.button(QMessageBox::Ok)
                                         : box.button(QMessageBox::Yes))
                ->click();
        });
        // Most tests count on this month: 1 March 1992 was a Sunday, so day d of the first week
        // sits in row 1, column d.
        setMonth(1992, 3);
    }
    // The observer holds a pointer to this fixture and has to be gone before the fixture is
    // destroyed.
    void TearDown() override { qv::ui::setMessageBoxObserverForTesting(nullptr); }

    // The clock at noon on the 15th of month (1..12) of year.
    void setMonth(int year, int month) { m_clock.set(qv::test::at(year, month, 15, 12, 0)); }

    // The window reads the clock once, while it is built. A later setMonth therefore changes the
    // windows opened after it and leaves the open ones on their month.
    std::unique_ptr<SetupWindow> open(const std::optional<std::string>& calendar = {}) {
        auto window = std::make_unique<SetupWindow>(*m_profile, m_clock, calendar);
        window->showAtStoredPosition();
        return window;
    }

    std::string stored(const char* app, const char* key) {
        return m_profile->queryString(app, key, "<none>", 256);
    }

    static CalendarPage& page(SetupWindow& window) { return window.calendarPage(); }
    // The cast gives null when the control is of another type, and callers use the result
    // directly, so id must name a push button.
    static QPushButton* button(SetupWindow& window, CalendarPage::ControlId id) {
        return qobject_cast<QPushButton*>(page(window).control(id));
    }
    static QString title(SetupWindow& window) {
        return qobject_cast<QLabel*>(page(window).control(CalendarPage::MonthTitle))->text();
    }
    static QComboBox& calendars(SetupWindow& window) {
        return *qobject_cast<QComboBox*>(page(window).control(CalendarPage::CalendarList));
    }
    static QStringList listed(SetupWindow& window) {
        QStringList items;
        for (int i = 0; i < calendars(window).count(); ++i)
            items << calendars(window).itemText(i);
        return items;
    }

    // The grid cell of a day: row and column from 1.
    static std::pair<int, int> cellOf(SetupWindow& window, int day) {
        // The search goes by the text shown, and a marked day shows none. Look a cell up before
        // marking its day and keep the result, as the tests do with the 5th and the 6th.
        const ValueSet& grid = page(window).grid();
        for (int row = 1; row <= grid.rows(); ++row)
            for (int column = 1; column <= grid.columns(); ++column)
                if (grid.itemText(row, column) == QString::number(day))
                    return {row, column};
        // The failure is recorded without ending the test, so a valid cell has to be returned for
        // the caller to go on with.
        ADD_FAILURE() << "no cell shows day " << day;
        return {1, 1};
    }
    static void click(SetupWindow& window, std::pair<int, int> cell) {
        // The event goes to the middle of the cell's rectangle, so the grid has to find the cell
        // from the point as it does for a user.
        ValueSet& grid = page(window).grid();
        QTest::mouseClick(&grid, Qt::LeftButton, {},
                          grid.itemRect(cell.first, cell.second).center());
    }
    static void doubleClick(SetupWindow& window, std::pair<int, int> cell) {
        ValueSet& grid = page(window).grid();
        const QPoint point = grid.itemRect(cell.first, cell.second).center();
        // What a double click delivers: a press, a release, then the double click.
        QTest::mouseClick(&grid, Qt::LeftButton, {}, point);
        // By now the first click has already marked the day. A test of clearing by double click
        // thus also covers undoing that fresh mark.
        QTest::mouseDClick(&grid, Qt::LeftButton, {}, point);
    }

    // Clicks "Add Calendar " and types name into the dialog, then presses its Add (or Cancel).
    void addCalendar(SetupWindow& window, const QString& name, bool cancel = false) {
        // The click at the end does not return until the dialog is finished, so the answer has to
        // be queued before it and runs inside the dialog's own event loop. The lambda copies name
        // and cancel.
        QTimer::singleShot(0, [name, cancel] {
            auto* dialog =
                qobject_cast<qv::workplan::AddCalendarDialog*>(QApplication::activeModalWidget());
            // A fatal failure leaves just this lambda. The test goes on and fails again where it
            // compares the list.
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->windowTitle(), "Add Calendar");
            qobject_cast<QLineEdit*>(dialog->control(dialog->NameField))->setText(name);
            qobject_cast<QPushButton*>(
                dialog->control(cancel ? dialog->CancelButton : dialog->AddButton))
                ->click();
        });
        button(window, CalendarPage::AddButton)->click();
    }

    // Declared before the profile, so it is destroyed after it: the root outlasts the profile
    // opened in SetUp.
    qv::test::ScopedRoot m_root;
    std::unique_ptr<qv::Profile> m_profile;
    qv::FixedClock m_clock;
    QStringList m_boxes;
};

// With an empty profile the window shows its built-in values. The stored keys are read both before
// and after the close, which separates what is merely shown from what is written.
TEST_F(SetupWindowTest, FirstStartShowsTheDefaultsAndStoresTheWorkdaysAtClose) {
    setMonth(2026, 12);
    auto window = open();
    EXPECT_EQ(window->windowTitle(), "Plandor Setup");

    // Three pages in the table's order, each with its status line; the tabs all of one width,
    // each showing its whole text inside the bar.
    QTabWidget& notebook = window->notebook();
    // Fatal, because the loop below indexes three tabs.
    ASSERT_EQ(notebook.count(), 3);
    EXPECT_EQ(notebook.tabPosition(), QTabWidget::East);
    const QStringList tabs = {"Calendars", "Workdays", "Work Offset"};
    const QTabBar& bar = *notebook.tabBar();
    const QFontMetrics metrics = bar.fontMetrics();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notebook.tabText(i), tabs[i]);
        EXPECT_EQ(window->statusText(i), QString("Page %1").arg(i + 1));
        const QRect tab = bar.tabRect(i);
        EXPECT_EQ(tab.width(), bar.tabRect(0).width()) << "tabs of one width";
        // The tab bar adds 10 to the widest text, so even the widest tab must come out strictly
        // wider than its own text.
        EXPECT_GT(tab.width(), metrics.horizontalAdvance(tabs[i])) << "text cut";
        EXPECT_GE(tab.height(), metrics.height()) << "text cut";
        EXPECT_TRUE(bar.rect().contains(tab)) << "tab outside its bar";
    }

    // The current month of "Default", unmarked.
    EXPECT_EQ(title(*window), "December 2026");
    EXPECT_EQ(listed(*window), QStringList{"Default"});
    // A cell without a mark has no colour at all, which is why the result is tested as false and
    // not compared with a background colour.
    const ValueSet& grid = page(*window).grid();
    for (int row = 1; row <= 6; ++row)
        for (int column = 1; column <= 7; ++column)
            EXPECT_FALSE(grid.itemColor(row, column));
    EXPECT_TRUE(button(*window, CalendarPage::AddButton)->isEnabled());

    // Box 0 matches the first letter of the stored text. With boxes 1 to 5 checked the close
    // writes N, five times Y, then N.
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(window->workdaysPage().dayBox(day)->isChecked(), day >= 1 && day <= 5) << day;
    EXPECT_EQ(window->workOffsetPage().hours()->value(), 0);

    // Still missing here, so the value read after the close can only come from the close.
    EXPECT_EQ(stored("BATCHDEFAULTS", "WORKDAYS"), "<none>");
    window->close();
    EXPECT_EQ(stored("BATCHDEFAULTS", "WORKDAYS"), "NYYYYYN");
    // Showing the offset wrote nothing.
    EXPECT_EQ(stored("BATCHDEFAULTS", "OFFSET"), "<none>");
}

// A stored text shorter than seven letters counts as N for the missing days: YNY checks boxes 0
// and 2. The close then writes all seven letters, although no box was touched.
TEST_F(SetupWindowTest, WorkdaysAreStoredAtEveryCloseAsTheBoxesShow) {
    ASSERT_TRUE(m_profile->writeString("BATCHDEFAULTS", "WORKDAYS", "YNY"));
    auto window = open();
    for (int day = 0; day < 7; ++day)
        EXPECT_EQ(window->workdaysPage().dayBox(day)->isChecked(), day == 0 || day == 2) << day;
    window->close();
    EXPECT_EQ(stored("BATCHDEFAULTS", "WORKDAYS"), "YNYNNNN");

    // The new window is built before the old one is released by the assignment. The old one has
    // already been closed, so its store is done when the new one reads the profile.
    window = open();
    for (int day = 0; day < 7; ++day)
        if (window->workdaysPage().dayBox(day)->isChecked())
            window->workdaysPage().dayBox(day)->click();
    // Until the window closes the agent sees the old value.
    EXPECT_EQ(stored("BATCHDEFAULTS", "WORKDAYS"), "YNYNNNN");
    // Having no workday at all is accepted and stored as seven times N, not replaced by the
    // default week.
    window->close();
    EXPECT_EQ(stored("BATCHDEFAULTS", "WORKDAYS"), "NNNNNNN");
}

// The box allows 0 to 24, so a stored 30 is shown as 24. Showing it is no change, and the profile
// keeps 30 until the user picks another value.
TEST_F(SetupWindowTest, TheWorkOffsetIsStoredAtEveryChangeAndAnOutOfRangeOneOnlyWhenChanged) {
    ASSERT_TRUE(m_profile->writeString("BATCHDEFAULTS", "OFFSET", "30"));
    auto window = open();
    QSpinBox& hours = *window->workOffsetPage().hours();
    EXPECT_EQ(hours.value(), 24);
    // At the maximum a step leaves the value at 24. No change is reported and nothing is written,
    // so 30 survives the close as well.
    hours.stepUp();
    EXPECT_EQ(hours.value(), 24);
    window->close();
    EXPECT_EQ(stored("BATCHDEFAULTS", "OFFSET"), "30");

    window = open();
    QSpinBox& again = *window->workOffsetPage().hours();
    // One step down from the shown 24 gives 23. It is in the profile at once, without a close.
    again.stepDown();
    EXPECT_EQ(stored("BATCHDEFAULTS", "OFFSET"), "23");
    again.setValue(0);
    EXPECT_EQ(stored("BATCHDEFAULTS", "OFFSET"), "0");
    again.stepDown();
    EXPECT_EQ(stored("BATCHDEFAULTS", "OFFSET"), "0");
    EXPECT_EQ(again.minimum(), 0);
    EXPECT_EQ(again.maximum(), 24);
}

// Marks of a month are one text whose letter at index d belongs to day d; index 0 belongs to no
// day. The key is the month counted from 0 followed by the year, or by a star for every year:
// March 1992 is 21992, March of every year is 2*.
TEST_F(SetupWindowTest, AClickMarksADayAndADoubleClickClearsBoth) {
    auto window = open();
    ASSERT_EQ(title(*window), "March 1992");
    const auto fifth = cellOf(*window, 5);
    // 1 March 1992 was a Sunday: the 5th sits in row 1, column 5.
    EXPECT_EQ(fifth, (std::pair{1, 5}));

    click(*window, fifth);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "21992"), "NNNNNDNNNNNNNNNNNNNNNNNNNNNNNNNN");
    EXPECT_EQ(page(*window).grid().itemColor(1, 5), kRed);
    // The day number disappears from a marked cell, so from here on the test uses the cell saved
    // in fifth.
    EXPECT_EQ(page(*window).grid().itemText(1, 5), "");

    // Every year: the same day again, now with the yearly switch on.
    qobject_cast<QCheckBox*>(page(*window).control(CalendarPage::EveryYearSwitch))->click();
    EXPECT_TRUE(button(*window, CalendarPage::AddButton)->isEnabled());
    // The yearly mark is added beside the dated one and replaces nothing: both keys now hold the
    // 5th.
    click(*window, fifth);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "2*"), "NNNNNYNNNNNNNNNNNNNNNNNNNNNNNNNN");
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "21992"), "NNNNNDNNNNNNNNNNNNNNNNNNNNNNNNNN");
    EXPECT_EQ(page(*window).grid().itemColor(1, 5), kGreen);

    // The green mark shows in March of every year, the red one only in 1992.
    setMonth(1993, 3);
    // 1 March 1993 was a Monday, so the 5th moves one column on, to column 6. The dated key of
    // 1992 does not apply there, and the yearly one gives green.
    auto later = open();
    EXPECT_EQ(later->calendarPage().grid().itemColor(1, 6), kGreen);
    setMonth(1992, 3);
    // Back in 1992 both marks are read from the profile again, and green still wins over red.
    later = open();
    EXPECT_EQ(later->calendarPage().grid().itemColor(1, 5), kGreen);
    later.reset();

    // The yearly switch is on, yet the dated mark goes too: clearing works on both keys whatever
    // the switch says. The keys stay in the profile with an empty month as their value.
    doubleClick(*window, fifth);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "2*"), qv::kEmptyMonth);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "21992"), qv::kEmptyMonth);
    EXPECT_FALSE(page(*window).grid().itemColor(1, 5));
    EXPECT_EQ(page(*window).grid().itemText(1, 5), "5");

    // A double click on an unmarked day leaves it unmarked; Enter clears the selected day.
    const auto sixth = cellOf(*window, 6);
    doubleClick(*window, sixth);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "2*"), qv::kEmptyMonth);
    EXPECT_EQ(page(*window).grid().itemText(1, 6), "6");
    click(*window, sixth);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "2*"), "NNNNNNYNNNNNNNNNNNNNNNNNNNNNNNNN");
    // The click left the 6th as the current day, so Return needs no further choice of cell.
    QTest::keyClick(&page(*window).grid(), Qt::Key_Return);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "2*"), qv::kEmptyMonth);
    // Empty cells cannot be marked.
    click(*window, {6, 6});
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "21992"), qv::kEmptyMonth);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join("; ").toStdString();
}

// Ties the two sides together through the profile: the notebook writes the mark at the click, and
// the schedule code reads it under the same application name. The window need not be closed first.
TEST_F(SetupWindowTest, TheAgentRefusesADayMarkedInTheNotebook) {
    auto window = open();
    click(*window, cellOf(*window, 5));

    qv::JobRecord record;
    qv::initJobRecord(record);
    record.setCalendarName("BATCHCALNAMEDefault");
    const qv::ScheduleSettings settings = qv::readScheduleSettings(*m_profile, record);
    // The 5th was a Thursday and the 6th a Friday, both workdays by default. The mark is the one
    // thing that separates the two answers.
    EXPECT_FALSE(qv::mayRunNow(settings, record, qv::test::at(1992, 3, 5, 12, 0)));
    EXPECT_TRUE(qv::mayRunNow(settings, record, qv::test::at(1992, 3, 6, 12, 0)));
}

// Each row opens the window at its clock month, presses its way to another month and checks the
// title, the number of days and where the month starts and ends.
TEST_F(SetupWindowTest, MonthsStepAcrossYearEndsUpToTheEndsOf1970And2037) {
    struct Row {
        const char* name;
        int year;
        int month;   // 1..12, the clock's
        int presses; // of Next Month, or Prior Month when negative
        QString title;
        int days;
        // Row and column of day 1. Since weeks start in column 1 with Sunday, the row is 1 and the
        // column tells the weekday.
        std::pair<int, int> firstCell;
    };
    // The February rows cover a common leap year, the century leap year 2000 and a year of 28
    // days. The last two rows cross a year end in both directions.
    const std::vector<Row> rows = {
        {"February 1992", 1992, 1, 1, "Febuary 1992", 29, {1, 7}},
        {"February 2000", 2000, 3, -1, "Febuary 2000", 29, {1, 3}},
        {"February 1991", 1991, 2, 0, "Febuary 1991", 28, {1, 6}},
        {"31 days from a Saturday", 2026, 8, 0, "August 2026", 31, {1, 7}},
        {"January back to December", 1993, 1, -1, "December 1992", 31, {1, 3}},
        {"December on to January", 1992, 12, 1, "January 1993", 31, {1, 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setMonth(row.year, row.month);
        auto window = open();
        for (int i = 0; i < std::abs(row.presses); ++i)
            button(*window,
                   row.presses > 0 ? CalendarPage::NextMonthButton : CalendarPage::PriorMonthButton)
                ->click();
        EXPECT_EQ(title(*window), row.title);
        const ValueSet& grid = page(*window).grid();
        // Counting the enabled cells catches a day too many as well as a day missing, which
        // looking up single days would not.
        int enabled = 0;
        for (int r = 1; r <= 6; ++r)
            for (int c = 1; c <= 7; ++c)
                enabled += grid.isItemEnabled(r, c) ? 1 : 0;
        EXPECT_EQ(enabled, row.days);
        EXPECT_EQ(cellOf(*window, 1), row.firstCell);
        // Day 1 in column c leaves c - 1 cells before it. For August 2026 that is (7 - 1 + 31 - 1)
        // / 7 + 1 = 36 / 7 + 1 = 6, so the 31st is in row 6.
        EXPECT_EQ(cellOf(*window, row.days).first,
                  (row.firstCell.second - 1 + row.days - 1) / 7 + 1);
        // The longest month starting in the last column fills 6 + 31 = 37 of the 42 cells, so the
        // last cell can hold no day in any month.
        EXPECT_FALSE(grid.isItemEnabled(6, 7));
    }
    // August 2026: day 31 in row 6, column 2.
    setMonth(2026, 8);
    EXPECT_EQ(cellOf(*open(), 31), (std::pair{6, 2}));

    // At either end of the range the button leading out of it is disabled. Stepping back from
    // December 2037 has to enable Next Month again.
    setMonth(1970, 1);
    auto first = open();
    EXPECT_FALSE(button(*first, CalendarPage::PriorMonthButton)->isEnabled());
    EXPECT_EQ(title(*first), "January 1970");
    setMonth(2037, 12);
    auto last = open();
    EXPECT_FALSE(button(*last, CalendarPage::NextMonthButton)->isEnabled());
    button(*last, CalendarPage::PriorMonthButton)->click();
    EXPECT_TRUE(button(*last, CalendarPage::NextMonthButton)->isEnabled());
}

// The new name goes to the end of the list, and the selection stays where it was. Refused and
// cancelled names must leave both the list and the profile as they were.
TEST_F(SetupWindowTest, AddingRefusesDefaultAndDuplicatesAndAppendsANewName) {
    auto window = open();
    addCalendar(*window, "Holidays");
    EXPECT_EQ(listed(*window), (QStringList{"Default", "Holidays"}));
    EXPECT_EQ(calendars(*window).currentIndex(), 0);
    // The profile holds the calendar's full application name, prefix included, while the list
    // shows the bare name.
    EXPECT_EQ(stored("BATCHCAL", "NAME1"), "BATCHCALNAMEHolidays");

    // "Default" has no entry in the stored list, so its refusal cannot come from finding it there
    // as "Holidays" is found.
    for (const char* name : {"Default", "Holidays"}) {
        SCOPED_TRACE(name);
        // Emptied in each round, so the comparison below also proves that exactly one box came up
        // for this name.
        m_boxes.clear();
        addCalendar(*window, name);
        EXPECT_EQ(m_boxes,
                  QStringList{"Error Message /This calnedar name has already been defined!"});
        EXPECT_EQ(listed(*window), (QStringList{"Default", "Holidays"}));
        EXPECT_EQ(stored("BATCHCAL", "LAST"), "1");
    }
    m_boxes.clear();
    addCalendar(*window, "Plant", /*cancel=*/true);
    EXPECT_EQ(listed(*window), (QStringList{"Default", "Holidays"}));
    // The name check is case-sensitive.
    addCalendar(*window, "default");
    EXPECT_EQ(listed(*window), (QStringList{"Default", "Holidays", "default"}));
    EXPECT_TRUE(m_boxes.isEmpty());

    // A change of the list's text shows that calendar's month.
    window = open();
    calendars(*window).setCurrentIndex(1);
    EXPECT_TRUE(button(*window, CalendarPage::AddButton)->isEnabled());
    click(*window, cellOf(*window, 9));
    // Index 9 is the 9th. The mark went to the selected calendar, and the month of "Default" was
    // not even created.
    EXPECT_EQ(stored("BATCHCALNAMEHolidays", "21992")[9], 'D');
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "21992"), "<none>");
}

// The stored names are numbered from 1 without a gap. Deleting number 2 moves number 3 down,
// removes the last key and lowers LAST from 3 to 2.
TEST_F(SetupWindowTest, DeletingTheSecondOfThreeMovesTheThirdIntoItsPlace) {
    for (const char* name : {"One", "Two", "Three"})
        ASSERT_EQ(qv::addCalendar(*m_profile, name), qv::AddCalendarResult::Added);
    ASSERT_TRUE(qv::setMark(*m_profile, "BATCHCALNAMETwo", 2, 1992, 5, false));
    auto window = open();

    // "Default" cannot be deleted, and nothing asks.
    button(*window, CalendarPage::DeleteButton)->click();
    EXPECT_EQ(listed(*window), (QStringList{"Default", "One", "Two", "Three"}));
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join("; ").toStdString();

    // "Default" takes index 0 of the list, so index 2 is "Two", the second stored name.
    calendars(*window).setCurrentIndex(2);
    button(*window, CalendarPage::DeleteButton)->click();
    EXPECT_EQ(m_boxes, QStringList{"Delete Calendar/Delete calendar Two and its marks?"});
    EXPECT_EQ(listed(*window), (QStringList{"Default", "One", "Three"}));
    EXPECT_EQ(calendars(*window).currentIndex(), 0);
    EXPECT_EQ(stored("BATCHCAL", "NAME2"), "BATCHCALNAMEThree");
    EXPECT_EQ(stored("BATCHCAL", "NAME3"), "<none>");
    EXPECT_EQ(stored("BATCHCAL", "LAST"), "2");
    // The marks are kept under the calendar's name, so they have to go with it, or they could turn
    // up again in a new calendar called "Two".
    EXPECT_EQ(stored("BATCHCALNAMETwo", "21992"), "<none>");

    // Index 2 is now "Three", the last of the stored names. Here nothing has to move up.
    calendars(*window).setCurrentIndex(2);
    button(*window, CalendarPage::DeleteButton)->click();
    EXPECT_EQ(listed(*window), (QStringList{"Default", "One"}));
    EXPECT_EQ(qv::readCalendarList(*m_profile), std::vector<std::string>{"One"});
}

// Enter is among the answers that keep the calendar, so a careless key press on the box deletes
// nothing.
TEST_F(SetupWindowTest, DeletingAsksFirstAndNoKeepsTheCalendarAndItsMarks) {
    for (const char* name : {"One", "Two"})
        ASSERT_EQ(qv::addCalendar(*m_profile, name), qv::AddCalendarResult::Added);
    ASSERT_TRUE(qv::setMark(*m_profile, "BATCHCALNAMEOne", 2, 1992, 5, false));
    ASSERT_TRUE(qv::setMark(*m_profile, "BATCHCALNAMEOne", 2, 1992, 9, true));
    struct Row {
        const char* name;
        // Given the open box, it must close it, since the Delete click waits for that.
        std::function<void(QMessageBox&)> answer;
    };
    const std::vector<Row> rows = {
        {"No", [](QMessageBox& box) { box.button(QMessageBox::No)->click(); }},
        {"Enter", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); }},
        {"Escape", [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QStringList asked;
        // Replaces the fixture's observer, which would answer Yes. It refers to asked and row of
        // this round, so the next round sets a new one and TearDown removes the last.
        qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
            asked << box.windowTitle() + "/" + box.text();
            row.answer(box);
        });
        // Opened with "One" selected, because "Default" would be left alone without a question.
        auto window = open("One");
        button(*window, CalendarPage::DeleteButton)->click();

        EXPECT_EQ(asked, QStringList{"Delete Calendar/Delete calendar One and its marks?"});
        EXPECT_EQ(listed(*window), (QStringList{"Default", "One", "Two"}));
        EXPECT_EQ(calendars(*window).currentText(), "One");
        EXPECT_EQ(qv::readCalendarList(*m_profile), (std::vector<std::string>{"One", "Two"}));
        // One dated mark on the 5th and one yearly mark on the 9th, so both kinds of key are shown
        // to survive.
        EXPECT_EQ(stored("BATCHCALNAMEOne", "21992")[5], 'D');
        EXPECT_EQ(stored("BATCHCALNAMEOne", "2*")[9], 'Y');
        EXPECT_EQ(page(*window).grid().itemColor(1, 5), kRed);
    }
}

// The cursor and the selected day are two different things here: arrow keys move the cursor alone,
// and the keys that change a day act where the cursor is.
TEST_F(SetupWindowTest, ArrowKeysMoveTheCursorAndOnlyAClickSpaceOrEnterChangesADay) {
    // 1 April 1992 was a Wednesday: the 6th, 7th and 8th sit in row 2, the 15th below the 8th.
    setMonth(1992, 4);
    auto window = open();
    ValueSet& grid = page(*window).grid();
    // Reads the profile anew at every call. April is month 3 counted from 0.
    const auto datedApril = [this] { return stored("BATCHCALNAMEDefault", "31992"); };

    click(*window, cellOf(*window, 6));
    // From the 6th two steps right reach the 8th, and one step down adds a week: the 15th.
    for (const Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Down})
        QTest::keyClick(&grid, key);
    EXPECT_EQ(datedApril(), "NNNNNNDNNNNNNNNNNNNNNNNNNNNNNNNN") << "only the clicked day is marked";
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "3*"), "<none>");
    EXPECT_EQ(grid.cursorItem(), cellOf(*window, 15));
    EXPECT_EQ(grid.itemColor(2, 2), kRed);
    for (const int day : {7, 8, 15})
        EXPECT_FALSE(grid.itemColor(cellOf(*window, day).first, cellOf(*window, day).second))
            << day;

    // Enter and Space work on the day under the cursor, not on the 6th still selected: Enter
    // clears it, Space marks it.
    const auto fifteenth = cellOf(*window, 15);
    // The 15th carries no mark yet, so the dated text stays the same. If Enter acted on the
    // selected day, the D of the 6th would be gone.
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(datedApril(), "NNNNNNDNNNNNNNNNNNNNNNNNNNNNNNNN");
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_EQ(datedApril(), "NNNNNNDNNNNNNNNDNNNNNNNNNNNNNNNN");
    EXPECT_EQ(grid.itemColor(fifteenth.first, fifteenth.second), kRed);
    QTest::keyClick(&grid, Qt::Key_Return);
    EXPECT_EQ(datedApril(), "NNNNNNDNNNNNNNNNNNNNNNNNNNNNNNNN");
    EXPECT_EQ(grid.itemText(fifteenth.first, fifteenth.second), "15");
    EXPECT_EQ(grid.cursorItem(), fifteenth) << "the cursor stays on the cleared day";

    // Up and Left over the cleared day and onto the marked 6th: still no change, then Space
    // every year.
    qobject_cast<QCheckBox*>(page(*window).control(CalendarPage::EveryYearSwitch))->click();
    // From the 15th one step up gives the 8th, and two steps left give the 6th, which still has
    // its dated mark.
    for (const Qt::Key key : {Qt::Key_Up, Qt::Key_Left, Qt::Key_Left})
        QTest::keyClick(&grid, key);
    EXPECT_EQ(datedApril(), "NNNNNNDNNNNNNNNNNNNNNNNNNNNNNNNN");
    // As Enter's clear left it.
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "3*"), qv::kEmptyMonth);
    QTest::keyClick(&grid, Qt::Key_Space);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "3*"), "NNNNNNYNNNNNNNNNNNNNNNNNNNNNNNNN");
    // The D of the 6th is still stored beside the new Y, and green is what shows.
    EXPECT_EQ(grid.itemColor(2, 2), kGreen);
    EXPECT_TRUE(m_boxes.isEmpty()) << m_boxes.join("; ").toStdString();
}

// Tabbing reaches the grid, and while it has the focus the day under its cursor is framed.
TEST_F(SetupWindowTest, TheGridTakesTheFocusByTabAndShowsWhereItIs) {
    auto window = open();
    window->activateWindow();
    // A window that is not active passes no focus to its controls, so the key presses below would
    // have nowhere to go.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ValueSet& grid = page(*window).grid();
    // The grid as it looks without focus. Every later picture is compared with this one, so it has
    // to be taken before any tabbing.
    const QImage unfocused = grid.grab().toImage();

    // From the page's last control on, at most once round every control.
    button(*window, CalendarPage::HelpButton)->setFocus(Qt::TabFocusReason);
    // Each press goes to whatever has the focus at that moment. The limit ends the loop if the
    // grid is left out of the tab order.
    for (int presses = 0; presses < 30 && !grid.hasFocus(); ++presses)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(grid.hasFocus()) << "Tab never reached the month grid";

    // Nothing clicked yet: the cursor rests on the 1st.
    const auto cursor = grid.cursorItem();
    EXPECT_EQ(cursor, cellOf(*window, 1));
    const QImage focused = grid.grab().toImage();
    const QRect cell = grid.itemRect(cursor.first, cursor.second);
    // True when at least one pixel of the area changed between the two pictures. It asks nothing
    // about colour or shape, so the style may draw the focus as it likes.
    const auto differs = [&](const QRect& area) {
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (focused.pixel(x, y) != unfocused.pixel(x, y))
                    return true;
        return false;
    };
    EXPECT_TRUE(differs(cell)) << "no focus drawn on the cursor's day";
    EXPECT_FALSE(differs(QRect(grid.itemRect(3, 3)))) << "focus drawn on another day";

    // The frame follows the cursor and leaves with the focus.
    QTest::keyClick(&grid, Qt::Key_Right);
    EXPECT_NE(grid.grab().toImage(), focused);
    QTest::keyClick(&grid, Qt::Key_Tab);
    EXPECT_FALSE(grid.hasFocus());
    // The cursor now rests on the 2nd, yet the picture equals the first one: without focus its
    // place leaves no trace.
    EXPECT_EQ(grid.grab().toImage(), unfocused);
    EXPECT_EQ(stored("BATCHCALNAMEDefault", "21992"), "<none>");
}

// Add must be ready whichever calendar the window starts with, before the user has touched the
// list or the grid.
TEST_F(SetupWindowTest, AddCalendarCanBeUsedFromTheFirstShowing) {
    ASSERT_EQ(qv::addCalendar(*m_profile, "One"), qv::AddCalendarResult::Added);
    struct Row {
        const char* name;
        // No value starts the window without naming a calendar.
        std::optional<std::string> calendar;
    };
    const std::vector<Row> rows = {
        {"Default shown", std::nullopt},
        {"a named calendar shown", "One"},
        {"an unknown name", "Nowhere"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto window = open(row.calendar);
        EXPECT_TRUE(button(*window, CalendarPage::AddButton)->isEnabled());
    }
    // Untouched, it adds.
    auto window = open();
    addCalendar(*window, "Two");
    EXPECT_EQ(listed(*window), (QStringList{"Default", "One", "Two"}));
    EXPECT_EQ(qv::readCalendarList(*m_profile), (std::vector<std::string>{"One", "Two"}));
}

TEST_F(SetupWindowTest, ACalendarNamedAtTheStartIsSelected) {
    for (const char* name : {"One", "Two"})
        ASSERT_EQ(qv::addCalendar(*m_profile, name), qv::AddCalendarResult::Added);
    ASSERT_TRUE(qv::setMark(*m_profile, "BATCHCALNAMETwo", 2, 1992, 5, false));
    auto window = open("Two");
    EXPECT_EQ(calendars(*window).currentText(), "Two");
    EXPECT_EQ(page(*window).grid().itemColor(1, 5), kRed);
    // The page reports the full application name, the one the marks are stored under.
    EXPECT_EQ(page(*window).selectedApplication(), "BATCHCALNAMETwo");

    // A name that is not in the list falls back to "Default" instead of leaving nothing selected.
    EXPECT_EQ(calendars(*open("Nowhere")).currentText(), "Default");
}

TEST_F(SetupWindowTest, EscapeNeverClosesAndEnterOrHelpStartsTheHelpBook) {
    // Has to exist before the first start of the help, which it records. started refers to its
    // list, so the entries made later are seen at the end.
    const qv::test::RecordedSessions sessions;
    const auto& started = sessions.started();
    auto window = open();
    QTest::keyClick(&page(*window), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    button(*window, CalendarPage::HelpButton)->click();
    QTest::keyClick(&page(*window), Qt::Key_Return);
    EXPECT_EQ(started,
              (std::vector<std::string>(2, "view.exe|qvbatch.inf|Quorvane Software Help")));
}

// Covers both sources of the place: the built-in one while nothing is stored, then the one written
// by the close.
TEST_F(SetupWindowTest, ThePlaceIsStoredAtCloseAndUsedAtTheNextStart) {
    auto window = open();
    const QRect screen = window->screen()->geometry();
    // 50, 50 from the screen's lower left, 450 by 400.
    EXPECT_EQ(window->frameGeometry(), QRect(50, screen.height() - 50 - 400, 450, 400));

    window->setGeometry(120, 90, 500, 420);
    const QRect moved = window->frameGeometry();
    window->close();
    const qv::Stored<qv::WindowPositionRecord> record =
        qv::readWindowPosition(*m_profile, "BATCHDEFAULTS");
    // Fatal, because the values mean nothing unless a record was found.
    ASSERT_EQ(record.state, qv::Lookup::Found);
    EXPECT_EQ(record.value.cx, moved.width());
    EXPECT_EQ(record.value.cy, moved.height());

    window = open();
    EXPECT_EQ(window->frameGeometry(), moved);
}

// Runs the built program as a process of its own, since its exit code and error output cannot be
// seen from inside the test.
TEST_F(SetupWindowTest, TheProgramNeedsADisplayAndRefusesUnknownOptions) {
    const auto program = qv::test::binDirectory() / "workplan";
    qv::test::ProcessOptions options;
    // No display is named here, which is what makes the window start fail. The root is the
    // fixture's, so the process works on the test's own profile.
    options.environment = {"PATH=/usr/bin:/bin", "QVBATCH_ROOT=" + m_root.path().string(),
                           "TZ=UTC"};

    // One line and exit code 10, not a success.
    const auto window = qv::test::runProcess(program, {"Holidays"}, options);
    EXPECT_EQ(window.status, 10);
    EXPECT_NE(window.err.find("workplan: cannot start the window system"), std::string::npos)
        << window.err;
    EXPECT_EQ(std::count(window.err.begin(), window.err.end(), '\n'), 1) << window.err;

    const auto wrong = qv::test::runProcess(program, {"--bogus"}, options);
    // The same environment without a display gives 2 and not 10: the options are judged before the
    // window system is needed.
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("Try 'workplan --help'"), std::string::npos) << wrong.err;
}

} // namespace
