// The installer's directory creation and file copy on a temporary root's drive C.
#include "installer/filecopy/filecopy.h"

#include "platform/paths.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv::test::readFile;
using qv::test::writeFile;

// Gives each test its own root and its own source directory. Members are built in the order
// declared, so m_root must stay above m_driveC, whose path is asked for with the temporary root in
// place, and m_sourceDir above m_source.
class FileCopyTest : public testing::Test {
protected:
    // Drive C needs its directory to exist. BATCH below it is not made here, so tests that copy
    // into it create it themselves.
    void SetUp() override {
        fs::create_directories(m_driveC);
        fs::create_directories(m_source);
    }
    // Only builds the path, with the case exactly as given; nothing is looked up ignoring case, so
    // a check through it also pins the spelling on disk.
    fs::path target(const char* name) const { return m_driveC / "BATCH" / name; }

    qv::test::ScopedRoot m_root;
    fs::path m_driveC = qv::driveDirectory('C');
    qv::test::TempDir m_sourceDir;
    fs::path m_source = m_sourceDir.path();
};

TEST_F(FileCopyTest, DirectoryCreationTellsAMissingLevelFromAnExistingDirectory) {
    EXPECT_EQ(qv::createDirectory("C:\\APPS\\BATCH"), qv::DirectoryCreation::MissingParent);
    EXPECT_TRUE(qv::CreateDirectoryPath("C:\\APPS\\BATCH"));
    EXPECT_TRUE(fs::is_directory(m_driveC / "APPS" / "BATCH"));
    // Found ignoring case, as the old file system would.
    EXPECT_EQ(qv::createDirectory("C:\\apps\\batch"), qv::DirectoryCreation::Failed);
    // APPS exists by now, so one level is missing and a single mkdir is enough.
    EXPECT_EQ(qv::createDirectory("C:\\APPS\\MORE"), qv::DirectoryCreation::Created);
    // The directory is there and usable, yet the answer is false: the last mkdir finds it already
    // made, and only a directory newly made counts as success.
    EXPECT_FALSE(qv::CreateDirectoryPath("C:\\APPS\\BATCH"));
    // A drive that is not there is never made: the path is invalid.
    EXPECT_FALSE(qv::CreateDirectoryPath("Q:\\BATCH"));
    EXPECT_FALSE(fs::exists(qv::driveDirectory('Q')));
}

TEST_F(FileCopyTest, ATargetPathThatCanBeMadeOrUsedPassesTheCheckAndIsLeftAsItWas) {
    fs::create_directories(m_driveC / "APPS" / "OLD");
    // Lets the "C:\LINKED\OLD\BATCH" row go through a link, find OLD behind it and stop at BATCH,
    // which is yet to be made.
    fs::create_symlink(m_driveC / "APPS", m_driveC / "LINKED");
    struct Row {
        const char* name;
        const char* path;
    };
    const Row rows[] = {
        {"a new directory on the drive", "C:\\BATCH"},
        {"new levels below an existing one", "C:\\APPS\\NEW\\BATCH"},
        {"an existing directory, typed in another case", "C:\\apps\\old"},
        {"a link to a directory on the way", "C:\\LINKED\\OLD\\BATCH"},
        {"doubled and closing backslashes", "C:\\APPS\\\\OLD\\"},
        {"the drive's own folder", "C:\\"},
        {"a drive that is not there: creating it tells", "Q:\\BATCH"},
        {"no drive letter: creating it tells", "BATCH"},
    };
    // The names are compared before and after the rows, because the check must not make any of the
    // levels it approves.
    const auto before = qv::test::entryNames(m_driveC);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qv::TargetPathCheck check = qv::checkTargetPath(row.path);
        EXPECT_TRUE(check) << static_cast<int>(check.problem) << " " << check.part;
    }
    EXPECT_EQ(qv::test::entryNames(m_driveC), before);
    EXPECT_TRUE(qv::test::entryNames(m_driveC / "APPS" / "OLD").empty());
}

