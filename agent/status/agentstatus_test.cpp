#include "agent/status/agentstatus.h"

#include "platform/root.h"
#include "platform/uniquefd.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/file.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

class AgentStatusTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(ensureSystemRoot()); }

    // The lock file opened as an agent opens it, and written, locked or not.
    UniqueFd agentFile(const AgentStatus& status, bool locked) {
        UniqueFd fd(::open(agentLockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        EXPECT_TRUE(fd.valid());
        EXPECT_TRUE(writeAgentStatus(fd.get(), status));
        if (locked) {
            EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
        }
        return fd;
    }

    test::ScopedRoot root;
};

TEST_F(AgentStatusTest, AnAgentHoldingItsLockIsReadWithWhatItWrote) {
    const AgentStatus written{4321, 1900000000, 20, 1900000600};
    const UniqueFd held = agentFile(written, true);
    std::string error = "stale";
    EXPECT_EQ(readAgentStatus(&error), written);
    EXPECT_EQ(error, "");

    // A shorter text after a longer one leaves nothing of the old behind.
    ASSERT_TRUE(writeAgentStatus(held.get(), {7, 0, 0, 0}));
    EXPECT_EQ(readAgentStatus(&error), (AgentStatus{7, 0, 0, 0}));
}

// After each scan the agent tells only what changed: a later end of the last scan alone leaves the
// text as it is, and is read all the same; any other change rewrites it.
TEST_F(AgentStatusTest, ALaterScanAloneKeepsTheTextAndIsReadFromTheFile) {
    const auto text = [] {
        std::ifstream in(agentLockPath());
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    AgentStatus status{4321, 1900000000, 20, 0};
    const UniqueFd held = agentFile(status, true);
    struct Step {
        const char* name;
        AgentStatus next;
        bool rewritten;
    };
    const std::vector<Step> steps = {
        {"first scan", {4321, 1900000000, 20, 1900000020}, true},
        {"a later scan", {4321, 1900000000, 20, 1900000040}, false},
        {"again", {4321, 1900000000, 20, 1900000061}, false},
        {"a new interval", {4321, 1900000000, 7, 1900000068}, true},
        {"a later scan at it", {4321, 1900000000, 7, 1900000075}, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::string before = text();
        ASSERT_TRUE(writeAgentStatus(held.get(), step.next, &status));
        EXPECT_EQ(text() != before, step.rewritten) << text();
        std::string error;
        EXPECT_EQ(readAgentStatus(&error), step.next) << error;
        status = step.next;
    }
}

TEST_F(AgentStatusTest, NoAgentWhenTheFileIsMissingOrNobodyHoldsIt) {
    std::string error = "stale";
    EXPECT_FALSE(readAgentStatus(&error));
    EXPECT_EQ(error, "");
    // An agent that ended leaves its file behind, unlocked.
    { const UniqueFd ended = agentFile({4321, 1900000000, 20, 1900000600}, false); }
    EXPECT_FALSE(readAgentStatus(&error));
    EXPECT_EQ(error, "");
}

TEST_F(AgentStatusTest, ADamagedTextIsAnErrorNotAnAgent) {
    const UniqueFd held = agentFile({}, true);
    std::ofstream(agentLockPath()) << "pid x12\n";
    std::string error;
    EXPECT_FALSE(readAgentStatus(&error));
    EXPECT_NE(error.find("damaged line \"pid x12\""), std::string::npos) << error;
}

} // namespace
} // namespace qv
