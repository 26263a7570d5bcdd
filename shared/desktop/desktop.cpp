#include "shared/desktop/desktop.h"

#include "platform/ascii.h"
#include "platform/paths.h"
#include "platform/root.h"
#include "platform/session.h"
#include "platform/uniquefd.h"
#include "shared/desktop/objectclass.h"
#include "shared/sqlite/sqlite.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr const char* kDesktopClass = "WPDesktop";
constexpr const char* kFolderClass = "WPFolder";
constexpr const char* kProgramClass = "WPProgram";

// The desktop object inserted here is the root that other locations lead back to; its own location
// is empty. Inserting it also gives sqlite_sequence its 'objects' row, which the UPDATE in
// WinCreateObject relies on. No foreign key ties object_data to objects, so whoever deletes an
// object must delete its data too.
constexpr const char* kSchema =
    "CREATE TABLE classes(name TEXT PRIMARY KEY, library TEXT NOT NULL);"
    // AUTOINCREMENT: a handle once given out is never handed out again, even after deletion.
    "CREATE TABLE objects(handle INTEGER PRIMARY KEY AUTOINCREMENT, object_id TEXT UNIQUE,"
    " class TEXT NOT NULL, title TEXT NOT NULL, setup TEXT NOT NULL, location TEXT NOT NULL);"
    "CREATE TABLE object_data(handle INTEGER NOT NULL, key TEXT NOT NULL, value BLOB NOT NULL,"
    " PRIMARY KEY(handle, key));"
    "INSERT INTO objects(object_id, class, title, setup, location)"
    " VALUES('<WP_DESKTOP>', 'WPDesktop', 'Desktop', 'OBJECTID=<WP_DESKTOP>', '');";

// The application id marks the file as a desktop ("QVDT").
constexpr sqlite::DatabaseFormat kDesktopFormat{0x51564454, kSchema, "desktop"};

// Built-in classes have no library: they cannot be registered, and their objects never reach
// applyToClass.
bool isBuiltInClass(std::string_view name) {
    return name == kDesktopClass || name == kFolderClass || name == kProgramClass;
}

using sqlite::Statement;
using sqlite::Transaction;

// The last item with the key wins: for "TITLE=a;title=b" the value of TITLE is "b".
std::optional<std::string> setupValue(const std::vector<SetupItem>& items, std::string_view key) {
    std::optional<std::string> value;
    for (const auto& item : items)
        if (equalsIgnoringAsciiCase(item.key, key))
            value = item.value;
    return value;
}

// The reverse of parseSetupString. Nothing is escaped, which holds because a parsed key has no '='
// or ';' and a parsed value has no ';'.
std::string joinSetup(const std::vector<SetupItem>& items) {
    std::string text;
    for (const auto& item : items) {
        if (!text.empty())
            text += ';';
        text += item.key + '=' + item.value;
    }
    return text;
}

// Class libraries stay loaded once loaded: a table handed out must outlive every caller.
std::mutex g_libraryMutex;
// Keyed by the path string as given, and read and written only under g_libraryMutex.
std::map<std::string, const QvObjectClassV1*> g_loadedLibraries;

// Returns the class table of the library at path, loading it on first use. The lock is held
// through the load, so two threads cannot both add the same path. A failed load is not remembered,
// and the next call tries again.
const QvObjectClassV1* loadClassLibrary(const std::filesystem::path& path,
                                        std::string_view className, std::string& error) {
    std::lock_guard lock(g_libraryMutex);
    const std::string key = path.string();
    const QvObjectClassV1* table = nullptr;
    if (const auto found = g_loadedLibraries.find(key); found != g_loadedLibraries.end()) {
        table = found->second;
    } else {
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            error = path.string() + ": no such file";
            return nullptr;
        }
        void* library = ::dlopen(key.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = ::dlerror();
            error = reason ? reason : path.string() + ": cannot be loaded";
            return nullptr;
        }
        table = static_cast<const QvObjectClassV1*>(::dlsym(library, kObjectClassSymbol));
        // The ABI version is tested before the other fields are read, since their layout is known
        // only for that version. The library is closed again on refusal, as nobody has received a
        // pointer into it yet.
        if (table == nullptr || table->abiVersion != QV_OBJECT_CLASS_ABI_VERSION ||
            table->className == nullptr || table->applySetupItem == nullptr) {
            ::dlclose(library);
            error = path.string() + ": not a class library";
            return nullptr;
        }
        g_loadedLibraries.emplace(key, table);
    }
    // Checked on each call, cached or not: one path may be asked for under different class names.
    // A library with the wrong name stays loaded and in the map, and only this request fails.
    if (className != table->className) {
        error = path.string() + ": a class library for " + table->className + ", not " +
                std::string(className);
        return nullptr;
    }
    return table;
}

