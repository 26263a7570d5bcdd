// The one way the modules own SQLite: a connection with its statements, statement uses that reset
// on leaving scope, transactions that roll back unless committed and nest.
#include "shared/sqlite/sqlite.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace qv::sqlite
