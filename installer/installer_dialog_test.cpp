// The installer's dialog driven for real under the offscreen platform on a temporary root: its
// controls from the template, Install with the boxes answered through the message-box helper,
// Exit and Help.
#include "installer/installdialog.h"

#include "platform/bootenv.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "platform/ui/dialogunits.h"
#include "platform/ui/messagebox.h"
#include "testsupport/process.h"
#include "testsupport/recordedsessions.h"
#include "testsupport/testenv.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

// Readable QStrings in failure messages.
void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace {

namespace fs = std::filesystem;
using qv::InstallDialog;

// Tests that need a real source make this the current directory, which is where the pass takes its
// files from.
const fs::path kInstallSet = QVBATCH_TEST_INSTALL_SET;

// Holds copies of what a box showed, because the checks run after the box has been answered and is
// gone.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon;
    QString statusLine1; // the status lines as the box opened
    bool statusLine1Shown;
};

class InstallDialogTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(qv::ensureBootFiles(&error)) << error;
        // Every box is seen, and answered: a question with the answer given, the rest with OK.
        qv::ui::setMessageBoxObserverForTesting([this](QMessageBox& box) {
            const QLineEdit* status = line(InstallDialog::StatusLine1);
            m_boxes.push_back({box.windowTitle(), box.text(), box.icon(),
                               status ? status->text() : QString(), status && status->isVisible()});
            if (box.button(QMessageBox::Yes) != nullptr)
                box.button(m_answerYes ? QMessageBox::Yes : QMessageBox::No)->click();
            else
                box.button(QMessageBox::Ok)->click();
        });
    }
    void TearDown() override { qv::ui::setMessageBoxObserverForTesting(nullptr); }

    QLineEdit* line(InstallDialog::ControlId id) const {
        // Null without a dialog or when the control is no line edit. The observer calls this as
        // well and allows for null.
        return m_dialog ? qobject_cast<QLineEdit*>(m_dialog->control(id)) : nullptr;
    }
    void press(InstallDialog::ControlId id) {
        auto* button = qobject_cast<QPushButton*>(m_dialog->control(id));
        ASSERT_NE(button, nullptr);
        // The click is handled synchronously: for Install this returns only after the pass has
        // ended and each of its boxes was answered, so the tests can check results right away. A
        // failed ASSERT above leaves only this helper, not the calling test.
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The root and the two environment settings are declared before the dialog, so they are in
    // force when it is constructed and are undone only after it has been destroyed.
    qv::test::ScopedRoot m_root;
    qv::test::TempDir m_home;
    qv::test::ScopedEnv m_data{"XDG_DATA_HOME", (m_home.path() / "data").string()};
    qv::test::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_home.path() / "config").string()};
    std::unique_ptr<InstallDialog> m_dialog = std::make_unique<InstallDialog>();
    std::vector<SeenBox> m_boxes;
    bool m_answerYes = true;
};

