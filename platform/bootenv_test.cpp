/*
 * Checks which start-up files are created, which search paths they give and what text explains a
 * failed start. Most tests write or omit config.sys and autoexec.bat below a root of their own,
 * set PATH and its companions, call applyBootEnvironment and compare the variables through env.
 * The environment is shared by the whole process, and the call puts directories in front of
 * whatever it finds there, so the variables must be set before it, and set again for each table
 * row that repeats it. Expected directories are spelled out below the root's drives directory,
 * under the lower-case drive letter.
 */
#include "platform/bootenv.h"

#include "platform/startupline.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

// Declared outside the namespaces: inside qv the same words would name a different variable, not
// the C library's.
extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

using test::readFile;

using test::writeFile;

// Gives an unset variable a visible text, so it cannot pass for an empty one. The result is a
// copy, because a later setenv may invalidate the pointer getenv returned.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "<unset>";
}

// The boot drive is given as a lower-case e: the directory keeps that case, while the paths
// written into the files start with an upper-case E.
TEST(BootEnv, CreatesMinimalStartUpFilesOnTheBootDrive) {
    const test::ScopedRoot root;
    const test::ScopedEnv boot("QVBATCH_BOOT_DRIVE", "e");
    std::string error;
    ASSERT_TRUE(ensureBootFiles(&error)) << error;
    const fs::path e = root.path() / "drives" / "e";
    // Both paths are asked for after the files exist, so they come from the lookup that ignores
    // case and not from its fallback, the plain name on the drive.
    EXPECT_EQ(configSysPath(), e / "config.sys");
    EXPECT_EQ(autoexecBatPath(), e / "autoexec.bat");
    EXPECT_EQ(readFile(e / "config.sys"), "LIBPATH=.;E:\\OS2\\DLL;\r\n"
                                          "SET PATH=E:\\OS2;E:\\OS2\\SYSTEM;\r\n"
                                          "SET DPATH=E:\\OS2;E:\\OS2\\SYSTEM;\r\n"
                                          "SET BOOKSHELF=E:\\OS2\\BOOK;\r\n");
    EXPECT_EQ(readFile(e / "autoexec.bat"), "PATH E:\\OS2;E:\\OS2\\MDOS;\r\n");
}

// Eight starts compete to create the same files. A start that loses the race finds the file in
// place, and since a file gets its name when its text is complete, the text read must match in
// full.
TEST(BootEnv, ProgramsStartingTogetherOnANewRootSeeWholeFiles) {
    const test::ScopedRoot root;
    const std::string expected = "PATH C:\\OS2;C:\\OS2\\MDOS;\r\n";
    const std::vector<int> results = test::runChildren(8, [&](int) {
        return ensureBootFiles() && readFile(autoexecBatPath()) == expected ? 0 : 1;
    });
    for (int result : results)
        EXPECT_EQ(result, 0);
    // Only the two final names may remain: a temporary file left behind by one of the competing
    // starts would show up as a third.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path() / "drives" / "c"))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"autoexec.bat", "config.sys"}));
}

TEST(BootEnv, ExistingFilesAreNeverChanged) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    writeFile(c / "CONFIG.SYS", "SET PATH=C:\\MINE\r\n");
    std::string error;
    ASSERT_TRUE(ensureBootFiles(&error)) << error;
    // The lookup ignores case, so the upper-case file counts as the existing config.sys and no
    // second one is put beside it. The missing autoexec.bat is still created.
    EXPECT_EQ(configSysPath(), c / "CONFIG.SYS");
    EXPECT_FALSE(fs::exists(c / "config.sys"));
    EXPECT_EQ(readFile(c / "CONFIG.SYS"), "SET PATH=C:\\MINE\r\n");
    EXPECT_TRUE(fs::exists(c / "autoexec.bat"));
}

