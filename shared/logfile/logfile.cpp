#include "shared/logfile/logfile.h"

#include "platform/paths.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr const char* kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string systemError(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

LogResult failure(LogError error, std::string detail) {
    LogResult result;
    result.error = error;
    result.detail = std::move(detail);
    return result;
}

// Opens a regular file without ever blocking on a FIFO or device, then waits for the lock.
// An invalid descriptor, with the reason in detail, when any step fails.
UniqueFd openLocked(const std::filesystem::path& path, int flags, int lockOperation,
                    std::string& detail) {
    UniqueFd file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0600));
    if (file.get() < 0) {
        detail = systemError("cannot open");
        return file;
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        detail = "not a regular file";
        return UniqueFd();
    }
    while (::flock(file.get(), lockOperation) != 0) {
        if (errno != EINTR) {
            detail = systemError("cannot lock");
            return UniqueFd();
        }
    }
    return file;
}

bool writeAll(int fd, const std::string& bytes, std::int64_t offset) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + static_cast<std::int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Appends blanks up to column; a line already that long is left as it is.
void pad(std::string& line, std::size_t column) {
    if (line.size() < column)
        line.append(column - line.size(), ' ');
}

bool isContinuationByte(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Drops trailing blanks; the first character always stays.
std::string_view BlankStrip(std::string_view text) {
    while (text.size() > 1 && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::filesystem::path> findLogFile(const std::filesystem::path& directory,
                                                 std::string_view pathVariable) {
    // Every run of a job ends here: the exact name is tried in all the directories before any
    // is listed, so a log file of that name costs no listing of the long ones behind it (/usr/bin).
    CaseLookup lookup;
    std::vector<std::filesystem::path> dirs;
    if (!directory.empty())
        dirs.push_back(directory);
    for (std::filesystem::path& dir :
         lookup.searchPathDirectories(std::string(pathVariable).c_str()))
        dirs.push_back(std::move(dir));
    std::error_code ignored;
    if (auto found = lookup.findInDirectories(dirs, kLogFileName))
        return std::filesystem::absolute(*found, ignored);
    return std::nullopt;
}

std::optional<std::string> formatLogTimeStamp(TimeValue t) {
    const auto seconds = static_cast<std::time_t>(t);
    if (static_cast<TimeValue>(seconds) != t)
        return std::nullopt;
    std::tm fields{};
    if (::localtime_r(&seconds, &fields) == nullptr)
        return std::nullopt;
    // In 64 bits: tm_year may lie close to the int's end.
    const std::int64_t year = std::int64_t{fields.tm_year} + 1900;
    if (year < 0 || year > 9999)
        return std::nullopt;
    char text[kLogTimeStampWidth + 1];
    std::snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %4d", kDayNames[fields.tm_wday],
                  kMonthNames[fields.tm_mon], fields.tm_mday, fields.tm_hour, fields.tm_min,
                  fields.tm_sec, static_cast<int>(year));
    return std::string(text);
}

std::string logFieldText(std::string_view text, int width) {
    auto length = static_cast<std::size_t>(width);
    if (text.size() > length) {
        // Step back over the continuation bytes of the character the cut would split; a UTF-8
        // character has at most three. Text that is not UTF-8 is cut at the width.
        std::size_t cut = length;
        while (cut > 0 && length - cut < 3 &&
               isContinuationByte(static_cast<unsigned char>(text[cut])))
            --cut;
        if (cut < length && static_cast<unsigned char>(text[cut]) >= 0xC0)
            length = cut;
    }
    std::string field(text.substr(0, length));
    for (char& c : field) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            c = ' ';
    }
    return field;
}

std::string formatLogEntry(std::string_view stamp, std::string_view programName,
                           std::string_view message) {
    std::string line(stamp.substr(0, kLogNameColumn));
    pad(line, kLogNameColumn);
    line += logFieldText(programName, kLogNameWidth);
    pad(line, kLogMessageColumn);
    line += logFieldText(message, kLogMessageWidth);
    pad(line, kLogLineWidth);
    return line;
}

std::string formatLogHeader(int next) {
    std::string line = std::to_string(next);
    pad(line, kLogLineWidth);
    return line;
}

std::optional<int> parseLogHeader(std::string_view header) {
    const std::string_view digits = BlankStrip(header);
    if (digits.empty())
        return std::nullopt;
    int RecordNumber = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        RecordNumber = RecordNumber * 10 + (c - '0');
        if (RecordNumber > kLogSlotCount)
            return std::nullopt;
    }
    if (RecordNumber < 1)
        return std::nullopt;
    return RecordNumber;
}