TEST_F(InstallDialogTest, TheDialogIsLaidOutFromItsTemplate) {
    m_dialog->show();
    EXPECT_EQ(m_dialog->windowTitle(), "Quorvane Software Installation");
    EXPECT_EQ(line(InstallDialog::DriveField)->text(), "C");
    EXPECT_EQ(line(InstallDialog::DriveField)->maxLength(), 1);
    EXPECT_EQ(line(InstallDialog::DirectoryField)->text(), "BATCH");
    EXPECT_EQ(line(InstallDialog::DirectoryField)->maxLength(), 1023);
    for (const auto id : {InstallDialog::StatusLine1, InstallDialog::StatusLine2}) {
        EXPECT_TRUE(line(id)->isReadOnly());
        EXPECT_EQ(line(id)->maxLength(), 100);
        // The dialog itself is shown at this point, so false here means that the line is hidden in
        // its own right.
        EXPECT_FALSE(line(id)->isVisible());
    }
    EXPECT_EQ(qobject_cast<QLabel*>(m_dialog->control(InstallDialog::DriveLabel))->text(),
              "Target Drive");
    EXPECT_EQ(qobject_cast<QLabel*>(m_dialog->control(InstallDialog::DirectoryLabel))->text(),
              "Target Directory");
    const auto* install =
        qobject_cast<QPushButton*>(m_dialog->control(InstallDialog::InstallButton));
    EXPECT_EQ(install->text(), "Install");
    // Enter has to start the installation from the fields, which depends on this flag.
    EXPECT_TRUE(install->isDefault());
    const QPixmap picture =
        qobject_cast<QLabel*>(m_dialog->control(InstallDialog::Picture))->pixmap();
    // The picture's own pixel size. The template's 21 by 16 units give only the place of its
    // lower-left corner.
    EXPECT_EQ(picture.size(), QSize(260, 160));
    // Laid out top to bottom as the template's heights say: fields, picture, buttons, status.
    const auto top = [&](InstallDialog::ControlId id) { return m_dialog->control(id)->y(); };
    EXPECT_LT(top(InstallDialog::DriveField), top(InstallDialog::DirectoryField));
    EXPECT_LT(top(InstallDialog::DirectoryField), top(InstallDialog::Picture));
    EXPECT_LT(top(InstallDialog::Picture), top(InstallDialog::InstallButton));
    EXPECT_LT(top(InstallDialog::InstallButton), top(InstallDialog::StatusLine1));
    EXPECT_LT(top(InstallDialog::StatusLine1), top(InstallDialog::StatusLine2));
    // Checks that the lowest control is not cut off by the dialog's fixed height.
    EXPECT_LE(m_dialog->control(InstallDialog::StatusLine2)->geometry().bottom(),
              m_dialog->height());
}

// The template puts the client area 4 units above the screen's bottom; a title bar taller than
// that pushed the frame, and status line 2, below it. Wherever the dialog is put before it shows,
// its whole frame ends on the screen's available area.
TEST_F(InstallDialogTest, TheWholeDialogIsOnTheScreen) {
    const QRect area = m_dialog->screen()->availableGeometry();
    const QPoint templatePlace = m_dialog->pos();
    EXPECT_EQ(templatePlace.x(), area.left() + qv::ui::DialogUnits(m_dialog->font()).toPixelsX(60));
    // As a window manager's title bar leaves it: 13 pixels below the screen's foot.
    m_dialog->move(templatePlace.x(), area.bottom() + 1 + 13 - m_dialog->height());
    m_dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_dialog.get()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(m_dialog->frameGeometry()); }))
        << "frame " << m_dialog->frameGeometry().bottom() << " below " << area.bottom();
    const QWidget* status2 = m_dialog->control(InstallDialog::StatusLine2);
    EXPECT_TRUE(area.contains(QRect(status2->mapToGlobal(QPoint(0, 0)), status2->size())));
}

TEST_F(InstallDialogTest, InstallRunsThePassAndClosesTheDialog) {
    const qv::test::ScopedCurrentDirectory inSet(kInstallSet);
    const fs::path target = qv::driveDirectory('C') / "APPS" / "QV";
    m_dialog->show();
    // Two levels, neither of which exists, so the pass has to create them one after the other.
    line(InstallDialog::DirectoryField)->setText("APPS\\QV");
    press(InstallDialog::InstallButton);

    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->exitCode(), 0);
    // Only the closing notice: the target was new, so there was no question about an existing
    // directory.
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "Installation Complete");
    EXPECT_EQ(m_boxes[0].text,
              "Installation complete, Please shutdown OS/2 and Re-boot your computer");
    EXPECT_EQ(m_boxes[0].icon, QMessageBox::Information);
    EXPECT_EQ(m_boxes[0].statusLine1, "Installation Complete");
    EXPECT_TRUE(m_boxes[0].statusLine1Shown);
    // isVisibleTo asks whether the line would be visible if the dialog were. The dialog has
    // closed, so plain isVisible would be false for a line that was never hidden too.
    EXPECT_FALSE(line(InstallDialog::StatusLine2)->isVisibleTo(m_dialog.get()));
    EXPECT_TRUE(fs::exists(target / "batch.dll"));
    // The log writer was started in its own session; the dialog did not wait for it.
    EXPECT_TRUE(qv::test::waitFor([&] {
        std::error_code error;
        // With an error_code, file_size returns its error value for a file that is not there yet
        // instead of throwing, so the polling simply goes on until the file has its full size.
        return fs::file_size(target / "batchlog.dat", error) == 402201u;
    }));
}

