#include "platform/bootenv.h"

#include "platform/atomicfile.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/startupline.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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
std::vector<std::filesystem::path> valueDirectories(std::string_view value, CaseLookup& lookup) {
    std::vector<std::filesystem::path> dirs;
    while (!value.empty()) {
        const std::size_t end = value.find(';');
        const std::string_view element = trimmed(value.substr(0, end));
        value = end == std::string_view::npos ? std::string_view() : value.substr(end + 1);
        if (element.empty() || element.find('%') != std::string_view::npos)
            continue;
        std::filesystem::path dir = lookup.translatePath(element);
        if (fitsSearchPath(dir))
            dirs.push_back(std::move(dir));
    }
    return dirs;
}

// The last setting of name in the file, as the boot took them in order, and its line number
// (from 1). nullopt when the file has none. The settings of one file share lookup, so a
// directory that several of them name (C:\OS2) is listed once.
struct Setting {
    std::vector<std::filesystem::path> dirs;
    std::size_t line = 0;
};
std::optional<Setting> readSetting(const std::vector<std::string>& lines, std::string_view name,
                                   bool allowPathCommand, CaseLookup& lookup) {
    std::optional<Setting> setting;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (const auto value = settingValue(lines[i], name, allowPathCommand))
            setting = Setting{valueDirectories(*value, lookup), i + 1};
    }
    return setting;
}

struct LongLine {
    std::size_t number = 0; // from 1
    std::size_t length = 0; // without its line end
};

struct StartupLines {
    std::vector<std::string> lines; // a line too long to be used stands empty in its place
    std::vector<LongLine> tooLong;
};

// Plain read(): the start-up files are read by every run of the statically linked `log`, where
// iostreams would add measurably to the process start. A line over kMaxStartupLineLength is only
// counted, never kept, so a huge one costs its reading and no more.
std::optional<StartupLines> readLines(const std::filesystem::path& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file.valid())
        return std::nullopt;
    StartupLines read;
    std::string line;
    std::size_t length = 0; // of the line so far, kept or not
    char last = 0;
    const auto endLine = [&] {
        if (last == '\r')
            --length; // a CR LF line end
        if (length > kMaxStartupLineLength) {
            read.tooLong.push_back({read.lines.size() + 1, length});
            line.clear();
        }
        read.lines.push_back(std::move(line));
        line.clear();
        length = 0;
        last = 0;
    };
    std::array<char, 4096> chunk;
    ssize_t got = 0;
    while ((got = ::read(file.get(), chunk.data(), chunk.size())) > 0 ||
           (got < 0 && errno == EINTR)) {
        for (const char c : std::span(chunk.data(), got > 0 ? static_cast<std::size_t>(got) : 0)) {
            if (c == '\n') {
                endLine();
                continue;
            }
            last = c;
            // One byte past the limit is kept: the CR of a line of the limit's length.
            if (++length <= kMaxStartupLineLength + 1)
                line += c;
        }
    }
    if (got < 0)
        return std::nullopt;
    if (length > 0)
        endLine();
    return read;
}

std::string longLinesText(const std::filesystem::path& file, const std::vector<LongLine>& lines) {
    std::string text;
    for (const LongLine& line : lines) {
        text += text.empty() ? "start-up line not used: " : "; ";
        text += "line " + std::to_string(line.number) + " of " + file.string() + " is " +
                std::to_string(line.length) + " bytes long, over the limit of " +
                std::to_string(kMaxStartupLineLength);
    }
    return text;
}

constexpr std::array<const char*, 3> kVariables{"PATH", "DPATH", "BOOKSHELF"};

// The start-up line that made most of entry (a variable, as NAME=value): the setting of its name
// in config.sys, else, for PATH, in autoexec.bat, when the directories it gives stand in front of
// the value, as the boot put them, and make at least half of it. Read afresh, so a program started
// with the environment already made (a runner, a class library) names the line as well.
std::optional<std::string> lineMakingMost(std::string_view entry) {
    const std::string_view name = entry.substr(0, entry.find('='));
    if (std::find(kVariables.begin(), kVariables.end(), name) == kVariables.end())
        return std::nullopt;
    for (const bool dos : {false, true}) {
        if (dos && name != "PATH")
            break;
        const std::filesystem::path file = dos ? autoexecBatPath() : configSysPath();
        const auto read = readLines(file);
        CaseLookup lookup;
        const auto setting = read ? readSetting(read->lines, name, dos, lookup) : std::nullopt;
        if (!setting)
            continue;
        std::string front;
        for (const std::filesystem::path& dir : setting->dirs)
            front += dir.native() + ':';
        const std::string_view value = entry.substr(name.size() + 1);
        const bool inFront =
            !front.empty() && (value.starts_with(front) ||
                               value == std::string_view(front).substr(0, front.size() - 1));
        if (inFront && 2 * front.size() >= value.size())
            return "line " + std::to_string(setting->line) + " of " + file.string();
    }
    return std::nullopt;
}

// The kernel's limit on one argument or environment string (MAX_ARG_STRLEN).
constexpr std::size_t kMaxArgumentString = 32 * 4096;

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
    const auto read = readLines(file);
    if (!read)
        return {};
    CaseLookup lookup;
    for (const char* variable : std::span(kVariables).first(dos ? 1 : 3)) {
        if (const auto setting = readSetting(read->lines, variable, dos, lookup))
            prependToVariable(variable, setting->dirs);
    }
    return longLinesText(file, read->tooLong);
}

std::string startFailureText(int error, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment) {
    if (error != E2BIG)
        return std::strerror(error);
    const auto longest = std::max_element(
        arguments.begin(), arguments.end(),
        [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    if (longest != arguments.end() && longest->size() >= kMaxArgumentString) {
        std::size_t size = 0;
        for (const std::string& argument : arguments)
            size += argument.size() + 1;
        return "the command line is too long (" + std::to_string(size) + " bytes)";
    }
    std::size_t size = 0;
    const std::string* largest = nullptr;
    for (const std::string& entry : environment) {
        size += entry.size() + 1;
        if (!largest || entry.size() > largest->size())
            largest = &entry;
    }
    std::string text = "the environment is too large (" + std::to_string(size) + " bytes)";
    if (!largest)
        return text;
    if (const auto line = lineMakingMost(*largest))
        return text + ": " + *line + " made it so";
    return text + ": " + largest->substr(0, largest->find('=')) + " alone is " +
           std::to_string(largest->size()) + " bytes";
}

} // namespace qv
