/*
 * Boots against a root directory made for each test and compares the start-up files and the
 * environment afterwards. The first tests cover ensureBootFiles alone: what it creates, what it
 * leaves as it was, and what happens when several children run it together. The others set PATH
 * and its companions to known values, call applyBootEnvironment and check which directories ended
 * up in front. The variables belong to the whole process, so each expectation depends on the
 * ScopedEnv objects set up before the call.
 */
#include "platform/bootenv.h"

#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using test::readFile;

using test::writeFile;

// The marker keeps an unset variable apart from one that is set but empty.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

TEST(BootEnv, CreatesMinimalStartUpFilesOnTheBootDrive) {
    const test::ScopedRoot root;
    // The lower case letter also checks the two spellings: the files say "E:", while the directory
    // under drives is "e".
    const test::ScopedEnv boot("QVBATCH_BOOT_DRIVE", "e");
    std::string error;
    ASSERT_TRUE(ensureBootFiles(&error)) << error;
    const fs::path e = root.path() / "drives" / "e";
    EXPECT_EQ(configSysPath(), e / "config.sys");
    EXPECT_EQ(autoexecBatPath(), e / "autoexec.bat");
    EXPECT_EQ(readFile(e / "config.sys"), "LIBPATH=.;E:\\OS2\\DLL;\r\n"
                                          "SET PATH=E:\\OS2;E:\\OS2\\SYSTEM;\r\n"
                                          "SET DPATH=E:\\OS2;E:\\OS2\\SYSTEM;\r\n"
                                          "SET BOOKSHELF=E:\\OS2\\BOOK;\r\n");
    EXPECT_EQ(readFile(e / "autoexec.bat"), "PATH E:\\OS2;E:\\OS2\\MDOS;\r\n");
}

// The children race to create the same files. Each one reads autoexec.bat straight after its own
// call, so a file that took its name before its text was complete would give that child a result
// of 1.
TEST(BootEnv, ProgramsStartingTogetherOnANewRootSeeWholeFiles) {
    const test::ScopedRoot root;
    const std::string expected = "PATH C:\\OS2;C:\\OS2\\MDOS;\r\n";
    const std::vector<int> results = test::runChildren(8, [&](int) {
        return ensureBootFiles() && readFile(autoexecBatPath()) == expected ? 0 : 1;
    });
    for (int result : results)
        EXPECT_EQ(result, 0);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path() / "drives" / "c"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order. The exact list also proves that no child left a
    // temporary file behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"autoexec.bat", "config.sys"}));
}

TEST(BootEnv, ExistingFilesAreNeverChanged) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    // The upper case name is found by the lookup that ignores case, so configSysPath() returns it
    // and no second file in lower case is created beside it.
    writeFile(c / "CONFIG.SYS", "SET PATH=C:\\MINE\r\n");
    std::string error;
    ASSERT_TRUE(ensureBootFiles(&error)) << error;
    EXPECT_EQ(configSysPath(), c / "CONFIG.SYS");
    EXPECT_FALSE(fs::exists(c / "config.sys"));
    EXPECT_EQ(readFile(c / "CONFIG.SYS"), "SET PATH=C:\\MINE\r\n");
    EXPECT_TRUE(fs::exists(c / "autoexec.bat"));
}

