#pragma once
// The agent window "Batch Agent V6.0": sets the scan interval, shows the time of the last scan
// boundary, starts the log viewer and the help book, and hosts the scan worker. The worker
// reports through queued calls; it never waits for the window.

#include "agent/scan/scanworker.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

class QLabel;
class QSpinBox;

namespace qv {

namespace ui {
class StartedSessions;
}
class Profile;

class AgentWindow : public QDialog {
    Q_OBJECT

public:
    // The controls of the agent window, by their ids in the old dialog template.
    enum ControlId {
        LogFileButton = 101,
        IntervalSpin = 102,
        CheckingLabel = 103,
        IntervalLabel = 104,
        HelpButton = 105,
        StatusFrame = 106,
        IntervalFrame = 107,
        LastScanLabel = 108,
        StatusLine = 109,
    };

    // Reads the scan interval from profile (used on this thread only) and prepares the worker;
    // objects nullptr: the worker uses the real desktop.
    AgentWindow(Profile& profile, const Clock& clock, std::unique_ptr<ObjectServices> objects = {},
                QWidget* parent = nullptr);
    ~AgentWindow() override;

    // Starts the worker thread, which tells its status in lock's file when given one (lock must
    // outlive the window). False with the reason when it cannot start.
    [[nodiscard]] bool startScanning(std::string* error = nullptr, AgentLock* lock = nullptr);

    QWidget* control(ControlId id) const;
    // The interval the worker uses at its next sleep.
    int scanInterval() const;

    // What the worker reports, delivered on the window's thread.
    void showStatus(const QString& status);
    void reportNextRunFailure(int number);
    void reportWriteBackFailure(int number, const QString& reason);
    void reportDeleteFailure(int number, const QString& reason);
    void reportListFailure(const QString& reason);
    // A job cannot start for lack of space (notice: the journal's line), or none any more
    // (empty): the status line says "no space" after the time meanwhile, the line as its tip.
    void reportSpaceNotice(const QString& notice);

signals:
    void statusShown(const QString& status);

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void createControls();
    void placeWindow();
    void readSettings();
    void writeSettings();
    // Runs call on the window's thread, later: how the worker's reports reach the window.
    void onWindowThread(std::function<void()> call);
    void showError(const std::string& text);
    void showStatusLine();

    Profile& m_profile;
    std::unique_ptr<ScanWorker> m_worker;
    QSpinBox* m_intervalSpin = nullptr;
    QLabel* m_statusLine = nullptr;
    QString m_status;      // the status text last shown
    QString m_spaceNotice; // why jobs are kept back for lack of space; empty when none is
    ui::StartedSessions* m_sessions;
};

} // namespace qv