namespace {

// Why the open file is no log as the appender takes it (its size and its header's slot number);
// nullopt when it is one.
std::optional<std::string> logFileFault(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return systemError("cannot read the file size");
    if (info.st_size != kLogFileBytes)
        return "it is " + std::to_string(info.st_size) + " bytes long, not " +
               std::to_string(kLogFileBytes);
    char header[kLogLineBytes];
    if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return systemError("cannot read the header");
    if (header[kLogLineWidth] != '\n' || !parseLogHeader(std::string_view(header, kLogLineWidth)))
        return "its header line does not hold a slot number from 1 to " +
               std::to_string(kLogSlotCount);
    return std::nullopt;
}

} // namespace

LogResult initializeLogFile(const std::filesystem::path& path, ExistingFile existing) {
    std::string detail;
    // Read too only when what is there must be looked at.
    const int access = existing == ExistingFile::KeepUnlessLog ? O_RDWR : O_WRONLY;
    UniqueFd file = openLocked(path, access | O_CREAT, LOCK_EX, detail);
    if (file.get() < 0)
        return failure(LogError::CannotOpen, std::move(detail));
    if (existing == ExistingFile::KeepUnlessLog) {
        struct stat info {};
        if (::fstat(file.get(), &info) != 0)
            return failure(LogError::CannotOpen, systemError("cannot read the file size"));
        if (info.st_size != 0) {
            if (std::optional<std::string> fault = logFileFault(file.get()))
                return failure(LogError::NotALog, std::move(*fault));
        }
    }

    std::string content;
    content.reserve(static_cast<std::size_t>(kLogFileBytes));
    content += formatLogHeader(1);
    content += '\n';
    const std::string blankSlot = std::string(kLogLineWidth, ' ') + '\n';
    for (int slot = 1; slot <= kLogSlotCount; ++slot)
        content += blankSlot;

    if (::ftruncate(file.get(), 0) != 0)
        return failure(LogError::WriteFailed, systemError("cannot empty the file"));
    if (!writeAll(file.get(), content, 0))
        return failure(LogError::WriteFailed, systemError("cannot write"));
    if (!file.close())
        return failure(LogError::WriteFailed, systemError("cannot close"));
    return {};
}

LogFileCheck checkLogFile(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
        return {};
    std::string detail;
    const UniqueFd file = openLocked(path, O_RDONLY, LOCK_SH, detail);
    if (file.get() < 0)
        return {LogFileState::NotALog, std::move(detail)};
    if (::fstat(file.get(), &info) != 0)
        return {LogFileState::NotALog, systemError("cannot read the file size")};
    if (info.st_size == 0)
        return {LogFileState::Empty, {}};
    if (std::optional<std::string> fault = logFileFault(file.get()))
        return {LogFileState::NotALog, std::move(*fault)};
    return {LogFileState::Log, {}};
}

LogResult appendLogEntry(const std::filesystem::path& path, std::string_view programName,
                         std::string_view message, const Clock& clock) {
    std::string detail;
    UniqueFd file = openLocked(path, O_RDWR, LOCK_EX, detail);
    if (file.get() < 0)
        return failure(LogError::CannotOpen, std::move(detail));

    if (std::optional<std::string> fault = logFileFault(file.get()))
        return failure(LogError::Damaged, std::move(*fault));
    char header[kLogLineBytes];
    if (::pread(file.get(), header, sizeof header, 0) != static_cast<ssize_t>(sizeof header))
        return failure(LogError::CannotOpen, systemError("cannot read the header"));
    const std::optional<int> slot = parseLogHeader(std::string_view(header, kLogLineWidth));
    if (!slot)
        return failure(LogError::Damaged, "its header changed while it was read");

    const std::optional<std::string> stamp = formatLogTimeStamp(clock.now());
    if (!stamp)
        return failure(LogError::BadTime, "the clock gives no valid local time");

    // The entry goes first: an interruption before the header is written back leaves the header
    // naming the same slot, and the next writer overwrites it.
    if (!writeAll(file.get(), formatLogEntry(*stamp, programName, message) + '\n',
                  logLineOffset(*slot)))
        return failure(LogError::WriteFailed, systemError("cannot write the entry"));
    const int next = *slot == kLogSlotCount ? 1 : *slot + 1;
    if (!writeAll(file.get(), formatLogHeader(next) + '\n', 0))
        return failure(LogError::WriteFailed, systemError("cannot write the header"));
    if (!file.close())
        return failure(LogError::WriteFailed, systemError("cannot close"));

    LogResult result;
    result.slot = *slot;
    return result;
}

