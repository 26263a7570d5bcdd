// Runs the built log program as a process, with a chosen current directory and PATH.
#include "shared/logfile/logfile.h"

#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv::test::ProcessOptions;
using qv::test::ProcessResult;
using qv::test::readFile;

// Compared with the program's whole standard output, so this text and the one in main.cpp must
// change together.
constexpr const char* kUsageMessage =
    "The incorrect number of parameters was specified On the command line.\n";
// Has no line end, because the program writes none after it.
constexpr const char* kNotFoundMessage =
    "Couldn't find file batchlog.dat in DPATH environment variable";
// Printed once a log has been found but before the append is tried, so a failure to open or write
// it follows as a second line.
constexpr const char* kWritingMessage = "Writing message to log file\n";
constexpr const char* kInitializeFormMessage =
    "log /I needs a path right after it: log /IPATH (no blank after /I)\n";

// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// a program is started on it.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Slots count from 1. The file must reach as far as the slot: substr throws when the offset lies
// beyond the end.
std::string slotLine(const std::string& file, int slot) {
    return file.substr(static_cast<std::size_t>(qv::logLineOffset(slot)), qv::kLogLineWidth);
}

// The number of the next slot to write, left-aligned and filled with blanks: "1   " in a new log,
// "2   " after one entry.
std::string headerText(const std::string& file) {
    return file.substr(0, 4);
}

// The test framework builds a new fixture for each test, so no test sees the logs or directories
// of another. The program runs as a separate process and is judged by its output, its exit status
// and the bytes it leaves in the files.
class LogCommandTest : public testing::Test {
protected:
    // Only the directories are made here. Each test places its own logs, because where a log lies
    // decides which one the program finds.
    void SetUp() override {
        fs::create_directories(m_cwd);
        fs::create_directories(m_pathA);
        fs::create_directories(m_pathB);
    }

    // Leaving path out gives both PATH directories, path a first. An empty string is a different
    // case: it stands for a PATH without directories.
    ProcessResult runLog(const std::vector<std::string>& args,
                         std::optional<std::string> path = std::nullopt) {
        if (!path)
            path = m_pathA.string() + ":" + m_pathB.string();
        ProcessOptions options;
        // The root keeps drive paths such as C:\LOGS inside the scratch tree, and UTC makes the
        // time stamps independent of the machine's zone.
        options.environment = {"QVBATCH_ROOT=" + m_root.path().string(), "PATH=" + *path, "TZ=UTC",
                               "HOME=" + m_root.path().string()};
        options.workingDirectory = m_cwd;
        // runProcess needs no using declaration: it is found through the namespace of its
        // ProcessOptions argument.
        return runProcess(m_program, args, options, std::chrono::seconds(20));
    }

    // A fresh log file at path.
    static void makeLog(const fs::path& path) { ASSERT_TRUE(qv::initializeLogFile(path)); }

    qv::test::ScopedRoot m_root;
    // Must stay ahead of the paths below, whose initializers use it; members are initialized in
    // the order of their declaration.
    qv::test::TempDir m_work;
    fs::path m_cwd = m_work.path() / "cwd";
    // The blank in the name checks that a PATH entry is taken whole up to the ':'.
    fs::path m_pathA = m_work.path() / "path a";
    fs::path m_pathB = m_work.path() / "pathb";
    fs::path m_program = qv::test::binDirectory() / "log";
};

