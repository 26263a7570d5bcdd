// The agent window driven for real under the offscreen platform, with the real scan worker on a
// temporary root and a fixed clock. Message boxes are answered through the message-box helper and
// program starts are observed through the session start.
#include "agent/headless/timekeepagent.h"
#include "agent/timekeepwindow.h"
#include "platform/clock.h"
#include "platform/session.h"
#include "platform/ui/dialogunits.h"
#include "platform/ui/messagebox.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/process.h"
#include "testsupport/recordedsessions.h"
#include "testsupport/sqlitefaults.h"
#include "testsupport/testenv.h"

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

using qv::AgentWindow;

// The zone-free text of this instant is what the status line shows after a scan, so the tests
// expect "14:05:09" from it, and "15:05:09" once 3600 has been added. The value still fits the
// 32-bit run times that the job records take.
constexpr qv::TimeValue kStart = 1797429909; // 2026-12-16 14:05:09 UTC, a Wednesday
// An upper limit, not a delay: qWaitFor returns as soon as its condition holds, so only a failing
// test spends the whole 30 seconds.
constexpr int kWaitMs = 30000;

// The fallback "(none)" cannot be mistaken for a number, which lets a test tell "nothing was
// saved" from a saved 0.
std::string storedInterval(qv::Profile& profile) {
    return profile.queryString(qv::timekeep::kProfileApp, qv::timekeep::kSleepTimeKey, "(none)",
                               255);
}

// Each test gets a fresh profile below a temporary root and a clock that stands still. The windows
// are locals of the test bodies, so they are gone before the profile and the clock they were given
// references to.
class AgentWindowTest : public testing::Test {
protected:
    void SetUp() override {
        m_profile = qv::Profile::openUserProfile();
        ASSERT_NE(m_profile, nullptr);
    }
    // The observers set by the tests capture locals by reference. Clearing here also covers a test
    // that an ASSERT ended early, so that no later box calls into a finished test.
    void TearDown() override { qv::ui::setMessageBoxObserverForTesting(nullptr); }

    std::unique_ptr<AgentWindow> makeWindow() {
        return std::make_unique<AgentWindow>(*m_profile, m_clock);
    }
    // A failed ASSERT leaves only this helper, not the test that called it; the test then goes on
    // to its own waits and fails there as well.
    void startScanning(AgentWindow& window) {
        std::string error;
        ASSERT_TRUE(window.startScanning(&error)) << error;
    }
    // The cast gives null if the control has another class. Callers use the result unchecked and
    // rely on the classes listed in the layout test.
    QLabel* statusLine(AgentWindow& window) {
        return qobject_cast<QLabel*>(window.control(AgentWindow::StatusLine));
    }
    QSpinBox* spin(AgentWindow& window) {
        return qobject_cast<QSpinBox*>(window.control(AgentWindow::IntervalSpin));
    }

    // A job the worker cannot reschedule: due, every weekday skipped, so the search for its next
    // run runs out. It has an object handle, so it is kept, not deleted.
    int addUnschedulableJob() {
        std::string idText;
        // This helper returns a value, so it has to use EXPECT; ASSERT works only in functions
        // that return void.
        const int number = qv::allocateJobRecord(*m_profile, idText);
        EXPECT_GT(number, 0);
        const auto result = qv::updateJobRecord(*m_profile, number, [](qv::JobRecord& record) {
            record.setRepeatType(qv::RepeatDays);
            record.setRepeatAmount(1.0);
            // All seven weekdays are marked. With a repeat of one day every candidate date falls
            // on a skipped day, however far the search goes.
            for (int weekday = 0; weekday < 7; ++weekday)
                record.setSkipFlag(weekday, 1);
            // One minute before the fixed clock, 14:04:09, so the job is due at the very first
            // scan.
            record.setNextRunTime(static_cast<std::int32_t>(kStart - 60));
            record.setObjectHandle(999999);
        });
        EXPECT_EQ(result, qv::UpdateResult::Updated);
        return number;
    }

    // Every box is answered with OK as it opens, its text kept in texts.
    static void answerBoxes(std::vector<QString>& texts) {
        // The list is held by reference and must outlive every box that can open. Callers
        // therefore declare it before the window, which is then destroyed first.
        qv::ui::setMessageBoxObserverForTesting([&texts](QMessageBox& box) {
            // The text is copied before the click, because the click ends the box.
            texts.push_back(box.text());
            box.button(QMessageBox::Ok)->click();
        });
    }

