// The one way the modules own SQLite: a connection with its statements, statement uses that reset
// on leaving scope, transactions that roll back unless committed and nest.
#include "shared/sqlite/sqlite.h"

#include "platform/diskspace.h"
#include "testsupport/fulldisk.h"
#include "testsupport/skip.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>
#include <vector>

namespace qv::sqlite {
namespace {

class SqliteTest : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_db = openDatabase(m_dir.path() / "test.db",
                            {0x51565454, "CREATE TABLE t(x INTEGER)", "test"}, &error);
        ASSERT_TRUE(m_db) << error;
    }
    void insert(std::int64_t x) {
        ASSERT_TRUE(Statement(*m_db, "INSERT INTO t VALUES(?1)").bind(1, x).run());
    }
    std::vector<std::int64_t> rows() {
        std::vector<std::int64_t> values;
        Statement query(*m_db, "SELECT x FROM t ORDER BY x");
        while (query.step() == SQLITE_ROW)
            values.push_back(query.integer(0));
        return values;
    }

    test::TempDir m_dir;
    std::unique_ptr<Connection> m_db;
};

TEST_F(SqliteTest, TransactionsRollBackUnlessCommittedAndNest) {
    {
        Transaction outer(*m_db);
        ASSERT_TRUE(outer.active());
        insert(1);
        {
            Transaction inner(*m_db);
            ASSERT_TRUE(inner.active());
            insert(2);
        } // not committed: only its own change goes
        {
            Transaction inner(*m_db);
            insert(3);
            EXPECT_TRUE(inner.commit());
        }
        EXPECT_TRUE(outer.commit());
    }
    EXPECT_EQ(rows(), (std::vector<std::int64_t>{1, 3}));
    {
        Transaction outer(*m_db);
        insert(4);
        Transaction inner(*m_db);
        insert(5);
        EXPECT_TRUE(inner.commit());
    } // the outer one not committed: everything in it goes
    EXPECT_EQ(rows(), (std::vector<std::int64_t>{1, 3}));
    EXPECT_TRUE(sqlite3_get_autocommit(m_db->get())) << "a transaction was left open";
}

