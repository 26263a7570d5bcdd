#pragma once
// The desktop: registered object classes and desktop objects, kept in a SQLite database in the
// system root (<root>/desktop.db, WAL, busy timeout, files 0600). A Desktop is one connection:
// open one per thread. Object handles are stable and never reused, so a stale handle kept in a
// job record can never reach another object.
//
// Built-in classes: "WPDesktop" (the object "<WP_DESKTOP>", always present), "WPFolder" and
// "WPProgram". Other classes live in class libraries registered with WinRegisterObjectClass:
// loadable libraries that export the table described in objectclass.h.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace qv {

namespace sqlite {
class Connection;
}

using ObjectHandle = std::uint32_t; // 0 = no object

inline constexpr std::uint32_t CO_FAILIFEXISTS = 0;
inline constexpr std::uint32_t CO_REPLACEIFEXISTS = 1;

inline constexpr const char* kDesktopObjectId = "<WP_DESKTOP>";

class Desktop {
public:
    // Opens (creating when missing) the desktop database at file. nullptr with the reason in
    // *error when it cannot be opened or is not a desktop.
    static std::unique_ptr<Desktop> open(const std::filesystem::path& file,
                                         std::string* error = nullptr);
    // The system's desktop: <system root>/desktop.db (the root is created when missing).
    static std::unique_ptr<Desktop> openSystemDesktop(std::string* error = nullptr);
    static std::filesystem::path systemDesktopPath();

    ~Desktop();
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;

    const std::filesystem::path& file() const { return m_file; }
    // The last error text of this connection (SQLite, or why a class library was refused).
    const std::string& lastError() const { return m_lastError; }
    // The session the last WinSetObjectData on this connection started (its process id), 0 when
    // it started none.
    pid_t startedSession() const { return m_startedSession; }

private:
    friend struct DesktopAccess; // the desktop module's own functions

    Desktop(std::unique_ptr<sqlite::Connection> connection, std::filesystem::path file);
    std::unique_ptr<sqlite::Connection> m_connection;
    std::filesystem::path m_file;
    std::string m_lastError;
    pid_t m_startedSession = 0;
};

// One "key=value" item of a setup string.
struct SetupItem {
    std::string key; // as written; compare ignoring ASCII case
    std::string value;
    friend bool operator==(const SetupItem&, const SetupItem&) = default;
};

// Splits a setup string at ';' into key=value items; empty items are skipped. nullopt when an
// item has no '=' or an empty key.
std::optional<std::vector<SetupItem>> parseSetupString(std::string_view setup);

// Registers className from the class library at libraryPath (a drive-letter path is translated;
// the absolute path is kept): the library is loaded and must be a
// class library of that class. Registering again succeeds and takes the new path. False (nothing
// changed, the reason in lastError) when the file is missing, cannot be loaded or is not a class
// library for className.
[[nodiscard]] bool WinRegisterObjectClass(Desktop& desktop, std::string_view className,
                                          const std::filesystem::path& libraryPath);

// The library path className is registered with; nullopt when it is not registered.
std::optional<std::filesystem::path> registeredClassLibrary(Desktop& desktop,
                                                            std::string_view className);

// Creates an object of className (built-in or registered) titled title, in the folder whose
// object id is location. The setup string is stored as given; its "OBJECTID=" names the object.
// With CO_REPLACEIFEXISTS an existing object with the same id is replaced (it gets a new handle,
// its object data is dropped); otherwise an existing id fails. 0 when the class is unknown, the
// location is no folder, the setup string is malformed or the store cannot be written.
[[nodiscard]] ObjectHandle WinCreateObject(Desktop& desktop, std::string_view className,
                                           std::string_view title, std::string_view setup,
                                           std::string_view location, std::uint32_t flags);

// The handle of the object whose id is objectId ("<5BATCHZZ>", compared exactly); 0 when none.
ObjectHandle WinQueryObject(Desktop& desktop, std::string_view objectId);

// Applies a setup string to an object, item by item in order: "OPEN=DEFAULT" and "TIME=REDOO" go
// to the object's class (a program object starts its program in a new session, a folder does
// nothing, an object of a registered class is handed to its class library); any other item
// replaces or adds that key in the object's stored setup string. False when the handle is
// unknown, the setup string is malformed, the class library is not registered or cannot be
// loaded, or the class reports a failure.
[[nodiscard]] bool WinSetObjectData(Desktop& desktop, ObjectHandle handle, std::string_view setup);

// Removes the object and its object data. False when there is no such object. The desktop object
// and folders that still hold objects are not destroyed.
[[nodiscard]] bool WinDestroyObject(Desktop& desktop, ObjectHandle handle);

// The stand-in for loading a program file's icon: <program>.ico (".exe" dropped, case ignored)
// beside the program file. Empty when there is none.
std::filesystem::path WinLoadFileIcon(const std::filesystem::path& programFile);

// Runs body inside one read transaction of the desktop: every read it makes sees the desktop in
// one state, whatever other connections commit meanwhile, and the file is locked once for all of
// them. body must not write.
void readDesktopTogether(Desktop& desktop, const std::function<void()>& body);

struct DesktopObject {
    ObjectHandle handle = 0;
    std::string objectId; // empty when the object has none
    std::string className;
    std::string title;
    std::string setup;
    std::string location; // object id of the folder holding it
};

std::optional<DesktopObject> queryObjectInfo(Desktop& desktop, ObjectHandle handle);
// The objects of className, in handle order.
std::vector<DesktopObject> objectsOfClass(Desktop& desktop, std::string_view className);
[[nodiscard]] bool setObjectTitle(Desktop& desktop, ObjectHandle handle, std::string_view title);

// The object's own data, beside its setup string: values stored and returned byte for byte as
// given (a command may hold ';' and '='). Setting fails for an unknown handle.
[[nodiscard]] bool setObjectValue(Desktop& desktop, ObjectHandle handle, std::string_view key,
                                  std::string_view value);
std::optional<std::string> queryObjectValue(Desktop& desktop, ObjectHandle handle,
                                            std::string_view key);
// The values of several keys of the object's data, read in one statement: each key's value, or
// nullopt when it has none, in the order of keys.
std::vector<std::optional<std::string>> queryObjectValues(Desktop& desktop, ObjectHandle handle,
                                                          std::span<const std::string_view> keys);

// Sessions started by WinSetObjectData in this process (program objects and class libraries) are
// remembered with rememberStartedSession (platform/session.h); their host reaps them there.

} // namespace qv