    // Starts a window whose worker scans and then sleeps for the saved interval (the callers save
    // an hour); the texts of the boxes that scan opened, once the first one is there (none when
    // none came in time).
    std::vector<QString> boxesOfOneScan() {
        std::vector<QString> texts;
        answerBoxes(texts);
        const auto window = makeWindow();
        window->show();
        std::string error;
        EXPECT_TRUE(window->startScanning(&error)) << error;
        // This wait runs the event loop, which is what lets a report from the worker arrive and
        // its box open and be answered. On a timeout the list stays empty, and the callers check
        // for that before they read its first entry.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !texts.empty(); }, kWaitMs));
        // The observer refers to the local list, so it is removed before that list is handed back
        // and before the window goes.
        qv::ui::setMessageBoxObserverForTesting(nullptr);
        return texts;
    }

    // Declared first, so the root exists before SetUp opens the profile and is removed only after
    // the profile has been closed; members are destroyed in reverse order.
    qv::test::ScopedRoot m_root;
    // Nothing installed on the machine can be found through this PATH. The icon test depends on it
    // for its first half and sets a PATH of its own for the second.
    qv::test::ScopedEnv m_path{"PATH", std::string("/nonexistent")};
    std::unique_ptr<qv::Profile> m_profile;
    qv::FixedClock m_clock{kStart};
};

// Expected places are given in dialog units and converted with the window's own font, so the
// comparison holds whatever font and pixel size the machine provides.
TEST_F(AgentWindowTest, IsLaidOutFromTheTemplate) {
    const auto window = makeWindow();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Batch Agent V6.0"));
    EXPECT_EQ(window->windowIconText(), QStringLiteral("Batch Agent"));

    const qv::ui::DialogUnits units(window->font());
    EXPECT_EQ(window->size(), units.toPixels(114, 53));
    struct Row {
        AgentWindow::ControlId id;
        const char* className;
        // Null for a control that has no caption to compare, which is the spin box and the two
        // frames.
        const char* text;
        qv::ui::DialogRect rect;
    };
    const std::vector<Row> rows = {
        {AgentWindow::LogFileButton, "QPushButton", "Log File", {58, 0, 41, 13}},
        {AgentWindow::IntervalSpin, "QSpinBox", nullptr, {70, 37, 30, 12}},
        {AgentWindow::CheckingLabel, "QLabel", "Checking", {14, 41, 42, 10}},
        {AgentWindow::IntervalLabel, "QLabel", "Interval", {15, 35, 42, 8}},
        {AgentWindow::HelpButton, "QPushButton", "Help", {7, 0, 42, 13}},
        {AgentWindow::StatusFrame, "QFrame", nullptr, {7, 13, 102, 18}},
        {AgentWindow::IntervalFrame, "QFrame", nullptr, {7, 33, 102, 18}},
        {AgentWindow::LastScanLabel, "QLabel", "Last Scan Time", {8, 22, 96, 8}},
        {AgentWindow::StatusLine, "QLabel", "Sleeping", {11, 15, 92, 8}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.id);
        QWidget* control = window->control(row.id);
        // Ends the test at a missing control, since the next lines dereference it.
        ASSERT_NE(control, nullptr);
        // The name of the exact class is compared. A cast would be too lenient here, because a
        // QLabel is also a QFrame and would pass for one.
        EXPECT_STREQ(control->metaObject()->className(), row.className);
        EXPECT_EQ(control->geometry(), units.childRect(row.rect, 53));
        if (const auto* label = qobject_cast<QLabel*>(control); label && row.text) {
            EXPECT_EQ(label->text(), QString::fromLatin1(row.text));
        }
        if (const auto* button = qobject_cast<QAbstractButton*>(control); button && row.text) {
            EXPECT_EQ(button->text(), QString::fromLatin1(row.text));
        }
    }

    QLabel* status = statusLine(*window);
    EXPECT_EQ(status->palette().color(QPalette::WindowText), QColor(250, 0, 0));
    EXPECT_EQ(status->font().pointSize(), 8);
    EXPECT_EQ(status->alignment(), Qt::AlignCenter);
    EXPECT_EQ(spin(*window)->minimum(), 0);
    EXPECT_EQ(spin(*window)->maximum(), 99);
}

