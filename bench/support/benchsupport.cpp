/*
 * Starts child programs, times them on the steady clock to their exit or their first mapped
 * window, and reduces the samples to medians. Jobs are made and read back through the qvbatch
 * binary itself: the number printed by `new` is what `show` is asked about afterwards. Failed runs
 * end the process through std::abort, while a missing virtual display is reported to the caller
 * instead.
 */
#include "bench/support/benchsupport.h"

#include "testsupport/virtualdisplay.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace qv::bench {

namespace fs = std::filesystem;

double quantile(std::vector<double> values, double share) {
    // The cap matters for share 1: eight values give index 8, cut to 7, while share 0.25 gives
    // index 2. With no values, size() - 1 wraps to the largest size_t and caps nothing, hence the
    // precondition.
    const auto at = std::min(values.size() - 1,
                             static_cast<std::size_t>(static_cast<double>(values.size()) * share));
    // Puts only the element at this index in its sorted place, which is all the result needs; the
    // caller's samples keep their order, since values is a copy.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(at),
                     values.end());
    return values[at];
}

double median(std::vector<double> values) {
    return quantile(std::move(values), 0.5);
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double runSeconds(const fs::path& program, const std::vector<std::string>& arguments,
                  const qv::test::ProcessOptions& options) {
    // Taken before the child is constructed, so that creating the process counts as part of its
    // run.
    const auto start = std::chrono::steady_clock::now();
    qv::test::ChildProcess child(program, arguments, options);
    if (child.exitCode(kPatience) != 0)
        std::abort();
    return secondsSince(start);
}

std::vector<std::string> rootEnvironment(const fs::path& root, const fs::path& home) {
    return {"QVBATCH_ROOT=" + root.string(), "PATH=/usr/bin:/bin", "TZ=UTC",
            "HOME=" + home.string()};
}

qv::test::ProcessOptions BenchRoot::options() const {
    qv::test::ProcessOptions options;
    options.environment = rootEnvironment(path(), path());
    return options;
}

int BenchRoot::newJob(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {"new"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    qv::test::ChildProcess child(qv::test::binDirectory() / "qvbatch", command, options());
    if (child.exitCode(kPatience) != 0)
        std::abort();
    // atoi stops at the first character after the digits and gives 0 for text without a leading
    // number, so the check below also catches unreadable output.
    const int number = std::atoi(child.output().c_str());
    if (number <= 0)
        std::abort();
    return number;
}

std::string BenchRoot::handle(int number) const {
    qv::test::ChildProcess show(qv::test::binDirectory() / "qvbatch",
                                {"show", std::to_string(number)}, options());
    if (show.exitCode(kPatience) != 0)
        std::abort();
    std::istringstream lines(show.output());
    // The first line with the prefix wins; the prefix is 8 characters long, so "handle: 42" yields
    // "42". Output without such a line aborts.
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with("handle: "))
            return line.substr(8);
    std::abort();
}

namespace {

// Seconds from starting program until its window titled title is mapped on display.
double windowStart(const qv::test::VirtualDisplay& display, const fs::path& program,
                   const std::string& title, const qv::test::ProcessOptions& options) {
    const auto seconds = qv::test::windowStartSeconds(display, program, title, options, kPatience);
    if (!seconds)
        std::abort();
    return *seconds;
}

} // namespace

std::optional<WindowStarts> compareWindowStarts(benchmark::State& state,
                                                qv::test::ProcessOptions options,
                                                const fs::path& program, const fs::path& windowPart,
                                                const std::string& title,
                                                const std::string& counter) {
    const qv::test::VirtualDisplay display;
    if (display.connection() == nullptr) {
        state.SkipWithError("no X server: Xvfb is not installed or found no free display");
        return std::nullopt;
    }
    // options is a by-value copy, so these changes don't reach the caller. Its environment is
    // dereferenced unchecked and must be set.
    options.captureOutput = false;
    options.environment->push_back("DISPLAY=" + display.name());
    options.environment->push_back("QT_QPA_PLATFORM=xcb");
    const fs::path bare = QVBATCH_BARE_QT_WINDOW;
    std::vector<double> floor;
    std::vector<double> ours;
    std::vector<double> part;
    // One start of each program per iteration spreads changes in machine load over all three
    // sample sets. The summed time counts only for benchmarks registered with UseManualTime.
    for (auto _ : state) {
        floor.push_back(windowStart(display, bare, "bare Qt main window", options));
        ours.push_back(windowStart(display, program, title, options));
        part.push_back(windowStart(display, windowPart, title, options));
        state.SetIterationTime(floor.back() + ours.back() + part.back());
    }
    const WindowStarts starts{median(floor), median(ours), median(part)};
    state.counters["bare_ms"] = starts.bare * 1e3;
    state.counters[counter + "_ms"] = starts.program * 1e3;
    state.counters["window_part_ms"] = starts.part * 1e3;
    state.counters["ratio"] = starts.program / starts.bare;
    return starts;
}

} // namespace qv::bench
