/*
 * Builds the installation window from a table in dialog units and lends itself to
 * runInstallationPass as the pass's way to reach the user. The install button reads the two fields
 * and runs the pass, which reports through the boxes, status lines and pointer methods here; the
 * way the pass ended then decides whether the window stays open, is accepted or is rejected with
 * an exit code. Controls are not kept in members: they are found by an object name made from their
 * id. The wait pointer is application-wide, so m_waitPointer records whether this window has set
 * one and must take it back.
 */
#include "installer/installdialog.h"

#include "platform/ui/dialogunits.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/presentationfont.h"
#include "platform/ui/startedsessions.h"
#include "platform/ui/windowposition.h"
#include "platform/ui/windowsystem.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QShortcut>

#include <array>

namespace qv {

namespace {

// The dialog template, in dialog units with the origin at the lower left of the client area.
constexpr ui::DialogRect kDialogRect{60, 4, 244, 165};
const QString kPicture = QStringLiteral(":/installer/install.png");
// Limits on what can be typed. The drive field holds the letter alone, without its colon.
constexpr int kDriveLength = 1;
constexpr int kDirectoryLength = 1023;
constexpr int kStatusLength = 100;

using ControlTemplate = ui::ControlTemplate<InstallDialog::ControlId>;

// Each row is an id, a text and a rectangle of left, bottom, width and height. The bottom counts
// upwards, so the fields at 146 and 134 stand above the buttons at 21. For a field the text is its
// starting value. Widgets are created in this order, which Qt also takes as the tab order.
constexpr std::array kControls{
    ControlTemplate{InstallDialog::DriveLabel, "Target Drive", {29, 146, 62, 8}},
    ControlTemplate{InstallDialog::DriveField, "C", {104, 146, 14, 8}},
    ControlTemplate{InstallDialog::DirectoryLabel, "Target Directory", {29, 134, 73, 8}},
    ControlTemplate{InstallDialog::DirectoryField, "BATCH", {104, 134, 76, 8}},
    ControlTemplate{InstallDialog::Picture, "", {33, 41, 21, 16}},
    ControlTemplate{InstallDialog::InstallButton, "Install", {31, 21, 41, 13}},
    ControlTemplate{InstallDialog::ExitButton, "Exit", {101, 21, 41, 13}},
    ControlTemplate{InstallDialog::HelpButton, "Help", {168, 21, 42, 13}},
    ControlTemplate{InstallDialog::StatusLine1, "", {7, 10, 232, 6}},
    ControlTemplate{InstallDialog::StatusLine2, "", {7, 2, 232, 6}},
};

// The one rule for naming controls: createControls sets the name and control() searches by it, so
// both must go through here.
QString controlName(InstallDialog::ControlId id) {
    return QString::number(static_cast<int>(id));
}

// Passes the length along because a string_view need not end in a zero byte.
QString fromText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

InstallDialog::InstallDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_sessions(new ui::StartedSessions(this)) {
    setObjectName(QStringLiteral("200"));
    setWindowTitle(QStringLiteral("Quorvane Software Installation"));
    setWindowIcon(QIcon(kPicture));
    createControls();
    ui::placeAtTemplate(*this, kDialogRect);
    ui::setTaskListName(*this, QStringLiteral("Quorvane Software Installation"));
}

// Qt keeps override cursors for the whole application, so a wait pointer left set would outlast
// the window.
InstallDialog::~InstallDialog() {
    restorePointer();
}

// Goes through kControls once. Most kinds of control leave the switch with a widget that is named
// and placed at the foot of the loop; the picture does both itself and skips that part.
void InstallDialog::createControls() {
    const ui::DialogUnits units(font());
    const std::optional<QFont> helv = ui::presentationFont(QStringLiteral("8.Helv"));
    for (const ControlTemplate& entry : kControls) {
        QWidget* widget = nullptr;
        const QString text = QString::fromLatin1(entry.text);
        switch (entry.id) {
        case DriveLabel:
        case DirectoryLabel:
            widget = new QLabel(text, this);
            break;
        case DriveField:
        case DirectoryField: {
            auto* field = new QLineEdit(text, this);
            field->setMaxLength(entry.id == DriveField ? kDriveLength : kDirectoryLength);
            widget = field;
            break;
        }
        case Picture: {
            // The picture keeps its own size, from the control's lower-left corner upwards.
            auto* picture = new QLabel(this);
            const QPixmap pixmap(kPicture);
            picture->setPixmap(pixmap);
            picture->setObjectName(controlName(entry.id));
            const QRect corner = units.childRect(entry.rect, kDialogRect.cy);
            // QRect::bottom() is the last row inside the rectangle, hence the + 1. With a control
            // from row 100 to row 131 and a picture 40 high, the top is 131 + 1 - 40 = 92, and the
            // picture's last row is 131 again.
            picture->setGeometry(corner.left(), corner.bottom() + 1 - pixmap.height(),
                                 pixmap.width(), pixmap.height());
            continue;
        }
        case InstallButton:
        case ExitButton:
        case HelpButton: {
            auto* button = new QPushButton(text, this);
            // In a dialog, push buttons are auto-default, and the one with the focus would take
            // over Enter. With that off, Enter stays with the install button even when the focus
            // is on another one.
            button->setAutoDefault(false);
            if (entry.id == InstallButton) {
                button->setDefault(true); // Enter presses it
                connect(button, &QPushButton::clicked, this, &InstallDialog::install);
            } else if (entry.id == ExitButton) {
                connect(button, &QPushButton::clicked, this, &QDialog::reject);
            } else {
                connect(button, &QPushButton::clicked, this, &InstallDialog::showHelp);
            }
            widget = button;
            break;
        }
        case StatusLine1:
        case StatusLine2: {
            // A read-only field without a frame, kept out of the tab order. It stays hidden until
            // showStatusLine shows it.
            auto* line = new QLineEdit(this);
            line->setReadOnly(true);
            line->setFrame(false);
            line->setMaxLength(kStatusLength);
            line->setFocusPolicy(Qt::NoFocus);
            if (helv)
                line->setFont(*helv);
            line->hide();
            widget = line;
            break;
        }
        }
        widget->setObjectName(controlName(entry.id));
        units.place(*widget, entry.rect, kDialogRect.cy);
    }
    // F1 asks for help, as the help button does.
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this,
            &InstallDialog::showHelp);
    setFixedSize(units.toPixels(kDialogRect.cx, kDialogRect.cy));
}

// Null for an id that has no row in kControls. The callers here use the result unchecked, so the
// ids they ask for must keep their rows.
QWidget* InstallDialog::control(ControlId id) const {
    return findChild<QWidget*>(controlName(id), Qt::FindDirectChildrenOnly);
}

// 1 is the upper line; any other number gives the lower one.
QLineEdit* InstallDialog::statusLine(int line) const {
    return qobject_cast<QLineEdit*>(control(line == 1 ? StatusLine1 : StatusLine2));
}

// The dialog itself is handed to the pass, which calls back into the methods below while it runs.
// The fields are read once at the start, so the pass works on a copy of their text.
void InstallDialog::install() {
    const InstallTarget target{
        qobject_cast<QLineEdit*>(control(DriveField))->text().toStdString(),
        qobject_cast<QLineEdit*>(control(DirectoryField))->text().toStdString()};
    const PassResult result = runInstallationPass(*this, target);
    // Done before the result is looked at, so the wait pointer goes away however the pass ended.
    restorePointer();
    switch (result.end) {
    // The window stays open with its fields as they are, ready for another try.
    case PassEnd::Stopped:
        break;
    case PassEnd::Completed:
        accept();
        break;
    case PassEnd::EndProgram:
        // Stored before reject() closes the dialog, so that it is set by the time the dialog's end
        // is noticed.
        m_exitCode = result.exitCode;
        reject();
        break;
    }
}

void InstallDialog::showHelp() {
    // The help viewer's failure to start is not reported, as in the other windows.
    (void)startProgramSession("Quorvane Software Help", "VIEW.EXE", "QVBATCH.INF");
}

// Override cursors form a stack: the arrow is pushed over the wait pointer and popped after the
// box, which brings the wait pointer back. m_waitPointer does not change, so restorePointer still
// has exactly one cursor to take off.
QMessageBox::StandardButton InstallDialog::showBox(const ui::MessageBoxContent& content) {
    // A box waits for the user: the normal pointer over it, the wait pointer again after it.
    if (m_waitPointer)
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    const QMessageBox::StandardButton pressed = ui::showMessageBox(this, content);
    if (m_waitPointer)
        QApplication::restoreOverrideCursor();
    return pressed;
}

void InstallDialog::showErrorBox(std::string_view caption, std::string_view text) {
    showBox({fromText(caption), fromText(text), QMessageBox::Ok, QMessageBox::Critical});
}

void InstallDialog::showNoticeBox(std::string_view caption, std::string_view text) {
    showBox({fromText(caption), fromText(text), QMessageBox::Ok, QMessageBox::Information});
}

// Any answer other than Yes counts as no.
bool InstallDialog::askYesNo(std::string_view caption, std::string_view text) {
    return showBox({fromText(caption), fromText(text), QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::Information}) == QMessageBox::Yes;
}

void InstallDialog::setStatusLine(int line, std::string_view text) {
    QLineEdit* status = statusLine(line);
    status->setText(fromText(text)); // cut to the line's 100 characters
    // Shown now: the pass keeps the event loop busy until its next box.
    status->repaint();
}

// A line being shown is painted at once for the same reason as in setStatusLine. Hiding does not
// force a repaint.
void InstallDialog::showStatusLine(int line, bool visible) {
    QLineEdit* status = statusLine(line);
    status->setVisible(visible);
    if (visible)
        status->repaint();
}

// A second call pushes nothing, so one restorePointer is enough however often the pass asks for
// the wait pointer.
void InstallDialog::showWaitPointer() {
    if (!m_waitPointer)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    m_waitPointer = true;
}

// Does nothing when no wait pointer is set, so it can run after each pass and again in the
// destructor.
void InstallDialog::restorePointer() {
    if (m_waitPointer)
        QApplication::restoreOverrideCursor();
    m_waitPointer = false;
}

// The title comes first here but last in start(). All three are string_views, so a mix-up would
// still compile.
bool InstallDialog::startProgramSession(std::string_view title, std::string_view program,
                                        std::string_view parameters) {
    return m_sessions->start(program, parameters, title);
}

} // namespace qv
