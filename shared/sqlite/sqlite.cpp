#include "shared/sqlite/sqlite.h"

#include "platform/diskspace.h"
#include "platform/root.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace qv::sqlite {

namespace {

constexpr int kBusyTimeoutMs = 5000;
// Said of a file of our kind whose layout is not ours: "FILE is damaged or not ours: ...".
constexpr const char* kDamagedPrefix = "is damaged or not ours: ";

// Creates a missing database file with mode 0600 before SQLite opens it; SQLite gives the -wal
// and -shm files the mode of the database file. An existing file is never opened here: closing
// any descriptor of a file drops every POSIX lock this process holds on it, so opening and
// closing it next to a live connection (another thread's, or a class library's in the agent)
// would strip that connection's locks and let other processes remove its write-ahead log.
bool createPrivateFile(const std::filesystem::path& file, std::string& error) {
    const UniqueFd created(::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (created.valid() || errno == EEXIST)
        return true;
    error = std::strerror(errno);
    return false;
}

// Run once the file is known to be ours: an older file loses any access for others.
void restrictFiles(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string companion = file.string() + suffix;
        ::chmod(companion.c_str(), 0600);
    }
}

// A table's columns as "name type notnull pk" words, in their order: what a file must have for
// the statements of its kind to mean what they say.
using TableLayout = std::vector<std::string>;
using Layout = std::map<std::string, TableLayout>;

std::optional<Layout> readLayout(Connection& db) {
    Layout layout;
    {
        Statement tables(db, "SELECT name FROM sqlite_schema WHERE type = 'table'"
                             " AND name NOT LIKE 'sqlite_%'");
        int rc;
        while ((rc = tables.step()) == SQLITE_ROW)
            layout[tables.text(0)];
        if (rc != SQLITE_DONE)
            return std::nullopt;
    }
    for (auto& [table, columns] : layout) {
        Statement info(db, "SELECT name || ' ' || type || ' ' || \"notnull\" || ' ' || pk"
                           " FROM pragma_table_info(?1)");
        info.bind(1, table);
        int rc;
        while ((rc = info.step()) == SQLITE_ROW)
            columns.push_back(info.text(0));
        if (rc != SQLITE_DONE)
            return std::nullopt;
    }
    return layout;
}

// The layout schema makes, laid out once per process in a database in memory.
const Layout& schemaLayout(const char* schema) {
    static std::mutex mutex;
    static std::map<const char*, Layout> layouts;
    const std::lock_guard lock(mutex);
    const auto known = layouts.find(schema);
    if (known != layouts.end())
        return known->second;
    sqlite3* memory = nullptr;
    sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY, nullptr);
    Connection connection{DatabasePtr(memory)};
    Layout layout;
    if (memory && execute(memory, schema))
        layout = readLayout(connection).value_or(Layout{});
    return layouts.emplace(schema, std::move(layout)).first->second;
}

// Why found lacks a table of expected or has other columns in one; empty when it has them all.
std::string layoutMismatch(const Layout& found, const Layout& expected, const char* name) {
    for (const auto& [table, columns] : expected) {
        const auto actual = found.find(table);
        if (actual == found.end())
            return "the table " + table + " is missing";
        if (actual->second != columns)
            return "the table " + table + " does not have the columns of a " + name;
    }
    return {};
}

// A file of a layout the format names as earlier gets that layout's upgrade. Several openers may
// find it old at once: the layout is read again inside the write transaction, and whoever comes
// second finds it done. False only when the upgrade itself fails.
bool upgradeLayout(Connection& db, const DatabaseFormat& format, const char* previousSchema,
                   const char* upgrade, std::string& error) {
    if (!previousSchema || !upgrade)
        return true;
    const auto isPrevious = [&] {
        const std::optional<Layout> found = readLayout(db);
        return found && layoutMismatch(*found, schemaLayout(previousSchema), format.name).empty() &&
               !layoutMismatch(*found, schemaLayout(format.schema), format.name).empty();
    };
    if (!isPrevious())
        return true;
    Transaction transaction(db, &error);
    if (!transaction.active())
        return false;
    if (!isPrevious())
        return true;
    return execute(db.get(), upgrade, &error) && transaction.commit(&error);
}

