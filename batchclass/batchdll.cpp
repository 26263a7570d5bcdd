// batch.dll: the Batch class as the desktop loads it. "OPEN=DEFAULT" starts the job's runner in a
// new session and returns at once; "TIME=REDOO" puts the record's next run into the title.
#include "batchclass/batchclass.h"
#include "shared/desktop/objectclass.h"
#include "shared/profile/profile.h"
#include "shared/runhistory/runhistory.h"

#include "platform/ascii.h"
#include "platform/diskspace.h"
#include "platform/root.h"

#include <algorithm>
#include <dlfcn.h>
#include <map>
#include <memory>

namespace {

const char g_locationMarker = 0;

// The qvbatch of this library's installation, else the one on PATH.
std::filesystem::path runnerProgram() {
    Dl_info info{};
    if (::dladdr(&g_locationMarker, &info) != 0 && info.dli_fname) {
        if (auto program = qv::programBesideClassLibrary(info.dli_fname, "qvbatch"))
            return *program;
    }
    return "qvbatch";
}

// Connections are kept per thread and per file, as the desktop and the profile require: the
// agent refreshes many objects in one pass, and opening both for each call would cost more
// than the refresh itself. None holds a transaction between calls.
template <typename Connection, typename Open>
Connection* cachedConnection(const std::filesystem::path& file, Open open) {
    thread_local std::map<std::filesystem::path, std::unique_ptr<Connection>> connections;
    auto& connection = connections[file];
    if (!connection)
        connection = open(file);
    return connection.get();
}

// Gives the desktop the reason of a failed item.
int refuse(QvObjectCall* call, const std::string& reason) {
    const std::size_t size = std::min(reason.size(), sizeof call->failure - 1);
    std::copy_n(reason.data(), size, call->failure);
    call->failure[size] = '\0';
    return 0;
}

int applySetupItem(QvObjectCall* call) {
    using namespace qv;
    if (call == nullptr || call->desktopFile == nullptr || call->key == nullptr ||
        call->value == nullptr)
        return 0;
    call->startedPid = 0;
    call->failure[0] = '\0';
    Desktop* desktop = cachedConnection<Desktop>(
        call->desktopFile, [](const std::filesystem::path& file) { return Desktop::open(file); });
    if (!desktop)
        return 0;
    if (equalsIgnoringAsciiCase(call->key, "OPEN") &&
        equalsIgnoringAsciiCase(call->value, "DEFAULT")) {
        // A history that cannot be opened leaves the look to the runner, which says why; one
        // that cannot be opened for lack of space starts nothing (startJobRunner).
        std::string historyError;
        RunHistory* history = cachedConnection<RunHistory>(
            RunHistory::systemHistoryPath(), [&](const std::filesystem::path& file) {
                return ensureSystemRoot(&historyError)
                           ? RunHistory::open(file, systemClock(), &historyError)
                           : nullptr;
            });
        if (!history && saysNoSpace(historyError))
            return refuse(call, historyError);
        const JobStart started =
            startJobRunner(*desktop, call->handle, runnerProgram(), history, systemClock());
        call->startedPid = started.session.pid > 0 ? started.session.pid : 0;
        // A skipped start is the class's answer to the open, not a failure.
        if (started.session.started() || started.skips > 0)
            return 1;
        return refuse(call, started.session.error);
    }
    if (equalsIgnoringAsciiCase(call->key, "TIME") &&
        equalsIgnoringAsciiCase(call->value, "REDOO")) {
        if (!ensureSystemRoot())
            return 0;
        Profile* profile = cachedConnection<Profile>(
            Profile::userProfilePath(),
            [](const std::filesystem::path& file) { return Profile::open(file); });
        return profile && refreshJobObject(*desktop, *profile, call->handle) ? 1 : 0;
    }
    return 0;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const QvObjectClassV1 qv_object_class_v1 = {
    QV_OBJECT_CLASS_ABI_VERSION, qv::kBatchClassName, applySetupItem};
