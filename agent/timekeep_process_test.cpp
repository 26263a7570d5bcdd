// timekeep as a process: the headless agent runs a real job and stops cleanly on SIGTERM, one
// agent per root, the usage, the exit without a display, and the window's names on a real X
// server.
#include "agent/headless/timekeepagent.h"
#include "agent/scan/scanworker.h"
#include "platform/paths.h"
#include "platform/processtree.h"
#include "platform/startupline.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/fulldisk.h"
#include "testsupport/process.h"
#include "testsupport/skip.h"
#include "testsupport/sqlitefaults.h"
#include "testsupport/testenv.h"
#include "testsupport/virtualdisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <xcb/xcb.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::ScopedEnv;

// How long a test waits for a program before it counts as failed: generous, so that a loaded
// machine slows the tests down but never fails them.
constexpr auto kPatience = 60s;

using Child = qv::test::ChildProcess;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

class TimekeepProcessTest : public testing::Test {
protected:
    fs::path program(const char* name) const { return qv::test::binDirectory() / name; }
    std::unique_ptr<Child> run(const std::vector<std::string>& arguments) {
        return std::make_unique<Child>(program("timekeep"), arguments);
    }
    std::unique_ptr<Child> runHeadless(int interval) {
        return run({"--headless", "--interval", std::to_string(interval)});
    }

    // Ends whatever the test left running on its root, a failed test's agents, runners and jobs
    // too: every process started with the root in its environment.
    void TearDown() override { endProcessesOf(m_root.path()); }

    static void endProcessesOf(const fs::path& rootPath) {
        const std::string root = rootPath.string();
        const bool ended = qv::test::waitFor(
            [&] {
                std::vector<pid_t> left;
                for (const qv::ProcessEntry& process : qv::listProcesses()) {
                    if (process.living() && process.pid != ::getpid() &&
                        qv::processEnvironmentValue(process.pid, "QVBATCH_ROOT") == root)
                        left.push_back(process.pid);
                }
                qv::signalProcesses(left, SIGKILL);
                return left.empty();
            },
            kPatience);
        EXPECT_TRUE(ended) << "processes of the test's root outlived it";
    }

    qv::test::ScopedRoot m_root;
    qv::test::TempDir m_output;
};

// The agent is the parent of every runner it starts and must collect each one when it ends: a
// runner it lost track of stays a zombie child of the agent for the agent's whole life.
TEST_F(TimekeepProcessTest, HeadlessRunsADueJobAndReapsItsRunner) {
    const fs::path touched = m_output.path() / "touched by the job";
    Child create(program("qvbatch"),
                 {"new", "--name", "t", "--command", "touch '" + touched.string() + "'; exit 3"});
    ASSERT_EQ(create.exitCode(kPatience), 0) << create.errors();
    EXPECT_EQ(create.output(), "1\n");

    const auto agent = runHeadless(1);
    ASSERT_TRUE(agent->started());
    EXPECT_TRUE(qv::test::waitFor([&] { return fs::exists(touched); }, kPatience))
        << agent->errors();
    EXPECT_TRUE(qv::test::waitFor([&] { return qv::test::childProcesses(agent->pid()).empty(); },
                                  kPatience))
        << qv::test::zombieChildren(agent->pid()) << " ended runner(s) left unreaped";

    // The journal tells what happened to the job, and one status line per pass.
    ASSERT_TRUE(agent->waitForError("timekeep: job 1 ended, exit status 3\n", kPatience))
        << agent->errors();
    EXPECT_NE(agent->errors().find("timekeep: job 1 started (runner "), std::string::npos)
        << agent->errors();
    ASSERT_TRUE(agent->waitForError("last scan", kPatience));
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->wait(kPatience));
    std::string previous;
    for (const std::string& line : lines(agent->errors())) {
        if (line.starts_with("timekeep: last scan ")) {
            EXPECT_NE(line, previous) << "a pass reported twice:\n" << agent->errors();
        }
        previous = line;
        EXPECT_EQ(line.find("no jobs"), std::string::npos) << line;
    }
}

// A runner killed outright leaves its run's processes to the agent that started it: the agent
// ends them, the one in a session of its own too, and reaps every one.
TEST_F(TimekeepProcessTest, TheAgentEndsWhatAKilledRunnerLeftOfItsRun) {
    const fs::path pids = m_output.path() / "pids";
    const qv::test::ListedProcesses run(pids);
    // The runner is the job's shell's parent; it is listed last.
    const std::string list = " >>'" + pids.string() + "'";
    Child create(program("qvbatch"),
                 {"new", "--name", "t", "--command",
                  "setsid sleep 300 & echo $!" + list + "; sleep 300 & echo $!" + list +
                      "; echo $$" + list + "; echo $PPID" + list + "; wait"});
    ASSERT_EQ(create.exitCode(kPatience), 0) << create.errors();

    const auto agent = runHeadless(1);
    ASSERT_TRUE(run.waitForListed(4, kPatience)) << agent->errors();
    const pid_t runner = run.pids().back();
    ASSERT_EQ(::kill(runner, SIGKILL), 0);
    EXPECT_TRUE(qv::test::waitFor([&] { return run.allGone(); }, kPatience))
        << "a process of the run outlived its runner";
    EXPECT_TRUE(qv::test::waitFor([&] { return qv::test::childProcesses(agent->pid()).empty(); },
                                  kPatience))
        << qv::test::zombieChildren(agent->pid()) << " zombie(s) left to the agent";
}

// A desktop lost and made anew must not make one job run another's command: the first job's
// stored handle now reaches the second job's object.
TEST_F(TimekeepProcessTest, ADesktopMadeAnewStartsNoJobThroughAnotherJobsObject) {
    const fs::path ran = m_output.path() / "ran";
    const auto qvbatch = [&](const std::vector<std::string>& arguments) {
        Child child(program("qvbatch"), arguments);
        EXPECT_TRUE(child.exitCode(kPatience).has_value());
        return child.output();
    };
    qvbatch({"new", "--name", "first", "--command", "echo FIRST >>'" + ran.string() + "'",
             "--repeat", "minutes", "--every", "1"});
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(m_root.path() / (std::string("desktop.db") + suffix));
    qvbatch({"new", "--name", "second", "--command", "echo SECOND >>'" + ran.string() + "'", "--at",
             "2030-01-01 00:00"});

    const auto agent = runHeadless(1);
    ASSERT_TRUE(
        agent->waitForError("timekeep: job 1 could not start: its object (handle ", kPatience))
        << agent->errors();
    ASSERT_TRUE(agent->waitForError("last scan", kPatience));
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->wait(kPatience));
    EXPECT_FALSE(fs::exists(ran)) << qv::test::readFile(ran);

    const auto list = lines(qvbatch({"list"}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].starts_with("1\t\t")) << list[0];
    EXPECT_NE(list[0].find("object gone"), std::string::npos) << list[0];
    EXPECT_TRUE(list[1].starts_with("2\tsecond\t")) << list[1];
    EXPECT_NE(qvbatch({"show", "2"}).find("last run: none"), std::string::npos);
    EXPECT_NE(qvbatch({"why", "1"}).find("is gone"), std::string::npos);
    // Nor does opening it by hand run the other job's command.
    Child open(program("qvbatch"), {"open", "1"});
    EXPECT_EQ(open.exitCode(kPatience), 1);
    EXPECT_NE(open.errors().find("is gone"), std::string::npos) << open.errors();
}

