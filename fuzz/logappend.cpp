// The append path of the log program: one entry, at any moment, with any name and message, into
// a file of any content. Input: the moment (8 bytes), the name and the message (each a length
// byte and its bytes), then the file as logFileBytes takes it.
#include "fuzz/fuzzinput.h"
#include "fuzz/logbytes.h"
#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"

namespace {

using qv::fuzz::check;
using qv::fuzz::logPath;

std::optional<int> headerSlot(std::string_view content) {
    if (content.size() != static_cast<std::size_t>(qv::kLogFileBytes) ||
        content[qv::kLogLineWidth] != '\n')
        return std::nullopt;
    return qv::parseLogHeader(content.substr(0, qv::kLogLineWidth));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The stamp is local time: the same zone wherever the input is replayed.
    static const qv::test::ScopedTimeZone zone("America/New_York");
    qv::fuzz::FuzzInput input(data, size);
    const qv::FixedClock clock(input.int64());
    const std::string name = input.text(64);
    const std::string message = input.text(255);
    const std::string before = qv::fuzz::logFileBytes(input);
    const std::filesystem::path& path = logPath();
    qv::test::writeFile(path, before);

    const std::optional<std::string> stamp = qv::formatLogTimeStamp(clock.now());
    check(!stamp || stamp->size() == qv::kLogTimeStampWidth, "a time stamp is 24 characters");

    const qv::LogResult result = qv::appendLogEntry(path, name, message, clock);
    const std::string after = qv::test::readFile(path);
    const std::optional<int> slot = headerSlot(before);
    if (!slot) {
        check(result.error == qv::LogError::Damaged, "a file that is no log is damaged");
        check(after == before, "a damaged file is left untouched");
        return 0;
    }
    if (!stamp) {
        check(result.error == qv::LogError::BadTime, "a moment without a time stamp is refused");
        check(after == before, "nothing is written without a time stamp");
        return 0;
    }
    check(static_cast<bool>(result) && result.slot == *slot, "the header's slot is written");
    check(after.size() == before.size(), "the file never changes size");
    const int next = *slot == qv::kLogSlotCount ? 1 : *slot + 1;
    check(headerSlot(after) == next, "the header moves to the next slot");
    const auto entryAt = static_cast<std::size_t>(qv::logLineOffset(*slot));
    const std::string entry = after.substr(entryAt, qv::kLogLineBytes);
    check(entry.starts_with(*stamp) && entry.back() == '\n', "the entry starts with its stamp");
    for (std::size_t i = 0; i < qv::kLogLineWidth; ++i) {
        const auto byte = static_cast<unsigned char>(entry[i]);
        check(byte >= 0x20 && byte != 0x7F, "an entry holds no control character");
    }
    const auto entryEnd = entryAt + qv::kLogLineBytes;
    check(after.compare(qv::kLogLineBytes, entryAt - qv::kLogLineBytes, before, qv::kLogLineBytes,
                        entryAt - qv::kLogLineBytes) == 0 &&
              after.compare(entryEnd, std::string::npos, before, entryEnd) == 0,
          "the other slots are left as they were");
    return 0;
}
