// log: appends one entry (program name and message) to batchlog.dat, or creates an empty log.
#include "platform/bootenv.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "shared/logfile/logfile.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace {

enum ExitStatus {
    kSuccess = 0,    // the entry or the log was written, or help was asked for
    kNotWritten = 1, // not found, cannot open, damaged, write failed
    kUsage = 2,
};

constexpr const char* kUsageText =
    "Usage: log NAME MESSAGE   add an entry to batchlog.dat, looked for in the current\n"
    "                          directory, then on PATH (NAME up to 20, MESSAGE up to 150\n"
    "                          characters; quote them when they hold blanks)\n"
    "       log /IPATH         create an empty log file at PATH, or empty the log there; a\n"
    "                          file that is neither empty nor a log is left alone (no\n"
    "                          blank after /I: /I without a path is a wrong command line;\n"
    "                          a drive path such as C:\\OS2\\BATCHLOG.DAT lies in the\n"
    "                          system root)\n"
    "It says what it did, or why it failed, on standard output: one line, or two when a log\n"
    "it found cannot be written (the line that it is writing comes first).\n"
    "Exit status: 0 when the entry or the log was written, 1 when it was not, 2 for a wrong\n"
    "command line.\n";

// Prints the failures that follow a successful open; the open failure itself has its own text.
void reportFailure(const qv::LogResult& result, const std::string& path) {
    switch (result.error) {
    case qv::LogError::None:
        break;
    case qv::LogError::CannotOpen:
        std::printf("Couldn't open file %s\n", path.c_str());
        break;
    case qv::LogError::Damaged:
        std::printf("Log file %s is damaged, nothing written: %s\n", path.c_str(),
                    result.detail.c_str());
        break;
    case qv::LogError::NotALog:
        std::printf("File %s is not a log file and was left as it is: %s\n", path.c_str(),
                    result.detail.c_str());
        break;
    case qv::LogError::WriteFailed:
    case qv::LogError::BadTime:
        std::printf("Couldn't write file %s: %s\n", path.c_str(), result.detail.c_str());
        break;
    }
}

int initialize(const char* path) {
    // Only an empty file or a log is emptied: /I must not destroy a file that is something else.
    const qv::LogResult result =
        qv::initializeLogFile(qv::translatePath(path), qv::ExistingFile::KeepUnlessLog);
    if (result.error == qv::LogError::CannotOpen) {
        std::printf("Couldn't open file %s\n", path);
        return kNotWritten;
    }
    if (result.error == qv::LogError::NotALog) {
        reportFailure(result, path);
        return kNotWritten;
    }
    std::printf("Initilaizing log file %s\n", path);
    reportFailure(result, path);
    return result ? kSuccess : kNotWritten;
}

int WriteLog(const char* ProgramName, const char* message) {
    std::error_code ignored;
    const std::optional<std::filesystem::path> path =
        qv::findLogFile(std::filesystem::current_path(ignored), "PATH");
    if (!path) {
        std::fputs("Couldn't find file batchlog.dat in DPATH environment variable", stdout);
        return kNotWritten;
    }
    std::fputs("Writing message to log file\n", stdout);
    const qv::LogResult result = qv::appendLogEntry(*path, ProgramName, message, qv::systemClock());
    reportFailure(result, path->string());
    return result ? kSuccess : kNotWritten;
}

bool isInitializeOption(const char* argument) {
    return argument[0] == '/' && (argument[1] == 'I' || argument[1] == 'i');
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(kUsageText, stdout);
        return kSuccess;
    }
    // Only now: asking for help leaves the disk as it was.
    if (const std::string refused = qv::applyBootEnvironment(qv::BootShell::Dos); !refused.empty())
        std::fprintf(stderr, "log: warning: %s\n", refused.c_str());
    if (argc >= 2 && isInitializeOption(argv[1])) {
        // "/I" alone, or a blank before the path, names no file: opening "" says nothing useful.
        if (argv[1][2] == '\0') {
            std::fputs("log /I needs a path right after it: log /IPATH (no blank after /I)\n",
                       stdout);
            return kUsage;
        }
        return initialize(argv[1] + 2);
    }
    if (argc == 3)
        return WriteLog(argv[1], argv[2]);
    std::fputs("The incorrect number of parameters was specified On the command line.\n", stdout);
    return kUsage;
}
