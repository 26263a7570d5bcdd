/*
 * Runs a fixed-size dialog and the ScanWorker behind it. The constructor wires the worker's
 * callbacks, builds the controls from a table and loads the interval; scanning begins only with
 * startScanning(). The callbacks wired here copy their arguments and post them through
 * onWindowThread(), so the widgets and the two status strings are touched on the window's thread
 * alone. In the other direction, changes of the spin box go straight to the worker, and closing
 * the window writes the worker's interval to the profile.
 */
#include "agent/timekeepwindow.h"

#include "agent/headless/timekeepagent.h"
#include "agent/scan/scanworker.h"
#include "agent/windownotices.h"
#include "platform/ui/dialogunits.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/presentationfont.h"
#include "platform/ui/startedsessions.h"
#include "platform/ui/windowposition.h"
#include "platform/ui/windowsystem.h"
#include "shared/profile/profile.h"

#include <QCloseEvent>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <array>

namespace qv {

namespace {

// The dialog template, in dialog units with the origin at the lower left of the client area.
constexpr ui::DialogRect kDialogRect{67, 22, 114, 53};
const QString kBuiltInIcon = QStringLiteral(":/agent/timekeep.ico");

using ControlTemplate = ui::ControlTemplate<AgentWindow::ControlId>;

// Each ControlId needs its entry here, since control() finds only what createControls() made from
// this table and its callers do not check for null. Heights count upwards from the bottom:
// StatusFrame covers 13 to 31 and IntervalFrame 33 to 51 of the 53 units, so the interval row is
// the upper one.
constexpr std::array kControls{
    ControlTemplate{AgentWindow::LogFileButton, "Log File", {58, 0, 41, 13}},
    ControlTemplate{AgentWindow::IntervalSpin, "", {70, 37, 30, 12}},
    ControlTemplate{AgentWindow::CheckingLabel, "Checking", {14, 41, 42, 10}},
    ControlTemplate{AgentWindow::IntervalLabel, "Interval", {15, 35, 42, 8}},
    ControlTemplate{AgentWindow::HelpButton, "Help", {7, 0, 42, 13}},
    ControlTemplate{AgentWindow::StatusFrame, "", {7, 13, 102, 18}},
    ControlTemplate{AgentWindow::IntervalFrame, "", {7, 33, 102, 18}},
    ControlTemplate{AgentWindow::LastScanLabel, "Last Scan Time", {8, 22, 96, 8}},
    ControlTemplate{AgentWindow::StatusLine, "Sleeping", {11, 15, 92, 8}},
};

// Minimising hides these; restoring shows them again.
constexpr std::array kHiddenWhenMinimized{AgentWindow::HelpButton, AgentWindow::StatusFrame,
                                          AgentWindow::StatusLine};

// The object name is the id in decimal, "109" for StatusLine. createControls() sets it and
// control() searches by it, so both must go through here.
QString controlName(AgentWindow::ControlId id) {
    return QString::number(static_cast<int>(id));
}

} // namespace

// The order of the body matters: readSettings() uses both the worker and the spin box, so the
// worker and the controls are made before it.
AgentWindow::AgentWindow(Profile& profile, const Clock& clock,
                         std::unique_ptr<ObjectServices> objects, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_profile(profile), m_sessions(new ui::StartedSessions(this)) {
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("Batch Agent V6.0"));
    // The icon file beside the program on PATH, else the one built in: without any, window
    // managers show none at all.
    const auto iconFile = timekeep::agentIconFile();
    setWindowIcon(QIcon(iconFile ? QString::fromStdString(iconFile->string()) : kBuiltInIcon));

    // The worker reports on its own thread; each report is shown on the window's.
    ScanHost host;
    // The text is copied into the queued call because the worker's string is only borrowed and may
    // be gone by the time the window runs the call.
    host.statusChanged = [this](const std::string& status, PassPoint) {
        onWindowThread([this, text = QString::fromStdString(status)] { showStatus(text); });
    };
    host.nextRunFailed = [this](int number) {
        onWindowThread([this, number] { reportNextRunFailure(number); });
    };
    host.writeBackFailed = [this](int number, const std::string& reason) {
        onWindowThread([this, number, text = QString::fromStdString(reason)] {
            reportWriteBackFailure(number, text);
        });
    };
    host.deleteFailed = [this](int number, const std::string& reason) {
        onWindowThread([this, number, text = QString::fromStdString(reason)] {
            reportDeleteFailure(number, text);
        });
    };
    host.listFailed = [this](const std::string& reason) {
        onWindowThread([this, text = QString::fromStdString(reason)] { reportListFailure(text); });
    };
    // Has to come before host is moved into the worker. The notice sender is also made here, on
    // the window's thread, so that its answers object belongs to this thread.
    timekeep::printJobLines(
        host,
        [this](const std::string& notice) {
            onWindowThread(
                [this, text = QString::fromStdString(notice)] { reportSpaceNotice(text); });
        },
        std::make_shared<notices::NoticeQueue>(
            std::make_unique<WindowNoticeSender>(),
            [](const std::string& line) { timekeep::printLine(line); }));
    m_worker = std::make_unique<ScanWorker>(clock, std::move(host), std::move(objects));

    createControls();
    placeWindow();
    readSettings();

    ui::setTaskListName(*this, QStringLiteral("Batch Agent"));
}

AgentWindow::~AgentWindow() {
    // Joined before the window goes, so no report can arrive for a window that no longer exists.
    m_worker->stop();
}

// Makes one widget per table entry, each a child of the dialog and so deleted with it. Type and
// behaviour come from the id, position and size from the entry's rectangle.
void AgentWindow::createControls() {
    const ui::DialogUnits units(font());
    for (const ControlTemplate& entry : kControls) {
        QWidget* widget = nullptr;
        const QString text = QString::fromLatin1(entry.text);
        switch (entry.id) {
        case LogFileButton:
        case HelpButton: {
            auto* button = new QPushButton(text, this);
            // Buttons in a QDialog are auto-default otherwise, and Enter in the spin box would
            // start one of the two programs.
            button->setAutoDefault(false);
            connect(button, &QPushButton::clicked, this, [this, id = entry.id] {
                // A program that cannot be started is not reported.
                if (id == LogFileButton)
                    m_sessions->start("QV_VIEW.exe", "");
                else
                    m_sessions->start("VIEW.exe", "qvbatch.inf");
            });
            widget = button;
            break;
        }
        case IntervalSpin:
            m_intervalSpin = new QSpinBox(this);
            // This range also guards the stored interval: readSettings() passes it through the
            // spin box, which clamps it.
            m_intervalSpin->setRange(timekeep::kMinInterval, timekeep::kMaxInterval);
            m_intervalSpin->setAlignment(Qt::AlignCenter);
            widget = m_intervalSpin;
            break;
        case StatusFrame:
        case IntervalFrame: {
            auto* frame = new QFrame(this);
            frame->setFrameShape(QFrame::Box);
            frame->setFrameShadow(QFrame::Plain);
            widget = frame;
            break;
        }
        case CheckingLabel:
        case IntervalLabel:
            widget = new QLabel(text, this);
            break;
        case LastScanLabel:
        case StatusLine: {
            auto* label = new QLabel(text, this);
            label->setAlignment(Qt::AlignCenter);
            widget = label;
            break;
        }
        }
        widget->setObjectName(controlName(entry.id));
        units.place(*widget, entry.rect, kDialogRect.cy);
    }

    m_statusLine = findChild<QLabel*>(controlName(StatusLine));
    // Takes the template's text as the first status, so a space notice that comes before any
    // report still has something to stand after.
    m_status = m_statusLine->text();
    QPalette red = m_statusLine->palette();
    red.setColor(QPalette::WindowText, QColor(250, 0, 0));
    m_statusLine->setPalette(red);
    if (const auto helv = ui::presentationFont(QStringLiteral("8.Helv")))
        m_statusLine->setFont(*helv);

    // The frames only draw a border; beneath the other controls they take none of their clicks.
    control(StatusFrame)->lower();
    // IntervalFrame follows the spin box in the table, and Qt stacks later siblings on top, so
    // without this it would cover the spin box.
    control(IntervalFrame)->lower();

    setFixedSize(units.toPixels(kDialogRect.cx, kDialogRect.cy));
}

void AgentWindow::placeWindow() {
    ui::placeAtTemplate(*this, kDialogRect);
}

// The worker gets the spin box's value, not the profile's, so an interval out of range arrives
// clamped. It is handed over explicitly because the signal is connected only afterwards, and
// setValue() emits nothing anyway when the value stays the same.
void AgentWindow::readSettings() {
    m_intervalSpin->setValue(timekeep::readScanInterval(m_profile));
    m_worker->setInterval(m_intervalSpin->value());
    connect(m_intervalSpin, &QSpinBox::valueChanged, this,
            [this](int seconds) { m_worker->setInterval(seconds); });
}

// A failed write is shown to the user but does not keep the window from closing.
void AgentWindow::writeSettings() {
    if (!timekeep::writeScanInterval(m_profile, scanInterval()))
        showError(timekeep::intervalNotSavedText(m_profile.lastError()));
}

// The lock is handed over before the thread starts, so that the worker has it from its first
// status on.
bool AgentWindow::startScanning(std::string* error, AgentLock* lock) {
    if (lock)
        m_worker->publishStatusTo(*lock);
    return m_worker->start(error);
}

QWidget* AgentWindow::control(ControlId id) const {
    return findChild<QWidget*>(controlName(id), Qt::FindDirectChildrenOnly);
}

// Asks the worker rather than the spin box; readSettings() and the valueChanged connection keep
// the two equal.
int AgentWindow::scanInterval() const {
    return m_worker->interval();
}

// The status is kept so that a later space notice can rebuild the line. Listeners of statusShown
// get the bare status, without the " no space" ending.
void AgentWindow::showStatus(const QString& status) {
    m_status = status;
    showStatusLine();
    emit statusShown(status);
}

void AgentWindow::reportSpaceNotice(const QString& notice) {
    m_spaceNotice = notice;
    showStatusLine();
}

// Composes the line anew from both stored strings, so status and notice may arrive in either
// order. With "Sleeping" and a notice it reads "Sleeping no space" with the notice as tip; once
// the notice is empty it is "Sleeping" again and the tip is gone.
void AgentWindow::showStatusLine() {
    m_statusLine->setText(m_spaceNotice.isEmpty() ? m_status
                                                  : m_status + QStringLiteral(" no space"));
    m_statusLine->setToolTip(m_spaceNotice);
}

// The text is fixed and does not name the job, hence the unused number.
void AgentWindow::reportNextRunFailure(int /*number*/) {
    ui::showMessageBox(nullptr, {QString::fromLatin1(timekeep::kErrorTitle),
                                 QString::fromLatin1(timekeep::kNextRunFailedText), QMessageBox::Ok,
                                 QMessageBox::Critical, timekeep::kErrorBoxId});
}

// Queued even when called on the window's own thread, so the caller never waits for a widget or a
// message box. The calls run in the order posted once the event loop gets to them, and Qt discards
// those still pending when the window is destroyed.
void AgentWindow::onWindowThread(std::function<void()> call) {
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

void AgentWindow::reportWriteBackFailure(int number, const QString& reason) {
    showError(timekeep::writeBackFailedText(number, reason.toStdString()));
}

void AgentWindow::reportDeleteFailure(int number, const QString& reason) {
    showError(timekeep::deleteFailedText(number, reason.toStdString()));
}

void AgentWindow::reportListFailure(const QString& reason) {
    showError(timekeep::listFailedText(reason.toStdString()));
}

void AgentWindow::showError(const std::string& text) {
    ui::showMessageBox(nullptr,
                       {QString::fromLatin1(timekeep::kErrorTitle), QString::fromStdString(text),
                        QMessageBox::Ok, QMessageBox::Critical, timekeep::kErrorBoxId});
}

void AgentWindow::closeEvent(QCloseEvent* event) {
    // Closing saves the interval; Escape ends the dialog through reject() without coming here.
    writeSettings();
    // The base class ends the dialog, and with it exec(), so the interval is written before this.
    QDialog::closeEvent(event);
}

// Qt sends this event after the state has changed, so isMinimized() already tells the new one.
// Maximising comes here too and merely asks for the visibility the controls already have.
void AgentWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const bool visible = !isMinimized();
        for (ControlId id : kHiddenWhenMinimized)
            control(id)->setVisible(visible);
    }
    QDialog::changeEvent(event);
}

} // namespace qv
