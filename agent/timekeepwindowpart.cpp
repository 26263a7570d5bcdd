// The window of timekeep, a program of its own that timekeep becomes when no --headless is
// given, with timekeep's command line, environment and boot environment already applied.
#include "agent/headless/timekeepagent.h"
#include "agent/scan/scanworker.h"
#include "agent/timekeepwindow.h"
#include "platform/clock.h"
#include "platform/ui/messagebox.h"
#include "platform/ui/windowsystem.h"
#include "shared/profile/profile.h"

#include <QApplication>

#include <cstdio>
#include <string>

namespace {

// The window program's failures: one line on stderr and the error box, then the exit code.
int failWithBox(const std::string& text, int exitCode) {
    std::fprintf(stderr, "timekeep: %s\n", text.c_str());
    qv::ui::showMessageBox(nullptr, {QString::fromLatin1(qv::timekeep::kErrorTitle),
                                     QString::fromStdString(text), QMessageBox::Ok,
                                     QMessageBox::Critical, qv::timekeep::kErrorBoxId});
    return exitCode;
}

} // namespace

int main(int argc, char** argv) {
    // timekeep checked its command line; the window takes none.
    if (argc > 1) {
        std::fputs("timekeep: the window takes no arguments; start it as timekeep\n", stderr);
        return 2;
    }
    const auto application = qv::ui::startWindowSystem(argc, argv, "timekeep");

    std::string error;
    int exitCode = 0;
    const auto lock = qv::timekeep::takeAgentLock(error, exitCode);
    if (!lock)
        return failWithBox(error, exitCode);
    const auto profile = qv::Profile::openUserProfile(&error);
    if (!profile)
        return failWithBox("cannot open the user profile: " + error, 1);

    qv::AgentWindow window(*profile, qv::systemClock());
    if (!window.startScanning(&error, lock.get()))
        return failWithBox("cannot start the scan worker: " + error, 1);
    window.exec();
    return 0;
}