// The columns are read by position, in the order kObjectColumns selects them. SQLite integers have
// 64 bits, so a handle that would not fit ObjectHandle gives nullopt instead of a shortened number
// that names another object.
std::optional<DesktopObject> objectFromRow(const Statement& row) {
    const std::int64_t handle = row.integer(0);
    if (handle <= 0 || handle > std::numeric_limits<ObjectHandle>::max())
        return std::nullopt;
    return DesktopObject{static_cast<ObjectHandle>(handle),
                         row.text(1),
                         row.text(2),
                         row.text(3),
                         row.text(4),
                         row.text(5)};
}

// The last handle handed out by any desktop database of a directory, kept beside them: a desktop
// made anew (the old one lost or removed) goes on above it, so a handle left in a job record never
// reaches a new object. Held locked from before an object is inserted until after its commit.
class HandleMark {
public:
    static constexpr const char* kFileName = "objecthandles";

    explicit HandleMark(const std::filesystem::path& desktopFile)
        : m_path(desktopFile.parent_path() / kFileName) {}

    // Opens and locks the file (made 0600 when missing) and reads the mark. False with the reason.
    [[nodiscard]] bool take(std::string& error) {
        // O_CLOEXEC matters for the lock as well: an flock belongs to the open file, so a program
        // started meanwhile that inherited the descriptor could keep it locked. O_NOFOLLOW makes
        // the open fail when the name is a symbolic link.
        m_fd.reset(::open(m_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!m_fd.valid() || ::flock(m_fd.get(), LOCK_EX) != 0)
            return failed(std::strerror(errno), error);
        char text[32];
        const ssize_t size = ::pread(m_fd.get(), text, sizeof text, 0);
        if (size < 0)
            return failed(std::strerror(errno), error);
        std::string_view digits(text, static_cast<std::size_t>(size));
        if (digits.ends_with('\n'))
            digits.remove_suffix(1);
        if (digits.empty())
            return true; // new: nothing handed out yet
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), m_last);
        // The whole text must be a number. Reading "12x" as 12 could put the mark below handles
        // already given out, so a damaged file stops creation instead of counting as new.
        if (ec != std::errc() || end != digits.data() + digits.size() || digits[0] == '+')
            return failed("damaged (not a handle number); the desktop's handles cannot be "
                          "checked against it",
                          error);
        return true;
    }
    ObjectHandle last() const { return m_last; }
    [[nodiscard]] bool store(ObjectHandle handle, std::string& error) {
        const std::string text = std::to_string(handle) + "\n";
        // The text is written over the old one from the start, and the cut afterwards removes what
        // a longer old text would leave behind. Writing "7" over "1234" without the cut would
        // leave a damaged mark.
        if (::pwrite(m_fd.get(), text.data(), text.size(), 0) !=
                static_cast<ssize_t>(text.size()) ||
            ::ftruncate(m_fd.get(), static_cast<off_t>(text.size())) != 0)
            return failed(std::strerror(errno), error);
        return true;
    }

private:
    bool failed(const std::string& reason, std::string& error) const {
        error = m_path.string() + ": " + reason;
        return false;
    }
    std::filesystem::path m_path;
    UniqueFd m_fd;
    ObjectHandle m_last = 0;
};

