#pragma once
// What the benchmarks share: the medians and quartiles their counters print, timed runs of a
// program to its end, a system root of their own with jobs made by qvbatch, and the interleaved
// window start of a program against a bare Qt main window. A run that fails aborts the
// benchmark: a figure of a run that went wrong would measure nothing.

#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qv::bench {

// How long a benchmark waits for a program: generous, so that a loaded machine slows a run down
// but never ends it.
inline constexpr std::chrono::seconds kPatience{60};

// The value a share (0 to 1) of values lies below: values[size * share] once sorted. values
// must not be empty.
double quantile(std::vector<double> values, double share);
// The middle value; of an even count, the upper of the two middle ones.
double median(std::vector<double> values);

// Seconds from start to now, on the steady clock.
double secondsSince(std::chrono::steady_clock::time_point start);

// Runs program with arguments to its end, which must be a success; its wall time in seconds.
double runSeconds(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                  const qv::test::ProcessOptions& options);

// The environment of a program on the system root root: it, HOME home, PATH=/usr/bin:/bin and
// TZ=UTC.
std::vector<std::string> rootEnvironment(const std::filesystem::path& root,
                                         const std::filesystem::path& home);

// A system root in a temporary folder of its own, which is its HOME too; removed at the end.
class BenchRoot {
public:
    const std::filesystem::path& path() const { return m_dir.path(); }
    // Options of a program on this root: rootEnvironment of it, its output captured.
    qv::test::ProcessOptions options() const;
    // The number of the job `qvbatch new arguments...` makes on this root.
    int newJob(const std::vector<std::string>& arguments) const;
    // The object handle of job number, as `qvbatch show` prints it.
    std::string handle(int number) const;

private:
    qv::test::TempDir m_dir;
};

struct WindowStarts {
    double bare = 0;    // the bare Qt main window, seconds (medians)
    double program = 0; // the program as a user starts it
    double part = 0;    // its window part started directly: what the step through it adds
};
// Times, interleaved, the start of program and of its window part until their window titled
// title is mapped on a virtual display, against the bare Qt main window; prints the medians as
// the counters bare_ms, NAME_ms (NAME: counter), window_part_ms and ratio (program against
// bare). options: the programs' environment (set), to which DISPLAY and QT_QPA_PLATFORM are
// added. nullopt when no
// virtual display could be started (the benchmark is marked so).
std::optional<WindowStarts>
compareWindowStarts(benchmark::State& state, qv::test::ProcessOptions options,
                    const std::filesystem::path& program, const std::filesystem::path& windowPart,
                    const std::string& title, const std::string& counter);

} // namespace qv::bench