// A start-up line that makes the environment too large for the job's runner: the agent's line for
// the job names it, and so does the run's result.
TEST_F(TimekeepProcessTest, AStartTheEnvironmentMakesFailNamesTheStartUpLineInTheAgentsLine) {
    Child create(program("qvbatch"), {"new", "--name", "t", "--command", "true"});
    ASSERT_EQ(create.exitCode(kPatience), 0) << create.errors();
    // Each "A:" becomes the folder of drive A, tens of bytes: one line within the length a
    // start-up line may have gives some 190 KB of PATH.
    std::string many = "SET PATH=";
    while (many.size() + 3 <= qv::kMaxStartupLineLength)
        many += "A:;";
    const fs::path config = m_root.path() / "drives" / "c" / "config.sys";
    qv::test::writeFile(config, "LIBPATH=.;C:\\OS2\\DLL;\r\n" + many + "\r\n");

    const auto agent = runHeadless(1);
    const std::string cause = "): line 2 of " + config.string() + " made it so\n";
    ASSERT_TRUE(agent->waitForError(cause, kPatience)) << agent->errors();
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->wait(kPatience));
    const std::string journal = agent->errors();
    const auto said = journal.find("timekeep: job 1 could not start: Batch: OPEN=DEFAULT failed: "
                                   "cannot start ");
    ASSERT_NE(said, std::string::npos) << journal;
    EXPECT_NE(journal.find(": the environment is too large (", said), std::string::npos) << journal;
    Child history(program("qvbatch"), {"history", "1"});
    ASSERT_EQ(history.exitCode(kPatience), 0);
    EXPECT_TRUE(history.output().ends_with(cause)) << history.output();
}

// qvbatch status tells scripts whether an agent scans the root, by its exit status.
TEST_F(TimekeepProcessTest, StatusSaysWhetherAnAgentRuns) {
    const auto status = [&] {
        Child child(program("qvbatch"), {"status"});
        const auto code = child.exitCode(kPatience);
        return std::pair{code.value_or(-1), child.output()};
    };
    EXPECT_EQ(status(), std::pair(3, "agent: not running for " + m_root.path().string() +
                                         " (start it with timekeep, or timekeep --headless)\n"));

    const auto agent = runHeadless(7);
    ASSERT_TRUE(agent->waitForError("last scan", kPatience)) << agent->errors();
    // The status follows the pass's end line.
    std::pair<int, std::string> running;
    EXPECT_TRUE(qv::test::waitFor(
        [&] {
            running = status();
            return running.second.find("last scan 2") != std::string::npos;
        },
        kPatience));
    EXPECT_EQ(running.first, 0);
    EXPECT_TRUE(running.second.starts_with("agent: running, process " +
                                           std::to_string(agent->pid()) + ", since "))
        << running.second;
    EXPECT_NE(running.second.find(", scanning every 7 seconds, last scan "), std::string::npos)
        << running.second;

    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->wait(kPatience));
    EXPECT_EQ(status().first, 3) << "an agent that ended is not running";
}

// What qvbatch prints, and its exit status.
struct Answer {
    int status = -1;
    std::string out;
    std::string err;
};

class RunHistoryProcessTest : public TimekeepProcessTest {
protected:
    Answer qvbatch(const std::vector<std::string>& arguments) {
        Child child(program("qvbatch"), arguments);
        const auto code = child.exitCode(kPatience);
        return {code.value_or(-1), child.output(), child.errors()};
    }
    int newJob(std::vector<std::string> options) {
        options.insert(options.begin(), "new");
        const Answer created = qvbatch(options);
        EXPECT_EQ(created.status, 0) << created.err;
        return std::atoi(created.out.c_str());
    }
    // The last field of job number's line in list.
    std::string lastResult(int number) {
        for (const std::string& line : lines(qvbatch({"list"}).out))
            if (line.starts_with(std::to_string(number) + "\t"))
                return line.substr(line.rfind('\t') + 1);
        return "<not listed>";
    }
    std::vector<std::string> history(int number) {
        return lines(qvbatch({"history", std::to_string(number)}).out);
    }
};

// A running agent's runs are all in the history, each with how it ended: list shows the last
// result, history every run; eight jobs that end together leave eight rows.
TEST_F(RunHistoryProcessTest, EveryRunIsRecordedWithHowItEnded) {
    const int failing = newJob({"--name", "f", "--command", "exit 1"});
    const int homeless =
        newJob({"--name", "h", "--command", "true", "--dir", (m_output.path() / "gone").string()});
    const int hanging = newJob({"--name", "t", "--command", "sleep 300", "--timeout", "1s"});
    const int killed = newJob({"--name", "k", "--command", "kill -9 $$"});
    std::vector<int> together;
    for (int i = 0; i < 8; ++i)
        together.push_back(newJob({"--name", "s" + std::to_string(i), "--command", "sleep 1"}));

    const auto agent = runHeadless(1);
    ASSERT_TRUE(qv::test::waitFor(
        [&] {
            return lines(qvbatch({"history"}).out).size() >= 12 && lastResult(hanging) != "running";
        },
        kPatience))
        << qvbatch({"history"}).out << agent->errors();
    EXPECT_EQ(lastResult(failing), "exit 1");
    EXPECT_EQ(lastResult(homeless), "could not start");
    EXPECT_EQ(lastResult(hanging), "timed out");
    for (const int number : together)
        EXPECT_TRUE(qv::test::waitFor([&] { return lastResult(number) == "ok"; }, kPatience))
            << number;
    EXPECT_EQ(lines(qvbatch({"history"}).out).size(), 12u) << qvbatch({"history"}).out;

    const auto failed = history(failing);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_TRUE(failed[0].ends_with("\texit 1")) << failed[0];
    const auto homelessRuns = history(homeless);
    ASSERT_EQ(homelessRuns.size(), 1u);
    EXPECT_TRUE(homelessRuns[0].ends_with(
        "could not start: " + (m_output.path() / "gone").string() + ": no such directory"))
        << homelessRuns[0];
    const auto timedOut = history(hanging);
    ASSERT_EQ(timedOut.size(), 1u);
    EXPECT_TRUE(timedOut[0].ends_with("\ttimed out")) << timedOut[0];
    // The journal says how each run ended, by job number, each on a line of its own.
    const std::string gone = (m_output.path() / "gone").string() + ": no such directory\n";
    const auto job = [](int number) { return "job " + std::to_string(number); };
    for (const std::string& line : {"timekeep: " + job(failing) + " ended, exit status 1\n",
                                    "timekeep: " + job(killed) + " ended by signal 9\n",
                                    "timekeep: " + job(hanging) + " timed out\n",
                                    "timekeep: " + job(homeless) + " could not start: " + gone,
                                    "qvbatch: " + job(homeless) + " could not start: " + gone}) {
        EXPECT_TRUE(agent->waitForError(line, kPatience)) << line << agent->errors();
    }
    // status lists the failures, newest first.
    const Answer status = qvbatch({"status"});
    EXPECT_EQ(status.status, 0);
    EXPECT_NE(status.out.find("last failures:\n"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(": exit 1\n"), std::string::npos) << status.out;
}

// The agent hands a due job that runs on the cluster to Slurm and records how it ended, as for a
// local run; a start the cluster refuses is one line in its journal, with the cluster's reason.
// Needs the private cluster of scripts/private-slurm.sh (SLURM_CONF names it).
TEST_F(RunHistoryProcessTest, TheAgentRunsADueClusterJobEndToEnd) {
    if (!std::getenv("SLURM_CONF"))
        QV_SKIP_OUTSIDE_CI("no private Slurm cluster (SLURM_CONF unset): run the tests inside "
                           "scripts/private-slurm.sh run");
    const int number = newJob({"--name", "c", "--command", "echo \"on slurm as $SLURM_JOB_ID\"",
                               "--dir", m_output.path().string(), "--on", "slurm"});
    const int refused = newJob({"--name", "r", "--command", "echo ran", "--dir",
                                m_output.path().string(), "--on", "slurm:qvbatch-no-partition"});

    const auto agent = runHeadless(1);
    ASSERT_TRUE(agent->started());
    const std::string job = "timekeep: job " + std::to_string(number);
    ASSERT_TRUE(agent->waitForError(job + " ended, exit status 0\n", kPatience))
        << agent->errors() << qvbatch({"history"}).out;
    const auto runs = history(number);
    ASSERT_EQ(runs.size(), 1u) << qvbatch({"history"}).out;
    const std::string slurmJob = ", slurm job ";
    const auto at = runs[0].rfind(slurmJob);
    ASSERT_NE(at, std::string::npos) << runs[0];
    const std::string id = runs[0].substr(at + slurmJob.size());
    EXPECT_GT(std::atoi(id.c_str()), 0) << runs[0];
    EXPECT_TRUE(runs[0].ends_with("\tok" + slurmJob + id)) << runs[0];
    std::ifstream output(m_root.path() / "output" / (std::to_string(number) + ".log"));
    std::stringstream text;
    text << output.rdbuf();
    EXPECT_EQ(text.str(), "on slurm as " + id + "\n");

    const std::string reason =
        "could not start: sbatch: Batch job submission failed: Invalid partition name specified\n";
    EXPECT_TRUE(
        agent->waitForError("timekeep: job " + std::to_string(refused) + " " + reason, kPatience))
        << agent->errors();
    const auto refusedRuns = history(refused);
    ASSERT_EQ(refusedRuns.size(), 1u);
    EXPECT_TRUE(refusedRuns[0].ends_with("\t" + reason.substr(0, reason.size() - 1)))
        << refusedRuns[0];
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(kPatience));
}

