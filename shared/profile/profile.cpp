/*
 * Keeps values by application and key in one SQLite table, over a connection that the object owns.
 * A read or write clears m_lastError, prepares one of the SQL constants, binds its numbered
 * parameters and steps it; when SQLite fails, its message goes to m_lastError, so read that before
 * the next call. Calls that fill a caller's buffer cut to the size given, while the container
 * forms give a complete list or nullopt. The transaction calls run a callback whose own calls use
 * the same connection and so take part.
 */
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

// Names that would break the NUL-separated key list are refused.
bool validName(std::string_view name) {
    // An empty name is refused too, since in a key list it would read as the closing mark.
    return !name.empty() && name.find('\0') == std::string_view::npos && name.size() < kMaxLength;
}

// The SQL of the profile's operations.
constexpr const char* kSelect = "SELECT value, is_text FROM profile WHERE app = ?1 AND key = ?2";
// A replaced value keeps its key's place in the insertion order.
constexpr const char* kUpsert =
    "INSERT INTO profile(app, key, value, is_text, seq)"
    " VALUES(?1, ?2, ?3, ?4, (SELECT ifnull(max(seq), 0) + 1 FROM profile))"
    " ON CONFLICT(app, key) DO UPDATE SET value = excluded.value, is_text = excluded.is_text";
// Deleting a key that is not there changes no row and still counts as success.
constexpr const char* kDeleteKey = "DELETE FROM profile WHERE app = ?1 AND key = ?2";
constexpr const char* kDeleteApplication = "DELETE FROM profile WHERE app = ?1";
constexpr const char* kListKeys = "SELECT key FROM profile WHERE app = ?1 ORDER BY seq";
constexpr const char* kListValues = "SELECT key, value FROM profile WHERE app = ?1 ORDER BY seq";
constexpr const char* kChangeCount = "PRAGMA data_version";
// min(seq) is the oldest key still present, so a deletion can move an application: with A at 1 and
// 4 and B at 2, removing A's first key lists B before A.
constexpr const char* kListApplications = "SELECT app FROM profile GROUP BY app ORDER BY min(seq)";

// The first column of every row; nullopt, with SQLite's message in error, on failure.
std::optional<std::vector<std::string>> firstColumn(sqlite::Connection& connection,
                                                    sqlite::Statement& query, std::string& error) {
    std::vector<std::string> values;
    int rc;
    while ((rc = query.step()) == SQLITE_ROW)
        values.push_back(query.text(0));
    // An error ends the loop as well. The names read so far are then dropped, so a partial list is
    // not taken for a full one.
    if (rc != SQLITE_DONE) {
        error = connection.errorMessage();
        return std::nullopt;
    }
    return values;
}

// seq numbers the rows of the whole table, each new one above the largest in use, so it orders
// keys within an application and applications among themselves. The upsert's ON CONFLICT(app, key)
// depends on the primary key; on a conflict it sets only value and is_text, so the newly computed
// seq is dropped.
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

Profile::Profile(std::unique_ptr<sqlite::Connection> connection)
    : m_connection(std::move(connection)) {}

// Defined here, where sqlite::Connection is complete: the header only declares it, and unique_ptr
// needs the full type to delete it.
Profile::~Profile() = default;

std::unique_ptr<Profile> Profile::open(const std::filesystem::path& file, std::string* error) {
    std::unique_ptr<sqlite::Connection> connection =
        sqlite::openDatabase(file, kProfileFormat, error);
    if (!connection)
        return nullptr;
    // std::make_unique could not reach the private constructor.
    return std::unique_ptr<Profile>(new Profile(std::move(connection)));
}

std::filesystem::path Profile::userProfilePath() {
    return systemRootPath() / "profile.db";
}

// The root comes first because a database cannot be created in a directory that does not exist.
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
    sqlite::Statement select(*m_connection, kSelect);
    select.bind(1, app).bind(2, key);
    // The default stays in place unless a row is found, so a failed read yields it too; only
    // m_lastError tells the two apart.
    std::string_view text = defaultText;
    const int rc = select.step();
    if (rc == SQLITE_ROW)
        text = select.bytes(0);
    else if (rc != SQLITE_DONE)
        m_lastError = m_connection->errorMessage();
    // Texts end at their first NUL, as a stored binary value read as text does.
    text = text.substr(0, std::min(text.find('\0'), size - 1));
    // At most size - 1 bytes are left here. A nine-byte text with size 8 has no NUL, so the cut is
    // min(npos, 7) = 7 and index 7 is free for the closing NUL.
    std::copy(text.begin(), text.end(), buffer); // an empty text may have no data at all
    buffer[text.size()] = '\0';
}

