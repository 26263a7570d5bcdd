#include "platform/root.h"

#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace qv {
namespace {

mode_t permissions(const std::filesystem::path& path) {
    // Zeroed first, so a failed stat records a test failure and the function still returns 0
    // instead of stray memory.
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so a
    // directory can be compared with plain 0700.
    return info.st_mode & 07777;
}

TEST(Root, PathFromEnvironment) {
    const test::ScopedEnv root("QVBATCH_ROOT", "/srv/qv");
    // The variable's value is the root itself: no qvbatch folder is appended, unlike the defaults
    // tested below.
    EXPECT_EQ(systemRootPath(), "/srv/qv");
}

TEST(Root, DefaultPathFollowsXdgDataHome) {
    const test::ScopedEnv root("QVBATCH_ROOT", std::nullopt);
    const test::ScopedEnv home("HOME", "/home/someone");
    {
        const test::ScopedEnv xdg("XDG_DATA_HOME", "/data/xdg");
        EXPECT_EQ(systemRootPath(), "/data/xdg/qvbatch");
    }
    {
        // A relative XDG_DATA_HOME counts as unset, so the result is the same as in the last case,
        // built from HOME.
        const test::ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(systemRootPath(), "/home/someone/.local/share/qvbatch");
    }
    const test::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(systemRootPath(), "/home/someone/.local/share/qvbatch");
}

TEST(Root, EnsureCreatesPrivateDirectoriesOnce) {
    const test::TempDir dir;
    // None of a, b and root exists yet, so the first call has to create the parents as well, and
    // they must be as private as the root.
    const test::ScopedEnv root("QVBATCH_ROOT", (dir.path() / "a" / "b" / "root").string());
    std::string error;
    ASSERT_TRUE(ensureSystemRoot(&error)) << error;
    EXPECT_EQ(permissions(dir.path() / "a"), 0700u);
    EXPECT_EQ(permissions(dir.path() / "a" / "b" / "root"), 0700u);
    std::ofstream(dir.path() / "a" / "b" / "root" / "kept") << "x";
    // The second call meets a root that is already there with a file in it, and must succeed
    // without emptying it.
    EXPECT_TRUE(ensureSystemRoot(&error)) << error;
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "a" / "b" / "root" / "kept"));
}

TEST(Root, EnsureRefusesAFileInTheWay) {
    const test::TempDir dir;
    std::ofstream(dir.path() / "file") << "x";
    // The file stands once where the root should be and once where a parent folder should be. The
    // error has to contain the file's path in both cases.
    for (const auto& rootPath : {dir.path() / "file", dir.path() / "file" / "root"}) {
        SCOPED_TRACE(rootPath.string());
        const test::ScopedEnv root("QVBATCH_ROOT", rootPath.string());
        std::string error;
        EXPECT_FALSE(ensureSystemRoot(&error));
        EXPECT_NE(error.find((dir.path() / "file").string()), std::string::npos) << error;
    }
}

