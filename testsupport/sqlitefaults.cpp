#include "testsupport/sqlitefaults.h"

#include <sqlite3.h>

namespace qv::test {

namespace {

const char* statementName(Write write) {
    switch (write) {
    case Write::Insert:
        return "INSERT";
    case Write::Update:
        return "UPDATE";
    case Write::Delete:
        break;
    }
    return "DELETE";
}

} // namespace

bool refuseWrites(const std::filesystem::path& database, const std::string& table,
                  const std::string& message, std::string* error) {
    return refuseWrites(database, table, {Write::Insert, Write::Update, Write::Delete}, message,
                        error);
}

bool refuseWrites(const std::filesystem::path& database, const std::string& table,
                  const std::vector<Write>& writes, const std::string& message,
                  std::string* error) {
    sqlite3* db = nullptr;
    bool made = sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (made) {
        sqlite3_busy_timeout(db, 5000);
        std::string sql;
        for (const Write write : writes) {
            const std::string operation = statementName(write);
            sql += "CREATE TRIGGER IF NOT EXISTS refuse_" + operation + " BEFORE " + operation +
                   " ON " + table + " BEGIN SELECT RAISE(ABORT, '" + message + "'); END;";
        }
        made = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!made && error)
        *error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return made;
}

bool dropTable(const std::filesystem::path& database, const std::string& table,
               std::string* error) {
    sqlite3* db = nullptr;
    bool dropped =
        sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
    if (dropped) {
        sqlite3_busy_timeout(db, 5000);
        dropped = sqlite3_exec(db, ("DROP TABLE " + table).c_str(), nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
    }
    if (!dropped && error)
        *error = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return dropped;
}

} // namespace qv::test
