// The viewer's command-line list, `qv_view --list`, with any options: its arguments separated by
// NUL bytes in the input, run on a small log of its own. Whatever it is given, it ends with 0, 1
// or 2; a refused command line prints nothing and says why in one line and the pointer to
// --help; a list holds only lines of the whole log, each no more often than the log has it.
#include "viewer/loglist.h"
#include "fuzz/fuzzinput.h"
#include "fuzz/logbytes.h"
#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qv::fuzz::check;

struct Run {
    int status = -1;
    std::string out;
    std::string err;
};

// An in-memory stream, freed with its text taken.
class Capture {
public:
    Capture() : m_file(open_memstream(&m_buffer, &m_size)) {}
    ~Capture() {
        if (m_file != nullptr)
            std::fclose(m_file);
        std::free(m_buffer);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::FILE* file() const { return m_file; }
    std::string text() {
        std::fflush(m_file);
        return std::string(m_buffer, m_size);
    }

private:
    char* m_buffer = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

Run runList(const std::vector<std::string>& arguments) {
    std::vector<std::string_view> views(arguments.begin(), arguments.end());
    Capture out;
    Capture err;
    Run run;
    run.status = qv::runLogList(views, out.file(), err.file());
    run.out = out.text();
    run.err = err.text();
    return run;
}

std::map<std::string, int> lineCounts(const std::string& text) {
    std::map<std::string, int> counts;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        ++counts[text.substr(start, end - start)];
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return counts;
}

// Entries of several weekdays, months, jobs and actions, one of them twice.
const std::string& logFile() {
    static const std::string path = [] {
        std::string text = qv::formatLogHeader(7) + '\n';
        const char* const entries[][3] = {
            {"Mon Jan 05 10:00:00 2026", "BACKUP", "done"},
            {"Fri Jan 09 10:00:00 2026", "REPORT", "mailed"},
            {"Mon Feb 02 10:00:00 2026", "BACKUP", "done"},
            {"Wed Feb 04 10:00:00 2026", "report", "ended, exit status 1"},
            {"Fri Mar 06 10:00:00 2026", "BACKUP", "done"},
            {"Fri Mar 06 10:00:00 2026", "BACKUP", "done"},
        };
        for (const auto& entry : entries)
            text += qv::formatLogEntry(entry[0], entry[1], entry[2]) + '\n';
        for (int slot = 7; slot <= qv::kLogSlotCount; ++slot)
            text += std::string(qv::kLogLineWidth, ' ') + '\n';
        qv::test::writeFile(qv::fuzz::logPath(), text);
        return qv::fuzz::logPath().string();
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::map<std::string, int> whole =
        lineCounts(runList({"--list", "--file", logFile()}).out);
    std::vector<std::string> arguments =
        qv::fuzz::commandLineOf(std::string_view(reinterpret_cast<const char*>(data), size));
    // Always this log: an input's own --file then makes the command line wrong.
    arguments.insert(arguments.begin(), {"--list", "--file", logFile()});
    const Run run = runList(arguments);

    check(run.status >= 0 && run.status <= 2, "the exit code is 0, 1 or 2");
    if (run.status == 2) {
        check(run.out.empty(), "a refused command line prints no list");
        check(std::count(run.err.begin(), run.err.end(), '\n') == 2 &&
                  run.err.ends_with("Try 'qv_view --help'.\n"),
              "a refused command line says why in one line, then points to --help");
        return 0;
    }
    const bool help = std::ranges::find(arguments, "--help") != arguments.end() ||
                      std::ranges::find(arguments, "-h") != arguments.end();
    if (run.status != 0 || help)
        return 0;
    check(run.err.empty(), "a printed list says nothing on standard error");
    for (const auto& [line, count] : lineCounts(run.out)) {
        const auto found = whole.find(line);
        check(found != whole.end(), "every line listed is a line of the whole log");
        check(count <= found->second, "no line is listed more often than the log has it");
    }
    return 0;
}
