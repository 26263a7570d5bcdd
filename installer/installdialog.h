#pragma once
// The installer's dialog "Quorvane Software Installation": the target drive and directory, the
// picture, Install, Exit and Help, and two status lines at its foot. Install runs the installation
// pass (installer/pass), which asks the dialog for its boxes and status lines.

#include "installer/pass/installpass.h"
#include "platform/ui/messagebox.h"

#include <QDialog>

class QLineEdit;

namespace qv {

namespace ui {
class StartedSessions;
}

class InstallDialog : public QDialog, public InstallerUi {
    Q_OBJECT

public:
    // The controls by their ids in the old dialog template.
    enum ControlId {
        HelpButton = 105,
        InstallButton = 201,
        ExitButton = 202,
        Picture = 209,
        DriveField = 204,
        DirectoryField = 205,
        DriveLabel = 207,
        DirectoryLabel = 208,
        StatusLine1 = 210,
        StatusLine2 = 211,
    };

    explicit InstallDialog(QWidget* parent = nullptr);
    ~InstallDialog() override;

    QWidget* control(ControlId id) const;
    // The program's exit status once the dialog has closed: 0, or the status a pass ended with.
    int exitCode() const { return m_exitCode; }

    void install();
    void showHelp();

    // InstallerUi
    void showErrorBox(std::string_view caption, std::string_view text) override;
    void showNoticeBox(std::string_view caption, std::string_view text) override;
    bool askYesNo(std::string_view caption, std::string_view text) override;
    void setStatusLine(int line, std::string_view text) override;
    void showStatusLine(int line, bool visible) override;
    void showWaitPointer() override;
    bool startProgramSession(std::string_view title, std::string_view program,
                             std::string_view parameters) override;

private:
    void createControls();
    QLineEdit* statusLine(int line) const;
    QMessageBox::StandardButton showBox(const ui::MessageBoxContent& content);
    void restorePointer();

    ui::StartedSessions* m_sessions;
    int m_exitCode = 0;
    bool m_waitPointer = false;
};

} // namespace qv