constexpr const char* kObjectColumns = "SELECT handle, object_id, class, title, setup, location"
                                       " FROM objects ";

} // namespace

// The way for the free functions below to reach a Desktop's connection, last error and started
// session.
struct DesktopAccess {
    static sqlite::Connection& db(Desktop& desktop) { return *desktop.m_connection; }
    static void fail(Desktop& desktop, std::string text) { desktop.m_lastError = std::move(text); }
    // Call this before another statement runs on the connection, as SQLite keeps only the message
    // of the latest call.
    static void failSql(Desktop& desktop) {
        desktop.m_lastError = desktop.m_connection->errorMessage();
    }
    static void started(Desktop& desktop, pid_t pid) {
        desktop.m_startedSession = pid;
        rememberStartedSession(pid);
    }
};

Desktop::Desktop(std::unique_ptr<sqlite::Connection> connection, std::filesystem::path file)
    : m_connection(std::move(connection)), m_file(std::move(file)) {}

Desktop::~Desktop() = default;

std::filesystem::path Desktop::systemDesktopPath() {
    return systemRootPath() / "desktop.db";
}

std::unique_ptr<Desktop> Desktop::openSystemDesktop(std::string* error) {
    if (!ensureSystemRoot(error))
        return nullptr;
    return open(systemDesktopPath(), error);
}

std::unique_ptr<Desktop> Desktop::open(const std::filesystem::path& file, std::string* error) {
    std::unique_ptr<sqlite::Connection> connection =
        sqlite::openDatabase(file, kDesktopFormat, error);
    if (!connection)
        return nullptr;
    return std::unique_ptr<Desktop>(new Desktop(std::move(connection), file));
}

// Splits "KEY=value;KEY=value". Empty items are passed over, and only the first '=' divides:
// "A=1;;B=x=y;" gives A with "1" and B with "x=y". An item without '=' or with nothing before it
// makes the whole string malformed, so callers act on no part of it. An empty string is a valid
// empty list.
std::optional<std::vector<SetupItem>> parseSetupString(std::string_view setup) {
    std::vector<SetupItem> items;
    while (!setup.empty()) {
        const auto end = setup.find(';');
        const std::string_view item = setup.substr(0, end);
        setup = end == std::string_view::npos ? std::string_view{} : setup.substr(end + 1);
        if (item.empty())
            continue;
        const auto equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0)
            return std::nullopt;
        items.push_back(
            {std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))});
    }
    return items;
}

// The library is loaded before anything is recorded, so a path that cannot be loaded or serves
// another class is never stored. Registering a known class again replaces its path.
bool WinRegisterObjectClass(Desktop& desktop, std::string_view className,
                            const std::filesystem::path& libraryPath) {
    if (className.empty() || isBuiltInClass(className)) {
        DesktopAccess::fail(desktop,
                            std::string(className) + ": not a class that can be registered");
        return false;
    }
    // The installer names the library the old way: C:\QVBATCH\batch.dll.
    std::error_code ec;
    const std::filesystem::path absolute =
        std::filesystem::absolute(translatePath(libraryPath.string()), ec);
    std::string reason;
    if (ec || loadClassLibrary(absolute, className, reason) == nullptr) {
        DesktopAccess::fail(desktop, ec ? ec.message() : reason);
        return false;
    }
    Statement insert(DesktopAccess::db(desktop),
                     "INSERT INTO classes(name, library) VALUES(?1, ?2)"
                     " ON CONFLICT(name) DO UPDATE SET library = excluded.library");
    if (!insert.bind(1, className).bind(2, absolute.string()).run()) {
        DesktopAccess::failSql(desktop);
        return false;
    }
    return true;
}

// A failed query gives nullopt just as an unknown class does.
std::optional<std::filesystem::path> registeredClassLibrary(Desktop& desktop,
                                                            std::string_view className) {
    Statement query(DesktopAccess::db(desktop), "SELECT library FROM classes WHERE name = ?1");
    if (query.bind(1, className).step() != SQLITE_ROW)
        return std::nullopt;
    return std::filesystem::path(query.text(0));
}

