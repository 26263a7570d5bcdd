/*
 * Runs writeFileWhole against real directories, once where it succeeds and twice where it must
 * fail. Each part checks the target and the error text or the directory listing, since a leftover
 * temporary file would show up there.
 */
#include "platform/atomicfile.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(WriteFileWhole, CreatesAndReplacesPrivately) {
    const test::TempDir dir;
    const fs::path file = dir.path() / "config.sys";
    std::string error;
    ASSERT_TRUE(writeFileWhole(file, "old\r\n", &error)) << error;
    ASSERT_TRUE(writeFileWhole(file, "new\r\n", &error)) << error;
    EXPECT_EQ(test::readFile(file), "new\r\n");
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    // The mode comes from mkostemp, which creates the temporary file as 0600; rename carries it
    // over.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    EXPECT_EQ(test::entryNames(dir.path()), std::vector<std::string>{"config.sys"});
}

// A file that cannot be put in place leaves what was there and no temporary file behind.
TEST(WriteFileWhole, AFailureLeavesTheOldFileAndNoTemporary) {
    const test::TempDir dir;
    const fs::path taken = dir.path() / "autoexec.bat";
    // A file inside makes autoexec.bat a directory, so the temporary file gets written and only
    // the rename fails.
    test::writeFile(taken / "inside", "kept");
    std::string error;
    EXPECT_FALSE(writeFileWhole(taken, "new", &error));
    EXPECT_NE(error.find(taken.string()), std::string::npos) << error;
    EXPECT_EQ(test::readFile(taken / "inside"), "kept");
    EXPECT_EQ(test::entryNames(dir.path()), std::vector<std::string>{"autoexec.bat"});

    error.clear();
    // Here the parent directory is missing, so the temporary file itself cannot be created.
    EXPECT_FALSE(writeFileWhole(dir.path() / "missing" / "file", "new", &error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

} // namespace
} // namespace qv