TEST_F(AgentWindowTest, StandsAtItsTemplatePlaceWithItsWholeFrameOnTheScreen) {
    const auto window = makeWindow();
    // The available area leaves out panels and docks where the platform reports them, so the
    // window is expected to stay clear of those too.
    const QRect area = window->screen()->availableGeometry();
    EXPECT_EQ(window->pos(),
              qv::ui::DialogUnits(window->font()).screenPosition({67, 22, 114, 53}, area));
    // Where a smaller screen would leave it: past the right and bottom edges.
    window->move(area.right() - 40, area.bottom() - 20);
    // The move was made while the window was hidden. right() and bottom() are the last pixels
    // inside the area, so only 41 columns and 21 rows of it lie right of and below the new corner,
    // and showing the window has to bring it back.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // frameGeometry includes the title bar and borders, which geometry would leave out. It is
    // polled because the final place may be reached only after the window has been exposed.
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window->frameGeometry()); }))
        << window->frameGeometry().x() << "," << window->frameGeometry().y();
}

TEST_F(AgentWindowTest, StartsWithTwentySecondsWithoutAProfileValue) {
    const auto window = makeWindow();
    EXPECT_EQ(spin(*window)->value(), 20);
    EXPECT_EQ(window->scanInterval(), 20);
    // The default is only used, not written: opening a window leaves the profile as it was.
    EXPECT_EQ(storedInterval(*m_profile), "(none)");
}

TEST_F(AgentWindowTest, ReadsTheSavedIntervalWithinTheSpinRange) {
    struct Row {
        const char* stored;
        int expected;
    };
    // Leading digits count and the rest is dropped, so "12x" gives 12 and "abc" gives 0. The
    // number is then brought into 0 to 99, so "250" becomes 99 and "-5" becomes 0.
    for (const Row& row :
         {Row{"7", 7}, Row{"0", 0}, Row{"abc", 0}, Row{"12x", 12}, Row{"250", 99}, Row{"-5", 0}}) {
        SCOPED_TRACE(row.stored);
        ASSERT_TRUE(m_profile->writeString(qv::timekeep::kProfileApp,
                                           std::string_view(qv::timekeep::kSleepTimeKey),
                                           std::string_view(row.stored)));
        // A new window for each row, because the saved value is read when the window is built.
        const auto window = makeWindow();
        EXPECT_EQ(spin(*window)->value(), row.expected);
        EXPECT_EQ(window->scanInterval(), row.expected);
    }
}

TEST_F(AgentWindowTest, ShowsTheLastScanTimeInTheStatusLine) {
    const auto window = makeWindow();
    window->show();
    EXPECT_EQ(statusLine(*window)->text(), QStringLiteral("Sleeping"));
    startScanning(*window);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return statusLine(*window)->text() == QStringLiteral("14:05:09"); }, kWaitMs));
}