// The log in the current directory gives an unwanted append somewhere to land, where the
// comparison at the end would show it. "-h" counts as wrong only because it stands alone: with a
// second argument it would be taken as a NAME.
TEST_F(LogCommandTest, WrongArgumentCountsPrintTheParameterMessage) {
    makeLog(m_cwd / "batchlog.dat");
    const std::string before = readFile(m_cwd / "batchlog.dat");
    struct Row {
        const char* name;
        std::vector<std::string> args;
    };
    const Row rows[] = {
        {"no arguments", {}},
        {"one argument", {"JOB"}},
        {"three arguments", {"JOB", "message", "extra"}},
        {"an unknown option alone", {"-h"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProcessResult run = runLog(row.args);
        EXPECT_EQ(run.out, kUsageMessage);
        EXPECT_EQ(run.status, 2);
    }
    EXPECT_EQ(readFile(m_cwd / "batchlog.dat"), before);
}

// "--help message" has the same argument count as NAME MESSAGE, so it passes only while main looks
// for --help before it counts.
TEST_F(LogCommandTest, HelpPrintsUsageAndWritesNoEntry) {
    makeLog(m_cwd / "batchlog.dat");
    const std::string before = readFile(m_cwd / "batchlog.dat");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, std::vector<std::string>{"--help", "message"}}) {
        SCOPED_TRACE(args.size());
        const ProcessResult run = runLog(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find("Usage: log NAME MESSAGE"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("/IPATH"), std::string::npos);
    }
    EXPECT_EQ(readFile(m_cwd / "batchlog.dat"), before);
}

// The rows share one set of files and run in order. Each names its own file, so none depends on
// what an earlier row created.
TEST_F(LogCommandTest, InitializeOptionCases) {
    const fs::path driveLogs = m_root.path() / "drives" / "c" / "logs";
    fs::create_directories(driveLogs);
    // A log in use (its next slot 7) is emptied again; a file that is no log is left alone.
    makeLog(driveLogs / "batchlog.dat");
    std::string used = readFile(driveLogs / "batchlog.dat");
    // Replaces one character and keeps the length, so the file still passes as a log and /I may
    // empty it.
    used[0] = '7';
    writeBytes(driveLogs / "batchlog.dat", used);
    writeBytes(m_cwd / "second.dat", "untouched");
    writeBytes(m_cwd / "notes.txt", "notes\n");
    // The link must be judged by the file it leads to: the expected message gives the 6 bytes of
    // notes.txt.
    fs::create_symlink(m_cwd / "notes.txt", m_cwd / "link.dat");
    writeBytes(m_cwd / "empty.dat", "");

    struct Row {
        const char* name;
        std::vector<std::string> args;
        std::string output;
        int status;
        fs::path created; // empty: nothing created
    };
    const std::string absolute = (m_work.path() / "abs.dat").string();
    // The messages repeat the path as it was typed, even where the file created lies elsewhere, as
    // with the drive letter. A refused file or a failed open prints its own line without the
    // "Initilaizing" one before it.
    const Row rows[] = {
        {"relative path", {"/Inew.dat"}, "Initilaizing log file new.dat\n", 0, m_cwd / "new.dat"},
        {"lower-case option, second argument ignored",
         {"/i" + absolute, "second.dat"},
         "Initilaizing log file " + absolute + "\n",
         0,
         absolute},
        {"option with two more arguments",
         {"/Ithree.dat", "x", "y"},
         "Initilaizing log file three.dat\n",
         0,
         m_cwd / "three.dat"},
        {"drive letter and backslashes",
         {"/IC:\\LOGS\\BATCHLOG.DAT"},
         "Initilaizing log file C:\\LOGS\\BATCHLOG.DAT\n",
         0,
         driveLogs / "batchlog.dat"},
        {"option alone names no path", {"/I"}, kInitializeFormMessage, 2, {}},
        {"a blank after the option", {"/i", "new.dat"}, kInitializeFormMessage, 2, {}},
        {"an empty file becomes a log",
         {"/Iempty.dat"},
         "Initilaizing log file empty.dat\n",
         0,
         m_cwd / "empty.dat"},
        {"a file that is no log",
         {"/Inotes.txt"},
         "File notes.txt is not a log file and was left as it is: it is 6 bytes long, not "
         "402201\n",
         1,
         {}},
        {"a link to a file that is no log",
         {"/Ilink.dat"},
         "File link.dat is not a log file and was left as it is: it is 6 bytes long, not "
         "402201\n",
         1,
         {}},
        {"directory that does not exist",
         {"/Ino/such/dir/x.dat"},
         "Couldn't open file no/such/dir/x.dat\n",
         1,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ProcessResult run = runLog(row.args);
        EXPECT_EQ(run.out, row.output);
        EXPECT_EQ(run.status, row.status);
        if (!row.created.empty()) {
            const std::string file = readFile(row.created);
            // 402201 bytes are 2001 lines of 201: the header line and 2000 slots.
            EXPECT_EQ(file.size(), 402201u);
            EXPECT_EQ(file.substr(0, 201), "1" + std::string(199, ' ') + "\n");
        }
    }
    // Checked after the loop, for all rows together: the ignored second argument was not opened,
    // notes.txt survived both the direct and the linked attempt, and the missing directory was not
    // created.
    EXPECT_EQ(readFile(m_cwd / "second.dat"), "untouched");
    EXPECT_EQ(readFile(m_cwd / "notes.txt"), "notes\n");
    EXPECT_FALSE(fs::exists(m_cwd / "no"));
}

TEST_F(LogCommandTest, AppendWritesOneEntryWithNameBlanksKept) {
    makeLog(m_cwd / "batchlog.dat");
    const auto before = std::chrono::system_clock::now();
    const ProcessResult run = runLog({"NIGHTLY BACKUP", "copied 12 files"});
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(run.out, kWritingMessage);
    EXPECT_EQ(run.status, 0);

    const std::string file = readFile(m_cwd / "batchlog.dat");
    ASSERT_EQ(file.size(), 402201u);
    EXPECT_EQ(headerText(file), "2   ");
    const std::string slot = slotLine(file, 1);
    // The name column starts at 30 and is 20 wide, so the 14 characters of the name are followed
    // by 6 blanks and then the 15 of the message.
    EXPECT_EQ(slot.substr(30, 35), "NIGHTLY BACKUP      copied 12 files");
    // The stamp is the wall clock's, in the TZ the program was given (UTC).
    // Any second from before the start to after the end: a loaded machine may take long.
    const auto seconds = [](std::chrono::system_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    };
    // Holds one stamp for each whole second from start to end, both included, so a run that
    // crosses a second still matches exactly one of them.
    std::set<std::string> plausible;
    for (auto t = seconds(before); t <= seconds(after); ++t)
        plausible.insert(*qv::formatLogTimeStamp(t));
    EXPECT_EQ(plausible.count(slot.substr(0, 24)), 1u) << slot.substr(0, 24);
    EXPECT_EQ(file.find('\r'), std::string::npos);
}

// Both places hold a valid log, so only the search order decides. The copy on PATH must stay
// identical to the byte.
TEST_F(LogCommandTest, CurrentDirectoryWinsOverPath) {
    makeLog(m_cwd / "batchlog.dat");
    makeLog(m_pathA / "batchlog.dat");
    const std::string onPath = readFile(m_pathA / "batchlog.dat");
    ASSERT_EQ(runLog({"JOB", "here"}).status, 0);
    EXPECT_EQ(slotLine(readFile(m_cwd / "batchlog.dat"), 1).substr(30, 24),
              "JOB                 here");
    EXPECT_EQ(readFile(m_pathA / "batchlog.dat"), onPath);
}

// The current directory has no log here, so the search goes on to PATH. The first run passes over
// the empty path a; once a log lies there it wins, and the count in pathb stays at 2.
TEST_F(LogCommandTest, PathIsSearchedInOrderIgnoringCase) {
    makeLog(m_pathB / "BATCHLOG.DAT");
    ASSERT_EQ(runLog({"JOB", "second dir"}).status, 0);
    EXPECT_EQ(headerText(readFile(m_pathB / "BATCHLOG.DAT")), "2   ");

    makeLog(m_pathA / "Batchlog.Dat");
    ASSERT_EQ(runLog({"JOB", "first dir"}).status, 0);
    EXPECT_EQ(headerText(readFile(m_pathA / "Batchlog.Dat")), "2   ");
    EXPECT_EQ(headerText(readFile(m_pathB / "BATCHLOG.DAT")), "2   ");
}

TEST_F(LogCommandTest, FailuresAreReportedWithNonZeroStatus) {
    SCOPED_TRACE("not found anywhere");
    ProcessResult run = runLog({"JOB", "lost"});
    EXPECT_EQ(run.out, kNotFoundMessage);
    EXPECT_EQ(run.status, 1);

    SCOPED_TRACE("not found, no PATH directories");
    // The empty string replaces the default PATH, so the current directory is the only place named
    // by the test.
    run = runLog({"JOB", "lost"}, "");
    EXPECT_EQ(run.out, kNotFoundMessage);
    EXPECT_EQ(run.status, 1);

    SCOPED_TRACE("found but cannot be opened");
    // A directory of that name is found by the search but cannot be opened as a file, which does
    // not depend on the rights of the user who runs the test.
    fs::create_directory(m_cwd / "batchlog.dat");
    run = runLog({"JOB", "lost"});
    EXPECT_EQ(run.out, std::string(kWritingMessage) + "Couldn't open file " +
                           (m_cwd / "batchlog.dat").string() + "\n");
    EXPECT_EQ(run.status, 1);
    // Needed before the next case: the current directory comes before PATH and would hide the
    // damaged log in path a.
    fs::remove(m_cwd / "batchlog.dat");

    SCOPED_TRACE("damaged header");
    makeLog(m_pathA / "batchlog.dat");
    std::string damaged = readFile(m_pathA / "batchlog.dat");
    // One past the last of the 2000 slots. The length of the file stays right, so the header alone
    // is the reason for the refusal.
    damaged.replace(0, 4, "2001");
    writeBytes(m_pathA / "batchlog.dat", damaged);
    run = runLog({"JOB", "refused"});
    // rfind with position 0 matches only at the start, which leaves the detail after "is damaged"
    // open.
    EXPECT_EQ(run.out.rfind(std::string(kWritingMessage) + "Log file " +
                                (m_pathA / "batchlog.dat").string() + " is damaged",
                            0),
              0u)
        << run.out;
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(readFile(m_pathA / "batchlog.dat"), damaged);
}

// Several log processes running side by side: every run gets its own slot.
TEST_F(LogCommandTest, ConcurrentRunsLoseNoEntry) {
    makeLog(m_cwd / "batchlog.dat");
    // 4 times 60 is 240 entries, well within the 2000 slots, so each can still be found at the
    // end.
    constexpr int kRunners = 4;
    constexpr int kRunsEach = 60;
    std::vector<std::thread> runners;
    // One counter for each thread, sized before the first thread starts, so the threads share no
    // element and need no lock. The expectations wait until all threads have been joined.
    std::vector<int> failures(kRunners, 0);
    for (int runner = 0; runner < kRunners; ++runner) {
        runners.emplace_back([this, runner, &failures] {
            const std::string name = std::string("R").append(std::to_string(runner));
            for (int i = 0; i < kRunsEach; ++i) {
                if (runLog({name, std::to_string(i)}).status != 0)
                    ++failures[static_cast<std::size_t>(runner)];
            }
        });
    }
    for (std::thread& runner : runners)
        runner.join();
    for (int count : failures)
        EXPECT_EQ(count, 0);

    const std::string file = readFile(m_cwd / "batchlog.dat");
    // 241 and one blank fill the four characters. Another product of the two constants needs other
    // padding unless it also gives three digits.
    EXPECT_EQ(headerText(file), std::to_string(kRunners * kRunsEach + 1) + " ");
    std::set<std::string> entries;
    // Takes the name and the first 10 characters of the message but not the stamp, which could
    // make two copies of the same entry look different.
    for (int slot = 1; slot <= kRunners * kRunsEach; ++slot)
        entries.insert(slotLine(file, slot).substr(30, 30));
    EXPECT_EQ(entries.size(), static_cast<std::size_t>(kRunners * kRunsEach));
}

} // namespace
