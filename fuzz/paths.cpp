// Drive-path translation and the case-ignoring lookup: any path text, on a root that holds a few
// drives and files. Input: one byte choosing what is looked at, then the text.
#include "platform/paths.h"
#include "fuzz/fuzzinput.h"
#include "platform/ascii.h"
#include "testsupport/testenv.h"

namespace {

using qv::fuzz::check;

// The root: drive C with BATCH\batchlog.dat, drive D with Work\Notes.txt.
const std::filesystem::path& root() {
    // Set up once, on the first call, and kept for every later input. The order matters: the
    // initialiser of path calls scoped.path(), so scoped has to be constructed first.
    static const qv::test::ScopedRoot scoped;
    static const qv::test::ScopedEnv bootLetter("QVBATCH_BOOT_DRIVE", std::nullopt);
    static const std::filesystem::path path = [] {
        qv::test::writeFile(scoped.path() / "drives" / "c" / "BATCH" / "batchlog.dat", "");
        qv::test::writeFile(scoped.path() / "drives" / "d" / "Work" / "Notes.txt", "");
        return scoped.path();
    }();
    return path;
}

// Compares whole path components, not characters: /r/drives/cd does not start with /r/drives/c,
// though its text does. A path shorter than the prefix fails, because p reaches the end first.
bool startsWith(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p)
        if (p == path.end() || *p != *q)
            return false;
    return true;
}

// Finding nothing is accepted for any name; only a match has to prove itself.
void checkLookup(const std::filesystem::path& dir, std::string_view name) {
    const std::optional<std::filesystem::path> found = qv::findIgnoringCase(dir, name);
    if (!found)
        return;
    check(name.find('\0') == std::string_view::npos && name.find('/') == std::string_view::npos,
          "a name with a NUL or a slash matches no entry");
    check(found->parent_path() == dir, "a match lies in the directory looked in");
    check(qv::equalsIgnoringAsciiCase(found->filename().native(), name),
          "a match's name equals the name ignoring case");
    // symlink_status does not follow links, so a match that is a dangling link still exists. An
    // error gives a status that exists() takes for false, and the check fails instead of throwing.
    std::error_code ignored;
    check(std::filesystem::exists(std::filesystem::symlink_status(*found, ignored)),
          "a match exists");
}

void checkTranslation(std::string_view text) {
    const std::filesystem::path path = qv::translatePath(text);
    if (text.size() >= 2 && qv::isAsciiLetter(text[0]) && text[1] == ':')
        check(startsWith(path, qv::driveDirectory(text[0])), "a drive path lies on its drive");
    else if (!text.empty() && text[0] == '\\')
        check(startsWith(path, qv::driveDirectory(qv::bootDriveLetter())),
              "a rooted path lies on the boot drive");
    // Text a\b must come out without a backslash, while /a\b may keep its own. Text without any
    // backslash passes whatever the result holds.
    check(path.native().find('\\') == std::string::npos || text.starts_with('/') ||
              text.find('\\') == std::string_view::npos,
          "backslashes become separators");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::FuzzInput input(data, size);
    const std::uint8_t choice = input.byte();
    const std::string text = input.rest();
    // Called for every choice, so the root is in place before translatePath runs too.
    const std::filesystem::path& base = root();
    switch (choice % 3) {
    case 0:
        checkLookup(base / "drives" / "c" / "BATCH", text);
        checkLookup(base / "drives" / "d", text);
        break;
    case 1:
        checkTranslation(text);
        break;
    default:
        for (const std::filesystem::path& dir : qv::splitSearchPath(text))
            check(!dir.empty(), "a search path holds no empty directory");
        break;
    }
    return 0;
}