// A due job that cannot start for lack of space: the status line says so after the scan's time,
// its tip says which job and why, and no box opens for it.
TEST_F(AgentWindowTest, AJobKeptBackForLackOfSpaceIsSaidInTheStatusLine) {
    constexpr std::uint32_t kHandle = 5;
    // Stands in for the objects of the jobs. Handle 5 leads back to the job under test, so its
    // record counts as having an object, and the one request that fails is the opening of that
    // object.
    class FullDiskObjects : public qv::ObjectServices {
    public:
        // A local class cannot use the variables of the function around it, so the job number is
        // passed in; kHandle is a constant and can be used directly.
        explicit FullDiskObjects(int number) : m_number(number) {}
        std::uint32_t queryObject(std::string_view) override { return 0; }
        std::optional<int> recordOfObject(std::uint32_t handle) override {
            return handle == kHandle ? std::optional(m_number) : std::nullopt;
        }
        qv::AppliedSetup setObjectData(std::uint32_t, std::string_view setup) override {
            // Every other setup succeeds, so the failed start is the only thing the worker has to
            // report.
            if (setup != "OPEN=DEFAULT")
                return {true, 0, {}};
            return {false, 0, "Batch: OPEN=DEFAULT failed: no space left on /disk"};
        }
        std::optional<std::string> objectValue(std::uint32_t, std::string_view) override {
            return std::nullopt;
        }

    private:
        int m_number;
    };
    std::string idText;
    const int number = qv::allocateJobRecord(*m_profile, idText);
    ASSERT_GT(number, 0);
    ASSERT_EQ(qv::updateJobRecord(*m_profile, number,
                                  [](qv::JobRecord& record) {
                                      record.setRepeatType(qv::RepeatMinutes);
                                      record.setRepeatAmount(1.0);
                                      record.setNextRunTime(static_cast<std::int32_t>(kStart - 60));
                                      record.setObjectHandle(kHandle);
                                  }),
              qv::UpdateResult::Updated);
    std::vector<QString> boxes;
    answerBoxes(boxes);
    // The window takes ownership of the object services, which therefore live as long as it does.
    const auto window = std::make_unique<AgentWindow>(*m_profile, m_clock,
                                                      std::make_unique<FullDiskObjects>(number));
    window->show();
    startScanning(*window);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return statusLine(*window)->text() == QStringLiteral("14:05:09 no space"); },
        kWaitMs))
        << statusLine(*window)->text().toStdString();
    EXPECT_EQ(statusLine(*window)->toolTip(),
              QStringLiteral("job %1 could not start: Batch: OPEN=DEFAULT failed: no space left on "
                             "/disk (said once, until it has started again)")
                  .arg(number));
    // The streamed part is evaluated only if the check fails, so front() is never called on an
    // empty list.
    EXPECT_TRUE(boxes.empty()) << boxes.front().toStdString();
    // An empty notice takes back the suffix and the tip but leaves the time of the last scan
    // standing.
    window->reportSpaceNotice({});
    EXPECT_EQ(statusLine(*window)->text(), QStringLiteral("14:05:09"));
    EXPECT_EQ(statusLine(*window)->toolTip(), QString());
}

TEST_F(AgentWindowTest, AChangedIntervalReachesTheWorkerAtItsNextSleepAndIsSavedOnClose) {
    ASSERT_TRUE(qv::timekeep::writeScanInterval(*m_profile, 1));
    const auto window = makeWindow();
    QSignalSpy statuses(window.get(), &AgentWindow::statusShown);
    std::vector<std::chrono::steady_clock::time_point> shown;
    // The window is also the context object, so the connection ends with it and the times are
    // taken in its thread.
    QObject::connect(window.get(), &AgentWindow::statusShown, window.get(),
                     [&] { shown.push_back(std::chrono::steady_clock::now()); });
    window->show();
    startScanning(*window);

    // A pass shows a status as it begins and as it ends; the next begins a second later.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 4; }, kWaitMs));
    // shown[0] and shown[1] are the start and end of the first pass and shown[2] is the start of
    // the second, so this gap is the sleep between them. The limit is 900 and not 1000 ms because
    // the times are taken on arrival, and a late end status shortens the gap.
    EXPECT_GE(shown[2] - shown[1], std::chrono::milliseconds(900)) << "no sleep between passes";

    spin(*window)->setValue(0);
    EXPECT_EQ(window->scanInterval(), 0);
    // From its next sleep on the worker goes straight on: many passes in a short time.
    statuses.clear();
    EXPECT_TRUE(QTest::qWaitFor([&] { return statuses.count() >= 60; }, kWaitMs));

    spin(*window)->setValue(42);
    EXPECT_EQ(window->scanInterval(), 42);
    // The worker already uses the new interval, yet the profile keeps the old one: changing the
    // spin box does not save, closing does.
    EXPECT_EQ(storedInterval(*m_profile), "1");
    EXPECT_TRUE(window->close());
    EXPECT_EQ(storedInterval(*m_profile), "42");
}

TEST_F(AgentWindowTest, AnIntervalThatCannotBeSavedOnCloseOpensItsBox) {
    std::vector<QString> texts;
    answerBoxes(texts);
    const auto window = makeWindow();
    window->show();
    spin(*window)->setValue(42);
    // Writes are refused only now, after the window has read its interval, so the save on closing
    // is the step that fails.
    ASSERT_TRUE(qv::test::refuseWrites(qv::Profile::userProfilePath(), "profile"));
    // The window closes even though saving failed; the box informs and does not hold it open.
    EXPECT_TRUE(window->close());
    // Comparing the whole list also proves that exactly one box opened.
    EXPECT_EQ(texts, std::vector<QString>{QStringLiteral(
                         "The checking interval could not be saved (disk refused the write). The "
                         "next start uses the one saved before.")});
    EXPECT_EQ(storedInterval(*m_profile), "(none)");
}

