#pragma once
// The log file of a fuzz input, for the log's targets.

#include "fuzz/fuzzinput.h"
#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"

#include <filesystem>
#include <string>

namespace qv::fuzz {

// One byte (odd: filled up with blank slots to a log's size, so that a few hundred bytes of
// input make a whole log), then the file's first bytes.
inline std::string logFileBytes(FuzzInput& input) {
    const bool fill = (input.byte() & 1) != 0;
    std::string bytes = input.rest();
    if (fill) {
        const auto size = static_cast<std::size_t>(kLogFileBytes);
        const std::string blankSlot = std::string(kLogLineWidth, ' ') + '\n';
        bytes.reserve(size + blankSlot.size());
        while (bytes.size() < size)
            bytes += blankSlot;
        bytes.resize(size);
    }
    return bytes;
}

// Where a log target keeps its log file: in a folder of its own for the whole run.
inline const std::filesystem::path& logPath() {
    static const test::TempDir dir;
    static const std::filesystem::path path = dir.path() / kLogFileName;
    return path;
}

} // namespace qv::fuzz
