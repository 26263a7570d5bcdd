// The log file's reader and its initialisation, on a file of any content. Input: the file as
// logFileBytes takes it.
#include "shared/logfile/logfile.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/logbytes.h"
#include "testsupport/testenv.h"

#include <algorithm>

namespace {

using qv::fuzz::check;
using qv::fuzz::logPath;

// The lines the reader must give for content, counted apart from it: every line feed ends a
// line, a rest without one is a last line, at most the header and 2000 slots.
std::size_t expectedLines(std::string_view content) {
    content = content.substr(0, static_cast<std::size_t>(2 * qv::kLogFileBytes));
    std::size_t lines = static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
    if (!content.empty() && content.back() != '\n')
        ++lines;
    return std::min<std::size_t>(lines, qv::kLogSlotCount + 1);
}

// What the appender and the initialisation take for a log: its size and a header naming a slot.
bool isLog(std::string_view content) {
    return content.size() == static_cast<std::size_t>(qv::kLogFileBytes) &&
           content[qv::kLogLineWidth] == '\n' &&
           qv::parseLogHeader(content.substr(0, qv::kLogLineWidth)).has_value();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::FuzzInput input(data, size);
    const std::string content = qv::fuzz::logFileBytes(input);
    const std::filesystem::path& path = logPath();
    qv::test::writeFile(path, content);

    const std::optional<qv::LogFileLines> lines = qv::readLogFile(path);
    check(lines.has_value(), "a regular file that can be opened is read");
    const std::size_t count = lines->slotLines.size() + (content.empty() ? 0 : 1);
    check(count == expectedLines(content), "one line per line end, at most 2001");
    check(lines->header.find('\n') == std::string::npos, "the header holds no line end");
    for (const std::string& slot : lines->slotLines)
        check(slot.find('\n') == std::string::npos, "a slot holds no line end");

    if (const std::optional<int> slot = qv::parseLogHeader(lines->header)) {
        check(*slot >= 1 && *slot <= qv::kLogSlotCount, "a header names a slot 1..2000");
        check(qv::parseLogHeader(qv::formatLogHeader(*slot)) == slot,
              "a header written is read back");
    }

    const qv::LogResult result = qv::initializeLogFile(path, qv::ExistingFile::KeepUnlessLog);
    const std::string after = qv::test::readFile(path);
    if (content.empty() || isLog(content)) {
        check(static_cast<bool>(result), "an empty file or a log is initialised");
        check(isLog(after) && qv::parseLogHeader(after.substr(0, qv::kLogLineWidth)) == 1,
              "an initialised log names slot 1");
        check(after.find_first_not_of(" \n", qv::kLogLineBytes) == std::string::npos,
              "an initialised log's slots are blank");
    } else {
        check(result.error == qv::LogError::NotALog, "a file that is no log is refused");
        check(after == content, "a file that is no log is left as it was");
    }
    return 0;
}
