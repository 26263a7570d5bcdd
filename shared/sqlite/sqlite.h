#pragma once
// SQLite plumbing for the modules that keep a database of their own: opening a private database
// file marked with an application id, one-off statements, prepared statements and write
// transactions.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace qv::sqlite {

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using DatabasePtr = std::unique_ptr<sqlite3, CloseDatabase>;

// What a database file of one kind holds.
struct DatabaseFormat {
    // Marks the file as this kind, so a foreign SQLite file is never taken for one.
    int applicationId = 0;
    // Run once, on an empty database, in the transaction that sets the application id.
    const char* schema = "";
    // For messages: "not a <name> database".
    const char* name = "";
};

// Opens the database at file, creating it when missing. Every file of it is private (0600), a
// busy connection waits a while, and it runs in write-ahead logging with synchronous NORMAL. An
// empty database is given the format's schema and application id (a database made meanwhile by
// another process is taken as it is); one with another application id is refused. nullptr with
// "<file>: <reason>" in *error when it cannot be opened or holds something else.
DatabasePtr openDatabase(const std::filesystem::path& file, const DatabaseFormat& format,
                         std::string* error);

// Runs statements without results; SQLite's message in *error on failure.
bool execute(sqlite3* db, const char* sql, std::string* error = nullptr);

// A column's bytes while the statement's row is current (empty for NULL).
std::string_view columnBytes(sqlite3_stmt* statement, int column);

// A prepared statement, finalised when it goes out of scope. The values bound are copied.
class Statement {
public:
    Statement(sqlite3* db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return m_statement != nullptr; }
    Statement& bind(int index, std::string_view text);
    Statement& bindBlob(int index, std::string_view bytes);
    Statement& bind(int index, std::int64_t value);
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step();
    bool run() { return step() == SQLITE_DONE; }
    std::string text(int column) const { return std::string(columnBytes(m_statement, column)); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// A write transaction taken at once, rolled back unless committed (also when a commit fails).
class Transaction {
public:
    explicit Transaction(sqlite3* db, std::string* error = nullptr);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool active() const { return m_active; }
    bool commit(std::string* error = nullptr);

private:
    sqlite3* m_db;
    bool m_active = false;
};

} // namespace qv::sqlite
