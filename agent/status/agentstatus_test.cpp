#include "agent/status/agentstatus.h"

#include "platform/root.h"
#include "platform/uniquefd.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/file.h>
#include <unistd.h>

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
