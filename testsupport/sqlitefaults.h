#pragma once
// Faults injected into a live SQLite database from outside, as a full or broken disk would
// cause them: the program under test keeps its own connection and meets the failure on its next
// write.

#include <filesystem>
#include <string>

namespace qv::test {

// From now on every INSERT, UPDATE or DELETE on table fails with message (triggers that raise).
// False, with the reason in *error, when the triggers could not be made.
[[nodiscard]] bool refuseWrites(const std::filesystem::path& database, const std::string& table,
                                const std::string& message = "disk refused the write",
                                std::string* error = nullptr);

} // namespace qv::test
