#pragma once
// Runs the built qvbatch as a process with a bounded wait and collects what it printed.

#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace qv::test {

inline ProcessResult runQvbatch(const std::vector<std::string>& arguments,
                                const std::filesystem::path& workingDirectory = {}) {
    ProcessOptions options;
    options.workingDirectory = workingDirectory;
    return runProcess(binDirectory() / "qvbatch", arguments, options);
}

// "field: value" lines of qvbatch show.
inline std::map<std::string, std::string> showFields(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(": ");
        if (colon != std::string::npos && line.find(':') == colon)
            fields[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return fields;
}

// The lines after "next runs:".
inline std::vector<std::string> nextRuns(const std::string& text) {
    std::vector<std::string> runs;
    const auto start = text.find("next runs:\n");
    if (start == std::string::npos)
        return runs;
    std::istringstream lines(text.substr(start + 11));
    std::string line;
    while (std::getline(lines, line))
        runs.push_back(line);
    return runs;
}

} // namespace qv::test
