// Whole-process cost of one `log` append against the cheapest possible process, /bin/true.
// Jobs run log once per entry, so its start-up is what they pay. The ratio benchmark runs the
// two interleaved, so both see the same machine load, and compares their medians; the goal is a
// ratio of at most 1.0.
#include "shared/logfile/logfile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// A system root and a working directory holding a fresh log, removed at exit.
class Workspace {
public:
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "qvbatch-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr)
            m_dir = pattern;
        fs::create_directories(m_dir / "cwd");
        if (!qv::initializeLogFile(m_dir / "cwd" / qv::kLogFileName))
            std::abort();
        m_environment = {"QVBATCH_ROOT=" + (m_dir / "root").string(), "PATH=/usr/bin:/bin",
                         "TZ=UTC", "HOME=" + m_dir.string()};
    }
    ~Workspace() {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    // Runs program to its end in the working directory; its wall time in seconds.
    double run(const std::vector<std::string>& argv) const {
        std::vector<std::string> args = argv;
        std::vector<char*> argp;
        for (std::string& arg : args)
            argp.push_back(arg.data());
        argp.push_back(nullptr);
        std::vector<std::string> env = m_environment;
        std::vector<char*> envp;
        for (std::string& entry : env)
            envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, (m_dir / "cwd").c_str());
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

        const auto start = std::chrono::steady_clock::now();
        pid_t child = -1;
        int status = 0;
        if (posix_spawn(&child, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0 ||
            waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::abort();
        const auto end = std::chrono::steady_clock::now();
        posix_spawn_file_actions_destroy(&actions);
        return std::chrono::duration<double>(end - start).count();
    }

private:
    fs::path m_dir;
    std::vector<std::string> m_environment;
};

const std::vector<std::string> kLogAppend = {QVBATCH_LOG_PROGRAM, "BENCH", "one append"};
const std::vector<std::string> kTrue = {"/bin/true"};

void runProcess(benchmark::State& state, const std::vector<std::string>& argv) {
    Workspace workspace;
    workspace.run(argv); // the first run of log creates the boot files
    for (auto _ : state)
        state.SetIterationTime(workspace.run(argv));
}

void BM_LogAppendProcess(benchmark::State& state) {
    runProcess(state, kLogAppend);
}
void BM_TrueProcess(benchmark::State& state) {
    runProcess(state, kTrue);
}

double median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// Medians, not means: a neighbour's burst of load would otherwise decide the ratio.
void BM_LogVsTrueRatio(benchmark::State& state) {
    Workspace workspace;
    workspace.run(kLogAppend);
    std::vector<double> logTimes;
    std::vector<double> trueTimes;
    for (auto _ : state) {
        trueTimes.push_back(workspace.run(kTrue));
        logTimes.push_back(workspace.run(kLogAppend));
        state.SetIterationTime(trueTimes.back() + logTimes.back());
    }
    const double logMedian = median(logTimes);
    const double trueMedian = median(trueTimes);
    state.counters["log_us"] = logMedian * 1e6;
    state.counters["true_us"] = trueMedian * 1e6;
    state.counters["ratio"] = logMedian / trueMedian;
}

BENCHMARK(BM_LogAppendProcess)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TrueProcess)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LogVsTrueRatio)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

} // namespace

BENCHMARK_MAIN();
