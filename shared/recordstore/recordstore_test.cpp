/*
 * Tests the record store against real SQLite profiles, checking both what its functions return and
 * the bytes left under each key. Most cases go through the fixture's connection: they store
 * records, or raw values the store would not write itself, make one call and compare the result
 * byte for byte. A trigger put into the database shows which rows a deletion rewrote, and refused
 * writes show that a failed deletion is undone. The two concurrency cases close the fixture's
 * connection, run child processes that open their own, and then check the outcome through a fresh
 * one.
 */
#include "shared/recordstore/recordstore.h"

#include "shared/profile/profile.h"
#include "testsupport/process.h"
#include "testsupport/profilefixture.h"
#include "testsupport/sqlitefaults.h"
#include "testsupport/testenv.h"
#include "testsupport/times.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <set>

namespace qv {
namespace {

using Bytes = test::RecordBytes;

using test::filled;
using test::recordOf;

// The object id allocateJobRecord gives job n.
std::string expectedObjectId(int n) {
    // For n = 3 this gives "<3BATCHZZ>;".
    return std::string("<").append(std::to_string(n)).append("BATCHZZ>;");
}

class JobRecordStoreTest : public test::ProfileTest {
protected:
    // Starts from a fresh record on each call, so a test can alter its copy without affecting a
    // later comparison with the defaults.
    JobRecord defaults() {
        JobRecord record;
        return initJobRecord(record);
    }

    // A failed ASSERT leaves only this helper: the test is marked as failed but goes on to its
    // next line.
    void store(int number, const JobRecord& record) {
        ASSERT_TRUE(writeJobRecord(profile(), number, record));
    }