std::string Profile::queryString(std::string_view app, std::string_view key,
                                 std::string_view defaultText, std::size_t size) {
    if (size == 0)
        return {};
    std::string buffer(size, '\0');
    queryString(app, key, defaultText, buffer.data(), size);
    // The buffer form has put a NUL within size, so strlen stops inside the string and the unused
    // tail is dropped.
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

std::size_t Profile::listKeys(std::string_view app, char* buffer, std::size_t size) {
    m_lastError.clear();
    if (buffer == nullptr || size == 0)
        return 0;
    sqlite::Statement list(*m_connection, kListKeys);
    list.bind(1, app);
    std::size_t used = 0;
    int rc;
    while ((rc = list.step()) == SQLITE_ROW) {
        // A view into the current row, so it is copied out before the next step.
        const std::string_view name = list.bytes(0);
        // The name, its NUL and the list's closing NUL must all fit.
        if (used + name.size() + 2 > size)
            break;
        std::copy(name.begin(), name.end(), buffer + used);
        used += name.size();
        buffer[used++] = '\0';
    }
    // A break for lack of space leaves rc at SQLITE_ROW, so a cut list is not reported as an
    // error.
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        m_lastError = m_connection->errorMessage();
    // This byte fits: size is at least 1, and each name was stored only if one more byte remained.
    // ONE, TWO and THREE take 4 + 4 + 6 + 1 = 15 bytes; with size 14 THREE is left out and 9 are
    // used.
    buffer[used++] = '\0';
    return used;
}

std::optional<std::vector<std::string>> Profile::keys(std::string_view app) {
    m_lastError.clear();
    sqlite::Statement list(*m_connection, kListKeys);
    list.bind(1, app);
    return firstColumn(*m_connection, list, m_lastError);
}

// The result does not say which values were written as text and which as binary.
std::optional<std::vector<Profile::KeyValue>> Profile::values(std::string_view app) {
    m_lastError.clear();
    sqlite::Statement list(*m_connection, kListValues);
    list.bind(1, app);
    std::vector<KeyValue> found;
    int rc;
    while ((rc = list.step()) == SQLITE_ROW)
        found.push_back({list.text(0), list.text(1)});
    if (rc != SQLITE_DONE) {
        m_lastError = m_connection->errorMessage();
        return std::nullopt;
    }
    return found;
}

// The number is only good for comparing with an earlier one from the same connection.
std::optional<std::int64_t> Profile::changeCount() {
    m_lastError.clear();
    sqlite::Statement query(*m_connection, kChangeCount);
    if (query.step() != SQLITE_ROW) {
        m_lastError = m_connection->errorMessage();
        return std::nullopt;
    }
    return query.integer(0);
}

std::optional<std::vector<std::string>> Profile::applications() {
    m_lastError.clear();
    sqlite::Statement list(*m_connection, kListApplications);
    return firstColumn(*m_connection, list, m_lastError);
}

Lookup Profile::queryData(std::string_view app, std::string_view key, void* buffer,
                          std::size_t& length, std::size_t* storedLength) {
    m_lastError.clear();
    sqlite::Statement select(*m_connection, kSelect);
    select.bind(1, app).bind(2, key);
    const int rc = select.step();
    if (rc == SQLITE_DONE)
        return Lookup::Absent;
    if (rc != SQLITE_ROW) {
        m_lastError = m_connection->errorMessage();
        return Lookup::Failed;
    }
    const std::string_view value = select.bytes(0);
    // A null buffer copies nothing and sets length to 0, which lets a caller test for a key or ask
    // for storedLength alone.
    const std::size_t copied = buffer ? std::min(length, value.size()) : 0;
    if (copied > 0)
        std::memcpy(buffer, value.data(), copied);
    // length goes in as the room and comes out as the count, so a caller that reuses the variable
    // must set it again. Ten stored bytes read with length 4 give length 4 and storedLength 10.
    length = copied;
    if (storedLength)
        *storedLength = value.size();
    return Lookup::Found;
}

bool Profile::writeData(std::string_view app, std::string_view key, const void* data,
                        std::size_t length) {
    m_lastError.clear();
    if (!validName(app) || !validName(key) || length >= kMaxLength) {
        m_lastError = "invalid application, key or value";
        return false;
    }
    const bool remove = data == nullptr || length == 0;
    sqlite::Statement write(*m_connection, remove ? kDeleteKey : kUpsert);
    write.bind(1, app).bind(2, key);
    // The delete statement has only parameters 1 and 2; the upsert also needs the value and its
    // is_text mark, 0 for binary.
    if (!remove)
        write.bindBlob(3, std::string_view(static_cast<const char*>(data), length))
            .bind(4, std::int64_t{0});
    if (!write.run()) {
        m_lastError = m_connection->errorMessage();
        return false;
    }
    return true;
}

// The arguments present choose the statement. Unlike writeData, an empty text is stored as a
// value; only nullopt deletes.
bool Profile::writeString(std::string_view app, std::optional<std::string_view> key,
                          std::optional<std::string_view> text) {
    m_lastError.clear();
    // Text without a key must be refused here, because a missing key selects the deletion of the
    // whole application below.
    if (!validName(app) || (key && !validName(*key)) || (!key && text) ||
        (text && text->size() >= kMaxLength)) {
        m_lastError = "invalid application, key or text";
        return false;
    }
    sqlite::Statement write(*m_connection, !key    ? kDeleteApplication
                                           : !text ? kDeleteKey
                                                   : kUpsert);
    write.bind(1, app);
    if (key)
        write.bind(2, *key);
    if (text)
        write.bindBlob(3, *text).bind(4, std::int64_t{1});
    if (!write.run()) {
        m_lastError = m_connection->errorMessage();
        return false;
    }
    return true;
}

bool Profile::transaction(const std::function<bool()>& body) {
    m_lastError.clear();
    // Rolls back unless committed, also when body does not return normally.
    sqlite::Transaction transaction(*m_connection, &m_lastError);
    if (!transaction.active())
        return false;
    // Leaving without commit is what rolls back. m_lastError keeps whatever the last call in body
    // put there.
    if (!body())
        return false;
    return transaction.commit(&m_lastError);
}

void Profile::readTogether(const std::function<void()>& body) {
    // Must be a named object, so that it lives until body has returned.
    const sqlite::ReadTransaction transaction(*m_connection);
    body();
}

} // namespace qv