// A root others may write, or another user's, is refused with the fix; a private one is taken.
TEST(Root, EnsureRefusesARootThatIsNotPrivate) {
    struct Row {
        const char* name;
        std::filesystem::perms mode;
        bool otherOwner;
        const char* errorPart; // empty: taken
    };
    const Row rows[] = {
        {"private", std::filesystem::perms::owner_all, false, ""},
        {"readable by others", std::filesystem::perms(0755), false, ""},
        {"writable by the group", std::filesystem::perms(0770), false,
         "may be written by others: chmod 700 "},
        {"a shared folder", std::filesystem::perms(0777), false,
         "may be written by others: chmod 700 "},
        {"another user's", std::filesystem::perms(0700), true, "belongs to another user"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const test::TempDir dir;
        const std::filesystem::path rootPath = dir.path() / "root";
        std::filesystem::create_directory(rootPath);
        // Set explicitly because the mode create_directory gives depends on the umask, which could
        // remove the group and other bits the rows need.
        std::filesystem::permissions(rootPath, row.mode);
        if (row.otherOwner && ::chown(rootPath.c_str(), 65534, 65534) != 0)
            continue; // only root can give a folder away; the row needs it
        const test::ScopedEnv root("QVBATCH_ROOT", rootPath.string());
        std::string error;
        // Reading by others is accepted (0755), writing by the group alone is already refused
        // (0770), and mode 0700 does not help when the owner is someone else.
        EXPECT_EQ(ensureSystemRoot(&error), std::string(row.errorPart).empty()) << error;
        EXPECT_NE(error.find(row.errorPart), std::string::npos) << error;
    }
}

TEST(Root, ProgramAndDataDirectories) {
    {
        const test::ScopedEnv bin("QVBATCH_BIN_DIR", std::nullopt);
        EXPECT_TRUE(std::filesystem::exists(programDirectory() / "platform_test"));
    }
    // Stays set to the end of the test, because the default data folder below is derived from it:
    // /opt/qv/bin leads to /opt/qv/share/qvbatch.
    const test::ScopedEnv bin("QVBATCH_BIN_DIR", "/opt/qv/bin");
    EXPECT_EQ(programDirectory(), "/opt/qv/bin");
    {
        const test::ScopedEnv data("QVBATCH_DATA_DIR", std::nullopt);
        EXPECT_EQ(dataDirectory(), "/opt/qv/share/qvbatch");
    }
    const test::ScopedEnv data("QVBATCH_DATA_DIR", "/usr/share/qv");
    EXPECT_EQ(dataDirectory(), "/usr/share/qv");
}

// The class library and its runner are found in both layouts: everything in one folder (the
// build tree, a folder the installer filled) and an installed prefix (bin, lib/qvbatch).
TEST(Root, ClassLibraryAndItsProgramInBothLayouts) {
    const test::TempDir dir;
    const auto makeFile = [](const std::filesystem::path& file, bool executable) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << "x";
        std::filesystem::permissions(file, executable ? std::filesystem::perms::owner_all
                                                      : std::filesystem::perms::owner_read);
    };
    const std::filesystem::path flat = dir.path() / "flat";
    const std::filesystem::path prefix = dir.path() / "prefix";
    makeFile(flat / "batch.dll", false);
    makeFile(flat / "qvbatch", true);
    makeFile(prefix / "bin" / "qvbatch", true);
    makeFile(prefix / "lib" / "qvbatch" / "batch.dll", false);
    const std::filesystem::path installedLibrary = prefix / "lib" / "qvbatch" / "batch.dll";
    {
        const test::ScopedEnv bin("QVBATCH_BIN_DIR", flat.string());
        EXPECT_EQ(libraryFilePath("batch.dll"), flat / "batch.dll");
    }
    {
        const test::ScopedEnv bin("QVBATCH_BIN_DIR", (prefix / "bin").string());
        EXPECT_EQ(libraryFilePath("batch.dll"), installedLibrary);
    }
    {
        // Found nowhere: the path beside the programs, for the failure to name.
        const test::ScopedEnv bin("QVBATCH_BIN_DIR", (dir.path() / "none").string());
        EXPECT_EQ(libraryFilePath("batch.dll"), dir.path() / "none" / "batch.dll");
    }
    EXPECT_EQ(programBesideClassLibrary(flat / "batch.dll", "qvbatch"), flat / "qvbatch");
    EXPECT_EQ(programBesideClassLibrary(installedLibrary, "qvbatch"), prefix / "bin" / "qvbatch");
    // Not executable, or missing: no program.
    EXPECT_EQ(programBesideClassLibrary(flat / "batch.dll", "batch.dll"), std::nullopt);
    EXPECT_EQ(programBesideClassLibrary(installedLibrary, "timekeep"), std::nullopt);
}

// A window part runs from the programs' folder or from PREFIX/lib/qvbatch; either way it starts
// the programs and reads the data of its own installation.
TEST(Root, AWindowPartInTheLibraryFolderFindsTheProgramsInBin) {
    struct Row {
        const char* name;
        std::filesystem::path executable;
        std::filesystem::path programs;
    };
    const std::vector<Row> rows = {
        {"a program in bin", "/usr/bin/timekeep", "/usr/bin"},
        {"a window part installed", "/usr/lib/qvbatch/timekeep-window", "/usr/bin"},
        {"a window part beside the programs", "/home/u/C/batch/timekeep-window", "/home/u/C/batch"},
        {"another program's library folder", "/usr/lib/other/timekeep-window", "/usr/lib/other"},
        {"a folder only named qvbatch", "/opt/qvbatch/timekeep-window", "/opt/qvbatch"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(programDirectoryOf(row.executable), row.programs);
    }
}

} // namespace
} // namespace qv
