#pragma once
// The installation pass that the Install button runs, in the old installer's order: create the
// target directory, copy the software from the current directory, save and rewrite the boot
// drive's start-up files, register the Batch class, build the desktop folder and its launchers,
// lay out the log file and bring the job records to the current layout. It talks to the user only
// through InstallerUi, which the dialog implements (and tests, without modal waits).

#include <string>
#include <string_view>

namespace qv {

class InstallerUi {
public:
    virtual ~InstallerUi() = default;

    // Message boxes owned by the dialog: error (OK), information (OK), and a question that is
    // true when Yes was pressed.
    virtual void showErrorBox(std::string_view caption, std::string_view text) = 0;
    virtual void showNoticeBox(std::string_view caption, std::string_view text) = 0;
    [[nodiscard]] virtual bool askYesNo(std::string_view caption, std::string_view text) = 0;

    // The two status lines at the dialog's foot (1 and 2); each shows at most 100 characters.
    virtual void setStatusLine(int line, std::string_view text) = 0;
    virtual void showStatusLine(int line, bool visible) = 0;
    // The wait pointer until the pass returns.
    virtual void showWaitPointer() = 0;

    // Starts program in a new session with the given title and returns at once (see
    // platform/session.h). False when it could not be started.
    [[nodiscard]] virtual bool startProgramSession(std::string_view title, std::string_view program,
                                                   std::string_view parameters) = 0;
};

// The dialog's two fields: the target drive letter and the target directory.
struct InstallTarget {
    std::string drive = "C";
    std::string directory = "BATCH";
};

// The target path as the pass uses it: the drive letter, ":\", the directory ("C:\BATCH").
std::string targetPath(const InstallTarget& target);

enum class PassEnd {
    Stopped,   // a box told why; the dialog stays open to correct the fields and try again
    Completed, // the installation is done and the dialog closes
    EndProgram // the program ends with exitCode
};

struct PassResult {
    PassEnd end = PassEnd::Stopped;
    int exitCode = 0;
};

// Runs the whole pass for target from the current directory (the source of the software).
PassResult runInstallationPass(InstallerUi& ui, const InstallTarget& target);

} // namespace qv