// A file job whose run lasts longer than the scan interval is not started beside itself: the
// skip is in its history. Allowed to overlap, its runs go at once; stop ends them all.
TEST_F(RunHistoryProcessTest, ARunStillGoingIsNotStartedTwiceUnlessAllowed) {
    const fs::path flag = m_output.path() / "flag";
    std::ofstream(flag) << "x";
    const int number = newJob({"--name", "slow", "--command", "sleep 300", "--repeat", "file",
                               "--trigger", "exists", "--path", flag.string()});
    const auto agent = runHeadless(1);
    const auto skipped = [&] {
        for (const std::string& line : history(number))
            if (line.ends_with("skipped: previous run still running"))
                return true;
        return false;
    };
    ASSERT_TRUE(qv::test::waitFor(skipped, kPatience)) << agent->errors();
    const auto runningLines = [&] {
        std::size_t running = 0;
        for (const std::string& line : history(number))
            running += line.ends_with("\trunning\trunning");
        return running;
    };
    EXPECT_EQ(runningLines(), 1u);
    const Answer refused = qvbatch({"open", std::to_string(number)});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("previous run still running"), std::string::npos) << refused.err;

    ASSERT_EQ(qvbatch({"set", std::to_string(number), "--overlap", "allow"}).status, 0);
    EXPECT_TRUE(qv::test::waitFor([&] { return runningLines() >= 2; }, kPatience))
        << "runs allowed to overlap did not";
    fs::remove(flag);
    const Answer stopped = qvbatch({"stop", std::to_string(number)});
    EXPECT_EQ(stopped.status, 0) << stopped.err;
    EXPECT_EQ(runningLines(), 0u);
    EXPECT_EQ(lastResult(number), "stopped");
    const Answer nothing = qvbatch({"stop", std::to_string(number)});
    EXPECT_EQ(nothing.status, 1);
    EXPECT_EQ(nothing.err, "qvbatch: job " + std::to_string(number) + " is not running\n");
}

// How many times text occurs in whole.
std::size_t occurrences(const std::string& whole, const std::string& text) {
    std::size_t count = 0;
    for (auto at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1))
        ++count;
    return count;
}