// Creates an object in the folder whose object id is location and returns its handle, or 0 with
// the reason in the desktop. The order is fixed: check the folder, remove an object being
// replaced, lock the handle mark, insert, store the mark, commit. An early return skips the
// commit, so a failure after the delete does not cost the old object.
ObjectHandle WinCreateObject(Desktop& desktop, std::string_view className, std::string_view title,
                             std::string_view setup, std::string_view location,
                             std::uint32_t flags) {
    sqlite::Connection& db = DesktopAccess::db(desktop);
    const auto items = parseSetupString(setup);
    if (!items) {
        DesktopAccess::fail(desktop, "malformed setup string");
        return 0;
    }
    if (className == kDesktopClass ||
        (!isBuiltInClass(className) && !registeredClassLibrary(desktop, className))) {
        DesktopAccess::fail(desktop, std::string(className) + ": unknown class");
        return 0;
    }
    const std::optional<std::string> objectId = setupValue(*items, "OBJECTID");
    Transaction transaction(db);
    if (!transaction.active()) {
        DesktopAccess::failSql(desktop);
        return 0;
    }
    Statement folder(db, "SELECT class FROM objects WHERE object_id = ?1");
    if (folder.bind(1, location).step() != SQLITE_ROW ||
        (folder.text(0) != kFolderClass && folder.text(0) != kDesktopClass)) {
        DesktopAccess::fail(desktop, std::string(location) + ": no such folder");
        return 0;
    }
    if (objectId && !objectId->empty()) {
        // Replacing the object named by location would delete the very folder the new object is to
        // go into, and the desktop is the root of all.
        if (*objectId == location || *objectId == kDesktopObjectId) {
            DesktopAccess::fail(desktop, *objectId + ": cannot be replaced");
            return 0;
        }
        // A replacement is a new object with a new handle: the old one's data goes with it, and
        // handles kept elsewhere no longer find anything. Objects inside a replaced folder still
        // name it by object id.
        if (const ObjectHandle existing = WinQueryObject(desktop, *objectId)) {
            if ((flags & CO_REPLACEIFEXISTS) == 0) {
                DesktopAccess::fail(desktop, *objectId + ": object exists");
                return 0;
            }
            Statement dropData(db, "DELETE FROM object_data WHERE handle = ?1");
            Statement dropObject(db, "DELETE FROM objects WHERE handle = ?1");
            if (!dropData.bind(1, existing).run() || !dropObject.bind(1, existing).run()) {
                DesktopAccess::failSql(desktop);
                return 0;
            }
        }
    }
    // Declared after the transaction and released on return, so the lock outlasts the commit.
    // Another process then reads the mark only once this handle is settled.
    HandleMark mark(desktop.file());
    std::string markError;
    if (!mark.take(markError)) {
        DesktopAccess::fail(desktop, markError);
        return 0;
    }
    // Lifts the AUTOINCREMENT counter to the mark, never down. In a desktop made anew the counter
    // stands at 1; with a mark of 40 it becomes 40 and the insert gets 41. With the counter
    // already at 50 nothing changes.
    Statement raise(db, "UPDATE sqlite_sequence SET seq = ?1 WHERE name = 'objects' AND seq < ?1");
    if (!raise.bind(1, static_cast<std::int64_t>(mark.last())).run()) {
        DesktopAccess::failSql(desktop);
        return 0;
    }
    Statement insert(db, "INSERT INTO objects(object_id, class, title, setup, location)"
                         " VALUES(?1, ?2, ?3, ?4, ?5)");
    // Left unbound, the parameter is NULL, and a UNIQUE column takes any number of NULLs. Binding
    // an empty string instead would let only one object go without an id.
    if (objectId && !objectId->empty())
        insert.bind(1, *objectId);
    insert.bind(2, className).bind(3, title).bind(4, setup).bind(5, location);
    if (!insert.run()) {
        DesktopAccess::failSql(desktop);
        return 0;
    }
    const std::int64_t handle = sqlite3_last_insert_rowid(db.get());
    // Tested before the mark is stored, so a number that does not fit ObjectHandle reaches neither
    // the file nor the caller, and the insert is not committed.
    if (handle <= 0 || handle > std::numeric_limits<ObjectHandle>::max()) {
        DesktopAccess::fail(desktop, "no object handle left");
        return 0;
    }
    // Stored before the commit: a mark above the handles in use only leaves a gap.
    if (!mark.store(static_cast<ObjectHandle>(handle), markError)) {
        DesktopAccess::fail(desktop, markError);
        return 0;
    }
    if (!transaction.commit()) {
        DesktopAccess::failSql(desktop);
        return 0;
    }
    return static_cast<ObjectHandle>(handle);
}

