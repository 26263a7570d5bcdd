#pragma once
// SQLite plumbing for the modules that keep a database of their own: opening a private database
// file marked with an application id, one-off statements, prepared statements, and read and
// write transactions.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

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
    // A file laid out by the schema before this one is brought up to it by upgrade, run once in
    // a write transaction at the open; nullptr: no earlier layout is taken.
    const char* previousSchema = nullptr;
    const char* upgrade = nullptr;
    // A layout before that one, brought up to the schema by its own upgrade.
    const char* olderSchema = nullptr;
    const char* olderUpgrade = nullptr;
};

// Opens the database at file, creating it when missing. Every file of it is private (0600), a
// busy connection waits a while, and it runs in write-ahead logging with synchronous NORMAL. An
// empty database is given the format's schema and application id (a database made meanwhile by
// another process is taken as it is); one with another application id is refused. nullptr with
// "<file>: <reason>" in *error when it cannot be opened or holds something else.
class Connection;
std::unique_ptr<Connection> openDatabase(const std::filesystem::path& file,
                                         const DatabaseFormat& format, std::string* error);

// Runs statements without results; errorText's message in *error on failure.
bool execute(sqlite3* db, const char* sql, std::string* error = nullptr);

// Whether the connection's last failure was for lack of space on the database's file system
// (SQLITE_FULL, or an I/O error with ENOSPC or on a file system found full).
bool lacksSpace(sqlite3* db);
// The connection's last failure as the user is told it: "no space left on DEVICE" (platform/
// diskspace) for lack of space, else SQLite's message.
std::string errorText(sqlite3* db);

// A column's bytes while the statement's row is current (empty for NULL).
std::string_view columnBytes(sqlite3_stmt* statement, int column);

// Keeps the memory of all this process's connections together near bytes (0: no limit): past it
// their caches give pages back and read them again when needed, so that a process that reads a
// little between long pauses (the idle agent) does not keep all it ever read. Returns the
// limit before.
std::int64_t limitMemory(std::int64_t bytes);

struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

// One connection to a database: it owns the database (closed when the connection goes) and the
// statements prepared on it, each compiled once and kept for the connection's life. One thread
// at a time.
class Connection {
public:
    explicit Connection(DatabasePtr db);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* get() const { return m_db.get(); }
    // The connection's last failure (errorText).
    std::string errorMessage() const;

private:
    friend class Statement;
    friend class Transaction;

    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const {
            return std::hash<std::string_view>{}(text);
        }
    };

    DatabasePtr m_db; // declared first: closed after the statements are finalised
    std::unordered_map<std::string, StatementPtr, TextHash, std::equal_to<>> m_statements;
    int m_transactionDepth = 0;
};

// One use of a statement of the connection: reset, and its bindings cleared, when it leaves
// scope. A statement still in use further up (a query stepped inside another's rows) is
// prepared afresh for this use and finalised after it. The values bound are copied.
class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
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
    std::string_view bytes(int column) const { return columnBytes(m_statement, column); }
    std::string text(int column) const { return std::string(bytes(column)); }
    std::int64_t integer(int column) const { return sqlite3_column_int64(m_statement, column); }

private:
    sqlite3_stmt* m_statement = nullptr;
    StatementPtr m_ownStatement; // a statement prepared for this use alone
};

// A write transaction, rolled back unless committed (also when its commit fails). The outermost
// one takes the write lock at once (BEGIN IMMEDIATE); one begun inside another is a savepoint of
// it, so its own changes go when it is not committed and the outer one decides about the rest.
class Transaction {
public:
    explicit Transaction(Connection& connection, std::string* error = nullptr);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool active() const { return m_active; }
    bool commit(std::string* error = nullptr);

private:
    Connection& m_connection;
    int m_level = 0; // 1 outermost
    bool m_active = false;
};

// A read transaction: every statement run while it lasts sees the database in the state of its
// first read, whatever other connections commit meanwhile, and the file is locked once for all
// of them, not once per statement. For reads only; inside another transaction it does nothing.
// Should it not begin, each statement reads on its own, as without it.
class ReadTransaction {
public:
    explicit ReadTransaction(Connection& connection);
    ~ReadTransaction();
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

private:
    Connection& m_connection;
    bool m_began = false;
};

} // namespace qv::sqlite