// A file job whose run outlasts many passes is skipped once as far as the log and the journal are
// concerned: its history holds one row counting the skips, and when the run fails, list and show
// say so, the skip beside it.
TEST_F(RunHistoryProcessTest, ALongRunIsSkippedOnceNotOncePerPass) {
    const fs::path flag = m_output.path() / "flag";
    std::ofstream(flag) << "x";
    ASSERT_TRUE(qv::initializeLogFile(m_output.path() / "BATCHLOG.DAT"));
    const int number =
        newJob({"--name", "slow", "--command",
                "while [ ! -e release ]; do sleep 0.05; done; exit 3", "--repeat", "file",
                "--trigger", "exists", "--path", flag.string(), "--dir", m_output.path().string()});
    const std::string job = "job " + std::to_string(number);
    // The agent is killed at the end; its runs would go on without it.
    const qv::test::AtScopeEnd stopRuns([&] { qvbatch({"stop", std::to_string(number)}); });
    const auto agent = runHeadless(1);
    // Five passes at least have found the run going.
    const auto skipsCounted = [&] {
        for (const std::string& line : history(number)) {
            const auto at = line.find("\tskipped ");
            if (at != std::string::npos && std::atoi(line.c_str() + at + 9) >= 5)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(qv::test::waitFor(skipsCounted, kPatience))
        << qvbatch({"history", std::to_string(number)}).out << agent->errors();
    EXPECT_EQ(history(number).size(), 2u) << qvbatch({"history", std::to_string(number)}).out;
    EXPECT_EQ(lastResult(number), "running");

    fs::remove(flag);
    std::ofstream(m_output.path() / "release") << "";
    ASSERT_TRUE(
        qv::test::waitFor([&] { return lastResult(number) == "exit 3, skipped"; }, kPatience))
        << lastResult(number);
    const std::string shown = qvbatch({"show", std::to_string(number)}).out;
    EXPECT_NE(shown.find("\nlast result: exit 3\nlast skip: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" times: previous run still running\n"), std::string::npos) << shown;

    ASSERT_TRUE(agent->waitForError("timekeep: " + job + " ended, exit status 3\n", kPatience))
        << agent->errors();
    EXPECT_EQ(
        occurrences(agent->errors(), "timekeep: " + job + " skipped: previous run still running\n"),
        1u)
        << agent->errors();
    const auto log = qv::readLogFile(m_output.path() / "BATCHLOG.DAT");
    ASSERT_TRUE(log);
    std::size_t entries = 0;
    std::size_t skips = 0;
    for (const std::string& slot : log->slotLines) {
        entries += slot.find_first_not_of(' ') != std::string::npos;
        skips += slot.find("skipped: previous run still running") != std::string::npos;
    }
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(skips, 1u);
}

// With a run history that cannot be used, due jobs still run: each runner warns once, and the
// agent says it once for the pass, not once per job.
TEST_F(RunHistoryProcessTest, AnUnusableRunHistoryIsSaidOncePerPassAndJobsStillRun) {
    std::vector<int> numbers;
    for (const char* name : {"a", "b", "c"})
        numbers.push_back(newJob({"--name", name, "--command", std::string("touch ") + name,
                                  "--dir", m_output.path().string()}));
    const fs::path history = m_root.path() / "runs.db";
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(history.string() + suffix);
    std::ofstream(history) << "not a database at all";

    // The three runs end within the first sleep, so the next pass says it once for all three.
    const auto agent = runHeadless(2);
    for (const char* name : {"a", "b", "c"})
        EXPECT_TRUE(
            qv::test::waitFor([&] { return fs::exists(m_output.path() / name); }, kPatience))
            << name << agent->errors();
    const std::string said = "timekeep: the run history " + history.string() + " cannot be used (" +
                             history.string() +
                             ": file is not a database): jobs still run, but their runs are not "
                             "recorded; move " +
                             history.string() + " away and a new one is made\n";
    ASSERT_TRUE(agent->waitForError(said, kPatience)) << agent->errors();
    EXPECT_EQ(occurrences(agent->errors(), said), 1u) << agent->errors();
    // Each runner warns as its run ends, which the agent's line need not wait for.
    for (const int number : numbers) {
        const std::string warning = "qvbatch: warning: job " + std::to_string(number) +
                                    ": the run history was not written: ";
        EXPECT_TRUE(agent->waitForError(warning, kPatience)) << agent->errors();
        EXPECT_EQ(occurrences(agent->errors(), warning), 1u) << agent->errors();
    }
}

// A job that cannot start for lack of space is said once, however many passes find it due, and
// its record's write-backs that fail for the same reason are not said either; once it has started
// again, the next time it cannot is said again.
TEST_F(RunHistoryProcessTest, AJobThatCannotStartForLackOfSpaceIsSaidOnce) {
    qv::test::PrivateTmpfs disk;
    if (!disk.made())
        QV_SKIP_OUTSIDE_CI(disk.error());
    const fs::path root = disk.path() / "root";
    const ScopedEnv onDisk("QVBATCH_ROOT", root.string());
    // Before the disk is unmounted, nothing of its root may run.
    const qv::test::AtScopeEnd endAll([&] { endProcessesOf(root); });
    // Due at every pass while the flag, which lies on another disk, is there.
    const fs::path flag = m_output.path() / "flag";
    const int number = newJob({"--name", "t", "--command", "true", "--repeat", "file", "--trigger",
                               "exists", "--path", flag.string()});
    const std::string job = "job " + std::to_string(number);
    const auto agent = runHeadless(1);
    const auto passes = [&](int count) {
        std::optional<qv::TimeValue> first;
        return qv::test::waitFor(
            [&] {
                const auto status = qv::readAgentStatus();
                if (!status || status->lastScan == 0)
                    return false;
                first = first.value_or(status->lastScan);
                return status->lastScan >= *first + count;
            },
            kPatience);
    };
    ASSERT_TRUE(passes(1)) << agent->errors();
    ASSERT_TRUE(disk.fill());
    std::ofstream(flag) << "x";

    // The start fails where the run would be kept first: the run history's file, or its row.
    const std::string couldNotStart =
        "timekeep: " + job + " could not start: Batch: OPEN=DEFAULT failed: ";
    const std::string noSpace =
        "no space left on " + disk.path().string() + " (said once, until it has started again)\n";
    ASSERT_TRUE(agent->waitForError(noSpace, kPatience)) << agent->errors();
    EXPECT_EQ(occurrences(agent->errors(), couldNotStart), 1u) << agent->errors();
    ASSERT_TRUE(passes(3)) << agent->errors();
    EXPECT_EQ(occurrences(agent->errors(), noSpace), 1u) << agent->errors();
    EXPECT_EQ(occurrences(agent->errors(), "could not be written back"), 0u) << agent->errors();
    EXPECT_EQ(occurrences(agent->errors(), " started (runner "), 0u) << agent->errors();

    disk.unfill();
    ASSERT_TRUE(agent->waitForError("timekeep: " + job + " started (runner ", kPatience))
        << agent->errors();
    ASSERT_TRUE(agent->waitForError("timekeep: " + job + " ended, exit status 0\n", kPatience))
        << agent->errors();
    fs::remove(flag);
    ASSERT_TRUE(passes(1)) << agent->errors();
    ASSERT_TRUE(disk.fill());
    std::ofstream(flag) << "x";
    ASSERT_TRUE(
        qv::test::waitFor([&] { return occurrences(agent->errors(), noSpace) == 2; }, kPatience))
        << agent->errors();
    fs::remove(flag);
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(kPatience));
}

// The reports of lack of space as the window and the headless agent get them: per job, the first
// start that fails is said and tells the window, the write-backs that fail for the same reason
// are kept back with it, and a start of the job lets the next failure be said again.
TEST(JobLines, LackOfSpaceIsSaidOncePerJobUntilItStartsAgain) {
    qv::ScanHost host;
    std::vector<std::string> writeBacks;
    host.writeBackFailed = [&](int number, const std::string& reason) {
        writeBacks.push_back(std::to_string(number) + " " + reason);
    };
    std::vector<std::string> notices;
    qv::timekeep::printJobLines(host,
                                [&](const std::string& notice) { notices.push_back(notice); });
    const std::string full = "Batch: OPEN=DEFAULT failed: no space left on /disk";
    const std::string line =
        "timekeep: job 1 could not start: " + full + " (said once, until it has started again)\n";

    testing::internal::CaptureStderr();
    host.jobStartFailed(1, full);
    host.writeBackFailed(1, "no space left on /disk");
    host.jobStartFailed(1, full);
    host.writeBackFailed(1, "no space left on /disk");
    host.writeBackFailed(1, "database is locked");     // another failure is said
    host.writeBackFailed(2, "no space left on /disk"); // another job's is said
    host.jobStartFailed(3, "its object (handle 7) is gone");
    host.jobStartFailed(3, "its object (handle 7) is gone");
    host.jobStarted(1, 4242);
    host.jobStartFailed(1, full);
    const std::string journal = testing::internal::GetCapturedStderr();

    EXPECT_EQ(journal, line + "timekeep: job 3 could not start: its object (handle 7) is gone\n" +
                           "timekeep: job 3 could not start: its object (handle 7) is gone\n" +
                           "timekeep: job 1 started (runner 4242)\n" + line);
    EXPECT_EQ(writeBacks,
              (std::vector<std::string>{"1 database is locked", "2 no space left on /disk"}));
    const std::string notice = line.substr(10, line.size() - 11);
    EXPECT_EQ(notices, (std::vector<std::string>{notice, "", notice}));
}

// The agent and five `qvbatch open` start a due job at about one moment: it runs once, and every
// other start is counted as a skip.
TEST_F(RunHistoryProcessTest, TheAgentAndOpensAtOnceRunADueJobOnce) {
    const fs::path runs = m_output.path() / "runs";
    const int number = newJob({"--name", "raced", "--command",
                               "echo ran >>runs; while [ ! -e go ]; do sleep 0.05; done", "--dir",
                               m_output.path().string()});
    // The agent is killed at the end; its runs would go on without it.
    const qv::test::AtScopeEnd stopRuns([&] { qvbatch({"stop", std::to_string(number)}); });
    const auto agent = runHeadless(1);
    const auto opened = qv::test::runChildrenTogether(5, [&](int) {
        Child open(program("qvbatch"), {"open", std::to_string(number)});
        return open.exitCode(kPatience).value_or(-1);
    });
    for (const int status : opened)
        EXPECT_TRUE(status == 0 || status == 1) << status;
    // The agent started the run, or was turned away (a skip, which it says only when it is the
    // run's first: after two skipped opens it is silent, and the history counts all five), or
    // came after an open had started it and only moved it on (no start of its own).
    const std::string job = "timekeep: job " + std::to_string(number);
    const std::string movedOn = job + " was started for its run of ";
    ASSERT_TRUE(qv::test::waitFor(
        [&] {
            const std::string journal = agent->errors();
            const auto rows = history(number);
            return journal.find(job + " started (runner ") != std::string::npos ||
                   journal.find(job + " skipped: ") != std::string::npos ||
                   journal.find(movedOn) != std::string::npos ||
                   (!rows.empty() &&
                    rows.front().ends_with("skipped 5 times: previous run still running"));
        },
        kPatience))
        << agent->errors();
    const int starts = agent->errors().find(movedOn) != std::string::npos ? 5 : 6;
    const std::string skips =
        "skipped " + std::to_string(starts - 1) + " times: previous run still running";
    ASSERT_TRUE(qv::test::waitFor(
        [&] {
            const auto rows = history(number);
            return !rows.empty() && rows.front().ends_with(skips);
        },
        kPatience))
        << qvbatch({"history", std::to_string(number)}).out << agent->errors();
    std::ofstream(m_output.path() / "go") << "";
    ASSERT_TRUE(qv::test::waitFor([&] { return lastResult(number) == "ok, skipped"; }, kPatience))
        << qvbatch({"history", std::to_string(number)}).out;
    EXPECT_EQ(history(number).size(), 2u);
    EXPECT_EQ(qv::test::readFile(runs), "ran\n");
}

// At interval 0 a pass follows a pass at once: the journal says the scan once a minute, not once
// per pass, and a long file job gets one runner, not one per pass.
TEST_F(RunHistoryProcessTest, IntervalZeroNeitherFloodsTheJournalNorStartsARunnerPerPass) {
    const fs::path flag = m_output.path() / "flag";
    std::ofstream(flag) << "x";
    const int number = newJob({"--name", "slow", "--command", "sleep 300", "--repeat", "file",
                               "--trigger", "exists", "--path", flag.string()});
    // The agent is killed at the end; its runs would go on without it.
    const qv::test::AtScopeEnd stopRuns([&] { qvbatch({"stop", std::to_string(number)}); });
    const auto agent = runHeadless(0);
    std::optional<qv::TimeValue> first;
    ASSERT_TRUE(qv::test::waitFor(
        [&] {
            const auto status = qv::readAgentStatus();
            if (!status || status->lastScan == 0)
                return false;
            first = first.value_or(status->lastScan);
            return status->lastScan >= *first + 2;
        },
        kPatience))
        << agent->errors();
    const std::string journal = agent->errors();
    EXPECT_EQ(occurrences(journal, "timekeep: last scan "), 1u) << journal;
    EXPECT_EQ(occurrences(journal, " started (runner "), 1u) << journal;
    EXPECT_EQ(history(number).size(), 2u) << qvbatch({"history", std::to_string(number)}).out;
    fs::remove(flag);
    EXPECT_EQ(qvbatch({"stop", std::to_string(number)}).status, 0);
}

TEST_F(TimekeepProcessTest, EndsCleanlyOnSigtermAndSigint) {
    struct Row {
        int signal;
        const char* name;
    };
    for (const Row row : {Row{SIGTERM, "SIGTERM"}, Row{SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(row.name);
        const auto agent = runHeadless(5);
        ASSERT_TRUE(agent->waitForError("last scan", kPatience)) << agent->errors();
        agent->signal(row.signal);
        const auto status = agent->wait(kPatience);
        ASSERT_TRUE(status.has_value()) << "the agent did not end";
        ASSERT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
        const auto errorLines = lines(agent->errors());
        ASSERT_FALSE(errorLines.empty());
        EXPECT_EQ(errorLines.front(), "timekeep: scanning every 5 seconds (system root " +
                                          m_root.path().string() + ")");
        EXPECT_EQ(errorLines.back(), std::string("timekeep: stopped by ") + row.name);
        EXPECT_NE(agent->errors().find("timekeep: last scan "), std::string::npos);
        EXPECT_EQ(errorLines[1], "timekeep: no jobs in this system root yet; create one with: "
                                 "qvbatch new --name NAME --command COMMAND");
    }
}

TEST_F(TimekeepProcessTest, ASecondAgentOnTheSameRootIsRefused) {
    const auto first = runHeadless(1);
    ASSERT_TRUE(first->waitForError("scanning every", kPatience)) << first->errors();

    const auto second = runHeadless(1);
    EXPECT_EQ(second->exitCode(kPatience), qv::timekeep::kAlreadyRunningExitCode);
    const auto refused = lines(second->errors());
    ASSERT_EQ(refused.size(), 1u) << second->errors();
    EXPECT_EQ(refused[0],
              "timekeep: not started: an agent is already running for " + m_root.path().string());

    // The window refuses too: its line comes before its error box (which this test leaves
    // unanswered; the child is killed at the end).
    {
        const ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
        const auto window = run({});
        EXPECT_TRUE(window->waitForError("timekeep: not started: an agent is already running for " +
                                             m_root.path().string(),
                                         kPatience))
            << window->errors();
    }

    // Another root is another machine: its agent runs beside the first.
    const qv::test::TempDir otherRoot;
    {
        const ScopedEnv root("QVBATCH_ROOT", otherRoot.path().string());
        const auto elsewhere = runHeadless(1);
        EXPECT_TRUE(elsewhere->waitForError("scanning every", kPatience)) << elsewhere->errors();
    }

    // The lock goes with the agent that held it.
    first->signal(SIGTERM);
    ASSERT_EQ(first->exitCode(kPatience), 0);
    const auto third = runHeadless(1);
    EXPECT_TRUE(third->waitForError("scanning every", kPatience)) << third->errors();
}

// A lock file that cannot be opened is no other agent: a script or a service manager that takes
// the "already running" code for success must not be told so.
TEST_F(TimekeepProcessTest, AnUnusableLockFileIsNotAnotherAgent) {
    fs::create_directory(m_root.path() / "agent.lock");
    const auto agent = runHeadless(1);
    EXPECT_EQ(agent->exitCode(kPatience), 1);
    const auto refused = lines(agent->errors());
    ASSERT_EQ(refused.size(), 1u) << agent->errors();
    EXPECT_EQ(refused[0], "timekeep: not started: cannot open " +
                              (m_root.path() / "agent.lock").string() + ": Is a directory");
}

// What each program shows, and its exit code, when the lock cannot be had.
TEST(TakeAgentLock, SaysWhyAndWithWhichExitCode) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& root)> arrange;
        int exitCode;
        std::string messageStart; // "ROOT" stands for the root's path
    };
    const std::vector<Row> rows = {
        {"another agent holds it", [](const fs::path&) {}, qv::timekeep::kAlreadyRunningExitCode,
         "not started: an agent is already running for ROOT"},
        {"the root cannot be made",
         [](const fs::path& root) {
             fs::remove_all(root);
             std::ofstream(root) << "x";
         },
         1, "not started: cannot use the system root: "},
        {"the lock file cannot be opened",
         [](const fs::path& root) { fs::create_directory(root / "agent.lock"); }, 1,
         "not started: cannot open ROOT/agent.lock: Is a directory"},
        // Followed, the agent's status would overwrite whatever the link points at.
        {"the lock file is a link",
         [](const fs::path& root) {
             std::ofstream(root / "target") << "kept";
             fs::create_symlink(root / "target", root / "agent.lock");
         },
         1, "not started: cannot open ROOT/agent.lock: Too many levels of symbolic links"},
        {"the lock file is a FIFO",
         [](const fs::path& root) { ASSERT_EQ(::mkfifo((root / "agent.lock").c_str(), 0600), 0); },
         1, "not started: ROOT/agent.lock is not a regular file: move it away"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qv::test::TempDir dir;
        const fs::path root = dir.path() / "root";
        const ScopedEnv rootVariable("QVBATCH_ROOT", root.string());
        std::string message;
        int exitCode = 0;
        std::unique_ptr<qv::AgentLock> first;
        if (row.exitCode == qv::timekeep::kAlreadyRunningExitCode) {
            first = qv::timekeep::takeAgentLock(message, exitCode);
            ASSERT_NE(first, nullptr) << message;
        } else {
            fs::create_directories(root);
        }
        row.arrange(root);
        EXPECT_EQ(qv::timekeep::takeAgentLock(message, exitCode), nullptr);
        EXPECT_EQ(exitCode, row.exitCode);
        std::string expected = row.messageStart;
        if (const auto at = expected.find("ROOT"); at != std::string::npos)
            expected.replace(at, 4, root.string());
        EXPECT_TRUE(message.starts_with(expected)) << message;
        if (fs::exists(root / "target")) {
            EXPECT_EQ(qv::test::readFile(root / "target"), "kept");
        }
    }
}

TEST_F(TimekeepProcessTest, HeadlessReportsEachFailedRescheduleOnOneLine) {
    {
        const auto profile = qv::Profile::openUserProfile();
        ASSERT_NE(profile, nullptr);
        std::string idText;
        const int number = qv::allocateJobRecord(*profile, idText);
        ASSERT_EQ(number, 1);
        const auto result = qv::updateJobRecord(*profile, number, [](qv::JobRecord& record) {
            record.setRepeatType(qv::RepeatDays);
            record.setRepeatAmount(1.0);
            for (int weekday = 0; weekday < 7; ++weekday)
                record.setSkipFlag(weekday, 1);
            record.setNextRunTime(1000000000); // long due
            record.setObjectHandle(999999);
        });
        ASSERT_EQ(result, qv::UpdateResult::Updated);
    }
    const auto agent = runHeadless(1);
    const std::string failureLine =
        std::string("timekeep: job record 1: ") + qv::timekeep::kNextRunFailedText + "\n";
    EXPECT_TRUE(agent->waitForError(failureLine, kPatience)) << agent->errors();
}

TEST_F(TimekeepProcessTest, HeadlessReportsAFailedWriteBackAndGoesOn) {
    {
        const auto profile = qv::Profile::openUserProfile();
        ASSERT_NE(profile, nullptr);
        std::string idText;
        ASSERT_EQ(qv::allocateJobRecord(*profile, idText), 1);
        const auto result = qv::updateJobRecord(*profile, 1, [](qv::JobRecord& record) {
            record.setRepeatType(qv::RepeatMinutes);
            record.setRepeatAmount(1.0);
            record.setNextRunTime(1000000000); // long due
            record.setObjectHandle(999999);
        });
        ASSERT_EQ(result, qv::UpdateResult::Updated);
    }
    std::string error;
    ASSERT_TRUE(qv::test::refuseWrites(qv::Profile::userProfilePath(), "profile",
                                       "disk refused the write", &error))
        << error;
    const auto agent = runHeadless(1);
    const std::string failure = "timekeep: The job record 1 could not be written back (";
    ASSERT_TRUE(agent->waitForError(failure, kPatience)) << agent->errors();
    EXPECT_NE(agent->errors().find("disk refused the write"), std::string::npos) << agent->errors();
    // Scanning goes on: the same failure is reported again at the next pass.
    EXPECT_TRUE(qv::test::waitFor(
        [&] {
            const std::string text = agent->errors();
            return text.find(failure) != text.rfind(failure);
        },
        kPatience))
        << agent->errors();
}

TEST_F(TimekeepProcessTest, HeadlessReportsARecordItCannotDelete) {
    {
        const auto profile = qv::Profile::openUserProfile();
        ASSERT_NE(profile, nullptr);
        std::string idText;
        ASSERT_EQ(qv::allocateJobRecord(*profile, idText), 1);
        // Due and without an object: the agent deletes its record.
        const auto result = qv::updateJobRecord(
            *profile, 1, [](qv::JobRecord& record) { record.setNextRunTime(1000000000); });
        ASSERT_EQ(result, qv::UpdateResult::Updated);
    }
    ASSERT_TRUE(qv::test::refuseWrites(qv::Profile::userProfilePath(), "profile",
                                       {qv::test::Write::Delete}));
    const auto agent = runHeadless(1);
    EXPECT_TRUE(agent->waitForError(
        "timekeep: The job record 1 has no object and could not be deleted (disk refused the "
        "write). It is kept, and deleting it is tried again at the next scan.\n",
        kPatience))
        << agent->errors();
}

TEST_F(TimekeepProcessTest, UsesTheSavedIntervalUnlessGivenOne) {
    {
        const auto profile = qv::Profile::openUserProfile();
        ASSERT_NE(profile, nullptr);
        ASSERT_TRUE(qv::timekeep::writeScanInterval(*profile, 7));
    }
    const auto agent = run({"--headless"});
    EXPECT_TRUE(agent->waitForError("timekeep: scanning every 7 seconds (", kPatience))
        << agent->errors();
}

TEST_F(TimekeepProcessTest, TheSystemdUnitRunsThisBuildsAgentHeadless) {
    const char* dataDir = std::getenv("QVBATCH_DATA_DIR");
    ASSERT_NE(dataDir, nullptr);
    std::ifstream unit(fs::path(dataDir) / "timekeep.service");
    ASSERT_TRUE(unit.is_open());
    std::vector<std::string> execStart;
    bool installed = false;
    for (std::string line; std::getline(unit, line);) {
        if (line.starts_with("ExecStart="))
            execStart.push_back(line);
        installed = installed || line == "WantedBy=default.target";
    }
    EXPECT_EQ(execStart, std::vector<std::string>{"ExecStart=" + program("timekeep").string() +
                                                  " --headless"});
    EXPECT_TRUE(installed);
}

// Asking any program for help leaves the disk as it was: no system root, no start-up files.
TEST(Programs, HelpChangesNothingOnDisk) {
    const qv::test::TempDir dir;
    const fs::path root = dir.path() / "root";
    const ScopedEnv rootVariable("QVBATCH_ROOT", root.string());
    for (const char* program : {"timekeep", "qvbatch", "log", "qv_help", "workplan"}) {
        SCOPED_TRACE(program);
        const auto result = qv::test::runProcess(qv::test::binDirectory() / program, {"--help"});
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_FALSE(result.out.empty());
        EXPECT_FALSE(fs::exists(root)) << "the help created the system root";
    }
}

TEST_F(TimekeepProcessTest, HelpAndBadUsage) {
    const auto help = run({"--help"});
    EXPECT_EQ(help->exitCode(kPatience), 0);
    EXPECT_TRUE(help->output().starts_with("Usage: timekeep [--headless [--interval SECONDS]]"));

    struct Row {
        const char* name;
        std::vector<std::string> arguments;
    };
    const std::vector<Row> rows = {
        {"unknown option", {"--frobnicate"}},
        {"interval without headless", {"--interval", "5"}},
        {"interval without a value", {"--headless", "--interval"}},
        {"interval not a number", {"--headless", "--interval", "five"}},
        {"negative interval", {"--headless", "--interval", "-1"}},
        {"interval too large", {"--headless", "--interval", "86401"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto child = run(row.arguments);
        EXPECT_EQ(child->exitCode(kPatience), 2);
        EXPECT_TRUE(child->errors().starts_with("timekeep: ")) << child->errors();
    }
}

TEST_F(TimekeepProcessTest, ExitsWithTenWithoutADisplay) {
    struct Row {
        const char* name;
        std::optional<std::string> platform;
        std::optional<std::string> display;
    };
    const std::vector<Row> rows = {
        {"no display at all", std::nullopt, std::nullopt},
        {"a display nobody serves", std::string("xcb"), std::string(":4711")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScopedEnv platform("QT_QPA_PLATFORM", row.platform);
        const ScopedEnv display("DISPLAY", row.display);
        const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
        const auto child = run({});
        EXPECT_EQ(child->exitCode(kPatience), 10);
        const auto errorLines = lines(child->errors());
        ASSERT_EQ(errorLines.size(), 1u) << child->errors();
        EXPECT_TRUE(errorLines[0].starts_with("timekeep: cannot start the window system"));
    }
}

// The files a running process has mapped, as /proc/PID/maps lists them.
std::string mappedFiles(pid_t pid) {
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::ostringstream text;
    text << maps.rdbuf();
    return text.str();
}

// Idle and scanning, the headless agent has not one Qt library in its memory: they cost a
// server's agent most of its memory and start time for a window it never shows. Nor, before its
// first notice, the session bus's libraries: libsystemd and what it brings.
TEST_F(TimekeepProcessTest, TheHeadlessAgentMapsNoQtLibrary) {
    const auto agent = runHeadless(1);
    ASSERT_TRUE(agent->waitForError("last scan", kPatience)) << agent->errors();
    const std::string maps = mappedFiles(agent->pid());
    // Read while it runs: its own libraries are there.
    ASSERT_NE(maps.find("libsqlite3"), std::string::npos) << maps;
    for (const char* library : {"libQt", "notices-bus.so", "libsystemd", "libgcrypt", "liblzma"}) {
        SCOPED_TRACE(library);
        EXPECT_EQ(maps.find(library), std::string::npos) << maps;
    }
}

// The window runs in the process that was started as timekeep, with the arguments it was given,
// and scans as the root's agent: whoever waits on or signals that process reaches the agent.
TEST_F(TimekeepProcessTest, TheWindowRunsInTheProcessStartedAsTimekeep) {
    const ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
    const auto window = run({});
    ASSERT_TRUE(window->started());
    std::string status;
    EXPECT_TRUE(qv::test::waitFor(
        [&] {
            // A window that ended will not run.
            if (window->wait(0ms).has_value())
                return true;
            Child child(program("qvbatch"), {"status"});
            child.exitCode(kPatience);
            status = child.output();
            return status.starts_with("agent: running, process " + std::to_string(window->pid()) +
                                      ", ");
        },
        kPatience));
    EXPECT_TRUE(status.starts_with("agent: running, process " + std::to_string(window->pid())))
        << status << window->errors();
    std::error_code ec;
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(window->pid()) + "/exe", ec),
              program("timekeep-window"));
    EXPECT_NE(mappedFiles(window->pid()).find("libQt6Widgets"), std::string::npos);
    std::ifstream commandLine("/proc/" + std::to_string(window->pid()) + "/cmdline");
    std::string firstArgument;
    std::getline(commandLine, firstArgument, '\0');
    EXPECT_EQ(firstArgument, program("timekeep").string());

    window->signal(SIGTERM);
    const auto ended = window->wait(kPatience);
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(WIFSIGNALED(*ended) && WTERMSIG(*ended) == SIGTERM) << *ended;
}

// Without its window part timekeep says which file is missing and ends; --headless needs none.
TEST_F(TimekeepProcessTest, AWindowPartThatCannotBeRunIsSaidAndEndsTheProgram) {
    struct Row {
        const char* name;
        std::function<void(const fs::path& part)> arrange;
        std::string reason;
    };
    const std::vector<Row> rows = {
        {"missing", [](const fs::path&) {}, "is missing"},
        {"not executable",
         [](const fs::path& part) {
             std::ofstream(part) << "#!/bin/sh\n";
             fs::permissions(part, fs::perms::owner_read | fs::perms::owner_write);
         },
         "cannot be run: Permission denied"},
        {"a folder", [](const fs::path& part) { fs::create_directory(part); },
         "cannot be run: Permission denied"},
    };
    const ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
    const fs::path timekeep = program("timekeep");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qv::test::TempDir programs;
        const fs::path part = programs.path() / "timekeep-window";
        row.arrange(part);
        // The programs' folder of this build's timekeep, without its window part.
        const ScopedEnv bin("QVBATCH_BIN_DIR", programs.path().string());
        Child child(timekeep, {});
        EXPECT_EQ(child.exitCode(kPatience), 1);
        const auto errorLines = lines(child.errors());
        ASSERT_EQ(errorLines.size(), 1u) << child.errors();
        EXPECT_EQ(errorLines[0], "timekeep: cannot start the window: " + part.string() + " " +
                                     row.reason +
                                     " (the installation is incomplete; timekeep --headless "
                                     "runs without it)");
        Child headless(timekeep, {"--headless", "--interval", "1"});
        EXPECT_TRUE(headless.waitForError("last scan", kPatience)) << headless.errors();
    }
}

// The task list name "Batch Agent" is the newer _NET_WM_ICON_NAME, which Qt writes, and the old
// WM_ICON_NAME, which window managers without the newer properties read (twm among them).
TEST_F(TimekeepProcessTest, TheWindowsTaskListNameReachesOldAndNewWindowManagers) {
    const qv::test::VirtualDisplay display;
    if (display.connection() == nullptr)
        QV_SKIP_OUTSIDE_CI("no X server: Xvfb is not installed or found no free display");
    const ScopedEnv platform("QT_QPA_PLATFORM", std::string("xcb"));
    const ScopedEnv x11("DISPLAY", display.name());
    const auto agent = run({});
    ASSERT_TRUE(agent->started());

    // Shown: whatever the program writes before it shows the window has arrived.
    xcb_window_t window = XCB_WINDOW_NONE;
    ASSERT_TRUE(qv::test::waitFor(
        [&] {
            window = display.findWindow("Batch Agent V6.0");
            return window != XCB_WINDOW_NONE && display.mapped(window);
        },
        kPatience))
        << agent->errors();
    EXPECT_EQ(display.property(window, display.atom("_NET_WM_ICON_NAME")), "Batch Agent");
    EXPECT_EQ(display.property(window, XCB_ATOM_WM_ICON_NAME), "Batch Agent");
}

} // namespace

// Desktop notices, from either agent: the headless one (sd-bus) and the window (Qt D-Bus, on
// the offscreen platform: the session bus is apart from the display), each scanning every second.
enum class Agent { Headless, Window };

std::string agentName(const testing::TestParamInfo<Agent>& info) {
    return info.param == Agent::Headless ? "Headless" : "Window";
}

class AgentNoticeTest : public RunHistoryProcessTest, public testing::WithParamInterface<Agent> {
protected:
    std::unique_ptr<Child> runAgent() {
        if (GetParam() == Agent::Headless)
            return runHeadless(1);
        const auto profile = qv::Profile::openUserProfile();
        EXPECT_TRUE(profile && qv::timekeep::writeScanInterval(*profile, 1));
        const ScopedEnv platform("QT_QPA_PLATFORM", std::string("offscreen"));
        return run({});
    }
};

// Each test on a session bus of its own (dbus-daemon --session on a socket in the test's folder,
// so that tests side by side do not share the notification service's name) with a notification
// server of the tests' own that records each Notify call (and answers with "Show output"). The
// test command runs inside scripts/private-dbus.sh as well, so that no test reaches a user's
// desktop.
class NoticeProcessTest : public AgentNoticeTest {
protected:
    void SetUp() override {
        const auto daemon = qv::searchEnvironmentPath("PATH", "dbus-daemon");
        if (!daemon) {
            if (std::getenv("CI"))
                FAIL() << "dbus-daemon is missing (scripts/install-deps.sh installs dbus)";
            GTEST_SKIP() << "dbus-daemon is missing (scripts/install-deps.sh installs dbus)";
        }
        m_daemonProgram = *daemon;
        startBus();
        // The action opens the output with the desktop's viewer: here one that notes its file.
        const fs::path viewer = m_output.path() / "bin" / "xdg-open";
        qv::test::writeFile(viewer, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                                        (m_output.path() / "opened").string() + "'\n");
        fs::permissions(viewer, fs::perms::owner_all);
        m_path.emplace("PATH", (m_output.path() / "bin").string() + ":" + std::getenv("PATH"));
        startServer({"--invoke", "show-output"});
    }
    // A bus on the same socket each time, as a session's bus is at its fixed address.
    void startBus() {
        std::error_code ec;
        fs::remove(m_socket, ec);
        m_daemon = std::make_unique<Child>(
            m_daemonProgram, std::vector<std::string>{"--session", "--nofork", "--print-address",
                                                      "--address=unix:path=" + m_socket.string()});
        ASSERT_TRUE(qv::test::waitFor(
            [&] { return m_daemon->output().find('\n') != std::string::npos; }, kPatience))
            << m_daemon->errors();
        // Without the daemon's guid, as a login session's address is, so that any daemon on the
        // socket is the session's bus.
        m_bus.emplace("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + m_socket.string());
    }
    void startServer(std::vector<std::string> options) {
        options.insert(options.begin(), m_record.string());
        options.insert(options.begin(), QVBATCH_NOTIFICATION_SERVER);
        m_server = std::make_unique<Child>("/usr/bin/python3", options);
        ASSERT_TRUE(m_server->waitForError("ready\n", kPatience)) << m_server->errors();
    }
    // Ends the server and the bus, each waited for.
    void stopBus() {
        m_server->signal(SIGTERM);
        EXPECT_TRUE(m_server->wait(kPatience));
        m_daemon->signal(SIGTERM);
        EXPECT_TRUE(m_daemon->wait(kPatience));
    }
    // The Notify calls recorded, one JSON line each.
    std::vector<std::string> notices() const { return lines(qv::test::readFile(m_record)); }
    std::size_t noticesSaying(const std::string& text) const {
        std::size_t count = 0;
        for (const std::string& notice : notices())
            count += notice.find(text) != std::string::npos;
        return count;
    }
    bool waitForNotice(const std::string& text) const {
        return qv::test::waitFor([&] { return noticesSaying(text) > 0; }, kPatience);
    }

    fs::path m_record = m_output.path() / "notices";
    fs::path m_socket = m_output.path() / "bus";
    fs::path m_daemonProgram;
    std::unique_ptr<Child> m_daemon; // ended after the server and the agent, at the test's end
    std::optional<ScopedEnv> m_bus;
    std::optional<ScopedEnv> m_path;
    std::unique_ptr<Child> m_server;
};

INSTANTIATE_TEST_SUITE_P(BothAgents, NoticeProcessTest,
                         testing::Values(Agent::Headless, Agent::Window), agentName);

// A failing job sends one notice with its number, its result and its output file, whose action
// opens that file; a job with --notify never sends none; with always, a success sends one too,
// and it comes after the failure's, so the failure's count is final by then.
TEST_P(NoticeProcessTest, AFailedRunSendsOneNoticeUnlessToldNeverAndAlwaysTellsASuccess) {
    const int failing = newJob({"--name", "backup", "--command", "echo out; exit 3"});
    const int silent = newJob({"--name", "quiet", "--command", "exit 4", "--notify", "never"});
    const auto agent = runAgent();
    const std::string job = "job " + std::to_string(failing);
    ASSERT_TRUE(waitForNotice("\"summary\": \"qvbatch: " + job + " backup failed\""))
        << qv::test::readFile(m_record) << agent->errors();
    ASSERT_TRUE(agent->waitForError(
        "timekeep: job " + std::to_string(silent) + " ended, exit status 4\n", kPatience));

    const int succeeding = newJob({"--name", "fine", "--command", "true", "--notify", "always"});
    ASSERT_TRUE(waitForNotice("qvbatch: job " + std::to_string(succeeding) + " fine ended"))
        << qv::test::readFile(m_record) << agent->errors();
    EXPECT_EQ(noticesSaying("qvbatch: " + job + " "), 1u) << qv::test::readFile(m_record);
    EXPECT_EQ(noticesSaying("quiet"), 0u) << qv::test::readFile(m_record);
    EXPECT_EQ(notices().size(), 2u) << qv::test::readFile(m_record);

    const std::string failure = notices().front();
    const std::string output =
        (m_root.path() / "output").string() + "/" + std::to_string(failing) + ".";
    const auto at = failure.find("\"body\": \"exit 3\\n" + output);
    ASSERT_NE(at, std::string::npos) << failure;
    EXPECT_NE(failure.find("\"actions\": [\"show-output\", \"Show output\"]"), std::string::npos)
        << failure;
    EXPECT_NE(failure.find("\"urgency\": 1"), std::string::npos) << failure;
    EXPECT_NE(failure.find("\"app_name\": \"qvbatch\""), std::string::npos) << failure;
    EXPECT_NE(notices().back().find("\"urgency\": 0"), std::string::npos) << notices().back();
    // The path in the body names the run's own output file, the one its action opens.
    const std::size_t pathStart = failure.find(output);
    const std::string path = failure.substr(pathStart, failure.find('"', pathStart) - pathStart);
    EXPECT_TRUE(path.ends_with(".log")) << path;
    EXPECT_EQ(qv::test::readFile(path), "out\n");
    EXPECT_TRUE(qv::test::waitFor(
        [&] { return qv::test::readFile(m_output.path() / "opened").starts_with(path + "\n"); },
        kPatience))
        << qv::test::readFile(m_output.path() / "opened");
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(kPatience));
}

// A job that cannot start is said urgently; a pass that starts fifty jobs that all fail gives one
// summary notice, not fifty.
TEST_P(NoticeProcessTest, FiftyFailuresInOnePassGiveOneSummary) {
    for (int i = 0; i < 50; ++i)
        newJob({"--name", "f" + std::to_string(i), "--command", "exit 1"});
    const auto agent = runAgent();
    ASSERT_TRUE(waitForNotice("\"summary\": \"qvbatch: 50 jobs failed\""))
        << qv::test::readFile(m_record) << agent->errors();
    const int homeless =
        newJob({"--name", "h", "--command", "true", "--dir", (m_output.path() / "gone").string()});
    ASSERT_TRUE(waitForNotice("qvbatch: job " + std::to_string(homeless) + " h failed"))
        << qv::test::readFile(m_record) << agent->errors();
    ASSERT_EQ(notices().size(), 2u) << qv::test::readFile(m_record);
    EXPECT_NE(notices()[0].find("and 40 more: qvbatch history shows them all"), std::string::npos)
        << notices()[0];
    EXPECT_NE(notices()[1].find("\"urgency\": 2"), std::string::npos) << notices()[1];
    EXPECT_NE(notices()[1].find("could not start: " + (m_output.path() / "gone").string()),
              std::string::npos)
        << notices()[1];
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(kPatience));
}

// A session bus that ends between two notices and comes back at its address (a notification
// server restarted with it) gets the next notice: the agent connects again.
TEST_P(NoticeProcessTest, ABusThatComesBackGetsTheNextNotice) {
    const int first = newJob({"--name", "a", "--command", "exit 1"});
    const auto agent = runAgent();
    ASSERT_TRUE(waitForNotice("qvbatch: job " + std::to_string(first) + " a failed"))
        << qv::test::readFile(m_record) << agent->errors();
    stopBus();
    startBus();
    startServer({});
    const int second = newJob({"--name", "b", "--command", "exit 2"});
    EXPECT_TRUE(waitForNotice("qvbatch: job " + std::to_string(second) + " b failed"))
        << qv::test::readFile(m_record) << agent->errors();
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(kPatience));
}

