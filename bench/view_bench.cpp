// What the log viewer costs where users feel it. The list: `qv_view --list` of a full log (2000
// entries) against an awk that prints the same fields newest first, both writing to /dev/null,
// run interleaved so both see the same machine load; their medians of CPU (user and system) and
// of wall time are compared, and the goal is a CPU ratio of at most 1.5. The window: the time
// from starting `qv_view` until its window is mapped on a virtual display, against a bare Qt main
// window, interleaved, their medians compared.
#include "bench/support/benchsupport.h"
#include "platform/clock.h"
#include "shared/logfile/logfile.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The peer: the slots from the one before the header's next slot back to the first, then from the
// last back to the next, each as the viewer's list prints it: the time stamp, the job padded to
// 20 columns and the first 51 characters of the message, the blanks that end them dropped.
constexpr const char* kPeerScript = R"(
NR == 1 { next_slot = $1 + 0; next }
{ slot[NR - 1] = $0 }
END {
  for (i = 0; i < 2000; i++) {
    n = next_slot - 1 - i; if (n < 1) n += 2000
    line = slot[n]
    if (line ~ /^ *$/) continue
    job = substr(line, 31, 20); sub(/ +$/, "", job)
    action = substr(line, 51, 51); sub(/ +$/, "", action)
    printf "%s %-20s %s\n", substr(line, 1, 24), job, action
  }
})";

// A log whose 2000 slots all hold entries an hour apart, 40 jobs taking turns, wrapped at slot
// 501, in the current directory's batchlog.dat of its own folder.
class FullLog {
public:
    FullLog() {
        constexpr int kNext = 501;
        std::string text = qv::formatLogHeader(kNext) + "\n";
        const qv::TimeValue oldest = 1767225600; // 2026-01-01 00:00 UTC
        for (int slot = 1; slot <= qv::kLogSlotCount; ++slot) {
            // Slot kNext is the oldest, kNext - 1 the newest.
            const int age = (slot - kNext + qv::kLogSlotCount) % qv::kLogSlotCount;
            const auto stamp = qv::formatLogTimeStamp(oldest + age * 3600);
            if (!stamp)
                std::abort();
            const std::string job = "NIGHTLY" + std::to_string(slot % 40);
            text += qv::formatLogEntry(*stamp, job,
                                       slot % 3 == 0 ? "ended, exit status 0"
                                                     : "started " + job + " in C:\\BATCH\\WORK");
            text += '\n';
        }
        if (text.size() != static_cast<std::size_t>(qv::kLogFileBytes))
            std::abort();
        qv::test::writeFile(folder() / qv::kLogFileName, text);
    }
    fs::path folder() const { return m_dir.path(); }

private:
    qv::test::TempDir m_dir;
};

struct Cost {
    double cpu = 0;  // user and system seconds
    double wall = 0; // seconds
};

// Runs arguments (the program first) in folder with environment, its output to /dev/null, to
// its end, which must be a success.
Cost measure(const std::vector<std::string>& arguments, const fs::path& folder,
             const std::vector<std::string>& environment) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& variable : environment)
        envp.push_back(const_cast<char*>(variable.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        std::abort();
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), qv::bench::secondsSince(start)};
}

using qv::bench::median;

void BM_ListAgainstAwk(benchmark::State& state) {
    const FullLog log;
    const qv::test::TempDir root;
    std::vector<std::string> environment = qv::bench::rootEnvironment(root.path(), root.path());
    environment.push_back("LC_ALL=C");
    const std::vector<std::string> ours = {(qv::test::binDirectory() / "qv_view").string(),
                                           "--list"};
    const std::vector<std::string> peer = {"/usr/bin/awk", kPeerScript, qv::kLogFileName};
    // Both print the same text, so they do the same work.
    qv::test::ProcessOptions options;
    options.environment = environment;
    options.workingDirectory = log.folder();
    const auto listed = qv::test::runProcess(ours[0], {ours[1]}, options);
    const auto printed = qv::test::runProcess(peer[0], {peer[1], peer[2]}, options);
    if (listed.status != 0 || printed.status != 0 || listed.out != printed.out ||
        std::count(listed.out.begin(), listed.out.end(), '\n') != qv::kLogSlotCount) {
        state.SkipWithError("qv_view --list and the awk do not print the same list");
        return;
    }
    std::vector<double> oursCpu, oursWall, peerCpu, peerWall;
    for (auto _ : state) {
        const Cost list = measure(ours, log.folder(), environment);
        const Cost awk = measure(peer, log.folder(), environment);
        oursCpu.push_back(list.cpu);
        oursWall.push_back(list.wall);
        peerCpu.push_back(awk.cpu);
        peerWall.push_back(awk.wall);
        state.SetIterationTime(list.wall + awk.wall);
    }
    const double cpuRatio = median(oursCpu) / median(peerCpu);
    const double wallRatio = median(oursWall) / median(peerWall);
    state.counters["qv_view_cpu_ms"] = median(oursCpu) * 1e3;
    state.counters["awk_cpu_ms"] = median(peerCpu) * 1e3;
    state.counters["cpu_ratio"] = cpuRatio;
    state.counters["qv_view_wall_ms"] = median(oursWall) * 1e3;
    state.counters["awk_wall_ms"] = median(peerWall) * 1e3;
    state.counters["wall_ratio"] = wallRatio;
    std::printf("qv_view --list, full log: %.1f ms CPU, %.1f ms wall; awk printing the same: "
                "%.1f ms CPU, %.1f ms wall; %.2f x in CPU (goal 1.5), %.2f x in wall\n",
                median(oursCpu) * 1e3, median(oursWall) * 1e3, median(peerCpu) * 1e3,
                median(peerWall) * 1e3, cpuRatio, wallRatio);
}
BENCHMARK(BM_ListAgainstAwk)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(41);

void BM_ViewerWindowStartAgainstBareQtWindow(benchmark::State& state) {
    const FullLog log;
    const qv::test::TempDir root;
    qv::test::ProcessOptions options;
    options.environment = qv::bench::rootEnvironment(root.path(), root.path());
    options.workingDirectory = log.folder();
    const auto starts =
        qv::bench::compareWindowStarts(state, options, qv::test::binDirectory() / "qv_view",
                                       qv::test::binDirectory() / "qv_view-window",
                                       "Quorvane Software, Log Viewer 5.0", "qv_view");
    if (!starts)
        return;
    std::printf("window start, full log: qv_view %.1f ms (its window part alone %.1f ms), bare Qt "
                "main window %.1f ms, %.2f x\n",
                starts->program * 1e3, starts->part * 1e3, starts->bare * 1e3,
                starts->program / starts->bare);
}
BENCHMARK(BM_ViewerWindowStartAgainstBareQtWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);

} // namespace

int main(int argc, char** argv) {
    // The log's time stamps and both lists are in UTC.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
