/*
 * Makes a SQLite database fail in chosen ways while the code that uses it stays unchanged. Each
 * fault is made through a short-lived connection and stays in the file, which is how other
 * connections come to meet it. Refused writes and dropped tables are plain SQL; damageLongValue
 * first has SQLite empty its write-ahead log and then overwrites part of a page directly. Failures
 * come back as false, with the reason in *error when the caller passed one.
 */
#include "testsupport/sqlitefaults.h"

#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qv::test {

namespace {

const char* statementName(Write write) {
    switch (write) {
    case Write::Insert:
        return "INSERT";
    case Write::Update:
        return "UPDATE";
    case Write::Delete:
        // Delete leaves the switch for the last return, so every path returns a value without a
        // default label, which would hide a newly added kind from compiler warnings.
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
        // Waits up to 5 seconds for a lock that another connection holds, instead of failing at
        // once as busy.
        sqlite3_busy_timeout(db, 5000);
        std::string sql;
        for (const Write write : writes) {
            const std::string operation = statementName(write);
            // For Insert this makes refuse_INSERT, which runs before each inserted row.
            // RAISE(ABORT) undoes the statement and hands message to the writer as its error text.
            sql += "CREATE TRIGGER IF NOT EXISTS refuse_" + operation + " BEFORE " + operation +
                   " ON " + table + " BEGIN SELECT RAISE(ABORT, '" + message + "'); END;";
        }
        made = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // SQLite leaves the handle null only when it could not allocate one. After other failures the
    // handle exists, holds the message and must still be closed, so the text is copied before the
    // close.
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

bool damageLongValue(const std::filesystem::path& database, char filler, std::string* error) {
    const auto fail = [&](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    // Everything into the main file first, so that the pages are where they are looked for.
    sqlite3* db = nullptr;
    int pageSize = 0;
    bool checkpointed =
        sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* query = nullptr;
    if (checkpointed &&
        sqlite3_prepare_v2(db, "PRAGMA page_size", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW)
        pageSize = sqlite3_column_int(query, 0);
    sqlite3_finalize(query);
    // Copied into a string here because the message belongs to the connection, which is closed
    // next.
    const std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    if (!checkpointed || pageSize <= 0)
        return fail(reason);

    std::fstream file(database, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The search begins at the second page, since the first holds the database header and is never
    // an overflow page.
    const auto page = static_cast<std::size_t>(pageSize);
    // An overflow page: 4 bytes naming the next page, then the value's bytes to its end.
    for (std::size_t start = page; start + page <= bytes.size(); start += page) {
        // With pages of 4096 bytes, the second page starts at 4096 and the bytes compared are 4100
        // to 8191.
        const auto content = bytes.begin() + static_cast<std::ptrdiff_t>(start + 4);
        const auto end = bytes.begin() + static_cast<std::ptrdiff_t>(start + page);
        // Every byte must be the filler, so a partly filled last page is passed over and the value
        // needs at least one full overflow page. Only the first match is changed.
        if (std::all_of(content, end, [&](char c) { return c == filler; })) {
            file.clear();
            // A file stream needs a seek between reading and writing; this one also sets the place
            // of the next-page number.
            file.seekp(static_cast<std::streamoff>(start));
            file.write("\x7f\xff\xff\xff", 4); // a next page far past the file's end
            return file.good() ? true : fail("cannot write " + database.string());
        }
    }
    return fail("no overflow page of the value in " + database.string());
}

} // namespace qv::test
