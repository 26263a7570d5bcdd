/*
 * Checks path translation and case-blind lookup against real files made under a temporary
 * directory or root. Scoped helpers set the root, the environment variables and the current
 * directory, and must stand before the calls that read them. Many files are asked for in another
 * case than touch gave them, while the expected paths carry the case on disk; this needs a
 * case-sensitive file system, where the exact try misses and a listing has to answer.
 */
#include "platform/paths.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
}

TEST(Paths, DriveDirectories) {
    const test::ScopedRoot root;
    const test::ScopedEnv driveD("QVBATCH_DRIVE_D", "/mnt/d");
    EXPECT_EQ(driveDirectory('c'), root.path() / "drives" / "c");
    EXPECT_EQ(driveDirectory('C'), root.path() / "drives" / "c");
    EXPECT_EQ(driveDirectory('d'), "/mnt/d");
    // Runs before the variable is set below, so it sees the default; moved after it, the answer
    // would be 'E'.
    EXPECT_EQ(bootDriveLetter(), 'C');
    const test::ScopedEnv boot("QVBATCH_BOOT_DRIVE", "e:");
    EXPECT_EQ(bootDriveLetter(), 'E');
}

TEST(Paths, TranslateFindsExistingComponentsIgnoringCase) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    // Batch equals neither "BATCH" nor "batch", so the rows that ask for those cannot be answered
    // by the exact name.
    touch(c / "Batch" / "batchlog.dat");
    touch(root.path() / "plain" / "Data.TXT");
    const test::ScopedEnv boot("QVBATCH_BOOT_DRIVE", "C");

    struct Row {
        const char* name;
        std::string text;
        fs::path expected;
    };
    // In the missing-tail row BATCH becomes Batch, NEW is not found, and File.Txt follows as
    // written. The trailing-slash row expects its slash back, since fs::path tells "plain/" from
    // "plain".
    const Row rows[] = {
        {"drive path", "C:\\BATCH\\BATCHLOG.DAT", c / "Batch" / "batchlog.dat"},
        {"lower-case drive", "c:\\batch\\batchlog.dat", c / "Batch" / "batchlog.dat"},
        {"missing tail kept as written", "C:\\BATCH\\NEW\\File.Txt",
         c / "Batch" / "NEW" / "File.Txt"},
        {"drive root", "C:\\", c},
        {"drive alone", "C:", c},
        {"doubled backslashes", "C:\\\\BATCH\\\\batchlog.dat", c / "Batch" / "batchlog.dat"},
        {"no drive is the boot drive", "\\BATCH\\BATCHLOG.DAT", c / "Batch" / "batchlog.dat"},
        {"forward slashes after a drive", "C:/batch/BATCHLOG.DAT", c / "Batch" / "batchlog.dat"},
        {"posix path, last component", (root.path() / "plain" / "data.txt").string(),
         root.path() / "plain" / "Data.TXT"},
        {"posix path, missing", (root.path() / "plain" / "none.txt").string(),
         root.path() / "plain" / "none.txt"},
        {"posix directory with trailing slash", (root.path() / "plain/").string(),
         root.path() / "plain/"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(translatePath(row.text), row.expected);
    }
}

TEST(Paths, TranslateRelativePathsStayRelative) {
    const test::TempDir dir;
    touch(dir.path() / "Batch" / "Log.Dat");
    // Declared after dir, so it is destroyed first, before the temporary directory it points into.
    const test::ScopedCurrentDirectory cwd(dir.path());
    // The first lookup runs in ".", yet the result has no "./" in front, as only the found
    // filename is appended.
    EXPECT_EQ(translatePath("BATCH\\LOG.DAT"), fs::path("Batch/Log.Dat"));
    EXPECT_EQ(translatePath("missing\\x"), fs::path("missing/x"));
    EXPECT_EQ(translatePath("LOG.DAT"), fs::path("LOG.DAT")); // not in this directory
    EXPECT_EQ(translatePath("Batch/log.dat"), fs::path("Batch/Log.Dat"));
    EXPECT_EQ(translatePath("batch/log.dat"), fs::path("batch/log.dat")); // only the last looked up
}

