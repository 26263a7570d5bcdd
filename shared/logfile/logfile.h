#pragma once
// BATCHLOG.DAT: a header line holding the next slot number, then a ring of 2000 slots. Every line
// is 200 bytes and a line feed, so slot n starts at byte n * 201 and the file never changes size.
// Appends and initialisations hold an exclusive lock on the file; reads hold a shared one.

#include "platform/clock.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A line is 200 characters and a line feed. An entry: time stamp (24), blanks to column 30,
// ProgramName in bytes 30..49, message in bytes 50..199.
inline constexpr int kLogSlotCount = 2000;
inline constexpr int kLogLineWidth = 200;
inline constexpr int kLogLineBytes = kLogLineWidth + 1;
inline constexpr int kLogTimeStampWidth = 24;
inline constexpr int kLogNameColumn = 30;
inline constexpr int kLogNameWidth = 20;
inline constexpr int kLogMessageColumn = 50;
inline constexpr int kLogMessageWidth = 150;
inline constexpr std::int64_t kLogFileBytes = std::int64_t{kLogSlotCount + 1} * kLogLineBytes;
inline constexpr const char* kLogFileName = "batchlog.dat";

// Byte offset of line n (0 = header, 1..2000 = slots).
constexpr std::int64_t logLineOffset(int n) {
    return std::int64_t{n} * kLogLineBytes;
}

// The log file as its users look for it: batchlog.dat (any case) in directory, else in the first
// directory of the search path variable (PATH for log and the jobs, DPATH for the viewer) that
// holds it, as an absolute path. nullopt when neither does.
std::optional<std::filesystem::path> findLogFile(const std::filesystem::path& directory,
                                                 std::string_view pathVariable);

// The time stamp of t in the process TZ: "%s %s %02d %02d:%02d:%02d %4d" with English day and
// month names, exactly 24 characters. nullopt when t has no local time or a year beyond 9999.
std::optional<std::string> formatLogTimeStamp(TimeValue t);

// A text cut to width bytes without splitting a UTF-8 character, control characters (line feed,
// tab, DEL, ...) turned into blanks. Not padded.
std::string logFieldText(std::string_view text, int width);

// The 200 characters of an entry (no line feed): stamp, blanks to column 30, the name field,
// blanks to column 50, the message field, blanks to column 200. Name and message go through
// logFieldText.
std::string formatLogEntry(std::string_view stamp, std::string_view programName,
                           std::string_view message);

// The 200 characters of a header naming slot next (no line feed).
std::string formatLogHeader(int next);

// The slot number of a header line as the writer accepts it: 1..2000 in decimal, then only
// blanks up to the line end. nullopt for anything else (a damaged file).
std::optional<int> parseLogHeader(std::string_view header);

// Readers that take any file read the header's number with leadingDecimal (platform/decimal.h).

enum class LogError {
    None,
    CannotOpen,  // missing, not a regular file, no permission, cannot be locked
    Damaged,     // wrong size or a header without a slot number 1..2000; nothing written
    WriteFailed, // a write, truncation or close failed
    BadTime,     // the clock gave a time that has no time stamp
    NotALog,     // initialise: the file holds something other than a log; left as it was
};

struct LogResult {
    LogError error = LogError::None;
    int slot = 0;       // append: the slot written (1..2000)
    std::string detail; // why it failed, for the program's message
    explicit operator bool() const { return error == LogError::None; }
};

// What initializeLogFile does with a file that is there already.
enum class ExistingFile {
    Replace,       // empties whatever it holds (a damaged log can so be repaired)
    KeepUnlessLog, // empties only an empty file or a log; anything else is NotALog, untouched
};

// Creates path (mode 0600) or empties it, and writes a fresh log: header "1", 2000 blank slots.
// The file is opened without truncation and looked at and emptied only once the lock is held.
[[nodiscard]] LogResult initializeLogFile(const std::filesystem::path& path,
                                          ExistingFile existing = ExistingFile::Replace);

// Writes one entry, stamped with clock.now() in local time, into the slot the header names, then
// moves the header to the next slot (2000 wraps to 1). The lock is held from reading the header
// until it is written back. A damaged file is left untouched.
[[nodiscard]] LogResult appendLogEntry(const std::filesystem::path& path,
                                       std::string_view programName, std::string_view message,
                                       const Clock& clock);

// What a file holds, as initializeLogFile with KeepUnlessLog would judge it: whether a new log
// may be laid out there (Missing, Empty) or an existing one would be emptied (Log) or is left
// alone (NotALog: damaged, something else, or unreadable; detail says why).
enum class LogFileState { Missing, Empty, Log, NotALog };
struct LogFileCheck {
    LogFileState state = LogFileState::Missing;
    std::string detail;
};
[[nodiscard]] LogFileCheck checkLogFile(const std::filesystem::path& path);

// The file's bytes as a text-mode read gives them, into text (its capacity is reused): every
// CR LF becomes a LF, a lone CR stays. No more than twice a log's size is read. False, with text
// empty and the reason in error, when the file cannot be read.
[[nodiscard]] bool readLogText(const std::filesystem::path& path, std::string& text,
                               std::string* error = nullptr);

// Why a text that readLogText gave cannot be a log at all, not even a short or damaged one:
// longer than a whole log, or a first line that is neither 200 characters long (whatever it
// holds) nor a slot number cut short (a sign and digits, blanks around them). An empty text, a
// log cut anywhere after its first digit, and any slot lines pass. nullopt when it may be a log.
std::optional<std::string> logTextFault(std::string_view text);

// The file's lines as they stand: the header and up to 2000 slot lines, each without its line
// end (a carriage return before the line feed is dropped too). A file that ends early gives
// fewer slots; nothing is checked, and no more than twice a log's size is read.
struct LogFileLines {
    std::string header;
    std::vector<std::string> slotLines;
};
[[nodiscard]] std::optional<LogFileLines> readLogFile(const std::filesystem::path& path,
                                                      std::string* error = nullptr);

} // namespace qv