TEST_F(InstallDialogTest, TheExistingDirectoryQuestionIsAnsweredInItsBox) {
    const qv::test::ScopedCurrentDirectory inSet(kInstallSet);
    // The same directory as the field's default, so pressing Install without typing anything leads
    // to the question.
    fs::create_directories(qv::driveDirectory('C') / "BATCH");
    m_dialog->show();
    m_answerYes = false;
    press(InstallDialog::InstallButton);
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].title, "Create Target Directory");
    EXPECT_EQ(m_boxes[0].text, "Target directory already exists, Select YES! to continue or "
                               "Select N0! to correct target directory");
    // No: the dialog stays, nothing copied, the status line not shown yet.
    EXPECT_TRUE(m_dialog->isVisible());
    EXPECT_FALSE(line(InstallDialog::StatusLine1)->isVisible());
    EXPECT_FALSE(fs::exists(qv::driveDirectory('C') / "BATCH" / "batch.dll"));

    // A long target path: the status line keeps its first 100 characters.
    const std::string longName(120, 'x');
    // Made beforehand so that the question comes again. The directory field takes up to 1023
    // characters, so all 120 reach the pass.
    fs::create_directories(qv::driveDirectory('C') / longName);
    line(InstallDialog::DirectoryField)->setText(QString::fromStdString(longName));
    m_answerYes = true;
    press(InstallDialog::InstallButton);
    EXPECT_EQ(m_dialog->result(), QDialog::Accepted);
    // The boxes of both passes are collected in one list: index 0 is the question answered No,
    // index 1 the question of the second pass, and at least one more box follows the copy.
    ASSERT_GE(m_boxes.size(), 3u);
    EXPECT_EQ(m_boxes[1].title, "Create Target Directory");
    // Only the status line is shortened; the files go to the directory with the full name.
    EXPECT_TRUE(fs::exists(qv::driveDirectory('C') / longName / "batch.dll"));
}