// Without a session bus the agent runs its jobs all the same and says once, in its journal beside
// the lines of the runs, that notices are off.
class NoBusProcessTest : public AgentNoticeTest {};

INSTANTIATE_TEST_SUITE_P(BothAgents, NoBusProcessTest,
                         testing::Values(Agent::Headless, Agent::Window), agentName);

TEST_P(NoBusProcessTest, WithoutASessionBusTheAgentGoesOnAndSaysSoOnce) {
    const ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                        "unix:path=" + (m_output.path() / "no bus here").string());
    const int first = newJob({"--name", "a", "--command", "exit 1"});
    const auto agent = runAgent();
    const std::string off = "timekeep: desktop notices are off: no session bus";
    ASSERT_TRUE(agent->waitForError(off, kPatience)) << agent->errors();
    const int second = newJob({"--name", "b", "--command", "exit 2"});
    ASSERT_TRUE(agent->waitForError(
        "timekeep: job " + std::to_string(second) + " ended, exit status 2\n", kPatience));
    const int third = newJob({"--name", "c", "--command", "exit 3"});
    ASSERT_TRUE(agent->waitForError(
        "timekeep: job " + std::to_string(third) + " ended, exit status 3\n", kPatience));
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->wait(kPatience));
    EXPECT_EQ(occurrences(agent->errors(), off), 1u) << agent->errors();
    EXPECT_NE(agent->errors().find("job " + std::to_string(first) + " ended, exit status 1\n"),
              std::string::npos);
}

