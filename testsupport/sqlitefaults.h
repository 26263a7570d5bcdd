#pragma once
// Faults injected into a live SQLite database from outside, as a full or broken disk would
// cause them: the program under test keeps its own connection and meets the failure on its next
// write.

#include <filesystem>
#include <string>
#include <vector>

namespace qv::test {

enum class Write { Insert, Update, Delete };

// From now on every INSERT, UPDATE or DELETE on table fails with message (triggers that raise).
// False, with the reason in *error, when the triggers could not be made.
[[nodiscard]] bool refuseWrites(const std::filesystem::path& database, const std::string& table,
                                const std::string& message = "disk refused the write",
                                std::string* error = nullptr);

// The same for the kinds of statement in writes only. An upsert that replaces a row is an
// UPDATE here, one that adds a row an INSERT.
[[nodiscard]] bool refuseWrites(const std::filesystem::path& database, const std::string& table,
                                const std::vector<Write>& writes,
                                const std::string& message = "disk refused the write",
                                std::string* error = nullptr);

// Drops table, so that every later read of it fails as a damaged file's would. False, with the
// reason in *error, when it could not be dropped.
[[nodiscard]] bool dropTable(const std::filesystem::path& database, const std::string& table,
                             std::string* error = nullptr);

// Damages one value longer than a database page (the rest of it lives on overflow pages of its
// own), found by its filler byte: every later read of that value fails as a damaged file's would,
// while the other rows, and the row's key, stay readable. No connection may be open on database.
// False, with the reason in *error, when no such value is found.
[[nodiscard]] bool damageLongValue(const std::filesystem::path& database, char filler,
                                   std::string* error = nullptr);

} // namespace qv::test