// Returns 0 for no object, which is never a valid handle; a failed query looks the same.
ObjectHandle WinQueryObject(Desktop& desktop, std::string_view objectId) {
    if (objectId.empty())
        return 0;
    Statement query(DesktopAccess::db(desktop), "SELECT handle FROM objects WHERE object_id = ?1");
    if (query.bind(1, objectId).step() != SQLITE_ROW)
        return 0;
    const std::int64_t handle = query.integer(0);
    return handle > 0 && handle <= std::numeric_limits<ObjectHandle>::max()
               ? static_cast<ObjectHandle>(handle)
               : 0;
}

namespace {

// "OPEN=DEFAULT" on a program object starts its program; nothing else is an action for it.
bool applyToProgram(Desktop& desktop, const DesktopObject& object, const SetupItem& item,
                    std::string& error) {
    if (!equalsIgnoringAsciiCase(item.key, "OPEN"))
        return true;
    if (!equalsIgnoringAsciiCase(item.value, "DEFAULT")) {
        error = "OPEN=" + item.value + ": not supported by a program object";
        return false;
    }
    // What is started comes from the object's stored setup string; the item only asks for the
    // start.
    const auto stored = parseSetupString(object.setup).value_or(std::vector<SetupItem>{});
    const std::string program = setupValue(stored, "EXENAME").value_or("");
    const SessionResult started =
        startSession(program, setupValue(stored, "PARAMETERS").value_or(""));
    if (!started.started()) {
        error = program + ": " + started.error;
        return false;
    }
    DesktopAccess::started(desktop, started.pid);
    return true;
}

bool applyToClass(Desktop& desktop, const DesktopObject& object, const SetupItem& item,
                  std::string& error) {
    const auto library = registeredClassLibrary(desktop, object.className);
    if (!library) {
        error = object.className + ": class not registered";
        return false;
    }
    const QvObjectClassV1* table = loadClassLibrary(*library, object.className, error);
    if (table == nullptr)
        return false;
    const std::string desktopFile = desktop.file().string();
    QvObjectCall call{
        desktopFile.c_str(), object.handle, item.key.c_str(), item.value.c_str(), 0, {}};
    const bool done = table->applySetupItem(&call) != 0;
    if (call.startedPid > 0 && call.startedPid <= std::numeric_limits<pid_t>::max())
        DesktopAccess::started(desktop, static_cast<pid_t>(call.startedPid));
    if (!done) {
        const std::string_view why(call.failure, ::strnlen(call.failure, sizeof call.failure));
        error = object.className + ": " + item.key + "=" + item.value + " failed" +
                (why.empty() ? std::string() : ": " + std::string(why));
    }
    return done;
}

} // namespace