// The headless agent's sd-bus half is a module of its own, loaded at the first notice.
class HeadlessNoticeProcessTest : public NoticeProcessTest {};

INSTANTIATE_TEST_SUITE_P(Headless, HeadlessNoticeProcessTest, testing::Values(Agent::Headless),
                         agentName);

// Until a notice goes, the agent has neither the module nor libsystemd in its memory; once one
// went, both are there.
TEST_P(HeadlessNoticeProcessTest, TheBusLibraryIsLoadedAtTheFirstNotice) {
    const int quiet = newJob({"--name", "fine", "--command", "true"});
    const auto agent = runAgent();
    ASSERT_TRUE(agent->waitForError(
        "timekeep: job " + std::to_string(quiet) + " ended, exit status 0\n", kPatience))
        << agent->errors();
    const std::string idle = mappedFiles(agent->pid());
    ASSERT_NE(idle.find("libsqlite3"), std::string::npos) << idle;
    EXPECT_EQ(idle.find("libsystemd"), std::string::npos) << idle;
    EXPECT_EQ(idle.find("notices-bus.so"), std::string::npos) << idle;

    const int failing = newJob({"--name", "broken", "--command", "exit 1"});
    ASSERT_TRUE(waitForNotice("qvbatch: job " + std::to_string(failing) + " broken failed"))
        << qv::test::readFile(m_record) << agent->errors();
    const std::string notified = mappedFiles(agent->pid());
    EXPECT_NE(notified.find("libsystemd"), std::string::npos) << notified;
    EXPECT_NE(notified.find((program("notices-bus.so")).string()), std::string::npos) << notified;
    agent->signal(SIGTERM);
    EXPECT_TRUE(agent->wait(kPatience));
}