TEST_F(AgentWindowTest, EscapeEndsWithoutSaving) {
    const auto window = makeWindow();
    window->show();
    spin(*window)->setValue(33);
    // Escape takes QDialog's reject path, so the result is Rejected and the 33 is dropped, whereas
    // close() in the tests above saves the value.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Rejected);
    EXPECT_EQ(storedInterval(*m_profile), "(none)");
}

TEST_F(AgentWindowTest, MinimisingHidesAndRestoringShowsHelpFrameAndStatus) {
    const auto window = makeWindow();
    window->show();
    const std::vector<AgentWindow::ControlId> hidden = {
        AgentWindow::HelpButton, AgentWindow::StatusFrame, AgentWindow::StatusLine};
    const std::vector<AgentWindow::ControlId> kept = {
        AgentWindow::LogFileButton, AgentWindow::IntervalSpin,  AgentWindow::CheckingLabel,
        AgentWindow::IntervalLabel, AgentWindow::IntervalFrame, AgentWindow::LastScanLabel};

    window->showMinimized();
    // isHidden tells whether the control itself was hidden. isVisible would also depend on the
    // state of the window and could not tell the two groups apart.
    for (auto id : hidden)
        EXPECT_TRUE(window->control(id)->isHidden()) << id;
    for (auto id : kept)
        EXPECT_FALSE(window->control(id)->isHidden()) << id;

    window->showNormal();
    for (auto id : hidden)
        EXPECT_FALSE(window->control(id)->isHidden()) << id;

    // Leaving the minimised state by maximising must bring the controls back just as restoring
    // does.
    window->showMinimized();
    window->showMaximized();
    for (auto id : hidden)
        EXPECT_FALSE(window->control(id)->isHidden()) << id;
}

TEST_F(AgentWindowTest, ButtonsStartTheLogViewerAndTheHelpBook) {
    // Has to exist before the clicks, so that the starts are recorded.
    const qv::test::RecordedSessions sessions;
    const auto window = makeWindow();
    window->show();
    qobject_cast<QPushButton*>(window->control(AgentWindow::LogFileButton))->click();
    qobject_cast<QPushButton*>(window->control(AgentWindow::HelpButton))->click();
    // The order is that of the clicks, and the help button passes the book as an argument to its
    // viewer.
    EXPECT_EQ(sessions.started(),
              (std::vector<std::string>{"QV_VIEW.exe||", "VIEW.exe|qvbatch.inf|"}));
    // Neither start is a reason to close or to report anything.
    EXPECT_TRUE(window->isVisible());
}

TEST_F(AgentWindowTest, TheLogFileButtonStartsTheLogViewerForReal) {
    const auto window = makeWindow();
    window->show();
    qobject_cast<QPushButton*>(window->control(AgentWindow::LogFileButton))->click();
    // The viewer runs as a child of this process, in a session of its own, until it is ended.
    // It is told by the program it was started as, which it keeps once it becomes its window part.
    pid_t viewer = 0;
    // This must be an ASSERT: with viewer still 0, the kill below would signal the whole process
    // group, the test itself included.
    ASSERT_TRUE(qv::test::waitFor([&] {
        for (const qv::test::ChildState& child : qv::test::childProcesses(getpid())) {
            const std::string commandLine =
                qv::test::readFile("/proc/" + std::to_string(child.pid) + "/cmdline");
            // Arguments in cmdline are separated by NUL bytes, so the part before the first one is
            // the program. For a process that has already ended the text is empty; find then gives
            // npos, the name is empty and nothing matches.
            if (std::filesystem::path(commandLine.substr(0, commandLine.find('\0'))).filename() ==
                "qv_view") {
                viewer = child.pid;
                return true;
            }
        }
        return false;
    }));
    // A session id equal to its own pid makes the viewer the leader of a new session, apart from
    // the one this process belongs to.
    EXPECT_EQ(getsid(viewer), viewer);
    ::kill(viewer, SIGKILL);
    // The window reaps what it started.
    EXPECT_TRUE(qv::test::waitFor([&] {
        // qWait runs the event loop, so the window gets a turn to notice that its child has ended;
        // a plain sleep would keep it from doing so.
        QTest::qWait(50);
        return qv::test::childProcesses(getpid()).empty();
    }));
}

