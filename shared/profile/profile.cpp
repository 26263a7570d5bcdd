#include "shared/profile/profile.h"

#include "platform/root.h"
#include "shared/sqlite/sqlite.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace qv {

namespace {

// SQLite's own limit on a text or blob; also keeps every length within an int.
constexpr std::size_t kMaxLength = 1000000000;

// Resets a statement and clears its bindings when the operation using it ends.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : m_statement(statement) {}
    ~StatementUse() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;
    sqlite3_stmt* get() const { return m_statement; }

private:
    sqlite3_stmt* m_statement;
};

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
    sqlite3_bind_text(statement, index, text.empty() ? "" : text.data(),
                      static_cast<int>(text.size()), SQLITE_STATIC);
}

void bindBlob(sqlite3_stmt* statement, int index, const void* data, std::size_t length) {
    // A null pointer would bind SQL NULL; an empty value is a zero-length blob.
    sqlite3_bind_blob(statement, index, length == 0 ? "" : data, static_cast<int>(length),
                      SQLITE_STATIC);
}

// Names that would break the NUL-separated key list are refused.
bool validName(std::string_view name) {
    return !name.empty() && name.find('\0') == std::string_view::npos && name.size() < kMaxLength;
}

// The first column of every row of a prepared statement; SQLite's message in error on failure.
std::vector<std::string> firstColumn(sqlite3* db, sqlite3_stmt* statement, std::string& error) {
    std::vector<std::string> values;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
        values.emplace_back(sqlite::columnBytes(statement, 0));
    if (rc != SQLITE_DONE)
        error = sqlite3_errmsg(db);
    return values;
}

// Steps a prepared statement that returns no rows; SQLite's message in error on failure.
bool stepAlone(sqlite3* db, sqlite3_stmt* statement, std::string& error) {
    StatementUse use(statement);
    if (sqlite3_step(statement) == SQLITE_DONE)
        return true;
    error = sqlite3_errmsg(db);
    return false;
}

constexpr const char* kSchema = "CREATE TABLE profile("
                                " app TEXT NOT NULL,"
                                " key TEXT NOT NULL,"
                                " value BLOB NOT NULL,"
                                " is_text INTEGER NOT NULL,"
                                " seq INTEGER NOT NULL UNIQUE,"
                                " PRIMARY KEY(app, key));"
                                "CREATE INDEX profile_app_order ON profile(app, seq);";

// The application id marks the file as a profile ("QVPF").
constexpr sqlite::DatabaseFormat kProfileFormat{0x51565046, kSchema, "profile"};

} // namespace

struct Profile::Statements {
    sqlite3_stmt* select = nullptr;
    sqlite3_stmt* upsert = nullptr;
    sqlite3_stmt* deleteKey = nullptr;
    sqlite3_stmt* deleteApplication = nullptr;
    sqlite3_stmt* listKeys = nullptr;
    sqlite3_stmt* listApplications = nullptr;
    sqlite3_stmt* begin = nullptr;
    sqlite3_stmt* commit = nullptr;
    sqlite3_stmt* rollback = nullptr;

    ~Statements() {
        for (sqlite3_stmt* statement : {select, upsert, deleteKey, deleteApplication, listKeys,
                                        listApplications, begin, commit, rollback})
            sqlite3_finalize(statement);
    }

    bool prepare(sqlite3* db) {
        const std::pair<sqlite3_stmt**, const char*> all[] = {
            {&select, "SELECT value, is_text FROM profile WHERE app = ?1 AND key = ?2"},
            // A replaced value keeps its key's place in the insertion order.
            {&upsert, "INSERT INTO profile(app, key, value, is_text, seq)"
                      " VALUES(?1, ?2, ?3, ?4, (SELECT ifnull(max(seq), 0) + 1 FROM profile))"
                      " ON CONFLICT(app, key) DO UPDATE SET value = excluded.value,"
                      " is_text = excluded.is_text"},
            {&deleteKey, "DELETE FROM profile WHERE app = ?1 AND key = ?2"},
            {&deleteApplication, "DELETE FROM profile WHERE app = ?1"},
            {&listKeys, "SELECT key FROM profile WHERE app = ?1 ORDER BY seq"},
            {&listApplications, "SELECT app FROM profile GROUP BY app ORDER BY min(seq)"},
            {&begin, "BEGIN IMMEDIATE"},
            {&commit, "COMMIT"},
            {&rollback, "ROLLBACK"},
        };
        for (const auto& [statement, sql] : all) {
            if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, statement, nullptr) !=
                SQLITE_OK)
                return false;
        }
        return true;
    }
};

Profile::Profile(sqlite3* db) : m_db(db), m_statements(std::make_unique<Statements>()) {}

Profile::~Profile() {
    m_statements.reset();
    sqlite3_close_v2(m_db);
}

std::unique_ptr<Profile> Profile::open(const std::filesystem::path& file, std::string* error) {
    sqlite::DatabasePtr db = sqlite::openDatabase(file, kProfileFormat, error);
    if (!db)
        return nullptr;
    std::unique_ptr<Profile> profile(new Profile(db.release()));
    sqlite3_extended_result_codes(profile->m_db, 1);
    if (!profile->m_statements->prepare(profile->m_db)) {
        if (error)
            *error = file.string() + ": " + sqlite3_errmsg(profile->m_db);
        return nullptr;
    }
    return profile;
}

std::filesystem::path Profile::userProfilePath() {
    return systemRootPath() / "profile.db";
}

std::unique_ptr<Profile> Profile::openUserProfile(std::string* error) {
    if (!ensureSystemRoot(error))
        return nullptr;
    return open(userProfilePath(), error);
}

namespace {

// The stored value of (app, key) while the statement's row is current.
struct StoredValue {
    std::string_view bytes;
    bool isText = false;
};

} // namespace