TEST(Paths, FindIgnoringCasePrefersExactMatch) {
    const test::TempDir dir;
    // These two names differ only in case. Each is asked for exactly below, so the exact try
    // answers and the order of the listing has no say.
    touch(dir.path() / "README");
    touch(dir.path() / "readme");
    touch(dir.path() / "Only.txt");
    EXPECT_EQ(findIgnoringCase(dir.path(), "readme"), dir.path() / "readme");
    EXPECT_EQ(findIgnoringCase(dir.path(), "README"), dir.path() / "README");
    EXPECT_EQ(findIgnoringCase(dir.path(), "ONLY.TXT"), dir.path() / "Only.txt");
    EXPECT_FALSE(findIgnoringCase(dir.path(), "missing"));
    // ".." does exist in the directory, but it is refused as a name before the file system is
    // asked.
    EXPECT_FALSE(findIgnoringCase(dir.path(), ".."));
    // A NUL would cut the name short for the system: "readme" must not answer for it.
    EXPECT_FALSE(findIgnoringCase(dir.path(), std::string_view("readme\0.txt", 11)));
    EXPECT_FALSE(findIgnoringCase(dir.path() / "no-such-dir", "Only.txt"));
}

TEST(Paths, SplitSearchPath) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    struct Row {
        const char* name;
        const char* value;
        std::vector<fs::path> expected;
    };
    // Nothing is created under c, yet its paths are expected: splitSearchPath keeps directories
    // that do not exist, and only searchPathDirectories leaves them out.
    const std::vector<Row> rows = {
        {"dos list", "C:\\OS2;C:\\OS2\\SYSTEM;", {c / "OS2", c / "OS2" / "SYSTEM"}},
        {"posix list", "/usr/bin:/bin", {"/usr/bin", "/bin"}},
        {"mixed and empty elements", ";;C:\\OS2:/bin::", {c / "OS2", "/bin"}},
        {"empty", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(splitSearchPath(row.value), row.expected);
    }
}

TEST(Paths, SearchEnvironmentPathInOrder) {
    const test::TempDir dir;
    touch(dir.path() / "first" / "Other.dat");
    touch(dir.path() / "second" / "BATCHLOG.DAT");
    touch(dir.path() / "third" / "batchlog.dat");
    const std::string value = (dir.path() / "first").string() + ";" +
                              (dir.path() / "second").string() + ":" +
                              (dir.path() / "third").string();
    const test::ScopedEnv dpath("DPATH", value);
    // third holds the exact name, so only first and second are listed; second has it in upper case
    // and wins by its place in the path.
    EXPECT_EQ(searchEnvironmentPath("DPATH", "batchlog.dat"),
              dir.path() / "second" / "BATCHLOG.DAT");
    EXPECT_FALSE(searchEnvironmentPath("DPATH", "missing.dat"));
    const test::ScopedEnv unset("QV_UNSET_PATH_VARIABLE", std::nullopt);
    EXPECT_FALSE(searchEnvironmentPath("QV_UNSET_PATH_VARIABLE", "batchlog.dat"));
}

// One lookup keeps what it listed, each directory apart; every call of the functions above looks
// afresh, so a file made since is found.
TEST(Paths, CaseLookupListsEachDirectoryApartAndCallsLookAfresh) {
    const test::TempDir dir;
    touch(dir.path() / "a" / "File.TXT");
    touch(dir.path() / "b" / "FILE.txt");
    CaseLookup lookup;
    EXPECT_EQ(lookup.findIgnoringCase(dir.path() / "a", "file.txt"), dir.path() / "a" / "File.TXT");
    EXPECT_EQ(lookup.findIgnoringCase(dir.path() / "b", "file.txt"), dir.path() / "b" / "FILE.txt");
    // There is no FILE.txt in a, so the answer remembered for "file.txt" serves; the file of that
    // exact name in b must not be mixed in.
    EXPECT_EQ(lookup.findIgnoringCase(dir.path() / "a", "FILE.txt"), dir.path() / "a" / "File.TXT");
    EXPECT_FALSE(lookup.findIgnoringCase(dir.path() / "missing", "file.txt"));
    // The exact name is tried each time, also after its directory was listed.
    touch(dir.path() / "a" / "new.txt");
    EXPECT_EQ(lookup.findIgnoringCase(dir.path() / "a", "new.txt"), dir.path() / "a" / "new.txt");

    // Each call from here on builds a new CaseLookup. A single kept one would store this miss and
    // repeat it after later.txt is made, because the upper-case name is not on disk for the exact
    // try to find.
    EXPECT_FALSE(findIgnoringCase(dir.path() / "b", "LATER.TXT"));
    touch(dir.path() / "b" / "later.txt");
    EXPECT_EQ(findIgnoringCase(dir.path() / "b", "LATER.TXT"), dir.path() / "b" / "later.txt");
    const test::ScopedEnv dpath("DPATH", (dir.path() / "a").string());
    EXPECT_FALSE(searchEnvironmentPath("DPATH", "SOON.DAT"));
    touch(dir.path() / "a" / "Soon.dat");
    EXPECT_EQ(searchEnvironmentPath("DPATH", "SOON.DAT"), dir.path() / "a" / "Soon.dat");
}

} // namespace
} // namespace qv
