// What handing a job to a Slurm cluster costs. Start: the time from the headless agent's start of
// a due job to its command running, for a local job and for the same job `--on slurm`,
// interleaved. The agent's moment is its journal line "job N started (runner P)", which it writes
// as soon as the runner is started, stamped as it reaches the benchmark's pipe; the command's is
// its own `date +%s.%N`; both on the real-time clock. Wall: one run of `true` on the cluster
// through the runner (`qvbatch run-object H`) against the floor any follower of a Slurm job has:
// bare `sbatch --parsable --wrap true` to the same partition, then `scontrol -o show job ID` at
// the runner's interval until Slurm is done with it; interleaved, their medians compared, the
// goal at most 1.10.
// Slurm starts a pending job at its scheduler's pass once a second, and both followers ask every
// 200 ms, so a time depends on where in the second it began: each pair begins at the same phase
// of a real-time second, spread evenly over the second from pair to pair, and the quartiles and
// the runner's median addition to its pair are printed too. Needs a cluster: run inside
// `scripts/private-slurm.sh run`, as scripts/bench.sh does; without one it says so and exits 1.
#include "bench/support/benchsupport.h"
#include "platform/session.h"
#include "platform/uniquefd.h"
#include "shared/slurm/slurm.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::bench::kPatience;
using qv::bench::median;
using qv::bench::quantile;

// The interval the runner leaves between two questions to scontrol.
constexpr auto kPollInterval = 200ms;

// The cluster that scripts/private-slurm.sh exports, and the client programs, found once.
struct Cluster {
    std::string conf;      // SLURM_CONF
    std::string partition; // its one partition
    fs::path sbatch;
    fs::path scontrol;
};

const Cluster& cluster() {
    static const Cluster found = [] {
        Cluster c;
        const char* conf = std::getenv("SLURM_CONF");
        const char* partition = std::getenv("QVBATCH_TEST_SLURM_PARTITION");
        c.conf = conf != nullptr ? conf : "";
        c.partition = partition != nullptr ? partition : "";
        c.sbatch = qv::resolveProgram("sbatch").value_or(fs::path());
        c.scontrol = qv::resolveProgram("scontrol").value_or(fs::path());
        return c;
    }();
    return found;
}

// Why no cluster can be benchmarked here; nullopt when one takes jobs.
std::optional<std::string> clusterMissing() {
    const Cluster& c = cluster();
    if (c.conf.empty() || c.partition.empty())
        return "no Slurm cluster (SLURM_CONF or QVBATCH_TEST_SLURM_PARTITION unset): run it inside "
               "scripts/private-slurm.sh run, as scripts/bench.sh does";
    std::error_code ec;
    if (!fs::is_regular_file(c.conf, ec))
        return "SLURM_CONF names no file: " + c.conf;
    if (c.sbatch.empty() || c.scontrol.empty())
        return "sbatch or scontrol is not on PATH (scripts/install-deps.sh installs slurm-client)";
    const auto sinfo = qv::resolveProgram("sinfo");
    // sinfo gives up on a controller that does not answer after about 10 s.
    const auto state =
        sinfo ? qv::test::runProcess(*sinfo, {"-h", "-p", c.partition, "-o", "%t"}, {}, 30s)
              : qv::test::ProcessResult{};
    if (state.status != 0 || state.out.empty())
        return "the cluster of " + c.conf + " does not answer for partition " + c.partition;
    return std::nullopt;
}

// The environment of a program on root that works with the cluster.
std::vector<std::string> clusterEnvironment(const qv::bench::BenchRoot& root) {
    std::vector<std::string> environment = *root.options().environment;
    environment.push_back("SLURM_CONF=" + cluster().conf);
    return environment;
}

double realNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The phase (fraction of a real-time second) of measured run number run: spread evenly over the
// second, however many runs there are.
double spreadPhase(std::size_t run) {
    return std::fmod(static_cast<double>(run) * 0.6180339887498949, 1.0);
}

// Sleeps until the real-time clock next shows phase (0 to 1) of a second.
void waitForPhase(double phase) {
    const double now = realNow();
    double at = std::floor(now) + phase;
    if (at <= now)
        at += 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(at - now));
}

