#pragma once
// The user profile: values addressed by (application, key), each a text or a block of bytes,
// kept in a SQLite database in the system root. Every call reads or replaces one whole value in
// one statement, so a reader sees the old or the new value, never a mix. The calls keep the old
// profile's buffer semantics, which callers depend on. One Profile per thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

namespace sqlite {
class Connection;
}

// What a read found: the value, no such value, or a failure (its reason in lastError()).
enum class Lookup { Found, Absent, Failed };

class Profile {
public:
    // Opens (creating when missing, files 0600, WAL, busy timeout) the profile database at file.
    // nullptr with the reason in *error when it cannot be opened or is not a profile.
    static std::unique_ptr<Profile> open(const std::filesystem::path& file,
                                         std::string* error = nullptr);
    // The user profile: <system root>/profile.db (the root is created when missing).
    static std::unique_ptr<Profile> openUserProfile(std::string* error = nullptr);
    static std::filesystem::path userProfilePath();

    ~Profile();
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;

    // One key as text: the stored text, or defaultText when the application or key is absent,
    // cut to size - 1 bytes and closed by NUL. size 0 writes nothing. A stored binary value is
    // read up to its first NUL.
    void queryString(std::string_view app, std::string_view key, std::string_view defaultText,
                     char* buffer, std::size_t size);
    // The same, returning what the buffer would hold.
    std::string queryString(std::string_view app, std::string_view key,
                            std::string_view defaultText, std::size_t size);

    // The key names of app in insertion order, each closed by NUL, the list closed by an empty
    // name, cut to fit size bytes (never a name cut in the middle: the list ends before it).
    // An absent application gives the empty list. Returns the bytes used.
    std::size_t listKeys(std::string_view app, char* buffer, std::size_t size);
    // Every key name of app, in insertion order (none for an absent application); nullopt when
    // the profile cannot be read.
    [[nodiscard]] std::optional<std::vector<std::string>> keys(std::string_view app);
    // Every key of app with its stored bytes, in insertion order, read in one statement (so all
    // from one state of the profile); nullopt when the profile cannot be read.
    struct KeyValue {
        std::string key;
        std::string bytes;
    };
    [[nodiscard]] std::optional<std::vector<KeyValue>> values(std::string_view app);
    // A count that moves whenever another connection (of this process or another) has committed
    // a change to the profile since this one last looked; this connection's own writes leave it
    // as it is. nullopt when it cannot be read.
    [[nodiscard]] std::optional<std::int64_t> changeCount();
    // Every application name, in insertion order of their first key; nullopt as above.
    [[nodiscard]] std::optional<std::vector<std::string>> applications();

    // Found when the key exists: at most length bytes are copied, length comes back as the count
    // copied, bytes past a shorter value keep what the caller put there. Absent when it does not,
    // Failed when the profile cannot be read (buffer and length untouched in both).
    // *storedLength, when given, receives the full stored length.
    [[nodiscard]] Lookup queryData(std::string_view app, std::string_view key, void* buffer,
                                   std::size_t& length, std::size_t* storedLength = nullptr);

    // Creates or replaces a binary value; no data (nullptr or length 0) deletes the key.
    [[nodiscard]] bool writeData(std::string_view app, std::string_view key, const void* data,
                                 std::size_t length);
    // Creates or replaces a text value; no text deletes the key; no key and no text deletes the
    // whole application.
    [[nodiscard]] bool writeString(std::string_view app, std::optional<std::string_view> key,
                                   std::optional<std::string_view> text);

    // Runs body inside one write transaction (taken at once, so no other writer can slip in):
    // committed when body returns true, rolled back otherwise. Calls made by body take part.
    // False when body returned false or the transaction could not be begun or committed.
    [[nodiscard]] bool transaction(const std::function<bool()>& body);

    // Runs body inside one read transaction: every read it makes sees the profile in one state,
    // whatever other connections commit meanwhile, and the file is locked once for all of them.
    // body must not write.
    void readTogether(const std::function<void()>& body);

    // The SQLite error text of this connection's last call, for the program to show; empty when
    // that call met no error.
    const std::string& lastError() const { return m_lastError; }

private:
    explicit Profile(std::unique_ptr<sqlite::Connection> connection);
    std::unique_ptr<sqlite::Connection> m_connection;
    std::string m_lastError;
};

} // namespace qv
