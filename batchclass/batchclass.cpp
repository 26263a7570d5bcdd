#include "batchclass/batchclass.h"

#include "platform/ascii.h"
#include "platform/localtime.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/spawnactions.h"
#include "platform/uniquefd.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qv {

namespace {

bool isTemplate(const DesktopObject& object) {
    const auto items = parseSetupString(object.setup);
    if (!items)
        return false;
    for (const SetupItem& item : *items)
        if (equalsIgnoringAsciiCase(item.key, "TEMPLATE") &&
            equalsIgnoringAsciiCase(item.value, "YES"))
            return true;
    return false;
}

struct Started {
    pid_t pid = -1;
    std::string error;
};

Started spawnShell(const std::string& command, const std::filesystem::path& directory, int output) {
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), output, STDERR_FILENO);
    if (!directory.empty())
        posix_spawn_file_actions_addchdir_np(actions.get(), directory.c_str());
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};
    Started started;
    const int failure =
        posix_spawn(&started.pid, shell.c_str(), actions.get(), nullptr, argv, environ);
    if (failure != 0) {
        started.pid = -1;
        started.error = std::strerror(failure);
    }
    return started;
}

int waitForExit(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return status;
}

// The job's output file, opened for the job's standard output and error; invalid, with the
// reason in error, when it cannot be.
UniqueFd openOutputFile(int number, std::string& error) {
    const std::filesystem::path file = jobOutputPath(number);
    const std::filesystem::path folder = file.parent_path();
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        error = folder.string() + ": " + std::strerror(errno);
        return UniqueFd();
    }
    // Non-blocking, so that a FIFO in its place cannot stall the runner before the job starts.
    UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0600));
    if (!fd.valid()) {
        error = file.string() + ": " + std::strerror(errno);
        return fd;
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = file.string() + ": not a regular file";
        return UniqueFd();
    }
    ::fcntl(fd.get(), F_SETFL, 0); // the job gets an ordinary blocking stdout
    ::fchmod(fd.get(), 0600);
    return fd;
}

} // namespace

std::string jobObjectTitle(std::int32_t nextRunTime, std::string_view name) {
    const auto fields = nextRunTime != 0 ? toLocalTime(nextRunTime) : std::nullopt;
    char when[32] = "----/--/--\r\n--/--/--";
    if (fields)
        std::snprintf(when, sizeof when, "%04d/%02d/%02d\r\n%02d/%02d/%02d", fields->year,
                      fields->month + 1, fields->day, fields->hour, fields->minute, fields->second);
    return std::string(when) + "\r\n" + std::string(name);
}

std::optional<JobObject> readJobObject(Desktop& desktop, ObjectHandle handle) {
    const auto object = queryObjectInfo(desktop, handle);
    if (!object || object->className != kBatchClassName || isTemplate(*object))
        return std::nullopt;
    const auto number = recordNumberOfObjectId(object->objectId);
    auto command = queryObjectValue(desktop, handle, kJobCommandKey);
    if (!number || !command)
        return std::nullopt;
    return JobObject{handle, *number, queryObjectValue(desktop, handle, kJobNameKey).value_or(""),
                     std::move(*command),
                     queryObjectValue(desktop, handle, kJobDirectoryKey).value_or("")};
}

bool refreshJobObject(Desktop& desktop, Profile& profile, ObjectHandle handle) {
    const auto job = readJobObject(desktop, handle);
    if (!job)
        return false;
    JobRecord record;
    initJobRecord(record);
    if (readJobRecord(profile, job->number, record) != Lookup::Found ||
        record.objectHandle() != handle)
        return false;
    return setObjectTitle(desktop, handle, jobObjectTitle(record.nextRunTime(), job->name));
}

SessionResult startJobRunner(Desktop& desktop, ObjectHandle handle,
                             const std::filesystem::path& runnerProgram) {
    if (!readJobObject(desktop, handle)) {
        SessionResult result;
        result.error = "no job object with handle " + std::to_string(handle);
        return result;
    }
    return startSession(runnerProgram.string(),
                        std::string(kRunnerCommand) + " " + std::to_string(handle));
}

bool ensureBatchClassRegistered(Desktop& desktop, const std::filesystem::path& library,
                                std::string* error) {
    if (registeredClassLibrary(desktop, kBatchClassName))
        return true;
    if (WinRegisterObjectClass(desktop, kBatchClassName, library))
        return true;
    if (error)
        *error = desktop.lastError();
    return false;
}

std::filesystem::path jobOutputPath(int number) {
    return systemRootPath() / "output" / (std::to_string(number) + ".log");
}

RunReport runJobObject(Desktop& desktop, Profile& profile, ObjectHandle handle,
                       const Clock& clock) {
    RunReport report;
    const TimeValue start = clock.now();
    const auto job = readJobObject(desktop, handle);
    if (!job) {
        report.exitStatus = 127;
        report.message = "could not start: no job object with handle " + std::to_string(handle);
        return report;
    }
    const std::filesystem::path directory =
        job->directory.empty() ? std::filesystem::path() : translatePath(job->directory);

    std::string error;
    std::error_code ec;
    if (!directory.empty() && !std::filesystem::is_directory(directory, ec)) {
        error = directory.string() + ": no such directory";
    } else {
        const UniqueFd output = openOutputFile(job->number, error);
        if (output.valid()) {
            const Started started = spawnShell(job->command, directory, output.get());
            if (started.pid > 0) {
                const int status = waitForExit(started.pid);
                if (status < 0) {
                    error = std::strerror(errno);
                } else if (WIFSIGNALED(status)) {
                    report.end = RunEnd::Signalled;
                    report.exitStatus = 128 + WTERMSIG(status);
                    report.message = "ended by signal " + std::to_string(WTERMSIG(status));
                } else {
                    report.end = RunEnd::Exited;
                    report.exitStatus = WEXITSTATUS(status);
                    report.message = "ended, exit status " + std::to_string(report.exitStatus);
                }
            } else {
                error = started.error;
            }
        }
    }
    if (!error.empty()) {
        report.end = RunEnd::Failed;
        report.exitStatus = 127;
        report.message = "could not start: " + error;
    }

    if (report.succeeded() && isRepresentable(start)) {
        // The record may have been deleted and its number given to another job meanwhile.
        const UpdateResult result = updateJobRecord(profile, job->number, [&](JobRecord& record) {
            if (record.objectHandle() == handle) {
                record.setLastRunTime(static_cast<std::int32_t>(start));
                report.lastRunWritten = true;
            }
        });
        if (result != UpdateResult::Updated)
            report.lastRunWritten = false;
    }

    report.logFile = findLogFile(directory, "PATH");
    if (report.logFile)
        report.logged =
            static_cast<bool>(appendLogEntry(*report.logFile, job->name, report.message, clock));
    return report;
}

} // namespace qv
