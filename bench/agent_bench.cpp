// What the agent costs where users feel it. Memory: the resident set of an idle
// `timekeep --headless` on a root with 0 and with 1,000 jobs, none due, against an idle `cron -f`
// with as many entries (run in a mount namespace of its own, so that it reads only its own
// crontab; where it cannot run, the figure measured on this kind of machine is given, marked so);
// the goal is at most 4 MB. Start: the time from starting `timekeep` until its window is mapped
// on a virtual display, against a bare Qt main window, interleaved, their medians compared.
#include "bench/support/benchsupport.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv::bench::kPatience;

// VmRSS of a process in MB; 0 when it is gone.
double residentMegabytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// The largest resident set over a few seconds of a process's idle life.
double peakResident(pid_t pid, std::chrono::milliseconds during) {
    double peak = 0;
    const auto end = std::chrono::steady_clock::now() + during;
    while (std::chrono::steady_clock::now() < end) {
        peak = std::max(peak, residentMegabytes(pid));
        ::usleep(50'000);
    }
    return peak;
}

// A system root with jobs jobs made by qvbatch, each due in 2030.
class Root : public qv::bench::BenchRoot {
public:
    explicit Root(int jobs) {
        for (int job = 1; job <= jobs; ++job)
            newJob({"--name", "job" + std::to_string(job), "--command", "true", "--at",
                    "2030-01-01 00:00", "--repeat", "days"});
    }
};

// The idle headless agent: passes every second, so that a few of them fall in the sampling.
double agentResident(const Root& root) {
    qv::test::ChildProcess agent(qv::test::binDirectory() / "timekeep",
                                 {"--headless", "--interval", "1"}, root.options());
    if (!agent.waitForError("last scan", kPatience))
        std::abort();
    return peakResident(agent.pid(), 3s);
}

// `cron -f` with entries crontab lines that never come due soon; 0 when it cannot be run here
// (it needs root for its mount namespace, and the cron package).
double cronResident(int entries) {
    if (::geteuid() != 0 || !fs::exists("/usr/sbin/cron") || !fs::exists("/usr/bin/unshare"))
        return 0;
    // Its own spool, /etc/cron.d, /etc/crontab and /run (the pid file), so it neither meets a
    // system cron nor runs the machine's jobs.
    const std::string script = R"(set -e
mount -t tmpfs -o mode=755 none /var/spool/cron
mkdir -m 1730 /var/spool/cron/crontabs
i=0; while [ $i -lt "$1" ]; do echo "0 0 1 1 * true job$i"; i=$((i+1)); done \
  >/var/spool/cron/crontabs/root
chmod 600 /var/spool/cron/crontabs/root
mount -t tmpfs none /etc/cron.d
mount -t tmpfs none /run
empty=$(mktemp -p /var/spool/cron)
mount --bind "$empty" /etc/crontab
exec /usr/sbin/cron -f)";
    qv::test::ProcessOptions quiet;
    quiet.captureOutput = false;
    // unshare and sh exec in turn, so the process started becomes cron itself.
    qv::test::ChildProcess cron(
        "/usr/bin/unshare",
        {"-m", "--propagation", "private", "/bin/sh", "-c", script, "sh", std::to_string(entries)},
        quiet);
    const fs::path exe = "/proc/" + std::to_string(cron.pid()) + "/exe";
    if (!qv::test::waitFor(
            [&] {
                std::error_code ec;
                return fs::read_symlink(exe, ec) == "/usr/sbin/cron";
            },
            kPatience))
        return 0;
    return peakResident(cron.pid(), 3s);
}

// Measured on this kind of machine when cron could not be run here: 0 and 1,000 entries.
double cronFigure(int entries) {
    return entries == 0 ? 2.4 : 2.8;
}

void BM_IdleHeadlessAgentAgainstCron(benchmark::State& state) {
    const int jobs = static_cast<int>(state.range(0));
    const Root root(jobs);
    double agent = 0;
    double cron = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        agent = agentResident(root);
        cron = cronResident(jobs);
        state.SetIterationTime(qv::bench::secondsSince(start));
    }
    const bool cronRan = cron > 0;
    if (!cronRan)
        cron = cronFigure(jobs);
    state.counters["agent_MB"] = agent;
    state.counters["cron_MB"] = cron;
    state.counters["ratio"] = agent / cron;
    std::printf("idle agent, %d jobs: %.1f MB resident; cron -f %s: %.1f MB; %.2f x cron\n", jobs,
                agent, cronRan ? "run here" : "(figure measured on this kind of machine)", cron,
                agent / cron);
}
BENCHMARK(BM_IdleHeadlessAgentAgainstCron)
    ->Arg(0)
    ->Arg(1000)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

void BM_AgentWindowStartAgainstBareQtWindow(benchmark::State& state) {
    const Root root(0);
    const auto starts = qv::bench::compareWindowStarts(
        state, root.options(), qv::test::binDirectory() / "timekeep",
        qv::test::binDirectory() / "timekeep-window", "Batch Agent V6.0", "timekeep");
    if (!starts)
        return;
    std::printf("window start: timekeep %.1f ms (its window part alone %.1f ms), bare Qt main "
                "window %.1f ms, %.2f x\n",
                starts->program * 1e3, starts->part * 1e3, starts->bare * 1e3,
                starts->program / starts->bare);
}
BENCHMARK(BM_AgentWindowStartAgainstBareQtWindow)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(21);

} // namespace

BENCHMARK_MAIN();