bool upgradePreviousLayout(Connection& db, const DatabaseFormat& format, std::string& error) {
    return upgradeLayout(db, format, format.previousSchema, format.upgrade, error) &&
           upgradeLayout(db, format, format.olderSchema, format.olderUpgrade, error);
}

// The CREATE TABLE statements of schema, each as SQLite keeps the text of a table it made from
// it; nullopt when schema has comments, whose text could hide a ';' or a statement.
std::optional<std::vector<std::string_view>> tableStatements(std::string_view schema) {
    if (schema.find("--") != std::string_view::npos || schema.find("/*") != std::string_view::npos)
        return std::nullopt;
    std::vector<std::string_view> statements;
    char quote = 0;
    std::size_t start = 0;
    for (std::size_t at = 0; at <= schema.size(); ++at) {
        const char c = at < schema.size() ? schema[at] : ';';
        if (quote != 0) {
            quote = c == quote ? 0 : quote; // a doubled quote closes and opens again
            continue;
        }
        if (c == '\'' || c == '"' || c == '`')
            quote = c;
        else if (c == '[')
            quote = ']';
        if (c != ';')
            continue;
        std::string_view statement = schema.substr(start, at - start);
        start = at + 1;
        const std::size_t first = statement.find_first_not_of(" \t\r\n");
        if (first == std::string_view::npos)
            continue;
        statement = statement.substr(first, statement.find_last_not_of(" \t\r\n") + 1 - first);
        if (statement.starts_with("CREATE TABLE "))
            statements.push_back(statement);
    }
    return statements;
}

// Whether every table of the schema is in the file as made from the schema's own text: SQLite
// lays a table out from the text it keeps, so the columns are then the schema's. One query and
// no database in memory; a file where this is not so is compared column by column.
bool hasSchemaTables(Connection& db, const char* schema) {
    const std::optional<std::vector<std::string_view>> expected = tableStatements(schema);
    if (!expected)
        return false;
    std::vector<std::string> found;
    Statement tables(db, "SELECT sql FROM sqlite_schema WHERE type = 'table'");
    while (tables.step() == SQLITE_ROW)
        found.push_back(tables.text(0));
    return std::all_of(expected->begin(), expected->end(), [&](std::string_view statement) {
        return std::find(found.begin(), found.end(), statement) != found.end();
    });
}

// A file of our kind whose tables lack a column, have another, or are missing would let
// statements fail one by one or, worse, read the wrong column: it is refused at the open.
bool hasExpectedLayout(Connection& db, const DatabaseFormat& format, std::string& error) {
    if (hasSchemaTables(db, format.schema)) {
        error.clear();
        return true;
    }
    const std::optional<Layout> found = readLayout(db);
    if (!found) {
        error = db.errorMessage();
        return false;
    }
    error = layoutMismatch(*found, schemaLayout(format.schema), format.name);
    return error.empty();
}

enum class DatabaseKind { Ours, Empty, Foreign };

std::optional<DatabaseKind> databaseKind(Connection& db, int applicationId, std::string& error) {
    // One statement, so both answers come from the same state of a file that another process
    // may be creating the schema in. Reading the header is the first access to the file: a file
    // that is not SQLite fails here.
    Statement query(db, "SELECT application_id, (SELECT count(*) FROM sqlite_schema)"
                        " FROM pragma_application_id");
    if (query.step() != SQLITE_ROW) {
        error = db.errorMessage();
        return std::nullopt;
    }
    const auto id = query.integer(0);
    const auto objects = query.integer(1);
    return id == applicationId       ? DatabaseKind::Ours
           : id == 0 && objects == 0 ? DatabaseKind::Empty
                                     : DatabaseKind::Foreign;
}