TEST_F(InstallDialogTest, TheStatusLineShowsTheCopyAndIsCutAtAHundredCharacters) {
    // An empty source: the copy finds nothing, and the class cannot be registered.
    const qv::test::TempDir empty;
    const qv::test::ScopedCurrentDirectory inEmpty(empty.path());
    // Longer than the status line by itself, so the copy's message has to be cut whatever precedes
    // the name.
    const std::string directory(110, 'd');
    m_dialog->show();
    line(InstallDialog::DirectoryField)->setText(QString::fromStdString(directory));
    press(InstallDialog::InstallButton);
    ASSERT_FALSE(m_boxes.empty());
    EXPECT_EQ(m_boxes.back().title, "Error!");
    EXPECT_EQ(m_boxes.back().text, "Batch.dll could not be registerd");
    EXPECT_EQ(m_boxes.back().icon, QMessageBox::Critical);
    // The pass ended the program with its own status, which install() stored before rejecting the
    // dialog.
    EXPECT_EQ(m_dialog->exitCode(), 1);
    EXPECT_FALSE(m_dialog->isVisible());
    // By the time of the error the copy's message has been replaced by a later one, so this run
    // cannot show the cut. The second run stops earlier for that reason.
    EXPECT_EQ(m_boxes.back().statusLine1, "Now Building Batch Folder on Desktop");
    EXPECT_EQ(line(InstallDialog::StatusLine2)->text(), " ");

    // The copy's status line, cut; the pass then stops at the missing config.sys.
    m_dialog = std::make_unique<InstallDialog>();
    // The observer reaches the dialog through m_dialog, so it follows the new one without being
    // installed again.
    m_dialog->show();
    line(InstallDialog::DirectoryField)->setText(QString::fromStdString(directory));
    m_boxes.clear();
    m_answerYes = true;
    // The first run already created the target directory, so the second asks about it and then
    // fails at the missing file, while the copy's message is still in the line.
    fs::remove(qv::configSysPath());
    press(InstallDialog::InstallButton);
    ASSERT_EQ(m_boxes.size(), 2u); // the existing target, then the missing config.sys
    EXPECT_EQ(m_boxes[1].title, "Copy Failed");
    const QString shown = line(InstallDialog::StatusLine1)->text();
    // "Now Copying software to - C:\" takes 29 characters, and with the 110 of the name the text
    // has at least 139. The line keeps 100, the last 71 of them from the name.
    EXPECT_EQ(shown.size(), 100);
    EXPECT_TRUE(shown.startsWith("Now Copying software to - C:\\ddd")) << shown.toStdString();
    // A pass that merely stopped leaves the dialog open, unlike the failed registration above.
    EXPECT_TRUE(m_dialog->isVisible());
}

TEST_F(InstallDialogTest, ExitClosesAndHelpStartsTheHelpViewer) {
    const qv::test::RecordedSessions sessions;
    m_dialog->show();
    m_dialog->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_dialog.get()));
    press(InstallDialog::HelpButton);
    QTest::keyClick(m_dialog.get(), Qt::Key_F1);
    EXPECT_EQ(sessions.started(),
              std::vector<std::string>(2, "VIEW.EXE|QVBATCH.INF|Quorvane Software Help"));
    EXPECT_TRUE(m_boxes.empty());

    press(InstallDialog::ExitButton);
    EXPECT_FALSE(m_dialog->isVisible());
    EXPECT_EQ(m_dialog->result(), QDialog::Rejected);
    EXPECT_EQ(m_dialog->exitCode(), 0);
    EXPECT_FALSE(fs::exists(qv::driveDirectory('C') / "BATCH"));
}

// The program itself: its help, a wrong argument, and no display, none of which touches the disk.
TEST(QvinstProgram, HelpUsageAndNoDisplay) {
    const qv::test::ScopedRoot root;
    qv::test::ProcessOptions options;
    // The platform choice is removed along with the two display variables. Otherwise the child
    // could take over a platform selected for the test run and start without a display.
    options.environment =
        qv::test::environmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    const fs::path qvinst = qv::test::binDirectory() / "qvinst";

    const qv::test::ProcessResult help = qv::test::runProcess(qvinst, {"--help"}, options);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.out.starts_with("Usage: qvinst\n")) << help.out;
    const qv::test::ProcessResult wrong = qv::test::runProcess(qvinst, {"--target"}, options);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "qvinst: unknown argument \"--target\"\nTry 'qvinst --help'.\n");
    const qv::test::ProcessResult noDisplay = qv::test::runProcess(qvinst, {}, options);
    EXPECT_EQ(noDisplay.status, 10);
    EXPECT_TRUE(noDisplay.err.starts_with("qvinst: cannot start the window system: "))
        << noDisplay.err;
    // Exactly one line end: the failure is reported as a single line, with nothing further printed
    // after it.
    EXPECT_EQ(std::count(noDisplay.err.begin(), noDisplay.err.end(), '\n'), 1) << noDisplay.err;
    // Checked after all three runs, so none of them created anything under the root.
    EXPECT_TRUE(qv::test::entryNames(root.path()).empty());
}

} // namespace
