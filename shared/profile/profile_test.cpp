/*
 * Exercises the profile on real SQLite files: buffer limits, deletion, key order, transactions,
 * opening, and use by several connections and processes at once. Tests on the fixture work through
 * profile() and file(), and reset m_profile before they reopen the file or start children that
 * open it; the ProfileOpen tests set up their own directory. Table-driven tests fill buffers with
 * '#' so that a stray write shows. The process tests store values from valueOf, whose length and
 * fill byte belong together, and isWholeValue then spots a mixed one without knowing who wrote
 * last.
 */
#include "shared/profile/profile.h"

#include "testsupport/process.h"
#include "testsupport/profilefixture.h"
#include "testsupport/sqlitefaults.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace qv {
namespace {

using namespace std::chrono_literals;

using test::ProfileTest;

using test::readFile;

// The key list of a listKeys buffer, walked as its callers do.
std::vector<std::string> walkKeyList(const char* buffer) {
    std::vector<std::string> names;
    // Each step passes a name and its NUL, so the walk relies on the empty name at the end:
    // "ONE\0TWO\0\0" gives two names and stops at the last NUL.
    for (const char* name = buffer; *name != '\0'; name += std::strlen(name) + 1)
        names.emplace_back(name);
    return names;
}

TEST_F(ProfileTest, QueryStringCutsToTheBufferAndFallsBackToTheDefault) {
    ASSERT_TRUE(profile().writeString("BATCHDEFAULTS", "WORKDAYS", "NYYYYYNXX"));
    ASSERT_TRUE(profile().writeString("APP", "EMPTY", ""));
    // Four bytes without a closing NUL, so sizeof is exactly the stored length and the 'c' lies
    // behind the inner NUL.
    const char binary[] = {'a', 'b', '\0', 'c'};
    ASSERT_TRUE(profile().writeData("APP", "BINARY", binary, sizeof binary));

    struct Row {
        const char* name;
        const char* app;
        const char* key;
        const char* defaultText;
        std::size_t size;
        std::string expected;
    };
    // WORKDAYS holds nine characters, so size 8 leaves seven and the NUL. The default goes through
    // the same cut: size 4 keeps "012".
    const Row rows[] = {
        {"workdays buffer reads seven characters", "BATCHDEFAULTS", "WORKDAYS", "x", 8, "NYYYYYN"},
        {"large buffer reads it all", "BATCHDEFAULTS", "WORKDAYS", "x", 255, "NYYYYYNXX"},
        {"absent key gives the default", "BATCHDEFAULTS", "OFFSET", "0", 33, "0"},
        {"absent application gives the default", "NOAPP", "WORKDAYS", "NYYYYYN", 8, "NYYYYYN"},
        {"default is cut as well", "NOAPP", "KEY", "0123456789", 4, "012"},
        {"one byte holds only the NUL", "BATCHDEFAULTS", "WORKDAYS", "x", 1, ""},
        {"stored empty text is not the default", "APP", "EMPTY", "default", 255, ""},
        {"binary value reads up to its NUL", "APP", "BINARY", "x", 255, "ab"},
        {"names are case-sensitive", "batchdefaults", "WORKDAYS", "d", 8, "d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The four extra bytes lie past the size passed on and must still be '#' afterwards.
        std::string buffer(row.size + 4, '#');
        profile().queryString(row.app, row.key, row.defaultText, buffer.data(), row.size);
        EXPECT_EQ(std::string(buffer.c_str()), row.expected);
        EXPECT_EQ(buffer.substr(row.size), "####") << "wrote past the buffer";
        // Both overloads must agree for every row.
        EXPECT_EQ(profile().queryString(row.app, row.key, row.defaultText, row.size), row.expected);
    }

    // With size 0 there is no room even for a NUL, so the first byte must survive too.
    char untouched[4] = {'#', '#', '#', '#'};
    profile().queryString("BATCHDEFAULTS", "WORKDAYS", "x", untouched, 0);
    EXPECT_EQ(std::string(untouched, 4), "####");
}

TEST_F(ProfileTest, QueryDataKeepsTheBufferTailAndReportsAbsence) {
    const std::string stored = "0123456789";
    ASSERT_TRUE(profile().writeData("APP", "KEY", stored.data(), stored.size()));

    struct Row {
        const char* name;
        const char* key;
        std::size_t length;
        bool found;
        std::string expectedBuffer;
        std::size_t expectedLength;
    };
    // The ten stored bytes meet a larger length, a smaller one and a key that does not exist.
    const Row rows[] = {
        {"shorter stored value keeps the tail", "KEY", 16, true, "0123456789######", 10},
        {"longer stored value is cut", "KEY", 4, true, "0123############", 4},
        {"absent key leaves buffer and length", "NOKEY", 16, false, "################", 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The buffer has 16 bytes in every row while length says how many may be used, so the row
        // with 4 shows that nothing is written from index 4 on.
        std::string buffer(16, '#');
        std::size_t length = row.length;
        // A value no row would report; finding 999 afterwards proves that an absent key leaves
        // storedLength alone.
        std::size_t storedLength = 999;
        EXPECT_EQ(profile().queryData("APP", row.key, buffer.data(), length, &storedLength),
                  row.found ? Lookup::Found : Lookup::Absent);
        EXPECT_EQ(buffer, row.expectedBuffer);
        EXPECT_EQ(length, row.expectedLength);
        EXPECT_EQ(storedLength, row.found ? stored.size() : 999u);
    }
    EXPECT_TRUE(profile().lastError().empty()) << "absence is not an error";

    // A profile that cannot be read says so: its table dropped behind the connection's back.
    std::string error;
    ASSERT_TRUE(test::dropTable(file(), "profile", &error)) << error;
    // The open connection now meets a missing table, which must come back as Failed and not as
    // Absent.
    std::size_t length = 16;
    std::string buffer(16, '#');
    EXPECT_EQ(profile().queryData("APP", "KEY", buffer.data(), length), Lookup::Failed);
    EXPECT_FALSE(profile().lastError().empty());
    EXPECT_EQ(buffer, std::string(16, '#'));
}

TEST_F(ProfileTest, MissingDataOrTextDeletes) {
    // With a null buffer and length 0 nothing is copied, so the result tells only whether the key
    // is there.
    auto exists = [&](const char* app, const char* key) {
        std::size_t length = 0;
        return profile().queryData(app, key, nullptr, length) == Lookup::Found;
    };
    // Run before each group to bring back what the last one deleted. Keys still present are
    // replaced and keep their place in the order.
    auto fill = [&] {
        for (const char* app : {"A", "B"})
            for (const char* key : {"K1", "K2"})
                ASSERT_TRUE(profile().writeString(app, key, "value"));
    };

    fill();
    // A null pointer deletes even with a length of 5, and below a length of 0 deletes even with a
    // valid pointer.
    EXPECT_TRUE(profile().writeData("A", "K1", nullptr, 5));
    EXPECT_FALSE(exists("A", "K1"));
    EXPECT_TRUE(profile().writeData("A", "K2", "xyz", 0));
    EXPECT_FALSE(exists("A", "K2"));
    EXPECT_TRUE(exists("B", "K1"));

    fill();
    // Only the named key may go; K2 of the same application stays.
    EXPECT_TRUE(profile().writeString("A", "K1", std::nullopt));
    EXPECT_FALSE(exists("A", "K1"));
    EXPECT_TRUE(exists("A", "K2"));

    fill();
    // Without key and text the whole application goes, and it also leaves the list of
    // applications, which is drawn from the key rows.
    EXPECT_TRUE(profile().writeString("A", std::nullopt, std::nullopt));
    EXPECT_TRUE(profile().keys("A")->empty());
    EXPECT_EQ(profile().keys("B"), (std::vector<std::string>{"K1", "K2"}));
    EXPECT_EQ(profile().applications(), std::vector<std::string>{"B"});

    EXPECT_FALSE(profile().writeString("B", std::nullopt, "text")) << "text without a key";
    EXPECT_FALSE(profile().writeString("B", "", "text")) << "an empty key breaks key lists";
    EXPECT_FALSE(profile().writeData("", "K", "x", 1));
    // The refused calls above must have changed nothing, least of all deleted B.
    EXPECT_EQ(profile().keys("B"), (std::vector<std::string>{"K1", "K2"}));
}

TEST_F(ProfileTest, KeysListInInsertionOrderAndAReplaceKeepsItsPlace) {
    // These get seq 1 to 4 and OTHER's X gets 5. The two replacements keep 2 and 1, while B is
    // deleted and returns with max + 1 = 6, which puts it behind A.
    for (const char* key : {"10", "2", "B", "A"})
        ASSERT_TRUE(profile().writeString("APP", key, "v"));
    ASSERT_TRUE(profile().writeString("OTHER", "X", "v"));
    ASSERT_TRUE(profile().writeData("APP", "2", "bytes", 5));
    ASSERT_TRUE(profile().writeString("APP", "10", "replaced"));
    ASSERT_TRUE(profile().writeString("APP", "B", std::nullopt));
    ASSERT_TRUE(profile().writeString("APP", "B", "back"));

    EXPECT_EQ(profile().keys("APP"), (std::vector<std::string>{"10", "2", "A", "B"}));
    EXPECT_EQ(profile().applications(), (std::vector<std::string>{"APP", "OTHER"}));
    EXPECT_EQ(profile().queryString("APP", "10", "", 255), "replaced");
}

TEST_F(ProfileTest, KeyListIsCutBeforeANameThatDoesNotFit) {
    for (const char* key : {"ONE", "TWO", "THREE"})
        ASSERT_TRUE(profile().writeString("APP", key, "v"));

    struct Row {
        const char* name;
        const char* app;
        std::size_t size;
        std::vector<std::string> expected;
        std::size_t used;
    };
    // A name needs its own length plus two free bytes. At size 14, THREE would need 8 + 5 + 2 =
    // 15, so the list ends after two names with 8 + 1 = 9 bytes used. At size 4 even ONE needs 5,
    // and only the end mark is written.
    const Row rows[] = {
        {"all fit", "APP", 64, {"ONE", "TWO", "THREE"}, 15},
        {"exactly fits", "APP", 15, {"ONE", "TWO", "THREE"}, 15},
        {"last name would need one byte more", "APP", 14, {"ONE", "TWO"}, 9},
        {"only the end mark fits", "APP", 4, {}, 1},
        {"absent application is the empty list", "NOAPP", 64, {}, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string buffer(row.size + 4, '#');
        EXPECT_EQ(profile().listKeys(row.app, buffer.data(), row.size), row.used);
        EXPECT_EQ(walkKeyList(buffer.data()), row.expected);
        EXPECT_EQ(buffer.substr(row.size), "####");
    }
}

TEST_F(ProfileTest, TransactionCommitsRollsBackAndNests) {
    // The inner call runs while the outer transaction is open and must join it instead of failing
    // to begin a second one.
    EXPECT_TRUE(profile().transaction([&] {
        return profile().writeString("APP", "KEPT", "1") &&
               profile().transaction([&] { return profile().writeString("APP", "INNER", "1"); });
    }));
    EXPECT_FALSE(profile().transaction([&] {
        EXPECT_TRUE(profile().writeString("APP", "LOST", "1"));
        // The inner transaction reports success, yet its write must vanish with the outer one.
        EXPECT_TRUE(
            profile().transaction([&] { return profile().writeString("APP", "KEPT", "2"); }));
        return false;
    }));
    // LOST is gone and KEPT has its first value again, so the rollback covered both levels.
    EXPECT_EQ(profile().keys("APP"), (std::vector<std::string>{"KEPT", "INNER"}));
    EXPECT_EQ(profile().queryString("APP", "KEPT", "", 8), "1");

    // The connection is usable again after a rollback.
    EXPECT_TRUE(profile().transaction([&] { return profile().writeString("APP", "AFTER", "1"); }));
    EXPECT_EQ(profile().keys("APP")->size(), 3u);
}

// Reads made together see one state: another connection's commit in between shows only after.
TEST_F(ProfileTest, ReadsMadeTogetherSeeOneStateOfTheProfile) {
    ASSERT_TRUE(profile().writeString("APP", "KEY", "before"));
    std::string error;
    // A second connection to the same file, whose commits the first one could see between two
    // separate reads.
    auto other = Profile::open(file(), &error);
    ASSERT_TRUE(other) << error;
    std::vector<std::string> seen;
    profile().readTogether([&] {
        seen.push_back(profile().queryString("APP", "KEY", "", 16));
        // In WAL mode a reader does not hold up a writer, so these commits succeed while the read
        // transaction is open.
        EXPECT_TRUE(other->writeString("APP", "KEY", "after"));
        EXPECT_TRUE(other->writeString("APP", "NEW", "1"));
        seen.push_back(profile().queryString("APP", "KEY", "", 16));
        // A failed read would count as 0 keys here and fail the comparison below, where value()
        // would throw out of the body.
        seen.push_back(
            std::to_string(profile().keys("APP").value_or(std::vector<std::string>{}).size()));
    });
    // One key is counted although NEW is already committed by the other connection.
    EXPECT_EQ(seen, (std::vector<std::string>{"before", "before", "1"}));
    EXPECT_EQ(profile().queryString("APP", "KEY", "", 16), "after");
    EXPECT_EQ(profile().keys("APP"), (std::vector<std::string>{"KEY", "NEW"}));
    // A write of this connection afterwards is not held up by the reads.
    EXPECT_TRUE(profile().writeString("APP", "KEY", "mine"));
}

TEST_F(ProfileTest, ValuesPersistAndFilesArePrivate) {
    ASSERT_TRUE(profile().writeString("APP", "KEY", "persisted"));
    // Closes the first connection, so the value can only come from the file.
    m_profile.reset();
    std::string error;
    auto reopened = Profile::open(file(), &error);
    ASSERT_TRUE(reopened) << error;
    EXPECT_EQ(reopened->queryString("APP", "KEY", "", 255), "persisted");

    // The -wal and -shm files exist only while a connection is in use, so reopened must stay open
    // during this loop.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat info {};
        ASSERT_EQ(::stat((file().string() + suffix).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(ProfileOpen, UserProfileLivesInTheSystemRoot) {
    // Must come before the open, which takes its path from the system root in force at that
    // moment.
    test::ScopedRoot root;
    std::string error;
    auto profile = Profile::openUserProfile(&error);
    ASSERT_TRUE(profile) << error;
    EXPECT_EQ(Profile::userProfilePath(), root.path() / "profile.db");
    EXPECT_TRUE(std::filesystem::exists(root.path() / "profile.db"));
}

TEST(ProfileOpen, ForeignOrGarbageFilesAreRefusedUntouched) {
    test::TempDir dir;
    const auto foreign = dir.path() / "foreign.db";
    {
        // A sound SQLite database with somebody else's table: it must be refused for not being a
        // profile, not for being damaged.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(foreign.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('mine');",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        // Closed before the file is read below, so that its bytes are complete and no longer
        // change.
        sqlite3_close(db);
    }
    const auto garbage = dir.path() / "garbage.db";
    // The temporary stream closes at the end of the statement, so the bytes are on file before the
    // profile is opened.
    std::ofstream(garbage, std::ios::binary) << std::string(4096, '\x5a');
    const auto shortGarbage = dir.path() / "short.db";
    // Shorter than SQLite's 100-byte file header, unlike the garbage above.
    std::ofstream(shortGarbage, std::ios::binary) << "not a database";

    for (const auto& file : {foreign, garbage, shortGarbage}) {
        SCOPED_TRACE(file.filename().string());
        const std::string before = readFile(file);
        std::string error;
        EXPECT_EQ(Profile::open(file, &error), nullptr);
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
        // Comparing all bytes shows that the refused open wrote neither schema nor application id
        // into the file.
        EXPECT_EQ(readFile(file), before);
    }
    std::string error;
    // The parent directory is missing, and open() is expected to fail instead of creating it.
    EXPECT_EQ(Profile::open(dir.path() / "missing" / "profile.db", &error), nullptr);
    EXPECT_FALSE(error.empty());
}

TEST(ProfileOpen, ProcessesCreatingTheProfileAtOnceShareOne) {
    test::TempDir dir;
    const auto path = dir.path() / "profile.db";
    constexpr int processes = 4;
    // The file does not exist yet, so the children compete to create it. Each must end up with a
    // usable profile, whoever writes the schema.
    const auto statuses = test::runChildren(processes, [&](int index) {
        std::string error;
        auto profile = Profile::open(path, &error);
        if (!profile)
            return 1;
        // A key of its own for each child, so that a lost write shows as a missing key.
        const std::string key = std::string("K").append(std::to_string(index));
        return profile->writeString("APP", key, "v") ? 0 : 2;
    });
    EXPECT_EQ(statuses, std::vector<int>(processes, 0)) << "1 open, 2 write";
    auto profile = Profile::open(path);
    ASSERT_TRUE(profile);
    // Four keys in one file prove that no child replaced the database another had just created.
    EXPECT_EQ(profile->keys("APP").value().size(), static_cast<std::size_t>(processes));
}

// Opening a second connection in a process that already has one must leave the first one's
// locks in place; otherwise another process closing its connection takes itself for the last
// user and removes the write-ahead log the first connection still writes to. The other process
// is the sqlite3 shell: a forked child would share this process's view of the locks.
TEST_F(ProfileTest, ASecondConnectionLeavesTheFirstOnesLocksInPlace) {
    const auto sqlite3 = [&](const std::string& sql) {
        return test::runProcess("/usr/bin/sqlite3", {file().string(), sql});
    };
    ASSERT_TRUE(profile().writeString("APP", "before", "1"));
    auto second = Profile::open(file());
    ASSERT_TRUE(second);
    // The shell opens and closes the database here, and its close is the moment at which the log
    // could be removed.
    ASSERT_EQ(sqlite3("SELECT count(*) FROM profile;").status, 0);
    ASSERT_TRUE(profile().writeString("APP", "after", "2"));
    // Read by the other process, because the first connection might still see its own write in a
    // log that is no longer the file's.
    const auto seen = sqlite3("SELECT value FROM profile WHERE key = 'after';");
    EXPECT_EQ(seen.out, "2\n") << "a write made after the second open was lost; " << seen.err;
}

// A value that shows whether it was read whole: its length and fill byte name the writer and
// the round.
std::string valueOf(int writer, int round) {
    // Each writer has its own range of lengths: 1000 to 1049 for 0, 1997 to 2046 for 1, 2994 to
    // 3043 for 2. Writer 1 in round 57 gives 1997 + 7 = 2004 bytes of 'B'.
    return std::string(static_cast<std::size_t>(1000 + 997 * writer + round % 50),
                       static_cast<char>('A' + writer));
}

bool isWholeValue(const std::string& value) {
    if (value.empty())
        return false;
    const int writer = value.front() - 'A';
    // Any second byte value means that parts of two writers' values were mixed.
    if (writer < 0 || writer > 9 || value.find_first_not_of(value.front()) != std::string::npos)
        return false;
    // The fill byte names the writer and the length must lie in that writer's range, so 1500 bytes
    // of 'B' are refused as cut or mixed.
    const std::size_t base = static_cast<std::size_t>(1000 + 997 * writer);
    return value.size() >= base && value.size() < base + 50;
}

std::optional<std::string> readValue(Profile& profile, const char* key) {
    // Larger than the longest value used here, 3043 bytes, so a value is not cut by the buffer and
    // then taken for torn.
    std::string buffer(8192, '\0');
    std::size_t length = buffer.size();
    // An absent key and a failed read both give nullopt; the callers here accept neither.
    if (profile.queryData("RACE", key, buffer.data(), length) != Lookup::Found)
        return std::nullopt;
    buffer.resize(length);
    return buffer;
}

TEST_F(ProfileTest, ConcurrentProcessesReadOnlyWholeValues) {
    constexpr int writers = 3;
    constexpr int rounds = 300;
    const char* keys[] = {"K0", "K1"};
    // Stored before the children start, so every read has a value to check.
    for (const char* key : keys) {
        const std::string value = valueOf(0, 0);
        ASSERT_TRUE(profile().writeData("RACE", key, value.data(), value.size()));
    }
    // A SQLite connection must not be carried across a fork, so it is closed first and each child
    // opens its own.
    m_profile.reset();
    const auto path = file();
    // Indexes 0 to 2 write and 3 and 4 read.
    const auto statuses = test::runChildren(writers + 2, [&](int index) {
        auto profile = Profile::open(path);
        if (!profile)
            return 1;
        for (int round = 0; round < rounds; ++round) {
            // Everyone alternates between the same two keys, so that writers and readers keep
            // meeting on one value.
            const char* key = keys[round % 2];
            if (index < writers) {
                const std::string value = valueOf(index, round);
                if (!profile->writeData("RACE", key, value.data(), value.size()))
                    return 2;
            } else if (const auto value = readValue(*profile, key);
                       !value || !isWholeValue(*value)) {
                return 3;
            }
        }
        return 0;
    });
    EXPECT_EQ(statuses, std::vector<int>(writers + 2, 0)) << "1 open, 2 write, 3 torn or no read";

    // Checks what the last writers left, once all the children have ended.
    auto profile = Profile::open(path);
    ASSERT_TRUE(profile);
    for (const char* key : keys) {
        const auto value = readValue(*profile, key);
        ASSERT_TRUE(value);
        EXPECT_TRUE(isWholeValue(*value));
    }
}

TEST_F(ProfileTest, WriterKilledMidStreamLeavesTheDatabaseIntact) {
    // Closed before the fork, so that the child inherits no open connection.
    m_profile.reset();
    const auto path = file();
    // The child sends one byte when enough rounds are done, so the parent does not have to guess
    // when to kill it.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t writer = fork();
    if (writer == 0) {
        close(ready[0]);
        auto profile = Profile::open(path);
        // Runs until killed; only a failed open ends the loop.
        for (int round = 0; profile; ++round) {
            const std::string value = valueOf(round % 3, round);
            // Forty keys are used in turn, so after round 39 the writer replaces values as well as
            // adding them.
            const std::string key = std::string("K").append(std::to_string(round % 40));
            (void)profile->transaction([&] {
                return profile->writeData("RACE", key.c_str(), value.data(), value.size()) &&
                       profile->writeString("ORDER", key, std::to_string(round));
            });
            // Rounds 0 to 20 are through by now, which is why at least 20 keys are expected below.
            if (round == 20)
                (void)!write(ready[1], "x", 1);
        }
        // _exit ends the child without running the test program's exit handlers a second time.
        _exit(1);
    }
    // If the parent kept its write end, the read below would wait forever for a child that died
    // early instead of returning 0.
    close(ready[1]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1) << "the writer never got going";
    close(ready[0]);
    // Gives the writer time to go on, so that the kill falls somewhere in its stream of
    // transactions.
    std::this_thread::sleep_for(50ms);
    kill(writer, SIGKILL);
    int status = 0;
    waitpid(writer, &status, 0);
    // Proves that the signal ended the child, and not its own _exit after a failed open.
    ASSERT_TRUE(WIFSIGNALED(status));

    // Checked through plain SQLite first, so the result does not depend on the profile's own open.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(db);

    auto profile = Profile::open(path);
    ASSERT_TRUE(profile);
    const auto keys = profile->keys("RACE").value();
    EXPECT_GE(keys.size(), 20u);
    for (const std::string& key : keys) {
        SCOPED_TRACE(key);
        const auto value = readValue(*profile, key.c_str());
        ASSERT_TRUE(value);
        EXPECT_TRUE(isWholeValue(*value));
        // Both values of a round were committed together or not at all.
        const int round = std::stoi(profile->queryString("ORDER", key, "-1", 16));
        // The round stored under ORDER must rebuild the value under RACE: round 45 writes K5 with
        // 1045 bytes of 'A'. If the ORDER row were missing, the default -1 would give a two-byte
        // string that matches no stored value.
        EXPECT_EQ(*value, valueOf(round % 3, round));
    }
    // The killed writer must not leave a lock behind that blocks later writes.
    EXPECT_TRUE(profile->writeString("AFTER", "KEY", "written"));
}

} // namespace
} // namespace qv