    // Goes around writeJobRecord, which takes an int key and writes 672 bytes, so a test can store
    // odd keys and values that are too short or too long.
    void storeRaw(std::string_view key, const std::string& value) {
        ProfileTest::storeRaw(kJobRecordApplication, key, value);
    }
    // A missing key comes back as the text "<absent>", which the deletion tests compare against.
    std::string storedValue(std::string_view key) {
        return ProfileTest::storedValue(kJobRecordApplication, key);
    }
};

TEST_F(JobRecordStoreTest, RecordsRoundTripUnderTheirDecimalKey) {
    JobRecord record = recordOf(filled(0xA5));
    record.setTitleText("title");
    store(10, record);
    EXPECT_EQ(jobRecordKey(10), "10");
    EXPECT_EQ(profile().keys(kJobRecordApplication), std::vector<std::string>{"10"});
    EXPECT_EQ(storedValue("10").size(), kJobRecordSize);

    JobRecord read;
    ASSERT_EQ(readJobRecord(profile(), 10, read), Lookup::Found);
    EXPECT_EQ(read, record) << "every byte, padding and text tails included, survives";
    // The buffer still holds record 10 from the read above, so the comparison after this line
    // shows whether the absent read touched it.
    EXPECT_EQ(readJobRecord(profile(), 1, read), Lookup::Absent);
    EXPECT_EQ(read, record) << "a failed read leaves the buffer";
}

TEST_F(JobRecordStoreTest, ShortOldRecordReadsOverTheCallersDefaults) {
    JobRecord old = recordOf(filled(0x11));
    // Keeps 600 of the 672 bytes, so the last 72 have to come from the caller's buffer.
    storeRaw("1", std::string(reinterpret_cast<const char*>(old.bytes().data()), 600));

    // The defaults must be in place before the read, because the read leaves bytes 600 to 671 as
    // it finds them.
    JobRecord upgraded = defaults();
    ASSERT_EQ(readJobRecord(profile(), 1, upgraded), Lookup::Found);
    EXPECT_TRUE(std::all_of(upgraded.bytes().begin(), upgraded.bytes().begin() + 600,
                            [](std::uint8_t b) { return b == 0x11; }));
    EXPECT_TRUE(std::equal(upgraded.bytes().begin() + 600, upgraded.bytes().end(),
                           defaults().bytes().begin() + 600));
    // Neither 1440 nor 0 can be read out of 0x11 bytes, so these two fields show the defaults
    // surviving in the part the stored value lacks.
    EXPECT_EQ(upgraded.windowEnd(), 1440);
    EXPECT_EQ(upgraded.objectHandle(), 0u);
}

// A longer value is a record in its first 672 bytes, like any other: read, changed and its
// references cleared by a deletion; the bytes past them are kept as they were.
TEST_F(JobRecordStoreTest, ValueLongerThanARecordIsItsFirstBytesAndKeepsItsTail) {
    JobRecord linked = recordOf(filled(0x03));
    linked.setDependsOn(1);
    linked.setRelatedRecord(1);
    const std::string tail(28, '\x7e');
    // 672 record bytes and 28 more make a stored value of 700 bytes.
    storeRaw("4", std::string(linked.bytes().begin(), linked.bytes().end()) + tail);
    JobRecord record = defaults();
    ASSERT_EQ(readJobRecord(profile(), 4, record), Lookup::Found);
    EXPECT_EQ(record, linked);

    EXPECT_EQ(updateJobRecord(profile(), 4, [](JobRecord& r) { r.setOnHold(1); }),
              UpdateResult::Updated);
    // Record 1 has to exist for the deletion to report Deleted; without it the references in
    // record 4 would still be cleared, but the result would be Missing.
    store(1, defaults());
    EXPECT_EQ(deleteJobRecord(profile(), 1), DeleteResult::Deleted);
    JobRecord expected = linked;
    expected.setOnHold(1);
    expected.setDependsOn(0);
    expected.setRelatedRecord(0);
    // Compares the whole stored value, so a rewrite by either the update or the deletion that cut
    // off or altered the 28 extra bytes would show.
    EXPECT_EQ(storedValue("4"),
              std::string(expected.bytes().begin(), expected.bytes().end()) + tail);
}

TEST_F(JobRecordStoreTest, AllocationTakesTheLowestFreeNumber) {
    // Leaves 3 as a gap below 4: the first allocation fills it, and the second finds 1 to 4 taken
    // and gets 5.
    for (int number : {1, 2, 4})
        store(number, defaults());
    // Starts with other text to show that the allocation replaces the string and does not append
    // to it.
    std::string idText = "previous";
    ASSERT_EQ(allocateJobRecord(profile(), idText), 3);
    EXPECT_EQ(idText, "<3BATCHZZ>;");
    JobRecord record;
    ASSERT_EQ(readJobRecord(profile(), 3, record), Lookup::Found);
    EXPECT_EQ(record.objectIdText(), "<3BATCHZZ>;");
    EXPECT_EQ(record.windowEnd(), 1440);
    EXPECT_EQ(record.calendarName(), "Default");

    EXPECT_EQ(allocateJobRecord(profile(), idText), 5);
    EXPECT_EQ(idText, "<5BATCHZZ>;");
}

TEST_F(JobRecordStoreTest, KeysThatAreNotRecordNumbersAreSkipped) {
    store(1, defaults());
    JobRecord dependent = defaults();
    dependent.setDependsOn(1);
    store(2, dependent);
    // As long as a real record, so that the length gives no reason to skip it and the key has to.
    const std::string notARecord(kJobRecordSize, '\x01');
    // The keys cover a leading zero, zero itself, signs, trailing and leading characters, plain
    // text and a number too large for an int.
    for (const char* key : {"01", "0", "-3", "+3", "3x", "abc", "99999999999", " 3"})
        storeRaw(key, notARecord);

    EXPECT_EQ(listJobRecordNumbers(profile()), (std::vector<int>{1, 2}));
    std::string idText;
    // Numbers 1 and 2 are taken by real records, and "+3", "3x" and " 3" do not occupy 3 either.
    EXPECT_EQ(allocateJobRecord(profile(), idText), 3) << "\"01\" does not take number 1";
    EXPECT_EQ(deleteJobRecord(profile(), 1), DeleteResult::Deleted);
    EXPECT_EQ(storedValue("1"), "<absent>");
    JobRecord read;
    ASSERT_EQ(readJobRecord(profile(), 2, read), Lookup::Found);
    EXPECT_EQ(read.dependsOn(), 0);
    for (const char* key : {"01", "0", "-3", "+3", "3x", "abc", "99999999999", " 3"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(storedValue(key), notARecord);
    }
}

// Counts the profile rows that are rewritten, by a trigger in the database itself.
void recordRewrites(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The trigger is part of the database schema, so it also fires for updates made through the
    // profile's own connection. It records updates, not inserts or deletes.
    const char* sql = "CREATE TABLE rewrites(key TEXT);"
                      "CREATE TRIGGER count_rewrites AFTER UPDATE ON profile"
                      " BEGIN INSERT INTO rewrites VALUES(new.key); END;";
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Returns the keys in the order they were rewritten. If the database cannot be opened the list is
// empty, which fails a test that expects rewrites.
std::vector<std::string> rewrittenKeys(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::vector<std::string> keys;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT key FROM rewrites ORDER BY rowid", -1, &select, nullptr);
        while (sqlite3_step(select) == SQLITE_ROW)
            keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
        sqlite3_finalize(select);
    }
    // Closed even after a failed open, since SQLite normally hands back a handle then too. The
    // statement is finalized first, as an open one would keep the connection from closing.
    sqlite3_close(db);
    return keys;
}

TEST_F(JobRecordStoreTest, DeletionClearsBothReferencesAndRewritesNothingElse) {
    auto withLinks = [&](std::int32_t dependsOn, std::int32_t related) {
        JobRecord record = recordOf(filled(0x5A));
        record.setDependsOn(dependsOn);
        record.setRelatedRecord(related);
        return record;
    };
    store(3, defaults());
    // Record 5 names 3 in one field and 7 in the other. Deleting 3 clears both fields, so the link
    // to 7 goes as well although record 7 stays.
    store(5, withLinks(3, 7));
    store(6, withLinks(4, 8));
    store(7, withLinks(0, 3));
    store(8, withLinks(3, 3));
    const std::string untouched = storedValue("6");
    // Installed after the records are stored, so the table holds just what the deletion rewrites.
    recordRewrites(Profile::userProfilePath());

    EXPECT_EQ(deleteJobRecord(profile(), 3), DeleteResult::Deleted);

    EXPECT_EQ(storedValue("3"), "<absent>");
    for (int number : {5, 7, 8}) {
        SCOPED_TRACE(number);
        JobRecord read;
        ASSERT_EQ(readJobRecord(profile(), number, read), Lookup::Found);
        EXPECT_EQ(read.dependsOn(), 0);
        EXPECT_EQ(read.relatedRecord(), 0);
        JobRecord rest = read;
        rest.setDependsOn(0);
        rest.setRelatedRecord(0);
        JobRecord expected = withLinks(0, 0);
        EXPECT_EQ(rest, expected) << "only the two fields change";
    }
    EXPECT_EQ(storedValue("6"), untouched);
    // Record 6 names 4 and 8, not 3, so it must not be rewritten even with identical bytes; the
    // removal of row 3 is a delete and does not count.
    EXPECT_EQ(rewrittenKeys(Profile::userProfilePath()), (std::vector<std::string>{"5", "7", "8"}));
}

TEST_F(JobRecordStoreTest, DeletionReachesRecordsPastTheOldKeyListLimit) {
    // 600 keys take well over 1999 bytes as a key list.
    ASSERT_TRUE(profile().transaction([&] {
        // One transaction around all 600 writes costs a single commit; a failed write returns
        // false, which makes the assertion fail.
        for (int number = 1; number <= 600; ++number) {
            JobRecord record = defaults();
            if (number == 401 || number == 600)
                record.setDependsOn(1);
            if (number == 550)
                record.setRelatedRecord(1);
            if (!writeJobRecord(profile(), number, record))
                return false;
        }
        return true;
    }));
    EXPECT_EQ(deleteJobRecord(profile(), 1), DeleteResult::Deleted);
    for (int number : {401, 550, 600}) {
        SCOPED_TRACE(number);
        JobRecord read;
        ASSERT_EQ(readJobRecord(profile(), number, read), Lookup::Found);
        EXPECT_EQ(read.dependsOn(), 0);
        EXPECT_EQ(read.relatedRecord(), 0);
    }
    // 600 records less the deleted one. An unreadable profile would make value() throw and fail
    // the test.
    EXPECT_EQ(listJobRecordNumbers(profile()).value().size(), 599u);
}

// The record's own key goes first and the records naming it are rewritten after: a failure at
// either step must leave both as they were.
TEST_F(JobRecordStoreTest, DeletionThatFailsChangesNothing) {
    struct Row {
        const char* name;
        std::vector<test::Write> refused;
    };
    const Row rows[] = {
        {"its own key", {test::Write::Delete}},
        {"a record naming it", {test::Write::Update}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a database of its own, so the writes refused for one do not carry over to
        // the next. The folder is declared before the connection and so outlives it.
        const test::TempDir dir;
        const auto file = dir.path() / "profile.db";
        auto own = Profile::open(file);
        ASSERT_TRUE(own);
        JobRecord dependent = defaults();
        dependent.setDependsOn(1);
        dependent.setRelatedRecord(1);
        ASSERT_TRUE(writeJobRecord(*own, 1, defaults()));
        ASSERT_TRUE(writeJobRecord(*own, 2, dependent));
        // Comes after both records are stored, so that the deletion is what meets the refusal.
        ASSERT_TRUE(test::refuseWrites(file, "profile", row.refused));

        EXPECT_EQ(deleteJobRecord(*own, 1), DeleteResult::Failed);
        // The message ties the failure to the refused write and not to some other error.
        EXPECT_EQ(own->lastError(), "disk refused the write");
        JobRecord read;
        EXPECT_EQ(readJobRecord(*own, 1, read), Lookup::Found);
        ASSERT_EQ(readJobRecord(*own, 2, read), Lookup::Found);
        EXPECT_EQ(read, dependent);
    }
}

TEST_F(JobRecordStoreTest, UpdateChangesOneStoredRecordAndNeverCreatesOne) {
    JobRecord stored = recordOf(filled(0x42));
    store(2, stored);
    EXPECT_EQ(updateJobRecord(profile(), 2, [](JobRecord& r) { r.setLastRunTime(1000); }),
              UpdateResult::Updated);
    JobRecord expected = stored;
    expected.setLastRunTime(1000);
    JobRecord read;
    ASSERT_EQ(readJobRecord(profile(), 2, read), Lookup::Found);
    EXPECT_EQ(read, expected);

    storeRaw("3", std::string(600, '\x01'));
    EXPECT_EQ(updateJobRecord(profile(), 3, [](JobRecord& r) { r.setOnHold(1); }),
              UpdateResult::Updated);
    EXPECT_EQ(storedValue("3").size(), kJobRecordSize);
    ASSERT_EQ(readJobRecord(profile(), 3, read), Lookup::Found);
    EXPECT_EQ(read.windowEnd(), 1440) << "the short record was extended with the defaults";

    // Stays false through both updates below, one of a number never stored and one of a record
    // just deleted: change must not run when there is nothing to change.
    bool called = false;
    EXPECT_EQ(updateJobRecord(profile(), 9, [&](JobRecord&) { called = true; }),
              UpdateResult::Missing);
    EXPECT_EQ(deleteJobRecord(profile(), 2), DeleteResult::Deleted);
    EXPECT_EQ(deleteJobRecord(profile(), 2), DeleteResult::Missing);
    EXPECT_EQ(updateJobRecord(profile(), 2, [&](JobRecord&) { called = true; }),
              UpdateResult::Missing);
    EXPECT_FALSE(called);
    // Number 9 was not created and number 2 was not brought back by the updates that reported
    // Missing.
    EXPECT_EQ(listJobRecordNumbers(profile()), std::vector<int>{3});
}

TEST_F(JobRecordStoreTest, UpdateFailsWhileAnotherWriterHoldsTheProfile) {
    store(1, defaults());
    auto other = Profile::open(Profile::userProfilePath());
    ASSERT_TRUE(other);
    // The other connection keeps its write transaction open past the busy timeout.
    UpdateResult result = UpdateResult::Updated;
    // The update runs inside the other connection's transaction on the same thread, so the lock
    // cannot be released while it waits and it has to run into the timeout. The callback returns
    // false, so transaction() does too, as the assertion expects.
    ASSERT_FALSE(other->transaction([&] {
        result = updateJobRecord(profile(), 1, [](JobRecord& r) { r.setOnHold(1); });
        return false;
    }));
    EXPECT_EQ(result, UpdateResult::Failed);
    JobRecord read;
    ASSERT_EQ(readJobRecord(profile(), 1, read), Lookup::Found);
    EXPECT_EQ(read.onHold(), 0);
}

TEST_F(JobRecordStoreTest, ConcurrentAllocationsGetDistinctNumbers) {
    constexpr int processes = 4;
    constexpr int perProcess = 8;
    // Carries the allocated numbers from the children to the parent: they write to numbers[1] and
    // the parent reads from numbers[0].
    int numbers[2];
    ASSERT_EQ(pipe(numbers), 0);
    // An SQLite connection must not be carried across a fork, so the fixture's is closed before
    // the children start.
    m_profile.reset();
    const auto statuses = test::runChildren(processes, [&](int) {
        close(numbers[0]);
        // A child reports through its exit status: 1 when the profile does not open, 2 for a bad
        // allocation, 3 for a failed pipe write. The parent expects 0 from each.
        auto own = Profile::openUserProfile();
        if (!own)
            return 1;
        for (int i = 0; i < perProcess; ++i) {
            std::string idText;
            const int number = allocateJobRecord(*own, idText);
            if (number <= 0 || idText != expectedObjectId(number))
                return 2;
            // Writes this small are atomic on a pipe, so numbers from different children do not
            // mix. All 32 ints fit in the pipe's buffer, so no child blocks although the parent
            // reads later.
            if (write(numbers[1], &number, sizeof number) != sizeof number)
                return 3;
        }
        return 0;
    });
    // The parent's write end has to be closed before the loop below, or the last read would wait
    // forever instead of reporting the end of the data.
    close(numbers[1]);
    std::vector<int> handedOut;
    int number = 0;
    while (read(numbers[0], &number, sizeof number) == sizeof number)
        handedOut.push_back(number);
    close(numbers[0]);
    EXPECT_EQ(statuses, std::vector<int>(processes, 0));

    std::sort(handedOut.begin(), handedOut.end());
    // 4 processes with 8 allocations each must yield exactly 1 to 32; comparing the sorted list
    // catches a duplicate and a gap alike.
    std::vector<int> expected(processes * perProcess);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(handedOut, expected) << "each number handed out once";

    auto profile = Profile::openUserProfile();
    ASSERT_TRUE(profile);
    for (int n : expected) {
        JobRecord read;
        ASSERT_EQ(readJobRecord(*profile, n, read), Lookup::Found);
        EXPECT_EQ(read.objectIdText(), expectedObjectId(n));
    }
}

TEST_F(JobRecordStoreTest, ConcurrentUpdatesLoseNoChange) {
    store(1, defaults());
    constexpr int processes = 3;
    constexpr int rounds = 40;
    m_profile.reset();
    const auto statuses = test::runChildren(processes, [&](int) {
        auto own = Profile::openUserProfile();
        if (!own)
            return 1;
        for (int i = 0; i < rounds; ++i) {
            // The increment depends on the value read in the same transaction. If two processes
            // could both read 7 and both write 8, one change would be lost.
            if (updateJobRecord(*own, 1, [](JobRecord& r) {
                    r.setTriggerAgeMinutes(r.triggerAgeMinutes() + 1);
                }) != UpdateResult::Updated)
                return 2;
        }
        return 0;
    });
    EXPECT_EQ(statuses, std::vector<int>(processes, 0));
    auto profile = Profile::openUserProfile();
    ASSERT_TRUE(profile);
    JobRecord read;
    ASSERT_EQ(readJobRecord(*profile, 1, read), Lookup::Found);
    // The default is 0, so 3 processes with 40 rounds each must arrive at 120; a lower count means
    // an update was overwritten.
    EXPECT_EQ(read.triggerAgeMinutes(), processes * rounds);
}

} // namespace
} // namespace qv