TEST_F(AgentWindowTest, EachFailedRescheduleOpensAnErrorBoxWhileScanningGoesOn) {
    addUnschedulableJob();
    addUnschedulableJob();
    // No sleep between passes, so the statuses the test waits for keep coming while a box is open.
    ASSERT_TRUE(qv::timekeep::writeScanInterval(*m_profile, 0));
    const auto window = makeWindow();
    window->show();

    // The properties are copied out because the boxes no longer exist when they are checked.
    struct Seen {
        QString title;
        QString text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        int windowId;
        bool ownedByDesktop;
        QPoint position;
    };
    std::vector<Seen> seen;
    bool statusMovedWhileOpen = false;
    bool secondOpenedMeanwhile = false;
    // This observer is entered a second time while its first call is still running: the waits for
    // the first box run the event loop, in which the second box opens. The second is answered at
    // once, the first only afterwards.
    qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
        seen.push_back({box.windowTitle(), box.text(), box.icon(), box.standardButtons(),
                        box.property("windowId").toInt(), box.parentWidget() == nullptr,
                        box.frameGeometry().topLeft()});
        if (seen.size() == 1) {
            // The first box stays open: the worker goes on, the status line follows the clock,
            // and the second failure opens a second box meanwhile.
            QPointer<QMessageBox> first(&box);
            // One hour on, which turns the expected status from 14:05:09 into 15:05:09. Only a
            // pass made after this line can show it. The QPointer turns null if the box is deleted
            // during the waits, so the click is skipped then.
            m_clock.set(kStart + 3600);
            statusMovedWhileOpen = QTest::qWaitFor(
                [&] { return statusLine(*window)->text() == QStringLiteral("15:05:09"); }, kWaitMs);
            secondOpenedMeanwhile = QTest::qWaitFor([&] { return seen.size() >= 2; }, kWaitMs);
            if (first)
                first->button(QMessageBox::Ok)->click();
        } else {
            box.button(QMessageBox::Ok)->click();
        }
    });
    QSignalSpy statuses(window.get(), &AgentWindow::statusShown);
    startScanning(*window);
    // The observer for the first box runs inside this wait, so both flags have their final values
    // once it returns.
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.size() >= 2; }, kWaitMs));
    // A whole pass shown after the second box: a box of its own would have come before its end.
    const int shownByThen = statuses.count();
    // Each pass shows two statuses, and the count may have been taken in the middle of one. Four
    // more then hold the end of that pass and one complete pass; two would not be enough.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.count() >= shownByThen + 4; }, kWaitMs));

    EXPECT_TRUE(statusMovedWhileOpen);
    EXPECT_TRUE(secondOpenedMeanwhile);
    ASSERT_EQ(seen.size(), 2u); // one box per failure, and each job fails once
    // Open at once, they must not look like one box that does not close.
    EXPECT_NE(seen[0].position, seen[1].position);
    for (const Seen& box : seen) {
        EXPECT_EQ(box.title, QStringLiteral("Error Message "));
        EXPECT_EQ(box.text,
                  QStringLiteral("The next available time did not calculate correctly. This "
                                 "could happen because the selected repeat type always lands on "
                                 "a exception day. Also all values for the object have been "
                                 "initialized"));
        EXPECT_EQ(box.icon, QMessageBox::Critical);
        EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        EXPECT_EQ(box.windowId, 263);
        EXPECT_TRUE(box.ownedByDesktop);
    }
}

TEST_F(AgentWindowTest, AFailedWriteBackHasItsOwnText) {
    QString text;
    qv::ui::setMessageBoxObserverForTesting([&](QMessageBox& box) {
        text = box.text();
        box.button(QMessageBox::Ok)->click();
    });
    const auto window = makeWindow();
    // Called directly, without a worker. The text is compared right after the call, so the box has
    // to open, and be answered, before the call returns.
    window->reportWriteBackFailure(4, QStringLiteral("database is locked"));
    EXPECT_EQ(text, QStringLiteral("The job record 4 could not be written back (database is "
                                   "locked). Its next run time is unchanged, so the job may be "
                                   "started again at the next scan."));
}