TEST_F(FileCopyTest, EveryFileIsCopiedExtensionlessOnesTooButNoDirectoryOrHiddenName) {
    writeFile(m_source / "batch.dll", "class");
    writeFile(m_source / "timekeep", "#!/bin/sh\n");
    fs::permissions(m_source / "timekeep", fs::perms(0755));
    writeFile(m_source / "qvbatch.inf", "<html>");
    writeFile(m_source / ".hidden", "not listed");
    writeFile(m_source / "sub" / "inner.txt", "not copied");
    ASSERT_TRUE(qv::CreateDirectoryPath("C:\\BATCH"));

    // The pattern is in capitals and the source file in small letters: they match, and the copy
    // takes the source's spelling, as the list of names below confirms.
    const qv::CopyResult dll = qv::CopyMatchingFiles(m_source, "C:\\BATCH", "BATCH.DLL");
    EXPECT_TRUE(dll.ok) << dll.error;
    EXPECT_EQ(dll.copied, 1);
    const qv::CopyResult all = qv::CopyMatchingFiles(m_source, "C:\\BATCH", "*.*");
    ASSERT_TRUE(all.ok) << all.error;
    // batch.dll, timekeep and qvbatch.inf. batch.dll counts again although the first call already
    // installed it, since an existing file is replaced, not skipped.
    EXPECT_EQ(all.copied, 3);

    EXPECT_EQ(readFile(target("batch.dll")), "class");
    EXPECT_EQ(readFile(target("timekeep")), "#!/bin/sh\n");
    EXPECT_EQ(fs::status(target("timekeep")).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(readFile(target("qvbatch.inf")), "<html>");
    EXPECT_FALSE(fs::exists(target(".hidden")));
    EXPECT_FALSE(fs::exists(target("sub")));
    // Nothing of the temporary copies is left.
    EXPECT_EQ(qv::test::entryNames(m_driveC / "BATCH"),
              (std::vector<std::string>{"batch.dll", "qvbatch.inf", "timekeep"}));

    // A pattern without a match is a success with a count of zero, so a caller that needs the file
    // has to look at copied as well as ok.
    const qv::CopyResult none = qv::CopyMatchingFiles(m_source, "C:\\BATCH", "absent.dll");
    EXPECT_TRUE(none.ok);
    EXPECT_EQ(none.copied, 0);
}

// Read with stat, not through access checks: the tests may run as root, who passes those anyway.
TEST_F(FileCopyTest, ACopyKeepsThePermissionBitsAndDropsTheSetIdBits) {
    struct Row {
        const char* name;
        mode_t source;
        mode_t installed;
    };
    const Row rows[] = {
        {"set-user-id program", 04755, 0755},
        {"set-group-id program", 02750, 0750},
        {"both set-id bits", 06711, 0711},
        {"a plain file", 0640, 0640},
    };
    ASSERT_TRUE(qv::CreateDirectoryPath("C:\\BATCH"));
    // The rows share one file name, so from the second row on the copy replaces an installed file
    // with other bits. The result must come from the source's mode, not from the file replaced.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(m_source / "qvrun", "#!/bin/sh\n");
        ASSERT_EQ(::chmod((m_source / "qvrun").c_str(), row.source), 0);
        struct stat info {};
        ASSERT_EQ(::stat((m_source / "qvrun").c_str(), &info), 0);
        // Makes sure the set-id bits really are on the source. Had chmod's bits been dropped
        // there, the check of the copy would pass without proving anything. The mask 07777 keeps
        // those bits visible, where 0777 would hide them.
        ASSERT_EQ(info.st_mode & 07777, row.source);

        std::string error;
        ASSERT_TRUE(qv::copyFileIntoPlace(m_source / "qvrun", target("qvrun"), &error)) << error;
        ASSERT_EQ(::stat(target("qvrun").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, row.installed);
    }
}

// The old file is held open across the copy. The rename gives the name to a new file, while the
// descriptor stays with the old one.
TEST_F(FileCopyTest, AFileInUseKeepsItsOldContentWhileTheNameGetsTheNewOne) {
    ASSERT_TRUE(qv::CreateDirectoryPath("C:\\BATCH"));
    writeFile(target("batch.dll"), "old library");
    // As a running agent holds the library it loaded.
    const int inUse = ::open(target("batch.dll").c_str(), O_RDONLY);
    ASSERT_GE(inUse, 0);
    writeFile(m_source / "batch.dll", "new library!");

    ASSERT_TRUE(qv::CopyMatchingFiles(m_source, "C:\\BATCH", "batch.dll").ok);
    char seen[32] = {};
    // "old library" has 11 characters and "new library!" 12, so a file overwritten in place would
    // show in the count as well as in the text. One byte of the zeroed buffer is left over to end
    // the string.
    EXPECT_EQ(::pread(inUse, seen, sizeof seen - 1, 0), 11);
    EXPECT_STREQ(seen, "old library");
    ::close(inUse);
    EXPECT_EQ(readFile(target("batch.dll")), "new library!");
}

// The expected results rest on the entries being taken in name order: a.txt is copied, config
// fails and z.txt is not reached.
TEST_F(FileCopyTest, TheWalkStopsAtTheFirstFailedCopyAndNamesIt) {
    ASSERT_TRUE(qv::CreateDirectoryPath("C:\\BATCH"));
    writeFile(m_source / "a.txt", "a");
    writeFile(m_source / "config", "c");
    writeFile(m_source / "z.txt", "z");
    fs::create_directories(target("CONFIG")); // a directory cannot be replaced by a file

    const qv::CopyResult result = qv::CopyMatchingFiles(m_source, "C:\\BATCH", "*.*");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failedName, "config");
    // The source name config is matched to the directory CONFIG ignoring case, so the failing
    // rename has CONFIG as its destination and the message spells it that way. failedName keeps
    // the source's spelling.
    EXPECT_NE(result.error.find("CONFIG"), std::string::npos) << result.error;
    EXPECT_EQ(result.copied, 1);
    EXPECT_TRUE(fs::exists(target("a.txt")));
    EXPECT_FALSE(fs::exists(target("z.txt")));

    // The copy does not make a missing target directory: the temporary file cannot be created
    // there, and the first entry is reported as failed.
    const qv::CopyResult nowhere = qv::CopyMatchingFiles(m_source, "C:\\MISSING", "a.txt");
    EXPECT_FALSE(nowhere.ok);
    EXPECT_EQ(nowhere.failedName, "a.txt");
}

} // namespace
