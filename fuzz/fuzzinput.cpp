/*
 * Stores an input's bytes as a database file and, through a short-lived read-only SQLite
 * connection, tells whether that file is intact.
 */
#include "fuzz/fuzzinput.h"

#include "testsupport/testenv.h"

#include <sqlite3.h>

namespace qv::fuzz {

void writeDatabaseFile(const std::filesystem::path& file, std::string_view bytes) {
    std::error_code ignored;
    for (const char* companion : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(file.string() + companion, ignored);
    test::writeFile(file, bytes);
    std::filesystem::permissions(
        file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
}

bool isSoundDatabase(const std::filesystem::path& file) {
    // With immutable=1 SQLite takes no locks and ignores any journal or write-ahead log.
    const std::string uri = "file:" + file.string() + "?immutable=1";
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    // Opening is lazy: bytes that are no database fail only at the prepare or the step.
    bool sound =
        sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "PRAGMA integrity_check(1)", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW;
    if (sound) {
        const unsigned char* answer = sqlite3_column_text(statement, 0);
        sound =
            answer != nullptr && std::string_view(reinterpret_cast<const char*>(answer)) == "ok";
    }
    // The statement goes first, since sqlite3_close refuses while one is open; both calls accept
    // null after an early failure.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return sound;
}

} // namespace qv::fuzz