bool WinSetObjectData(Desktop& desktop, ObjectHandle handle, std::string_view setup) {
    // Clears the session of an earlier call, so that a pid found afterwards belongs to this one.
    DesktopAccess::started(desktop, 0);
    const auto items = parseSetupString(setup);
    if (!items) {
        DesktopAccess::fail(desktop, "malformed setup string");
        return false;
    }
    auto object = queryObjectInfo(desktop, handle);
    if (!object) {
        DesktopAccess::fail(desktop, "no object with handle " + std::to_string(handle));
        return false;
    }
    // Items are applied in order and a failure does not stop the rest: what succeeded stays in
    // effect, the result is false, and the error text is that of the last failure.
    bool allDone = true;
    std::string error;
    for (const SetupItem& item : *items) {
        // These two are actions and are never stored. On a folder or the desktop they do nothing
        // and count as done.
        if (equalsIgnoringAsciiCase(item.key, "OPEN") ||
            equalsIgnoringAsciiCase(item.key, "TIME")) {
            bool done = true;
            if (object->className == kProgramClass)
                done = applyToProgram(desktop, *object, item, error);
            else if (!isBuiltInClass(object->className))
                done = applyToClass(desktop, *object, item, error);
            allDone = allDone && done;
            continue;
        }
        // Any other item becomes part of the object's stored setup string, replacing the same key.
        auto stored = parseSetupString(object->setup).value_or(std::vector<SetupItem>{});
        const auto same = std::find_if(stored.begin(), stored.end(), [&](const SetupItem& s) {
            return equalsIgnoringAsciiCase(s.key, item.key);
        });
        if (same != stored.end())
            same->value = item.value;
        else
            stored.push_back(item);
        // The copy in memory changes too, so later items of the same call see it:
        // "EXENAME=a;OPEN=DEFAULT" on a program object starts a. With "A=1;B=2" stored, an item
        // "b=3" gives "A=1;B=3", keeping the stored spelling of the key.
        object->setup = joinSetup(stored);
        Statement update(DesktopAccess::db(desktop),
                         "UPDATE objects SET setup = ?1 WHERE handle = ?2");
        if (!update.bind(1, object->setup).bind(2, handle).run()) {
            error = DesktopAccess::db(desktop).errorMessage();
            allDone = false;
        }
    }
    if (!allDone)
        DesktopAccess::fail(desktop, error);
    return allDone;
}

bool WinDestroyObject(Desktop& desktop, ObjectHandle handle) {
    sqlite::Connection& db = DesktopAccess::db(desktop);
    const auto object = queryObjectInfo(desktop, handle);
    // The desktop object is refused with the same message as a missing handle.
    if (!object || object->className == kDesktopClass) {
        DesktopAccess::fail(desktop, "no object with handle " + std::to_string(handle));
        return false;
    }
    Transaction transaction(db);
    // Contents are found by the object id in their location, so an object without an id can hold
    // none and needs no search.
    if (!object->objectId.empty()) {
        Statement contents(db, "SELECT 1 FROM objects WHERE location = ?1 LIMIT 1");
        if (contents.bind(1, object->objectId).step() == SQLITE_ROW) {
            DesktopAccess::fail(desktop, object->objectId + ": folder is not empty");
            return false;
        }
    }
    Statement dropData(db, "DELETE FROM object_data WHERE handle = ?1");
    Statement dropObject(db, "DELETE FROM objects WHERE handle = ?1");
    if (!dropData.bind(1, handle).run() || !dropObject.bind(1, handle).run() ||
        !transaction.commit()) {
        DesktopAccess::failSql(desktop);
        return false;
    }
    return true;
}

// Finds the icon beside the program, ignoring case: for "QVBATCH.EXE" it looks for "QVBATCH.ico".
// Only an .exe ending is dropped, so "run.sh" looks for "run.sh.ico". An empty path means there is
// no icon.
std::filesystem::path WinLoadFileIcon(const std::filesystem::path& programFile) {
    std::string stem = programFile.filename().string();
    if (stem.size() > 4 &&
        equalsIgnoringAsciiCase(std::string_view(stem).substr(stem.size() - 4), ".exe"))
        stem.resize(stem.size() - 4);
    if (stem.empty())
        return {};
    const std::filesystem::path directory =
        programFile.has_parent_path() ? programFile.parent_path() : std::filesystem::path(".");
    const auto icon = findIgnoringCase(directory, stem + ".ico");
    std::error_code ec;
    if (!icon || !std::filesystem::is_regular_file(*icon, ec))
        return {};
    return *icon;
}