struct JournalLine {
    std::string text;
    double arrived = 0; // real time, seconds
};

// `timekeep --headless --interval 1` with environment, its journal (standard error, which its
// runners share) read by a thread of ours as it comes, each line stamped on arrival. Ended with
// SIGTERM at scope end, and by the system should the benchmark die first.
class HeadlessAgent {
public:
    explicit HeadlessAgent(const std::vector<std::string>& environment) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return;
        qv::UniqueFd readEnd(ends[0]);
        qv::UniqueFd writeEnd(ends[1]);
        const std::string program = (qv::test::binDirectory() / "timekeep").string();
        std::vector<std::string> arguments = {program, "--headless", "--interval", "1"};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        std::vector<char*> envp;
        for (std::string& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        const pid_t parent = ::getpid();
        m_pid = ::fork();
        if (m_pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
                ::dup2(writeEnd.get(), STDERR_FILENO) < 0 ||
                ::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
                ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (m_pid < 0)
            return;
        m_journal = std::move(readEnd);
        m_reader = std::thread([this] { read(); });
    }

    ~HeadlessAgent() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            (void)qv::test::waitBounded(m_pid, kPatience);
        }
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
    }
    HeadlessAgent(const HeadlessAgent&) = delete;
    HeadlessAgent& operator=(const HeadlessAgent&) = delete;

    bool started() const { return m_reader.joinable(); }

    // The first line from line number *from on that starts with prefix, within kPatience; *from
    // then points past it. nullopt when none came.
    std::optional<JournalLine> next(const std::string& prefix, std::size_t* from) {
        std::unique_lock lock(m_mutex);
        std::optional<JournalLine> found;
        m_arrived.wait_for(lock, kPatience, [&] {
            for (; *from < m_lines.size(); ++*from) {
                if (m_lines[*from].text.starts_with(prefix)) {
                    found = m_lines[(*from)++];
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // All it has said, for a failure's message.
    std::string journal() const {
        std::lock_guard lock(m_mutex);
        std::string text;
        for (const JournalLine& line : m_lines)
            text += line.text + "\n";
        return text;
    }

private:
    void read() {
        std::string partial;
        char buffer[4096];
        while (!m_stop) {
            pollfd ready{m_journal.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t n = ::read(m_journal.get(), buffer, sizeof buffer);
            if (n <= 0)
                return;
            const double arrived = realNow();
            partial.append(buffer, static_cast<std::size_t>(n));
            std::lock_guard lock(m_mutex);
            for (std::size_t end; (end = partial.find('\n')) != std::string::npos;) {
                m_lines.push_back({partial.substr(0, end), arrived});
                partial.erase(0, end + 1);
            }
            m_arrived.notify_all();
        }
    }

    pid_t m_pid = -1;
    qv::UniqueFd m_journal;
    std::atomic<bool> m_stop = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_arrived;
    std::vector<JournalLine> m_lines;
    std::thread m_reader;
};

// The real time that the command `date +%s.%N >file` wrote, once it has; nullopt when it wrote
// none within kPatience.
std::optional<double> writtenStamp(const fs::path& file) {
    std::optional<double> stamp;
    (void)qv::test::waitFor(
        [&] {
            std::ifstream in(file);
            std::string text;
            if (!std::getline(in, text) || in.eof())
                return false; // not a whole line yet
            char* end = nullptr;
            const double value = std::strtod(text.c_str(), &end);
            if (end == text.c_str() || *end != '\0')
                return false;
            stamp = value;
            return true;
        },
        kPatience);
    return stamp;
}

// Makes a job due now on root whose command writes the moment it runs to a new file in folder,
// starts an agent at phase of a real-time second, waits for it to start the job, for the
// command's moment and for the run's end; seconds from the agent's start to the command's.
// nullopt, with why in *error, when any of them is missing.
std::optional<double> startLatency(const qv::bench::BenchRoot& root, const fs::path& folder,
                                   const std::string& name,
                                   const std::vector<std::string>& placement, double phase,
                                   std::string* error) {
    std::vector<std::string> arguments = {
        "--name", name, "--command", "date +%s.%N >" + name, "--dir", folder.string()};
    arguments.insert(arguments.end(), placement.begin(), placement.end());
    const std::string job = "timekeep: job " + std::to_string(root.newJob(arguments)) + " ";
    waitForPhase(phase);
    HeadlessAgent agent(clusterEnvironment(root));
    if (!agent.started()) {
        *error = "timekeep --headless could not be started";
        return std::nullopt;
    }
    std::size_t seen = 0;
    const auto started = agent.next(job, &seen);
    if (!started || !started->text.starts_with(job + "started (runner ")) {
        *error = name + ": no start of its job: " + (started ? started->text : agent.journal());
        return std::nullopt;
    }
    const auto ran = writtenStamp(folder / name);
    const auto ended = agent.next(job, &seen);
    if (!ran || !ended || ended->text != job + "ended, exit status 0") {
        *error = name + ": its command did not run: " + (ended ? ended->text : agent.journal());
        return std::nullopt;
    }
    return *ran - started->arrived;
}

void BM_ClusterStartLatency(benchmark::State& state) {
    const qv::bench::BenchRoot root;
    const qv::test::TempDir folder;
    std::vector<double> local;
    std::vector<double> slurm;
    std::string error;
    for (auto _ : state) {
        const std::string round = std::to_string(local.size() + 1);
        const double phase = spreadPhase(local.size());
        const auto here = startLatency(root, folder.path(), "local-" + round, {}, phase, &error);
        const auto there =
            here ? startLatency(root, folder.path(), "slurm-" + round,
                                {"--on", "slurm:" + cluster().partition}, phase, &error)
                 : std::nullopt;
        if (!there) {
            state.SkipWithError(error.c_str());
            return;
        }
        local.push_back(*here);
        slurm.push_back(*there);
        state.SetIterationTime(*here + *there);
    }
    state.counters["local_ms"] = median(local) * 1e3;
    state.counters["slurm_ms"] = median(slurm) * 1e3;
    state.counters["ratio"] = median(slurm) / median(local);
    std::printf("start latency, agent's start to the command running: local %.1f ms "
                "(quartiles %.1f to %.1f), on slurm %.1f ms (quartiles %.1f to %.1f)\n",
                median(local) * 1e3, quantile(local, 0.25) * 1e3, quantile(local, 0.75) * 1e3,
                median(slurm) * 1e3, quantile(slurm, 0.25) * 1e3, quantile(slurm, 0.75) * 1e3);
}
BENCHMARK(BM_ClusterStartLatency)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(21);

// The floor: `true` submitted with bare sbatch, then its state asked of scontrol at the runner's
// interval until Slurm is done with it; the wall time in seconds, with the questions asked added
// to *questions. Run in folder, where sbatch puts the job's output.
double bareSbatchSeconds(const std::vector<std::string>& environment, const fs::path& folder,
                         int* questions) {
    qv::test::ProcessOptions options;
    options.environment = environment;
    options.workingDirectory = folder;
    const auto start = std::chrono::steady_clock::now();
    const auto submitted = qv::test::runProcess(
        cluster().sbatch, {"--parsable", "--partition", cluster().partition, "--wrap", "true"},
        options, kPatience);
    const auto id = submitted.status == 0 ? qv::parseSubmittedJob(submitted.out) : std::nullopt;
    if (!id)
        std::abort();
    for (;;) {
        const auto shown = qv::test::runProcess(
            cluster().scontrol, {"-o", "show", "job", std::to_string(*id)}, options, kPatience);
        ++*questions;
        const auto job = qv::parseJobState(shown.out);
        if (!job)
            std::abort();
        if (job->ended()) {
            if (job->state != "COMPLETED")
                std::abort();
            return qv::bench::secondsSince(start);
        }
        std::this_thread::sleep_for(kPollInterval);
    }
}

// The questions per second the runner asks scontrol while it follows its job, over runs runs at
// spread phases, untimed: an scontrol of ours ahead on its PATH notes each call in a file and
// hands it on to the real one.
double runnerQuestionsPerSecond(const qv::bench::BenchRoot& root, const std::string& handle,
                                int runs) {
    const qv::test::TempDir counting;
    const fs::path noted = counting.path() / "questions";
    qv::test::writeFile(counting.path() / "scontrol",
                        "#!/bin/sh\nprintf x >>'" + noted.string() + "'\nexec '" +
                            cluster().scontrol.string() + "' \"$@\"\n");
    fs::permissions(counting.path() / "scontrol", fs::perms::owner_all);
    qv::test::ProcessOptions options;
    options.environment = clusterEnvironment(root);
    for (std::string& variable : *options.environment)
        if (variable.starts_with("PATH="))
            variable = "PATH=" + counting.path().string() + ":" + variable.substr(5);
    options.captureOutput = false;
    double seconds = 0;
    for (int run = 0; run < runs; ++run) {
        waitForPhase(spreadPhase(static_cast<std::size_t>(run)));
        seconds += qv::bench::runSeconds(qv::test::binDirectory() / "qvbatch",
                                         {"run-object", handle}, options);
    }
    std::error_code ec;
    return static_cast<double>(fs::file_size(noted, ec)) / seconds;
}

void BM_ClusterRunnerAgainstSbatch(benchmark::State& state) {
    const qv::bench::BenchRoot root;
    const qv::test::TempDir folder;
    const std::string handle = root.handle(root.newJob(
        {"--name", "quick", "--command", "true", "--dir", folder.path().string(), "--at",
         "2030-01-01 00:00", "--repeat", "days", "--on", "slurm:" + cluster().partition}));
    qv::test::ProcessOptions options;
    options.environment = clusterEnvironment(root);
    options.captureOutput = false;
    std::vector<double> bare;
    std::vector<double> runner;
    std::vector<double> added;
    int bareQuestions = 0;
    for (auto _ : state) {
        const double phase = spreadPhase(bare.size());
        waitForPhase(phase);
        bare.push_back(bareSbatchSeconds(*options.environment, folder.path(), &bareQuestions));
        waitForPhase(phase);
        runner.push_back(qv::bench::runSeconds(qv::test::binDirectory() / "qvbatch",
                                               {"run-object", handle}, options));
        added.push_back(runner.back() - bare.back());
        state.SetIterationTime(bare.back() + runner.back());
    }
    const double ratio = median(runner) / median(bare);
    state.counters["runner_ms"] = median(runner) * 1e3;
    state.counters["sbatch_ms"] = median(bare) * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["added_ms"] = median(added) * 1e3;
    double bareSeconds = 0;
    for (const double seconds : bare)
        bareSeconds += seconds;
    const double bareRate = bareQuestions / bareSeconds;
    const double runnerRate = runnerQuestionsPerSecond(root, handle, 5);
    state.counters["sbatch_polls_per_s"] = bareRate;
    state.counters["runner_polls_per_s"] = runnerRate;
    std::printf("one run of true on slurm: runner %.1f ms (quartiles %.1f to %.1f), bare sbatch "
                "and scontrol every %lld ms %.1f ms (quartiles %.1f to %.1f); %.2f x "
                "(goal 1.10); the runner adds %.1f ms to its pair (quartiles %.1f to %.1f)\n",
                median(runner) * 1e3, quantile(runner, 0.25) * 1e3, quantile(runner, 0.75) * 1e3,
                static_cast<long long>(kPollInterval.count()), median(bare) * 1e3,
                quantile(bare, 0.25) * 1e3, quantile(bare, 0.75) * 1e3, ratio, median(added) * 1e3,
                quantile(added, 0.25) * 1e3, quantile(added, 0.75) * 1e3);
    std::printf("questions to scontrol while following: runner %.1f a second, bare %.1f (one "
                "every %lld ms and the time scontrol takes)\n",
                runnerRate, bareRate, static_cast<long long>(kPollInterval.count()));
}
BENCHMARK(BM_ClusterRunnerAgainstSbatch)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(61);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (const auto missing = clusterMissing()) {
        std::fprintf(stderr, "cluster_bench: %s\n", missing->c_str());
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
