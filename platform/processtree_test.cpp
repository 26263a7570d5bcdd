/*
 * Checks the stat parser, the tree walk and the environment lookup on literal input, then all of
 * them with signalling on a live shell and its child. The literal tests need no processes and
 * cover the odd cases a real system seldom shows; the live one depends on /bin/sh, setsid and
 * /proc.
 */
#include "platform/processtree.h"

#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

TEST(ProcessTree, ReadsAStatLine) {
    struct Row {
        const char* name;
        std::string line;
        std::optional<ProcessEntry> expected;
    };
    // The numbers after the state are parent, group and session: "S 7 42 3" gives parent 7 and
    // session 3. "(sleep) S 7 42 3" fails since no blank stands before the parenthesis, and "S 7
    // 42" because it ends at the group.
    const Row rows[] = {
        {"plain", "42 (sleep) S 7 42 3 0 -1 4194304", ProcessEntry{42, 7, 3, 'S'}},
        {"zombie", "9 (sh) Z 1 9 9 0", ProcessEntry{9, 1, 9, 'Z'}},
        {"name with blanks and parentheses", "123 (a ) (b) c) R 1 2 3 0",
         ProcessEntry{123, 1, 3, 'R'}},
        {"no name", "42 S 7 42 3", std::nullopt},
        {"no session", "42 (sleep) S 7 42", std::nullopt},
        {"a word for the parent", "42 (sleep) S x 42 3", std::nullopt},
        {"no process id", "(sleep) S 7 42 3", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto entry = parseProcessStat(row.line);
        // An ASSERT, since the lines below dereference both sides: once they agree, a missing
        // entry means none was expected.
        ASSERT_EQ(entry.has_value(), row.expected.has_value());
        if (!entry)
            continue;
        EXPECT_EQ(entry->pid, row.expected->pid);
        EXPECT_EQ(entry->parent, row.expected->parent);
        EXPECT_EQ(entry->session, row.expected->session);
        EXPECT_EQ(entry->state, row.expected->state);
    }
}

TEST(ProcessTree, FindsTheLivingDescendants) {
    // 10 -> 11 -> 13 -> 14, 10 -> 12 (ended), 20 -> 21 elsewhere.
    const std::vector<ProcessEntry> table{
        {14, 13, 1, 'S'}, {11, 10, 1, 'S'},  {12, 10, 1, 'Z'}, {13, 11, 13, 'R'},
        {20, 1, 20, 'S'}, {21, 20, 20, 'S'}, {10, 1, 1, 'S'},
    };
    struct Row {
        const char* name;
        pid_t ancestor;
        std::vector<pid_t> expected;
    };
    // Process 1 has no entry in the table, yet its descendants are found: only the parent links
    // count.
    const Row rows[] = {
        {"a tree, its ended child left out", 10, {11, 13, 14}},
        {"a leaf", 14, {}},
        {"the machine", 1, {11, 13, 14, 20, 21, 10}},
        {"unknown", 99, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<pid_t> found = descendantsOf(row.ancestor, table);
        std::vector<pid_t> expected = row.expected;
        // The order among siblings follows the table, so both sides are sorted and only membership
        // is compared.
        std::sort(found.begin(), found.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected);
    }
    // Ids read while they were reused may link a process below itself: it is listed once.
    EXPECT_EQ(descendantsOf(5, {{6, 5, 1, 'S'}, {5, 6, 1, 'S'}}), std::vector<pid_t>{6});
}

TEST(ProcessTree, ReadsAVariableFromAnEnvironmentBlock) {
    using namespace std::string_literals;
    // The s suffix keeps the NULs, where a plain literal would end at the first. QVBATCH_RUNS
    // stands before QVBATCH_RUN so that comparing only the beginning of an entry would find the
    // wrong value.
    const std::string block = "HOME=/home/a\0QVBATCH_RUNS=1\0QVBATCH_RUN=17\0EMPTY=\0"s;
    struct Row {
        const char* name;
        std::string block;
        std::string variable;
        // An empty string means set to nothing, which is different from nullopt for not set.
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"set", block, "QVBATCH_RUN", "17"},
        {"first", block, "HOME", "/home/a"},
        {"empty value", block, "EMPTY", ""},
        {"a longer name is another", block, "QVBATCH_R", std::nullopt},
        {"unset", block, "PATH", std::nullopt},
        {"last entry without its NUL", "A=1\0B=2"s, "B", "2"},
        {"no environment", "", "HOME", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(environmentValue(row.block, row.variable), row.expected);
    }
}

// A live tree: a shell and its child in a session of its own, both found below this process, the
// variable they were started with read back, and the child ended.
TEST(ProcessTree, FindsReadsAndEndsARealTree) {
    test::ScopedRoot root;
    const auto pids = root.path() / "pids";
    test::ProcessOptions options;
    options.environment = test::environmentWithout({"MARK"});
    options.environment->push_back("MARK=tree");
    // In a shell without job control the background setsid is not a group leader, so it runs sleep
    // in its own process and $! is the id of sleep. The final wait keeps the shell alive as its
    // parent.
    test::ChildProcess shell(
        "/bin/sh", {"-c", "setsid sleep 300 & echo $! >'" + pids.string() + "'; wait"}, options);
    ASSERT_TRUE(shell.started()) << shell.startError();
    pid_t sleeper = 0;
    // The redirection creates the file before echo fills it, so only the newline shows that the
    // number is complete.
    ASSERT_TRUE(test::waitFor([&] {
        return test::readFile(pids).ends_with("\n") &&
               (sleeper = std::atoi(test::readFile(pids).c_str())) > 0;
    }));

    // sleep has a session of its own but still has the shell as parent, and the walk goes by
    // parent. Both are looked for in one reading of the table.
    const auto below = descendantsOf(::getpid(), listProcesses());
    EXPECT_NE(std::find(below.begin(), below.end(), shell.pid()), below.end());
    EXPECT_NE(std::find(below.begin(), below.end(), sleeper), below.end());
    EXPECT_EQ(processEnvironmentValue(sleeper, "MARK"), "tree");
    // Only the shell was given MARK; this holds as long as the test program is not itself started
    // with it.
    EXPECT_EQ(processEnvironmentValue(::getpid(), "MARK"), std::nullopt);

    // The shell waits for its child, so nothing is left to a reaper of orphans.
    EXPECT_EQ(signalProcesses(descendantsOf(shell.pid(), listProcesses()), SIGTERM), 1);
    // The signal went to sleep alone, as descendantsOf leaves out the shell itself. A wait without
    // operands returns 0 however the child ended, so the shell exits with 0.
    EXPECT_EQ(shell.exitCode(10s), 0);
    // Signal 0 only asks whether the process exists. An ended process not yet reaped would still
    // count, so 0 shows that the shell has collected it.
    EXPECT_EQ(signalProcesses({sleeper}, 0), 0) << "reaped by its shell";
}

} // namespace
} // namespace qv