// The worker's report reaches the window and becomes a box, while the worker goes on.
TEST_F(AgentWindowTest, AWriteBackThatFailsInTheWorkerOpensItsBox) {
    std::string idText;
    const int number = qv::allocateJobRecord(*m_profile, idText);
    ASSERT_GT(number, 0);
    ASSERT_EQ(qv::updateJobRecord(*m_profile, number,
                                  [](qv::JobRecord& record) {
                                      record.setRepeatType(qv::RepeatMinutes);
                                      record.setRepeatAmount(1.0);
                                      record.setNextRunTime(static_cast<std::int32_t>(kStart - 60));
                                      record.setObjectHandle(999999);
                                  }),
              qv::UpdateResult::Updated);
    // As with the 250 in the range test, a saved value above the spin range is read as 99. Even 99
    // seconds outlast the 30 second wait in boxesOfOneScan, so the texts come from a single scan.
    ASSERT_TRUE(qv::timekeep::writeScanInterval(*m_profile, 3600));
    std::string error;
    // Comes after the job and the interval have been stored, since those writes would be refused
    // too.
    ASSERT_TRUE(qv::test::refuseWrites(qv::Profile::userProfilePath(), "profile",
                                       "disk refused the write", &error))
        << error;

    const std::vector<QString> texts = boxesOfOneScan();
    ASSERT_FALSE(texts.empty());
    // Only the start and the reason are checked, which leaves room for further detail around the
    // reason.
    EXPECT_TRUE(texts[0].startsWith(
        QStringLiteral("The job record %1 could not be written back (").arg(number)))
        << texts[0].toStdString();
    EXPECT_TRUE(texts[0].contains(QStringLiteral("disk refused the write")));
}

TEST_F(AgentWindowTest, ARecordTheWorkerCannotDeleteOpensItsBox) {
    std::string idText;
    const int number = qv::allocateJobRecord(*m_profile, idText);
    ASSERT_GT(number, 0);
    // Due and without an object: the worker deletes its record.
    ASSERT_EQ(qv::updateJobRecord(*m_profile, number,
                                  [](qv::JobRecord& record) {
                                      record.setNextRunTime(static_cast<std::int32_t>(kStart - 60));
                                  }),
              qv::UpdateResult::Updated);
    ASSERT_TRUE(qv::timekeep::writeScanInterval(*m_profile, 3600));
    // Only deletions are refused here, so the box can be traced to the deletion and not to some
    // other failed write.
    ASSERT_TRUE(qv::test::refuseWrites(qv::Profile::userProfilePath(), "profile",
                                       {qv::test::Write::Delete}));

    const std::vector<QString> texts = boxesOfOneScan();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], QStringLiteral("The job record %1 has no object and could not be deleted "
                                       "(disk refused the write). It is kept, and deleting it is "
                                       "tried again at the next scan.")
                            .arg(number));
    // Read back from the profile, to prove that the record is really still there as the box says.
    qv::JobRecord kept;
    EXPECT_EQ(qv::readJobRecord(*m_profile, number, kept), qv::Lookup::Found);
}

// The icon file beside the program on PATH, as the old program found its own file; without it
// the shipped icon built into the program, so the window never goes without one.
TEST_F(AgentWindowTest, TakesItsIconFromTheIconFileBesideTheProgramOnPathElseItsOwn) {
    // Brings both icons to the same size and pixel format, since images in different formats do
    // not compare as equal.
    const auto imageOf = [](const QIcon& icon) {
        return icon.pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
    };
    {
        const auto window = makeWindow();
        ASSERT_FALSE(window->windowIcon().isNull());
        const QIcon shipped(
            QString::fromStdString((qv::test::binDirectory() / "timekeep.ico").string()));
        EXPECT_EQ(imageOf(window->windowIcon()), imageOf(shipped));
    }
    const qv::test::TempDir programs;
    QImage red(32, 32, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(
        red.save(QString::fromStdString((programs.path() / "timekeep.ico").string()), "ICO"));
    // The temporary stream closes the file at the end of this statement, before its permissions
    // are changed. The owner then gets the execute right, which marks the file as a program.
    std::ofstream(programs.path() / "TIMEKEEP") << "#!/bin/sh\n";
    std::filesystem::permissions(programs.path() / "TIMEKEEP", std::filesystem::perms::owner_all);
    // The first directory does not exist, so the search has to go on to the second entry to find
    // the program and its icon.
    const qv::test::ScopedEnv path("PATH", "/nonexistent:" + programs.path().string());
    // A new window is needed, because the first one was built under the earlier PATH.
    const auto window = makeWindow();
    EXPECT_EQ(imageOf(window->windowIcon()), red);
}

} // namespace
