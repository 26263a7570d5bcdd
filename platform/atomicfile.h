#pragma once
// Files written whole: the text goes to a private temporary file (mode 0600) in the target's
// directory, flushed to disk, and only then takes the final name, so a reader or a crash sees the
// old file or the new one, never a part of one.

#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// Creates or replaces file with text (renamed into place). False, with the reason in *error,
// when the temporary file cannot be written or renamed; the old file is then left as it was.
[[nodiscard]] bool writeFileWhole(const std::filesystem::path& file, std::string_view text,
                                  std::string* error = nullptr);

// Creates file with text when no file of that name exists; an existing one is never changed
// (linked into place, which never replaces). False, with the reason in *error, on a failure.
[[nodiscard]] bool createFileOnce(const std::filesystem::path& file, std::string_view text,
                                  std::string* error = nullptr);

} // namespace qv