TEST(BootEnv, DesktopPutsConfigSysDirectoriesFirst) {
    const test::ScopedRoot root;
    const test::ScopedEnv path("PATH", "/usr/bin:/bin");
    const test::ScopedEnv dpath("DPATH", std::nullopt);
    const test::ScopedEnv bookshelf("BOOKSHELF", "/books");
    // No start-up file exists yet: this call creates both, then takes the three settings from the
    // new config.sys.
    EXPECT_EQ(applyBootEnvironment(), "");
    const std::string c = (root.path() / "drives" / "c").string();
    EXPECT_EQ(env("PATH"), c + "/OS2:" + c + "/OS2/SYSTEM:/usr/bin:/bin");
    // DPATH was unset, so the joined value loses its last colon. A colon left at the end would add
    // an empty element, which stands for the working directory.
    EXPECT_EQ(env("DPATH"), c + "/OS2:" + c + "/OS2/SYSTEM");
    EXPECT_EQ(env("BOOKSHELF"), c + "/OS2/BOOK:/books");

    // A program started by one of ours boots again: nothing is put in front twice.
    EXPECT_EQ(applyBootEnvironment(), "");
    // PATH is recognised by the directories and colon it starts with. DPATH has nothing behind
    // them, so it is recognised by being equal to the list without its last colon.
    EXPECT_EQ(env("PATH"), c + "/OS2:" + c + "/OS2/SYSTEM:/usr/bin:/bin");
    EXPECT_EQ(env("DPATH"), c + "/OS2:" + c + "/OS2/SYSTEM");
    EXPECT_EQ(env("BOOKSHELF"), c + "/OS2/BOOK:/books");
}

// The installer rewrites config.sys; a file as people keep it must still be read.
TEST(BootEnv, RealWorldConfigSys) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    fs::create_directories(c / "qvbatch");
    // The third line mixes case, blanks, a repeated directory, a variable reference and an empty
    // last element. The reference and the empty element are dropped, the repeat stays. Of the two
    // DPATH settings the later one wins, though it ends in a bare LF, and the PATH command without
    // SET counts for the DOS shell alone.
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
    // QVBATCH comes out in lower case because that directory exists under this name; OS2 does not
    // exist here and keeps the case it was written in.
    EXPECT_EQ(env("PATH"), cs + "/OS2:" + cs + "/qvbatch:" + cs + "/OS2:/bin");
    EXPECT_EQ(env("DPATH"), cs + "/NEW:/d");
    // The file has no BOOKSHELF setting, so the inherited value stays untouched.
    EXPECT_EQ(env("BOOKSHELF"), "/books");
}

TEST(BootEnv, DosTakesThePathOfAutoexecBat) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    const std::string cs = c.string();
    struct Row {
        const char* name;
        std::string file;
        std::string expected;
    };
    // An empty file text means that no file is written, so the first row gets the default one. The
    // NUL row needs its s suffix: without it the string would end at the NUL and lose the
    // directory after it.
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
        // An existing file is never replaced by the boot, so without this removal a row that wants
        // the default file would read the one of an earlier row.
        fs::remove(c / "autoexec.bat");
        if (!row.file.empty())
            writeFile(c / "autoexec.bat", row.file);
        // Set inside the loop: otherwise the directories of one row would still stand in front of
        // PATH in the next.
        const test::ScopedEnv path("PATH", "/bin");
        const test::ScopedEnv dpath("DPATH", "/d");
        EXPECT_EQ(applyBootEnvironment(BootShell::Dos), "");
        EXPECT_EQ(env("PATH"), row.expected);
        // The DOS shell takes PATH and no other variable from its file.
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
    // The relative path is joined to the working directory without being shortened, so any ".." in
    // it stays, and the expected text is built the same way.
    EXPECT_EQ(env("QVBATCH_ROOT"), (fs::current_path() / relative).string());
    EXPECT_EQ(env("QVBATCH_DRIVE_D"), (fs::current_path() / relativeDrive).string());
    // Reached through the temporary directory's own path, which shows that the absolute root still
    // names the same place.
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
        // Mode 0620 adds write permission for the group, which is enough for the file to be
        // refused before a line of it is read.
        ASSERT_EQ(::chmod(file.c_str(), 0620), 0);
        EXPECT_EQ(applyBootEnvironment(shell), "start-up file not used: " + file.string() +
                                                   " may be written by others: chmod 600 " +
                                                   file.string());
        EXPECT_EQ(env("PATH"), "/bin");
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    }
    // With mode 0600 back, the same file is used, so the mode alone was the cause of the refusal.
    EXPECT_EQ(applyBootEnvironment(BootShell::Dos), "");
    EXPECT_EQ(env("PATH"), (c / "THEIRS").string() + ":/bin");
}

