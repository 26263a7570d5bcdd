/*
 * Checks wildcard matching on plain strings, then searches and opens against real files in
 * temporary directories. The search fixture builds a small tree and maps drive X to it through the
 * environment, so DOS patterns pass through path translation before the directory is read. The
 * open tests cover regular files, links, a FIFO, a device and permission bits, and check that a
 * refused path is not created on the way.
 */
#include "platform/filesearch.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Returns void because ASSERT_EQ needs it; a failed assertion leaves only this helper, and the
// calling test goes on.
void touch(const fs::path& path, TimeValue modified = 1700000000) {
    // The temporary stream closes at the end of this statement, so its write cannot change the
    // modification time set below.
    std::ofstream(path) << "x";
    const timespec times[2] = {{modified, 0}, {modified, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(FileSearch, DosWildcards) {
    struct Row {
        const char* pattern;
        const char* name;
        bool matches;
    };
    // "*ab" against "aaab" makes the star back up twice, until it covers two characters.
    // "readme.*" finds "README" only through the rule that drops a trailing ".*" for names without
    // a dot. "?.txt" fails on ".txt" already at the hidden-name check, before any character is
    // compared.
    const Row rows[] = {
        {"*.*", "readme", true},
        {"*.*", "a.txt", true},
        {"*.*", "archive.tar.gz", true},
        {"*.*", ".hidden", false},
        {"*", ".hidden", false},
        {".*", ".hidden", true},
        {".h*", ".HIDDEN", true},
        {"*", ".", false},
        {".*", ".", false},
        {".*", "..", false},
        {"*.TXT", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", "txt", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},
        {"a?c", "ABC", true},
        {"readme.*", "README", true},
        {"readme.*", "readme.1st", true},
        {"*ab", "aaab", true},
        {"*a*b*c", "xaYbZc", true},
        {"*a*b*c", "xaYcZb", false},
        {"batchlog.dat", "BATCHLOG.DAT", true},
        {"batchlog.dat", "batchlog.da", false},
        {"", "a", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.pattern) + " / " + row.name);
        EXPECT_EQ(dosWildcardMatch(row.pattern, row.name), row.matches);
    }
}

class FileSearchDir : public testing::Test {
protected:
    void SetUp() override {
        touch(m_dir.path() / "a.txt", 1700000001);
        touch(m_dir.path() / "B.TXT", 1700000002);
        touch(m_dir.path() / "readme");
        touch(m_dir.path() / ".hidden");
        // The directory has to exist before the file in it, as opening a stream creates no
        // directories.
        fs::create_directory(m_dir.path() / "Sub");
        touch(m_dir.path() / "Sub" / "job.dat", 1700000003);
    }

    // Keeps the order of found, so comparing the result also checks the sorting.
    static std::vector<std::string> names(const std::vector<FoundEntry>& found) {
        std::vector<std::string> result;
        for (const FoundEntry& entry : found)
            result.push_back(entry.name);
        return result;
    }

    // Declared before m_drive, whose initialiser reads this path; members are built in declaration
    // order and destroyed in reverse.
    test::TempDir m_dir;
    test::ScopedEnv m_drive{"QVBATCH_DRIVE_X", m_dir.path().string()};
};

TEST_F(FileSearchDir, ListsFilesAndDirectories) {
    const auto found = searchFiles("X:\\*.*");
    // Names sort by byte value, so capitals come before small letters: B, S, a, r. The hidden file
    // is left out.
    EXPECT_EQ(names(found), (std::vector<std::string>{"B.TXT", "Sub", "a.txt", "readme"}));
    // Stops the test here if entries are missing, since the lines below index into found.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].path, m_dir.path() / "B.TXT");
    EXPECT_FALSE(found[0].isDirectory);
    EXPECT_TRUE(found[1].isDirectory);
    EXPECT_EQ(found[0].lastWrite, 1700000002);
    EXPECT_EQ(found[2].lastWrite, 1700000000); // odd seconds round down
}

TEST_F(FileSearchDir, SpecsAndCase) {
    struct Row {
        const char* name;
        std::string pathPattern;
        std::vector<std::string> expected;
    };
    // "X:README" has no separator and takes the drive-prefix branch of searchFiles. "X:\" leaves
    // an empty pattern after the separator, which gives no entries rather than the whole
    // directory.
    const Row rows[] = {
        {"extension ignoring case", "X:\\*.txt", {"B.TXT", "a.txt"}},
        {"directory found ignoring case", "X:\\SUB\\*.DAT", {"job.dat"}},
        {"drive without backslash", "X:README", {"readme"}},
        {"plain name", "X:\\README", {"readme"}},
        {"hidden asked for", "X:\\.*", {".hidden"}},
        {"posix path pattern", (m_dir.path() / "?.txt").string(), {"B.TXT", "a.txt"}},
        {"missing directory", "X:\\NONE\\*.*", {}},
        {"nothing matches", "X:\\*.exe", {}},
        {"no pattern", "X:\\", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(names(searchFiles(row.pathPattern)), row.expected);
    }
    // The returned path carries the spelling on disk, not the one asked for, and the odd time
    // 1700000003 comes back as 1700000002.
    const auto found = searchFiles("x:\\sub\\JOB.DAT");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, m_dir.path() / "Sub" / "job.dat");
    EXPECT_EQ(found[0].lastWrite, 1700000002);
}

TEST(FileSearchOpen, RegularFilesOpen) {
    const test::TempDir dir;
    touch(dir.path() / "file");
    fs::create_symlink(dir.path() / "file", dir.path() / "link");
    // The link is accepted because stat and open both follow it to the regular file.
    for (const fs::path& path : {dir.path() / "file", dir.path() / "link"}) {
        SCOPED_TRACE(path.string());
        EXPECT_TRUE(canOpenForReading(path));
        EXPECT_TRUE(canOpenForReadingAndWriting(path));
    }
}

TEST(FileSearchOpen, EverythingElseIsRefusedWithoutBlocking) {
    const test::TempDir dir;
    touch(dir.path() / "file");
    ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
    // Missing names, the dangling link and a path below a file fail in stat; the directory, FIFO
    // and device exist but are not regular files, so they are never opened.
    const fs::path refused[] = {
        dir.path() / "missing",  dir.path(),  dir.path() / "file" / "x", dir.path() / "fifo",
        dir.path() / "dangling", "/dev/null",
    };
    for (const fs::path& path : refused) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(canOpenForReading(path));
        EXPECT_FALSE(canOpenForReadingAndWriting(path));
    }
    // The dangling link points at this name too, so an open that created files would show up here.
    EXPECT_FALSE(fs::exists(dir.path() / "missing")); // never created
}

TEST(FileSearchOpen, PermissionBits) {
    // The refusals below depend on permission bits, which do not hold root back.
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root, which opens files whatever their permission bits";
    const test::TempDir dir;
    touch(dir.path() / "readonly");
    touch(dir.path() / "writeonly");
    fs::permissions(dir.path() / "readonly", fs::perms::owner_read);
    fs::permissions(dir.path() / "writeonly", fs::perms::owner_write);
    EXPECT_TRUE(canOpenForReading(dir.path() / "readonly"));
    EXPECT_FALSE(canOpenForReadingAndWriting(dir.path() / "readonly"));
    EXPECT_FALSE(canOpenForReading(dir.path() / "writeonly"));
    // Read-write access needs both bits, so either one alone is refused.
    EXPECT_FALSE(canOpenForReadingAndWriting(dir.path() / "writeonly"));
}

} // namespace
} // namespace qv