TEST(BootEnv, DesktopPutsConfigSysDirectoriesFirst) {
    const test::ScopedRoot root;
    const test::ScopedEnv path("PATH", "/usr/bin:/bin");
    // With nothing inherited the value must not end in ':', because an empty last element would
    // stand for the working directory.
    const test::ScopedEnv dpath("DPATH", std::nullopt);
    const test::ScopedEnv bookshelf("BOOKSHELF", "/books");
    EXPECT_EQ(applyBootEnvironment(), "");
    const std::string c = (root.path() / "drives" / "c").string();
    EXPECT_EQ(env("PATH"), c + "/OS2:" + c + "/OS2/SYSTEM:/usr/bin:/bin");
    EXPECT_EQ(env("DPATH"), c + "/OS2:" + c + "/OS2/SYSTEM");
    EXPECT_EQ(env("BOOKSHELF"), c + "/OS2/BOOK:/books");

    // A program started by one of ours boots again: nothing is put in front twice.
    EXPECT_EQ(applyBootEnvironment(), "");
    // PATH already starts with the same directories and a ':', while DPATH equals them without the
    // last ':'. These are two separate conditions in prependToVariable, and both must leave the
    // variable alone.
    EXPECT_EQ(env("PATH"), c + "/OS2:" + c + "/OS2/SYSTEM:/usr/bin:/bin");
    EXPECT_EQ(env("DPATH"), c + "/OS2:" + c + "/OS2/SYSTEM");
    EXPECT_EQ(env("BOOKSHELF"), c + "/OS2/BOOK:/books");
}

// The installer rewrites config.sys; a file as people keep it must still be read.
TEST(BootEnv, RealWorldConfigSys) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    // The directory exists in lower case, so "c:\QVBATCH" in the file has to come out with the
    // spelling found on disk.
    fs::create_directories(c / "qvbatch");
    writeFile(c / "config.sys", "REM SET PATH=C:\\REMARKED\r\n"
                                "\r\n"
                                "  set   path = C:\\OS2;c:\\QVBATCH ; C:\\OS2;%PATH%;\r\n"
                                "SET DPATHX=C:\\NOT\r\n"
                                "LIBPATH=C:\\LIB\r\n"
                                "SET DPATH=C:\\OLD\r\n"
                                "SET DPATH=C:\\NEW;\n"
                                "PATH C:\\DOSONLY\r\n");
    const test::ScopedEnv path("PATH", "/bin");
    const test::ScopedEnv dpath("DPATH", "/d");
    const test::ScopedEnv bookshelf("BOOKSHELF", "/books");
    EXPECT_EQ(applyBootEnvironment(BootShell::Desktop), "");
    const std::string cs = c.string();
    // The directory named twice stays twice, in the order of the file. "%PATH%" and the empty
    // element after the last ';' add nothing, and the inherited "/bin" follows once.
    EXPECT_EQ(env("PATH"), cs + "/OS2:" + cs + "/qvbatch:" + cs + "/OS2:/bin");
    // The later of the two DPATH lines wins outright, so OLD is gone. DPATHX is another name, and
    // the line that ends in a bare LF is read like the others.
    EXPECT_EQ(env("DPATH"), cs + "/NEW:/d");
    // The file has no BOOKSHELF line, so the inherited value stays.
    EXPECT_EQ(env("BOOKSHELF"), "/books");
}

TEST(BootEnv, DosTakesThePathOfAutoexecBat) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    const std::string cs = c.string();
    struct Row {
        const char* name;
        // An empty text stands for no file at all: ensureBootFiles then writes its default, whose
        // two directories the first row expects.
        std::string file;
        std::string expected;
    };
    // The row with the NUL needs the s suffix, since a plain literal would end at the NUL when
    // converted to std::string and lose "D;C:\E".
    const Row rows[] = {
        {"fresh file", "", cs + "/OS2:" + cs + "/OS2/MDOS:/bin"},
        {"path command", "@ECHO OFF\r\nREM PATH C:\\NO\r\npath c:\\qv;C:\\DOS\r\n",
         cs + "/qv:" + cs + "/DOS:/bin"},
        {"path with equals", "PATH = C:\\QV\r\n", cs + "/QV:/bin"},
        {"set path", "SET PATH=C:\\QV;%PATH%\r\n", cs + "/QV:/bin"},
        {"no path at all", "PROMPT $P$G\r\n", "/bin"},
        {"pathological names", "PATHX C:\\NO\r\nSET PATHX=C:\\NO\r\n", "/bin"},
        // Directories the ':'-joined variable cannot hold: a NUL, a ':' (":/X" would put the
        // working directory in front).
        {"a NUL in a directory", "PATH C:\\QV;C:\\B\0D;C:\\E\r\n"s, cs + "/QV:" + cs + "/E:/bin"},
        {"a colon in a directory", "PATH :\\X;C:\\QV;C:\\A:B\r\n", cs + "/QV:/bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The file of the previous row has to go first, or the row without a file would read that
        // one.
        fs::remove(c / "autoexec.bat");
        if (!row.file.empty())
            writeFile(c / "autoexec.bat", row.file);
        const test::ScopedEnv path("PATH", "/bin");
        const test::ScopedEnv dpath("DPATH", "/d");
        EXPECT_EQ(applyBootEnvironment(BootShell::Dos), "");
        EXPECT_EQ(env("PATH"), row.expected);
        // The Dos shell takes PATH only; DPATH must stay as inherited.
        EXPECT_EQ(env("DPATH"), "/d");
    }
}