// Gives an empty database the schema; two processes may open a new database at once: the schema
// is made inside one write transaction, and whoever comes second finds it made.
bool prepareDatabase(Connection& db, const DatabaseFormat& format, std::string& error) {
    auto kind = databaseKind(db, format.applicationId, error);
    if (!kind)
        return false;
    if (*kind == DatabaseKind::Empty) {
        Transaction transaction(db, &error);
        if (!transaction.active())
            return false;
        kind = databaseKind(db, format.applicationId, error);
        if (!kind)
            return false;
        if (*kind == DatabaseKind::Empty) {
            const std::string setId =
                "PRAGMA application_id = " + std::to_string(format.applicationId);
            if (!execute(db.get(), format.schema, &error) ||
                !execute(db.get(), setId.c_str(), &error) || !transaction.commit(&error))
                return false;
            kind = DatabaseKind::Ours;
        }
    }
    if (*kind == DatabaseKind::Foreign) {
        error = std::string("not a ") + format.name + " database";
        return false;
    }
    if (hasExpectedLayout(db, format, error))
        return true;
    // Only a file that is not laid out as now is looked at again for the layout before.
    if (!upgradePreviousLayout(db, format, error))
        return false;
    if (!hasExpectedLayout(db, format, error)) {
        error = kDamagedPrefix + error;
        return false;
    }
    return true;
}

// WAL with synchronous NORMAL: a crash never leaves a half-made change; only the last commits
// before a power loss may be lost.
bool useWriteAheadLog(Connection& db, const DatabaseFormat& format, std::string& error) {
    Statement query(db, "PRAGMA journal_mode = WAL");
    if (query.step() != SQLITE_ROW) {
        error = db.errorMessage();
        return false;
    }
    if (query.text(0) != "wal") {
        error = std::string("cannot switch the ") + format.name + " to write-ahead logging";
        return false;
    }
    return execute(db.get(), "PRAGMA synchronous = NORMAL", &error);
}

// The write-ahead log and its shared-memory index stay when the last connection closes (the log
// emptied, so no stale page can reach a database put in the file's place): a reader opening the
// database later writes only into the index's existing pages and so still reads on a full disk,
// where making the index anew would fail.
void keepIndexFiles(sqlite3* db) {
    int persist = 1;
    sqlite3_file_control(db, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
    execute(db, "PRAGMA journal_size_limit = 0");
}

} // namespace

std::unique_ptr<Connection> openDatabase(const std::filesystem::path& file,
                                         const DatabaseFormat& format, std::string* error) {
    std::string reason;
    const auto fail = [&] {
        if (error)
            *error = file.string() + (reason.starts_with(kDamagedPrefix) ? " " : ": ") + reason;
        return nullptr;
    };
    // A link would let whoever can change it point the writes at any file of the user's.
    struct stat link {};
    if (::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        reason = "a symbolic link (a database must be a file of its own)";
        return fail();
    }
    if (!createPrivateFile(file, reason) || !isPrivateToUser(file, "600", &reason))
        return fail();
    sqlite3* opened = nullptr;
    const int rc = sqlite3_open_v2(
        file.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW,
        nullptr);
    auto db = std::make_unique<Connection>(DatabasePtr(opened));
    if (rc != SQLITE_OK) {
        reason = opened ? errorText(opened) : "out of memory";
        return fail();
    }
    sqlite3_busy_timeout(opened, kBusyTimeoutMs);
    keepIndexFiles(opened);
    // While a new file is laid out and switched to WAL by several openers at once, SQLite answers
    // some of them "locked" at once, without its busy wait (it would deadlock otherwise): try
    // again, within the same time a busy wait would allow.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
    while (!prepareDatabase(*db, format, reason) || !useWriteAheadLog(*db, format, reason)) {
        if ((sqlite3_errcode(opened) & 0xff) != SQLITE_BUSY ||
            std::chrono::steady_clock::now() >= deadline)
            return fail();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    restrictFiles(file);
    return db;
}

bool execute(sqlite3* db, const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK)
        return true;
    if (error)
        *error = lacksSpace(db) || !message ? errorText(db) : message;
    sqlite3_free(message);
    return false;
}

bool lacksSpace(sqlite3* db) {
    const int code = sqlite3_extended_errcode(db);
    if ((code & 0xff) == SQLITE_FULL)
        return true;
    if ((code & 0xff) != SQLITE_IOERR)
        return false;
    // A failed write of the shared-memory index carries no errno: the file system tells.
    const char* file = sqlite3_db_filename(db, "main");
    return sqlite3_system_errno(db) == ENOSPC || (file && *file && fileSystemIsFull(file));
}