void Profile::queryString(std::string_view app, std::string_view key, std::string_view defaultText,
                          char* buffer, std::size_t size) {
    m_lastError.clear();
    if (buffer == nullptr || size == 0)
        return;
    StatementUse use(m_statements->select);
    bindText(use.get(), 1, app);
    bindText(use.get(), 2, key);
    std::string_view text = defaultText;
    const int rc = sqlite3_step(use.get());
    if (rc == SQLITE_ROW)
        text = sqlite::columnBytes(use.get(), 0);
    else if (rc != SQLITE_DONE)
        m_lastError = sqlite3_errmsg(m_db);
    // Texts end at their first NUL, as a stored binary value read as text does.
    text = text.substr(0, std::min(text.find('\0'), size - 1));
    std::copy(text.begin(), text.end(), buffer); // an empty text may have no data at all
    buffer[text.size()] = '\0';
}

std::string Profile::queryString(std::string_view app, std::string_view key,
                                 std::string_view defaultText, std::size_t size) {
    if (size == 0)
        return {};
    std::string buffer(size, '\0');
    queryString(app, key, defaultText, buffer.data(), size);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::size_t Profile::listKeys(std::string_view app, char* buffer, std::size_t size) {
    m_lastError.clear();
    if (buffer == nullptr || size == 0)
        return 0;
    StatementUse use(m_statements->listKeys);
    bindText(use.get(), 1, app);
    std::size_t used = 0;
    int rc;
    while ((rc = sqlite3_step(use.get())) == SQLITE_ROW) {
        const std::string_view name = sqlite::columnBytes(use.get(), 0);
        // The name, its NUL and the list's closing NUL must all fit.
        if (used + name.size() + 2 > size)
            break;
        std::copy(name.begin(), name.end(), buffer + used);
        used += name.size();
        buffer[used++] = '\0';
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        m_lastError = sqlite3_errmsg(m_db);
    buffer[used++] = '\0';
    return used;
}

std::vector<std::string> Profile::keys(std::string_view app) {
    m_lastError.clear();
    StatementUse use(m_statements->listKeys);
    bindText(use.get(), 1, app);
    return firstColumn(m_db, use.get(), m_lastError);
}

std::vector<std::string> Profile::applications() {
    m_lastError.clear();
    StatementUse use(m_statements->listApplications);
    return firstColumn(m_db, use.get(), m_lastError);
}

bool Profile::queryData(std::string_view app, std::string_view key, void* buffer,
                        std::size_t& length, std::size_t* storedLength) {
    m_lastError.clear();
    StatementUse use(m_statements->select);
    bindText(use.get(), 1, app);
    bindText(use.get(), 2, key);
    const int rc = sqlite3_step(use.get());
    if (rc != SQLITE_ROW) {
        if (rc != SQLITE_DONE)
            m_lastError = sqlite3_errmsg(m_db);
        return false;
    }
    const std::string_view value = sqlite::columnBytes(use.get(), 0);
    const std::size_t copied = buffer ? std::min(length, value.size()) : 0;
    if (copied > 0)
        std::memcpy(buffer, value.data(), copied);
    length = copied;
    if (storedLength)
        *storedLength = value.size();
    return true;
}

bool Profile::writeData(std::string_view app, std::string_view key, const void* data,
                        std::size_t length) {
    m_lastError.clear();
    if (!validName(app) || !validName(key) || length >= kMaxLength) {
        m_lastError = "invalid application, key or value";
        return false;
    }
    sqlite3_stmt* statement =
        data == nullptr || length == 0 ? m_statements->deleteKey : m_statements->upsert;
    StatementUse use(statement);
    bindText(statement, 1, app);
    bindText(statement, 2, key);
    if (statement == m_statements->upsert) {
        bindBlob(statement, 3, data, length);
        sqlite3_bind_int(statement, 4, 0);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
        m_lastError = sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}

bool Profile::writeString(std::string_view app, std::optional<std::string_view> key,
                          std::optional<std::string_view> text) {
    m_lastError.clear();
    if (!validName(app) || (key && !validName(*key)) || (!key && text) ||
        (text && text->size() >= kMaxLength)) {
        m_lastError = "invalid application, key or text";
        return false;
    }
    sqlite3_stmt* statement = !key    ? m_statements->deleteApplication
                              : !text ? m_statements->deleteKey
                                      : m_statements->upsert;
    StatementUse use(statement);
    bindText(statement, 1, app);
    if (key)
        bindText(statement, 2, *key);
    if (text) {
        bindBlob(statement, 3, text->data(), text->size());
        sqlite3_bind_int(statement, 4, 1);
    }
    if (sqlite3_step(statement) != SQLITE_DONE) {
        m_lastError = sqlite3_errmsg(m_db);
        return false;
    }
    return true;
}

bool Profile::transaction(const std::function<bool()>& body) {
    m_lastError.clear();
    if (m_transactionDepth > 0) {
        ++m_transactionDepth;
        const bool result = body();
        --m_transactionDepth;
        return result;
    }
    if (!stepAlone(m_db, m_statements->begin, m_lastError))
        return false;
    // Rolls back unless committed, also when body does not return normally.
    struct Scope {
        Profile& profile;
        bool committed = false;
        ~Scope() {
            profile.m_transactionDepth = 0;
            if (!committed && !sqlite3_get_autocommit(profile.m_db)) {
                std::string ignored;
                stepAlone(profile.m_db, profile.m_statements->rollback, ignored);
            }
        }
    } scope{*this};
    m_transactionDepth = 1;
    if (!body())
        return false;
    scope.committed = stepAlone(m_db, m_statements->commit, m_lastError);
    return scope.committed;
}

} // namespace qv