TEST(BootEnv, ARelativeRootOrDriveIsFixedToTheStartingDirectory) {
    const test::TempDir dir;
    const fs::path relative = fs::relative(dir.path() / "root", fs::current_path());
    const fs::path relativeDrive = fs::relative(dir.path() / "d", fs::current_path());
    ASSERT_TRUE(relative.is_relative());
    const test::ScopedEnv root("QVBATCH_ROOT", relative.string());
    const test::ScopedEnv driveD("QVBATCH_DRIVE_D", relativeDrive.string());
    EXPECT_EQ(applyBootEnvironment(), "");
    // The expected value is a plain join with the working directory, so any ".." parts remain in
    // it.
    EXPECT_EQ(env("QVBATCH_ROOT"), (fs::current_path() / relative).string());
    EXPECT_EQ(env("QVBATCH_DRIVE_D"), (fs::current_path() / relativeDrive).string());
    EXPECT_TRUE(fs::exists(dir.path() / "root" / "drives" / "c" / "config.sys"));
}

// Whoever else may write a start-up file could put directories of theirs on every job's PATH.
TEST(BootEnv, AStartUpFileOthersMayWriteIsNotUsed) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    writeFile(c / "config.sys", "SET PATH=C:\\THEIRS\r\n");
    writeFile(c / "autoexec.bat", "PATH C:\\THEIRS\r\n");
    const test::ScopedEnv path("PATH", "/bin");
    for (const auto& [shell, file] : {std::pair{BootShell::Desktop, c / "config.sys"},
                                      std::pair{BootShell::Dos, c / "autoexec.bat"}}) {
        // 0620 adds write permission for the group, which is enough for the file to be refused.
        ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
        EXPECT_EQ(applyBootEnvironment(shell), "start-up file not used: " + file.string() +
                                                   " may be written by others: chmod 600 " +
                                                   file.string());
        EXPECT_EQ(env("PATH"), "/bin");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    // With the mode back at 0600 the same text is accepted, so it was the mode and not the content
    // that caused the refusal.
    EXPECT_EQ(applyBootEnvironment(BootShell::Dos), "");
    EXPECT_EQ(env("PATH"), (c / "THEIRS").string() + ":/bin");
}

TEST(BootEnv, FailureLeavesTheEnvironmentAsInherited) {
    const test::TempDir dir;
    writeFile(dir.path() / "file", "x");
    // A regular file stands where the root directory should be, so the boot files cannot be
    // created.
    const test::ScopedEnv root("QVBATCH_ROOT", (dir.path() / "file").string());
    const test::ScopedEnv path("PATH", "/bin");
    std::string error;
    EXPECT_FALSE(ensureBootFiles(&error));
    EXPECT_FALSE(error.empty());
    // Only a refused start-up file gives a text; this failure shows in the unchanged PATH alone.
    EXPECT_EQ(applyBootEnvironment(), "");
    EXPECT_EQ(env("PATH"), "/bin");
}

} // namespace
} // namespace qv