void readDesktopTogether(Desktop& desktop, const std::function<void()>& body) {
    const sqlite::ReadTransaction transaction(DesktopAccess::db(desktop));
    body();
}

std::optional<DesktopObject> queryObjectInfo(Desktop& desktop, ObjectHandle handle) {
    Statement query(DesktopAccess::db(desktop),
                    (std::string(kObjectColumns) + "WHERE handle = ?1").c_str());
    if (query.bind(1, handle).step() != SQLITE_ROW)
        return std::nullopt;
    return objectFromRow(query);
}

// Handles rise with each creation, so the order is oldest first. Rows whose handle does not fit
// ObjectHandle are left out.
std::vector<DesktopObject> objectsOfClass(Desktop& desktop, std::string_view className) {
    std::vector<DesktopObject> objects;
    Statement query(DesktopAccess::db(desktop),
                    (std::string(kObjectColumns) + "WHERE class = ?1 ORDER BY handle").c_str());
    query.bind(1, className);
    while (query.step() == SQLITE_ROW)
        if (auto object = objectFromRow(query))
            objects.push_back(std::move(*object));
    return objects;
}

bool setObjectTitle(Desktop& desktop, ObjectHandle handle, std::string_view title) {
    Statement update(DesktopAccess::db(desktop), "UPDATE objects SET title = ?1 WHERE handle = ?2");
    if (!update.bind(1, title).bind(2, handle).run()) {
        DesktopAccess::failSql(desktop);
        return false;
    }
    // An UPDATE that matches no row is no SQL error; the change count is what tells a missing
    // object from a renamed one.
    return sqlite3_changes(DesktopAccess::db(desktop).get()) == 1;
}

bool setObjectValue(Desktop& desktop, ObjectHandle handle, std::string_view key,
                    std::string_view value) {
    // Only an existing object takes data: the insert selects from its row.
    Statement insert(DesktopAccess::db(desktop),
                     "INSERT INTO object_data(handle, key, value)"
                     " SELECT handle, ?2, ?3 FROM objects WHERE handle = ?1"
                     " ON CONFLICT(handle, key) DO UPDATE SET value = excluded.value");
    // The WHERE in this statement has a second use: without one, SQLite would read the ON of ON
    // CONFLICT after a SELECT as a join condition.
    if (!insert.bind(1, handle).bind(2, key).bindBlob(3, value).run()) {
        DesktopAccess::failSql(desktop);
        return false;
    }
    // Both a new key and a replaced value count as one change, so 0 means that the SELECT found no
    // object.
    if (sqlite3_changes(DesktopAccess::db(desktop).get()) != 1) {
        DesktopAccess::fail(desktop, "no object with handle " + std::to_string(handle));
        return false;
    }
    return true;
}

// A missing object, a missing key and a failed query all give nullopt, while an empty stored value
// comes back as an empty string.
std::optional<std::string> queryObjectValue(Desktop& desktop, ObjectHandle handle,
                                            std::string_view key) {
    Statement query(DesktopAccess::db(desktop),
                    "SELECT value FROM object_data WHERE handle = ?1 AND key = ?2");
    if (query.bind(1, handle).bind(2, key).step() != SQLITE_ROW)
        return std::nullopt;
    return query.text(0);
}

std::vector<std::optional<std::string>> queryObjectValues(Desktop& desktop, ObjectHandle handle,
                                                          std::span<const std::string_view> keys) {
    std::vector<std::optional<std::string>> values(keys.size());
    Statement query(DesktopAccess::db(desktop),
                    "SELECT key, value FROM object_data WHERE handle = ?1");
    query.bind(1, handle);
    while (query.step() == SQLITE_ROW) {
        const auto key = std::find(keys.begin(), keys.end(), query.bytes(0));
        if (key != keys.end())
            values[static_cast<std::size_t>(key - keys.begin())] = query.text(1);
    }
    return values;
}

} // namespace qv
