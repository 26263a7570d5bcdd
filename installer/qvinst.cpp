// qvinst, the installer: copies the programs of the current directory into a target directory,
// puts that directory on the search paths of the boot drive's start-up files, and builds the
// desktop folder, the log file and the job records' current layout.
#include "installer/installdialog.h"
#include "platform/bootenv.h"
#include "platform/quoted.h"
#include "platform/ui/windowsystem.h"

#include <QApplication>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

constexpr int kUsageExitCode = 2;

constexpr const char* kUsage =
    "Usage: qvinst\n"
    "\n"
    "Installs qvbatch from the current directory, which must hold the installation set (the\n"
    "programs, batch.dll, the help book qvbatch.inf and the icons; see the README). The dialog\n"
    "\"Quorvane Software Installation\" asks for the target drive and directory (C and BATCH:\n"
    "C:\\BATCH, that is $QVBATCH_ROOT/drives/c/BATCH unless QVBATCH_DRIVE_C names another\n"
    "folder). Install then:\n"
    "  - creates the target directory and copies every file of the current directory into it\n"
    "    (subdirectories and hidden files are not copied; each file is replaced whole);\n"
    "  - saves config.sys and autoexec.bat of the boot drive in the target directory, writes\n"
    "    the target in front of their search paths into config.qvi and autoexec.qvi there, and\n"
    "    puts those in place of the start-up files;\n"
    "  - registers the Batch class from the target's batch.dll and creates the desktop folder\n"
    "    \"Batch Folder\" with its program objects and the job template, and the same programs\n"
    "    as menu entries of the Linux desktop (under $XDG_DATA_HOME/applications);\n"
    "  - creates the log file batchlog.dat in the target directory, unless a log is there;\n"
    "  - brings every job record of the user profile to the current layout.\n"
    "Every program started afterwards finds the target on its search paths.\n"
    "\n"
    "  --help  show this help\n"
    "\n"
    "Exit codes: 0 installed or left with Exit, 1 no current directory or the Batch class could\n"
    "not be registered, 2 bad usage, 10 no display.\n";

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::fprintf(stderr, "qvinst: unknown argument %s\nTry 'qvinst --help'.\n",
                     qv::quotedText(argument).c_str());
        return kUsageExitCode;
    }
    const auto application = qv::ui::startWindowSystem(argc, argv, "qvinst");
    // Only now: asking for help, a wrong command line or no display leave the disk as it was.
    // The log writer the pass starts inherits the environment.
    if (const std::string refused = qv::applyBootEnvironment(); !refused.empty())
        std::fprintf(stderr, "qvinst: warning: %s\n", refused.c_str());

    qv::InstallDialog dialog;
    dialog.exec();
    return dialog.exitCode();
}
