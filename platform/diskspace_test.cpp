/*
 * Checks the mount-point lookup, the texts built on it and the full-disk test against the root,
 * /proc and a small tmpfs, which is filled and emptied again so that the answer must change both
 * ways.
 */
#include "platform/diskspace.h"

#include "testsupport/fulldisk.h"
#include "testsupport/skip.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace qv {
namespace {

namespace fs = std::filesystem;

// The mount point is the file system's top folder, for a file that exists and one that does not.
TEST(DiskSpace, TheMountPointIsTheFileSystemsTopFolder) {
    EXPECT_EQ(mountPointOf("/"), "/");
    EXPECT_EQ(mountPointOf("/proc/self/status"), "/proc");
    const test::TempDir dir;
    // The missing path climbs to dir, its nearest existing folder, so both calls walk up from the
    // same place.
    EXPECT_EQ(mountPointOf(dir.path() / "not" / "there"), mountPointOf(dir.path()));

    test::PrivateTmpfs disk(1024 * 1024);
    if (!disk.made())
        QV_SKIP_OUTSIDE_CI(disk.error());
    fs::create_directories(disk.path() / "a" / "b");
    // file.db does not exist: the walk starts at b and stops where the parent's device differs.
    EXPECT_EQ(mountPointOf(disk.path() / "a" / "b" / "file.db"), disk.path());
    EXPECT_EQ(noSpaceText(disk.path() / "a" / "b"), "no space left on " + disk.path().string());
    EXPECT_FALSE(fileSystemIsFull(disk.path() / "a"));
    ASSERT_TRUE(disk.fill());
    EXPECT_TRUE(fileSystemIsFull(disk.path() / "a"));
    disk.unfill();
    EXPECT_FALSE(fileSystemIsFull(disk.path() / "a"));
}

TEST(DiskSpace, AReasonSaysNoSpaceWhereverTheWordsStand) {
    EXPECT_TRUE(saysNoSpace(noSpaceText("/")));
    EXPECT_TRUE(saysNoSpace("Batch: OPEN=DEFAULT failed: runs.db: " + noSpaceText("/")));
    // The search is case-sensitive, so strerror's own ENOSPC wording, with its capital N, does not
    // count.
    EXPECT_FALSE(saysNoSpace("No space left on device"));
    EXPECT_EQ(fileErrorText(ENOSPC, "/proc/self/status"), "no space left on /proc");
    EXPECT_EQ(fileErrorText(ENOENT, "/proc/self/status"), "No such file or directory");
    EXPECT_FALSE(saysNoSpace("database is locked"));
}

} // namespace
} // namespace qv