// A "SET PATH=" line of the given length (without its line end) naming C:\A and one more folder.
std::string settingOfLength(std::string_view keyword, std::size_t length) {
    std::string line = std::string(keyword) + "C:\\A;C:\\";
    // The length must cover the keyword and the eight characters after it, or the unsigned
    // subtraction wraps round. For "SET PATH=" that makes 9 + 8 = 17, hence the limit - 17 filler
    // characters expected below.
    line.append(length - line.size(), 'x');
    return line;
}

// A line too long to be a start-up line is left out and named, with its number, length and the
// limit; the rest of the file is used as before, an earlier setting of the same name included.
TEST(BootEnv, AStartUpLineOverTheLimitIsNotUsedAndIsNamed) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    const std::string cs = c.string();
    const std::size_t limit = kMaxStartupLineLength;
    const std::string limitText = std::to_string(limit);
    struct Row {
        const char* name;
        BootShell shell;
        std::string file;
        // Ends with its own colon when it is not empty, since the check appends "/bin" directly.
        std::string path;    // PATH afterwards, before the inherited /bin
        std::string dpath;   // DPATH afterwards
        std::string warning; // after "start-up line not used: "; empty: none
    };
    const std::string config = (c / "config.sys").string();
    const Row rows[] = {
        {"one byte over", BootShell::Desktop,
         settingOfLength("SET PATH=", limit + 1) + "\r\nSET DPATH=C:\\D\r\n", "", cs + "/D:/d",
         "line 1 of " + config + " is " + std::to_string(limit + 1) +
             " bytes long, over the limit of " + limitText},
        {"the limit with its CR LF", BootShell::Desktop,
         settingOfLength("SET PATH=", limit) + "\r\n",
         cs + "/A:" + cs + "/" + std::string(limit - 17, 'x') + ":", "/d", ""},
        {"an earlier setting stands", BootShell::Desktop,
         "SET PATH=C:\\EARLY\r\n" + settingOfLength("SET PATH=", limit + 2) + "\r\n",
         cs + "/EARLY:", "/d",
         "line 2 of " + config + " is " + std::to_string(limit + 2) +
             " bytes long, over the limit of " + limitText},
        {"two lines, the last without a line end", BootShell::Desktop,
         "REM " + std::string(limit, '-') + "\nSET DPATH=C:\\D\r\n" +
             settingOfLength("SET PATH=", 10 * 1024 * 1024),
         "", cs + "/D:/d",
         "line 1 of " + config + " is " + std::to_string(limit + 4) +
             " bytes long, over the limit of " + limitText + "; line 3 of " + config + " is " +
             std::to_string(10 * 1024 * 1024) + " bytes long, over the limit of " + limitText},
        {"autoexec.bat", BootShell::Dos, settingOfLength("PATH ", limit + 1) + "\r\n", "", "/d",
         "line 1 of " + (c / "autoexec.bat").string() + " is " + std::to_string(limit + 1) +
             " bytes long, over the limit of " + limitText},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(c / (row.shell == BootShell::Dos ? "autoexec.bat" : "config.sys"), row.file);
        const test::ScopedEnv path("PATH", "/bin");
        const test::ScopedEnv dpath("DPATH", "/d");
        EXPECT_EQ(applyBootEnvironment(row.shell),
                  row.warning.empty() ? "" : "start-up line not used: " + row.warning);
        // Compared whole, shown by size: a value of a line's length would flood the report.
        EXPECT_TRUE(env("PATH") == row.path + "/bin")
            << env("PATH").size() << " bytes, not " << row.path.size() + 4;
        EXPECT_EQ(env("DPATH"), row.dpath);
    }
}

