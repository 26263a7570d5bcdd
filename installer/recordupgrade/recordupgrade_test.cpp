/*
 * Runs upgradeJobRecords on a real user profile and checks which stored records it lengthens,
 * skips or counts as failed. The tests store raw values under job keys, run the upgrade, and
 * compare its counts and then the stored bytes, because a read over the defaults would hide a
 * record that is still short. Faults come from damaging the profile's file or having it refuse
 * writes. A competing agent is played by a second connection that writes from the afterRead
 * callback, between the upgrade's read and its transaction.
 */
#include "installer/recordupgrade/recordupgrade.h"

#include "shared/recordstore/recordstore.h"
#include "testsupport/profilefixture.h"
#include "testsupport/sqlitefaults.h"
#include "testsupport/times.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace qv {
namespace {

class RecordUpgradeTest : public test::ProfileTest {
protected:
    // This and storedValue hide the base class's functions of the same name and fix the
    // application to the job records, so the base has to be named in the call.
    void storeRaw(std::string_view key, const std::string& value) {
        ProfileTest::storeRaw(kJobRecordApplication, key, value);
    }
    std::string storedValue(std::string_view key) {
        return ProfileTest::storedValue(kJobRecordApplication, key);
    }

    // listed must be true in each case checked here: a profile without records still counts as
    // listed.
    void expectCounts(const RecordUpgrade& result, int upgraded, int skipped, int failed) {
        EXPECT_TRUE(result.listed);
        EXPECT_EQ(result.upgraded, upgraded);
        EXPECT_EQ(result.skipped, skipped);
        EXPECT_EQ(result.failed, failed);
    }
};

TEST_F(RecordUpgradeTest, ShortRecordsGainTheDefaultTailAndFullOnesStayAsTheyAre) {
    const std::string older(600, '\xA5');
    storeRaw("1", older);
    JobRecord full = test::recordOf(test::filled(0x3C));
    // 100 differs from the default of 1440, so a tail overwritten with defaults would show in the
    // comparison of bytes.
    full.setWindowEnd(100);
    ASSERT_TRUE(writeJobRecord(profile(), 2, full));
    const std::string fullBytes = storedValue("2");

    // The full record counts as upgraded too, since it is written back although nothing in it
    // changes.
    expectCounts(upgradeJobRecords(profile()), 2, 0, 0);

    const std::string upgraded = storedValue("1");
    ASSERT_EQ(upgraded.size(), kJobRecordSize);
    EXPECT_EQ(upgraded.substr(0, 600), older);
    JobRecord read;
    ASSERT_EQ(readJobRecord(profile(), 1, read), Lookup::Found);
    EXPECT_EQ(read.windowEnd(), 1440);
    EXPECT_EQ(read.objectHandle(), 0u);
    EXPECT_EQ(storedValue("2"), fullBytes);
}

TEST_F(RecordUpgradeTest, NoRecordsVisitsNothing) {
    expectCounts(upgradeJobRecords(profile()), 0, 0, 0);
    // An empty list, not an absent one: the keys could be listed, and the upgrade added none.
    EXPECT_EQ(profile().keys(kJobRecordApplication), std::vector<std::string>{});
}

// The old pass read each listed key over the defaults and wrote the result back, unread or not:
// a key that names no record, or one that cannot be read, came back as a fresh default record.
TEST_F(RecordUpgradeTest, AListedKeyWhoseRecordCannotBeReadIsSkipped) {
    storeRaw("007", std::string(600, 'x'));
    // The fill letter tells damageLongValue which value to hit; the other two records use other
    // letters.
    storeRaw("2", std::string(20000, 'D'));
    storeRaw("3", std::string(600, 'y'));
    // The connection is closed before the file is damaged and opened anew afterwards, so that the
    // upgrade reads the damaged file and not pages still held in memory.
    m_profile.reset();
    std::string error;
    ASSERT_TRUE(test::damageLongValue(file(), 'D', &error)) << error;
    m_profile = Profile::openUserProfile(&error);
    ASSERT_TRUE(m_profile) << error;

    // Record 3 is upgraded; "007" and the damaged record 2 are the two skipped. Going on to 3
    // shows that an unreadable record does not end the pass.
    expectCounts(upgradeJobRecords(profile()), 1, 2, 0);
    EXPECT_EQ(storedValue("7"), "<absent>");
    EXPECT_EQ(storedValue("007"), std::string(600, 'x'));
    JobRecord unreadable;
    EXPECT_EQ(readJobRecord(profile(), 2, unreadable), Lookup::Failed);
    EXPECT_EQ(storedValue("3").size(), kJobRecordSize);
}

TEST_F(RecordUpgradeTest, EveryRecordIsUpgradedBeyondTheOldKeyListLimit) {
    // With a terminator each, keys 1 to 9 take 18 bytes and 10 to 87 take 234, together 252; key
    // 88 would need 255.
    constexpr int kRecords = 120; // a 254-byte key list held the first 87
    ASSERT_TRUE(profile().transaction([&] {
        for (int number = 1; number <= kRecords; ++number)
            storeRaw(jobRecordKey(number), std::string(600, 'z'));
        return true;
    }));
    expectCounts(upgradeJobRecords(profile()), kRecords, 0, 0);
    for (int number = 1; number <= kRecords; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(storedValue(jobRecordKey(number)).size(), kJobRecordSize);
    }
}

// Another connection, as a running agent's, changes or deletes record 1 after the upgrade has
// read it and before it writes: the upgrade's write must start from what is stored then.
TEST_F(RecordUpgradeTest, AChangeOrDeletionBetweenReadAndWriteIsKept) {
    JobRecord agents = test::recordOf(test::filled(0x3C));
    agents.setWindowEnd(100);
    struct Row {
        const char* name;
        std::function<bool(Profile&)> change;
        std::string stored; // record 1's value afterwards ("<absent>": none)
        int upgraded;
        int skipped;
    };
    // The row's lambda captures this string by reference, so it has to outlive the loop. Its
    // letter differs from the 'o' that the upgrade reads first.
    std::string agentsShort(600, 'n');
    const Row rows[] = {
        {"rewritten whole", [&](Profile& other) { return writeJobRecord(other, 1, agents); },
         std::string(agents.bytes().begin(), agents.bytes().end()), 2, 0},
        {"rewritten short",
         [&](Profile& other) {
             return other.writeData(kJobRecordApplication, "1", agentsShort.data(),
                                    agentsShort.size());
         },
         "", 2, 0},
        {"deleted",
         [](Profile& other) { return deleteJobRecord(other, 1) == DeleteResult::Deleted; },
         "<absent>", 1, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both records are stored again for each row, because the row before left record 1 changed
        // or deleted.
        storeRaw("1", std::string(600, 'o'));
        storeRaw("2", std::string(600, 'p'));
        std::string error;
        const std::unique_ptr<Profile> other = Profile::openUserProfile(&error);
        ASSERT_TRUE(other) << error;
        int changes = 0;
        const RecordUpgrade result = upgradeJobRecords(profile(), [&](int number) {
            // The callback also runs for record 2, where nothing is changed. Counting the changes
            // proves that the hook was reached for record 1.
            if (number == 1) {
                EXPECT_TRUE(row.change(*other));
                ++changes;
            }
        });
        EXPECT_EQ(changes, 1);
        expectCounts(result, row.upgraded, row.skipped, 0);
        const std::string stored = storedValue("1");
        // An empty expectation marks the short rewrite: the result must be 672 bytes that begin
        // with the agent's 600, not with those read earlier.
        if (row.stored.empty()) {
            ASSERT_EQ(stored.size(), kJobRecordSize);
            EXPECT_EQ(stored.substr(0, 600), agentsShort);
        } else {
            EXPECT_EQ(stored, row.stored);
        }
        EXPECT_EQ(storedValue("2").substr(0, 600), std::string(600, 'p'));
    }
}

TEST_F(RecordUpgradeTest, ARefusedWriteIsCountedAndLeavesTheRecord) {
    storeRaw("1", std::string(600, 'w'));
    // Set after the record is stored, or the test's own write would be refused. Reading still
    // works, which is why the record counts as failed and not as skipped.
    ASSERT_TRUE(test::refuseWrites(file(), "profile"));
    expectCounts(upgradeJobRecords(profile()), 0, 0, 1);
    EXPECT_EQ(storedValue("1"), std::string(600, 'w'));
}

} // namespace
} // namespace qv