bool readLogText(const std::filesystem::path& path, std::string& text, std::string* error) {
    std::string detail;
    UniqueFd file = openLocked(path, O_RDONLY, LOCK_SH, detail);
    if (file.get() < 0) {
        text.clear();
        if (error)
            *error = detail;
        return false;
    }
    // Twice the size of a log leaves room for CR LF line ends and keeps a stray huge file from
    // being read whole.
    constexpr auto kReadLimit = static_cast<std::size_t>(2 * kLogFileBytes);
    // Read straight into text, sized for the whole file and one byte more to see its end. It is
    // only ever grown here, so a reload of the same file fills the bytes of the last one.
    struct stat info {};
    std::size_t expected = kLogFileBytes;
    if (::fstat(file.get(), &info) == 0 && info.st_size >= 0)
        expected = static_cast<std::size_t>(info.st_size) + 1;
    if (text.size() < std::min(kReadLimit, expected))
        text.resize(std::min(kReadLimit, expected));
    std::size_t used = 0;
    while (used < kReadLimit) {
        if (used == text.size())
            text.resize(std::min(kReadLimit, used + 65536));
        const ssize_t n = ::read(file.get(), text.data() + used, text.size() - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            text.clear();
            if (error)
                *error = systemError("cannot read");
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    text.resize(used);
    // In place, from the first CR on: the text only shrinks.
    std::size_t kept = text.find('\r');
    if (kept == std::string::npos)
        return true;
    for (std::size_t i = kept; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            continue;
        text[kept++] = text[i];
    }
    text.resize(kept);
    return true;
}

std::optional<std::string> logTextFault(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(kLogFileBytes))
        return "it is longer than a log, which is " + std::to_string(kLogFileBytes) + " bytes";
    const std::string_view header = text.substr(0, text.find('\n'));
    const auto width = static_cast<std::size_t>(kLogLineWidth);
    if (header.size() == width)
        return std::nullopt;
    // A header written short, or a file that ends inside its header, holds a number and blanks.
    std::string_view number = header;
    number.remove_prefix(std::min(number.find_first_not_of(' '), number.size()));
    number.remove_suffix(number.size() - (number.find_last_not_of(' ') + 1));
    if (!number.empty() && (number.front() == '+' || number.front() == '-'))
        number.remove_prefix(1);
    if (text.empty() || (header.size() < width && !number.empty() &&
                         number.find_first_not_of("0123456789") == std::string_view::npos))
        return std::nullopt;
    return "its first line is not a log's header (a slot number padded with blanks to " +
           std::to_string(kLogLineWidth) + " characters)";
}

std::optional<LogFileLines> readLogFile(const std::filesystem::path& path, std::string* error) {
    std::string content;
    if (!readLogText(path, content, error))
        return std::nullopt;

    LogFileLines lines;
    std::size_t start = 0;
    for (int line = 0; line <= kLogSlotCount && start < content.size(); ++line) {
        std::size_t end = content.find('\n', start);
        const std::size_t next = end == std::string::npos ? content.size() : end + 1;
        // A CR before a line feed is gone already; one before the end of the file goes too.
        if (end == std::string::npos) {
            end = content.size();
            if (end > start && content[end - 1] == '\r')
                --end;
        }
        std::string text = content.substr(start, end - start);
        if (line == 0)
            lines.header = std::move(text);
        else
            lines.slotLines.push_back(std::move(text));
        start = next;
    }
    return lines;
}

} // namespace qv