// Programs found in a folder that lacks the module (every other file of the build's is there):
// notices are off, said once with the file and why, and the agent runs its jobs all the same.
TEST_P(HeadlessNoticeProcessTest, WithoutTheModuleNoticesAreOffOnceAndTheAgentGoesOn) {
    const fs::path folder = m_output.path() / "programs";
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(qv::test::binDirectory()))
        if (entry.path().filename() != "notices-bus.so")
            fs::create_symlink(entry.path(), folder / entry.path().filename());
    const ScopedEnv programs("QVBATCH_BIN_DIR", folder.string());
    const int first = newJob({"--name", "a", "--command", "exit 1"});
    const auto agent = runAgent();
    const std::string off = "timekeep: desktop notices are off: cannot load " +
                            (folder / "notices-bus.so").string() +
                            ": cannot open shared object file";
    ASSERT_TRUE(agent->waitForError(off, kPatience)) << agent->errors();
    const int second = newJob({"--name", "b", "--command", "exit 2"});
    ASSERT_TRUE(agent->waitForError(
        "timekeep: job " + std::to_string(second) + " ended, exit status 2\n", kPatience));
    const int third = newJob({"--name", "c", "--command", "exit 3"});
    ASSERT_TRUE(agent->waitForError(
        "timekeep: job " + std::to_string(third) + " ended, exit status 3\n", kPatience));
    agent->signal(SIGTERM);
    ASSERT_TRUE(agent->wait(kPatience));
    EXPECT_EQ(occurrences(agent->errors(), "desktop notices are off"), 1u) << agent->errors();
    EXPECT_NE(agent->errors().find("job " + std::to_string(first) + " ended, exit status 1\n"),
              std::string::npos);
    EXPECT_TRUE(notices().empty()) << qv::test::readFile(m_record);
}