// The environment as exec is given it.
std::vector<std::string> currentEnvironment() {
    std::vector<std::string> entries;
    // The array ends with a null pointer. The entries are copied, so later changes to the
    // environment do not reach the list.
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

std::size_t sizeOf(const std::vector<std::string>& words) {
    // Counts one byte more per string for its closing NUL, as startFailureText does: "/bin/sh",
    // "-c" and 140000 characters give 8 + 3 + 140001 = 140012.
    std::size_t size = 0;
    for (const std::string& word : words)
        size += word.size() + 1;
    return size;
}

// A start that the environment's size made fail says so, and names the start-up line that made
// the largest variable, when one did; otherwise the variable, or the argument too long.
TEST(BootEnv, AStartTheEnvironmentMadeFailNamesTheLineThatMadeIt) {
    const test::ScopedRoot root;
    const fs::path c = root.path() / "drives" / "c";
    // Each three-byte "A:;" becomes a whole directory path, so a line within the limit grows into
    // a very large PATH. The loop adds its last element below limit - 3, so the line ends up
    // shorter than the limit.
    std::string many = "SET PATH=";
    while (many.size() < kMaxStartupLineLength - 3)
        many += "A:;";
    writeFile(c / "config.sys", "LIBPATH=C:\\LIB\r\n" + many + "\r\nSET DPATH=C:\\D\r\n");
    const test::ScopedEnv path("PATH", "/bin");
    const test::ScopedEnv big("QVBATCH_TEST_BIG", std::nullopt);
    ASSERT_EQ(applyBootEnvironment(), "");
    const std::vector<std::string> arguments{"/bin/true"};
    const std::vector<std::string> made = currentEnvironment();
    const std::string line = "line 2 of " + (c / "config.sys").string() + " made it so";

    std::vector<std::string> elsewhere = made;
    // The new PATH does not start with the directories of config.sys, so no line can be named and
    // the variable is reported instead: 5 + 200000 = 200005 bytes.
    std::erase_if(elsewhere, [](const std::string& entry) { return entry.starts_with("PATH="); });
    elsewhere.push_back("PATH=" + std::string(200000, 'p'));
    std::vector<std::string> other = made;
    // Larger than PATH, so this variable is picked, and no start-up line is looked up for a name
    // outside PATH, DPATH and BOOKSHELF.
    other.push_back("QVBATCH_TEST_BIG=" + std::string(300000, 'b'));
    struct Row {
        const char* name;
        int error;
        std::vector<std::string> arguments;
        std::vector<std::string> environment;
        std::string text;
    };
    // The 140000-character argument is over 32 * 4096 = 131072, so the command line is blamed
    // before the environment is looked at. With ENOENT neither size matters.
    const Row rows[] = {
        {"made by a start-up line", E2BIG, arguments, made,
         "the environment is too large (" + std::to_string(sizeOf(made)) + " bytes): " + line},
        {"PATH made elsewhere", E2BIG, arguments, elsewhere,
         "the environment is too large (" + std::to_string(sizeOf(elsewhere)) +
             " bytes): PATH alone is 200005 bytes"},
        {"another variable", E2BIG, arguments, other,
         "the environment is too large (" + std::to_string(sizeOf(other)) +
             " bytes): QVBATCH_TEST_BIG alone is 300017 bytes"},
        {"an argument",
         E2BIG,
         {"/bin/sh", "-c", std::string(140000, 'c')},
         made,
         "the command line is too long (140012 bytes)"},
        {"another failure", ENOENT, arguments, made, "No such file or directory"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Nothing is started here: the error number and both lists are passed in directly, while
        // config.sys is read again to find the line.
        EXPECT_EQ(startFailureText(row.error, row.arguments, row.environment), row.text);
    }
}

TEST(BootEnv, FailureLeavesTheEnvironmentAsInherited) {
    const test::TempDir dir;
    writeFile(dir.path() / "file", "x");
    // The root is a regular file, so no drive directory can be created below it.
    const test::ScopedEnv root("QVBATCH_ROOT", (dir.path() / "file").string());
    const test::ScopedEnv path("PATH", "/bin");
    std::string error;
    EXPECT_FALSE(ensureBootFiles(&error));
    EXPECT_FALSE(error.empty());
    // The failed boot yields an empty text, so the reason is available from ensureBootFiles alone.
    EXPECT_EQ(applyBootEnvironment(), "");
    EXPECT_EQ(env("PATH"), "/bin");
}

} // namespace
} // namespace qv