std::string errorText(sqlite3* db) {
    const char* file = sqlite3_db_filename(db, "main");
    if (file && *file && lacksSpace(db))
        return noSpaceText(file);
    return sqlite3_errmsg(db);
}

std::string_view columnBytes(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (data == nullptr || size <= 0)
        return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

std::int64_t limitMemory(std::int64_t bytes) {
    return sqlite3_soft_heap_limit64(bytes);
}

std::string Connection::errorMessage() const {
    return errorText(m_db.get());
}

Connection::Connection(DatabasePtr db) : m_db(std::move(db)) {
    sqlite3_extended_result_codes(m_db.get(), 1);
}

Statement::Statement(Connection& connection, std::string_view sql) {
    auto cached = connection.m_statements.find(sql);
    if (cached == connection.m_statements.end()) {
        sqlite3_stmt* prepared = nullptr;
        if (sqlite3_prepare_v3(connection.get(), sql.data(), static_cast<int>(sql.size()),
                               SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
            sqlite3_finalize(prepared);
            return;
        }
        cached = connection.m_statements.emplace(std::string(sql), StatementPtr(prepared)).first;
    }
    if (!sqlite3_stmt_busy(cached->second.get())) {
        m_statement = cached->second.get();
        return;
    }
    sqlite3_stmt* prepared = nullptr;
    if (sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()), &prepared,
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(prepared);
        return;
    }
    m_ownStatement.reset(prepared);
    m_statement = prepared;
}

Statement::~Statement() {
    if (m_statement && !m_ownStatement) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

Statement& Statement::bind(int index, std::string_view text) {
    if (m_statement)
        sqlite3_bind_text(m_statement, index, text.empty() ? "" : text.data(),
                          static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bindBlob(int index, std::string_view bytes) {
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    if (m_statement)
        sqlite3_bind_blob(m_statement, index, bytes.empty() ? "" : bytes.data(),
                          static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    return *this;
}

Statement& Statement::bind(int index, std::int64_t value) {
    if (m_statement)
        sqlite3_bind_int64(m_statement, index, value);
    return *this;
}

int Statement::step() {
    return m_statement ? sqlite3_step(m_statement) : SQLITE_ERROR;
}

namespace {

std::string savepointName(int level) {
    return "nested" + std::to_string(level);
}

// Runs one statement of the connection's cache that returns no rows.
bool runAlone(Connection& connection, const std::string& sql, std::string* error) {
    Statement statement(connection, sql);
    if (statement.run())
        return true;
    if (error)
        *error = connection.errorMessage();
    return false;
}

} // namespace

Transaction::Transaction(Connection& connection, std::string* error)
    : m_connection(connection), m_level(connection.m_transactionDepth + 1) {
    m_active =
        runAlone(m_connection,
                 m_level == 1 ? "BEGIN IMMEDIATE" : "SAVEPOINT " + savepointName(m_level), error);
    if (m_active)
        m_connection.m_transactionDepth = m_level;
}

Transaction::~Transaction() {
    if (!m_active)
        return;
    m_connection.m_transactionDepth = m_level - 1;
    if (m_level > 1) {
        const std::string name = savepointName(m_level);
        runAlone(m_connection, "ROLLBACK TO " + name, nullptr);
        runAlone(m_connection, "RELEASE " + name, nullptr);
    } else if (!sqlite3_get_autocommit(m_connection.get())) {
        // A failed statement may have ended the transaction already.
        runAlone(m_connection, "ROLLBACK", nullptr);
    }
}

bool Transaction::commit(std::string* error) {
    if (!m_active)
        return false;
    if (!runAlone(m_connection, m_level == 1 ? "COMMIT" : "RELEASE " + savepointName(m_level),
                  error))
        return false;
    m_active = false;
    m_connection.m_transactionDepth = m_level - 1;
    return true;
}

ReadTransaction::ReadTransaction(Connection& connection) : m_connection(connection) {
    if (sqlite3_get_autocommit(m_connection.get()))
        m_began = runAlone(m_connection, "BEGIN", nullptr);
}

ReadTransaction::~ReadTransaction() {
    // A failed statement may have ended the transaction already.
    if (m_began && !sqlite3_get_autocommit(m_connection.get()))
        runAlone(m_connection, "COMMIT", nullptr);
}

} // namespace qv::sqlite