TEST_F(SqliteTest, AStatementUsedInsideItsOwnRowsIsPreparedAfresh) {
    for (std::int64_t x : {1, 2, 3})
        insert(x);
    std::vector<std::int64_t> pairs;
    Statement outer(*m_db, "SELECT x FROM t ORDER BY x");
    while (outer.step() == SQLITE_ROW) {
        Statement inner(*m_db, "SELECT x FROM t ORDER BY x");
        while (inner.step() == SQLITE_ROW)
            pairs.push_back(outer.integer(0) * 10 + inner.integer(0));
    }
    EXPECT_EQ(pairs, (std::vector<std::int64_t>{11, 12, 13, 21, 22, 23, 31, 32, 33}));
    // A finished use leaves the statement reset: the next use starts from the first row.
    EXPECT_EQ(rows(), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_FALSE(Statement(*m_db, "SELECT nonsense FROM nowhere").ok());
}

// A read transaction holds one state for all its statements, whatever another connection
// commits meanwhile; inside a write transaction it leaves that one as it is.
TEST_F(SqliteTest, AReadTransactionSeesOneStateUntilItEnds) {
    insert(1);
    std::string error;
    auto other = openDatabase(m_dir.path() / "test.db",
                              {0x51565454, "CREATE TABLE t(x INTEGER)", "test"}, &error);
    ASSERT_TRUE(other) << error;
    {
        const ReadTransaction reads(*m_db);
        EXPECT_EQ(rows(), (std::vector<std::int64_t>{1}));
        ASSERT_TRUE(Statement(*other, "INSERT INTO t VALUES(2)").run());
        EXPECT_EQ(rows(), (std::vector<std::int64_t>{1}));
    }
    EXPECT_EQ(rows(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(sqlite3_get_autocommit(m_db->get())) << "the read transaction was left open";
    {
        Transaction write(*m_db);
        ASSERT_TRUE(write.active());
        insert(3);
        {
            const ReadTransaction reads(*m_db);
            EXPECT_EQ(rows(), (std::vector<std::int64_t>{1, 2, 3}));
        }
        EXPECT_TRUE(write.commit());
    }
    EXPECT_EQ(rows(), (std::vector<std::int64_t>{1, 2, 3}));
}

// A database read whole is not kept whole in memory under the limit, and is without it.
TEST_F(SqliteTest, UnderAMemoryLimitReadPagesAreGivenBack) {
    {
        Transaction write(*m_db);
        for (std::int64_t x = 0; x < 200000; ++x)
            insert(x);
        ASSERT_TRUE(write.commit());
    }
    // A fresh connection, so that only the reads fill its cache.
    m_db.reset();
    std::string error;
    m_db = openDatabase(m_dir.path() / "test.db", {0x51565454, "", "test"}, &error);
    ASSERT_TRUE(m_db) << error;
    constexpr std::int64_t kLimit = 256 * 1024;
    struct Row {
        const char* name;
        std::int64_t limit;
        bool keptWhole;
    };
    for (const Row row : {Row{"no limit", 0, true}, Row{"limited", kLimit, false}}) {
        SCOPED_TRACE(row.name);
        const std::int64_t before = limitMemory(row.limit);
        EXPECT_EQ(rows().size(), 200000u);
        const std::int64_t used = sqlite3_memory_used();
        EXPECT_EQ(limitMemory(before), row.limit);
        // The table's pages take well over a megabyte.
        if (row.keptWhole)
            EXPECT_GT(used, 4 * kLimit);
        else
            EXPECT_LT(used, 2 * kLimit);
        ASSERT_EQ(sqlite3_db_release_memory(m_db->get()), SQLITE_OK);
    }
}

TEST(SqliteOpen, ADatabaseOthersMayWriteIsRefused) {
    test::TempDir dir;
    const std::filesystem::path file = dir.path() / "shared.db";
    {
        std::string error;
        ASSERT_TRUE(openDatabase(file, {0x51565454, "CREATE TABLE t(x)", "test"}, &error)) << error;
    }
    std::filesystem::permissions(file, std::filesystem::perms(0666));
    std::string error;
    EXPECT_FALSE(openDatabase(file, {0x51565454, "CREATE TABLE t(x)", "test"}, &error));
    EXPECT_NE(error.find("may be written by others: chmod 600 " + file.string()), std::string::npos)
        << error;
}

// A file of our kind must also have our tables and columns, and be a file of its own: one that
// was changed by hand, or a link to somewhere else, is refused at the open and left as it is.
TEST(SqliteOpen, AFileWithAnotherLayoutOrALinkIsRefusedUntouched) {
    const DatabaseFormat format{0x51565454,
                                "CREATE TABLE t(x INTEGER NOT NULL, y TEXT);"
                                "CREATE TABLE u(z BLOB)",
                                "test"};
    struct Row {
        const char* name;
        const char* change; // SQL run on a good file; nullptr: the file becomes a link to it
        const char* reason;
    };
    const Row rows[] = {
        {"a column renamed", "ALTER TABLE t RENAME COLUMN y TO w",
         " is damaged or not ours: the table t does not have the columns of a test"},
        {"a column added", "ALTER TABLE t ADD COLUMN extra",
         " is damaged or not ours: the table t does not have the columns of a test"},
        {"a table gone", "DROP TABLE u", " is damaged or not ours: the table u is missing"},
        {"a symbolic link", nullptr, ": a symbolic link (a database must be a file of its own)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::filesystem::path good = dir.path() / "good.db";
        std::string error;
        ASSERT_TRUE(openDatabase(good, format, &error)) << error;
        std::filesystem::path file = good;
        if (row.change) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(good.c_str(), &db), SQLITE_OK);
            ASSERT_EQ(sqlite3_exec(db, row.change, nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
        } else {
            file = dir.path() / "link.db";
            std::filesystem::create_symlink(good, file);
        }
        const std::string before = test::readFile(good);
        EXPECT_FALSE(openDatabase(file, format, &error));
        EXPECT_EQ(error, file.string() + row.reason);
        EXPECT_EQ(test::readFile(good), before);
    }
}

// What counts is the tables' columns, not how their statements were written: a file whose tables
// were made by other text with the same columns is ours; the format's text may hold a ';' in a
// quoted default.
TEST(SqliteOpen, AFileWithTheColumnsOfTheFormatIsTakenHoweverItWasWritten) {
    const DatabaseFormat format{0x51565454,
                                "CREATE TABLE t(x INTEGER NOT NULL, y TEXT DEFAULT ';');"
                                "CREATE TABLE u(z BLOB);",
                                "test"};
    struct Row {
        const char* name;
        const char* schema; // made by hand in an empty file given the format's id
    };
    const Row rows[] = {
        {"made from the format", nullptr},
        {"other spacing and quoting",
         "CREATE TABLE \"t\" (x   INTEGER NOT NULL,y TEXT DEFAULT 'other');"
         "CREATE TABLE u (z BLOB)"},
        {"tables in the other order and one more", "CREATE TABLE extra(w); CREATE TABLE u(z BLOB); "
                                                   "CREATE TABLE t(x INTEGER NOT NULL, y TEXT)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempDir dir;
        const std::filesystem::path file = dir.path() / "file.db";
        if (row.schema) {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            const std::string made = std::string(row.schema) + ";PRAGMA application_id = " +
                                     std::to_string(format.applicationId);
            ASSERT_EQ(sqlite3_exec(db, made.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
            sqlite3_close(db);
            ::chmod(file.c_str(), 0600);
        }
        std::string error;
        auto db = openDatabase(file, format, &error);
        ASSERT_TRUE(db) << error;
        EXPECT_TRUE(Statement(*db, "INSERT INTO t(x) VALUES(1)").run()) << db->errorMessage();
    }
}

// A database that cannot grow (SQLITE_FULL) says which file system is full, in the words every
// module passes on: its connection's message and execute's.
TEST(SqliteSpace, AFullDatabaseSaysNoSpaceLeftOnItsFileSystem) {
    test::TempDir dir;
    std::string error;
    const auto db =
        openDatabase(dir.path() / "small.db", {0x51565454, "CREATE TABLE t(x)", "test"}, &error);
    ASSERT_TRUE(db) << error;
    ASSERT_TRUE(execute(db->get(), "PRAGMA max_page_count = 8", &error)) << error;
    const std::string expected = "no space left on " + mountPointOf(dir.path()).string();
    EXPECT_FALSE(execute(db->get(), "INSERT INTO t VALUES(zeroblob(100000))", &error));
    EXPECT_EQ(error, expected);
    EXPECT_FALSE(Statement(*db, "INSERT INTO t VALUES(zeroblob(100000))").run());
    EXPECT_TRUE(lacksSpace(db->get()));
    EXPECT_EQ(db->errorMessage(), expected);
    // Any other failure keeps SQLite's own words.
    EXPECT_FALSE(execute(db->get(), "INSERT INTO nowhere VALUES(1)", &error));
    EXPECT_EQ(error, "no such table: nowhere");
    EXPECT_FALSE(lacksSpace(db->get()));
}

// A real full disk: a database made before is opened and read all the same, while a write and a
// new database say that there is no room, naming the file system's mount point.
TEST(SqliteSpace, OnAFullDiskADatabaseIsReadAndWritesSayNoSpace) {
    test::PrivateTmpfs disk;
    if (!disk.made())
        QV_SKIP_OUTSIDE_CI(disk.error());
    const DatabaseFormat format{0x51565454, "CREATE TABLE t(x)", "test"};
    const std::filesystem::path file = disk.path() / "kept.db";
    std::string error;
    {
        const auto db = openDatabase(file, format, &error);
        ASSERT_TRUE(db) << error;
        ASSERT_TRUE(execute(db->get(), "INSERT INTO t VALUES(1), (2)", &error)) << error;
    }
    ASSERT_TRUE(disk.fill());
    const std::string noSpace = "no space left on " + disk.path().string();
    {
        const auto db = openDatabase(file, format, &error);
        ASSERT_TRUE(db) << error;
        Statement count(*db, "SELECT count(*) FROM t");
        ASSERT_EQ(count.step(), SQLITE_ROW) << db->errorMessage();
        EXPECT_EQ(count.integer(0), 2);
        EXPECT_FALSE(execute(db->get(), "INSERT INTO t VALUES(zeroblob(100000))", &error));
        EXPECT_EQ(error, noSpace);
    }
    EXPECT_FALSE(openDatabase(disk.path() / "new.db", format, &error));
    EXPECT_EQ(error, (disk.path() / "new.db").string() + ": " + noSpace);
    disk.unfill();
    const auto db = openDatabase(file, format, &error);
    ASSERT_TRUE(db) << error;
    EXPECT_TRUE(execute(db->get(), "INSERT INTO t VALUES(3)", &error)) << error;
}

} // namespace
} // namespace qv::sqlite
