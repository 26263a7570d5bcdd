#include "platform/bootenv.h"

#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/startupline.h"
#include "platform/uniquefd.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <span>
#include <unistd.h>
#include <utility>
#include <vector>

namespace qv {

namespace {

std::filesystem::path bootFilePath(std::string_view name) {
    const std::filesystem::path drive = driveDirectory(bootDriveLetter());
    return findIgnoringCase(drive, name).value_or(drive / name);
}

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Removes a leading keyword, ignoring case as the boot did, and the blanks after it.
bool consumeKeyword(std::string_view& text, std::string_view keyword) {
    if (!consumeStatementKeyword(text, keyword, KeywordCase::IgnoreAscii))
        return false;
    text = trimmed(text);
    return true;
}

// The value of a "SET NAME=value" line (or, when allowPathCommand, a DOS "PATH value" or
// "PATH=value" line) for the given name; nullopt for any other line.
std::optional<std::string_view> settingValue(std::string_view line, std::string_view name,
                                             bool allowPathCommand) {
    line = trimmed(startupStatement(line));
    if (consumeKeyword(line, "SET")) {
        if (!consumeKeyword(line, name) || line.empty() || line[0] != '=')
            return std::nullopt;
        return trimmed(line.substr(1));
    }
    if (!allowPathCommand || !consumeKeyword(line, "PATH"))
        return std::nullopt;
    return (!line.empty() && line[0] == '=') ? trimmed(line.substr(1)) : line;
}

// Whether a directory can stand in a ':'-joined variable. A ':' in its path would make other
// directories of it (an empty one is the working directory), and a NUL would end the value
// there, the inherited part with it.
bool fitsSearchPath(const std::filesystem::path& dir) {
    return dir.native().find_first_of(std::string_view(":\0", 2)) == std::string::npos;
}

// The translated directories of a ';'-separated value. References to variables ("%PATH%")
// stand for what is inherited, which stays behind these directories anyway. Directories that
// cannot stand in the variable are left out.
std::vector<std::filesystem::path> valueDirectories(std::string_view value) {
    std::vector<std::filesystem::path> dirs;
    while (!value.empty()) {
        const std::size_t end = value.find(';');
        const std::string_view element = trimmed(value.substr(0, end));
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
        if (element.empty() || element.find('%') != std::string_view::npos)
            continue;
        std::filesystem::path dir = translatePath(element);
        if (fitsSearchPath(dir))
            dirs.push_back(std::move(dir));
    }
    return dirs;
}

// The last setting of name in the file, as the boot took them in order. nullopt when the
// file has none.
std::optional<std::vector<std::filesystem::path>>
readSetting(const std::vector<std::string>& lines, std::string_view name, bool allowPathCommand) {
    std::optional<std::vector<std::filesystem::path>> dirs;
    for (const std::string& line : lines) {
        if (const auto value = settingValue(line, name, allowPathCommand))
            dirs = valueDirectories(*value);
    }
    return dirs;
}

// Plain read(): the start-up files are read by every run of the statically linked `log`, where
// iostreams would add measurably to the process start.
std::optional<std::vector<std::string>> readLines(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid())
        return std::nullopt;
    std::string text;
    std::array<char, 4096> chunk;
    ssize_t got = 0;
    while ((got = ::read(file.get(), chunk.data(), chunk.size())) > 0 ||
           (got < 0 && errno == EINTR)) {
        if (got > 0)
            text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    if (got < 0)
        return std::nullopt;
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void prependToVariable(const char* variable, const std::vector<std::filesystem::path>& dirs) {
    if (dirs.empty())
        return;
    std::string value;
    for (const std::filesystem::path& dir : dirs)
        value += dir.string() + ':';
    const std::string_view inherited = std::getenv(variable) ? std::getenv(variable) : "";
    // A program started by another of ours inherits these directories in front already.
    if (inherited.starts_with(value) ||
        inherited == std::string_view(value).substr(0, value.size() - 1))
        return;
    if (!inherited.empty())
        value += inherited;
    else
        value.pop_back();
    setenv(variable, value.c_str(), 1);
}

void makeVariableAbsolute(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return;
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(value, ec);
    if (!ec && absolute != value)
        setenv(variable, absolute.c_str(), 1);
}

} // namespace

std::filesystem::path configSysPath() {
    return bootFilePath("config.sys");
}

std::filesystem::path autoexecBatPath() {
    return bootFilePath("autoexec.bat");
}

bool ensureBootFiles(std::string* error) {
    if (!ensureSystemRoot(error))
        return false;
    const std::filesystem::path drive = driveDirectory(bootDriveLetter());
    std::error_code ec;
    std::filesystem::create_directories(drive, ec);
    if (ec || !std::filesystem::is_directory(drive)) {
        if (error)
            *error = "cannot create the boot drive " + drive.string() +
                     (ec ? ": " + ec.message() : std::string(": not a directory"));
        return false;
    }
    const std::string boot(1, bootDriveLetter());
    const std::string configSys = "LIBPATH=.;" + boot + ":\\OS2\\DLL;\r\n" + "SET PATH=" + boot +
                                  ":\\OS2;" + boot + ":\\OS2\\SYSTEM;\r\n" + "SET DPATH=" + boot +
                                  ":\\OS2;" + boot + ":\\OS2\\SYSTEM;\r\n" +
                                  "SET BOOKSHELF=" + boot + ":\\OS2\\BOOK;\r\n";
    const std::string autoexecBat = "PATH " + boot + ":\\OS2;" + boot + ":\\OS2\\MDOS;\r\n";
    return createFileOnce(configSysPath(), configSys, error) &&
           createFileOnce(autoexecBatPath(), autoexecBat, error);
}

std::string applyBootEnvironment(BootShell shell) {
    // A relative root or drive names another directory in every program started elsewhere (a job
    // in its own working directory, a command it runs): it is taken from here, once, for them all.
    std::string driveVariable = "QVBATCH_DRIVE_A";
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        driveVariable.back() = letter;
        makeVariableAbsolute(driveVariable.c_str());
    }
    makeVariableAbsolute("QVBATCH_ROOT");
    if (!ensureBootFiles())
        return {};
    const bool dos = shell == BootShell::Dos;
    const std::filesystem::path file = dos ? autoexecBatPath() : configSysPath();
    if (std::string refusal; !isPrivateToUser(file, "600", &refusal))
        return "start-up file not used: " + refusal;
    const auto lines = readLines(file);
    if (!lines)
        return {};
    static constexpr std::array<const char*, 3> kVariables{"PATH", "DPATH", "BOOKSHELF"};
    for (const char* variable : std::span(kVariables).first(dos ? 1 : 3)) {
        if (const auto dirs = readSetting(*lines, variable, dos))
            prependToVariable(variable, *dirs);
    }
    return {};
}

} // namespace qv
