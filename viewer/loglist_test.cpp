/*
 * Checks the terminal list end to end: each test but the help test writes a log into a temporary
 * root, passes a command line to qv::runLogList and compares exit code, standard output and error
 * text. Most tests go through runList, which collects both streams in memory. logText and entry
 * build whole logs in slot order, so the expected output is the reverse of the order in which a
 * test gives its entries. The fixture must have moved into its empty directory before a run, as a
 * lookup without --file starts there.
 */
#include "viewer/loglist.h"

#include "platform/paths.h"
#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv::test::writeFile;

// A stream in memory; text() closes it and gives what was written.
class Capture {
public:
    // open_memstream keeps both addresses and updates the pointer and the size when the stream is
    // flushed or closed.
    Capture() : m_file(open_memstream(&m_data, &m_size)) {}
    ~Capture() {
        if (m_file)
            std::fclose(m_file);
        // The stream's buffer comes from malloc and stays the caller's after fclose, so it is
        // freed here, once the stream can no longer write to it.
        std::free(m_data);
    }
    // A copy would free the same buffer twice, and the stream would still write through the
    // addresses of the first object's members.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* file() const { return m_file; }
    // Closing flushes what stdio still holds; before that m_data and m_size may be stale. A second
    // call finds m_file null and returns the same text. The size is passed along, so zero bytes in
    // the output are kept.
    std::string text() {
        if (m_file)
            std::fclose(m_file);
        m_file = nullptr;
        return {m_data, m_size};
    }

private:
    // Declared before m_file on purpose: members are initialized in this order, and the
    // initializers of m_data and m_size must not run after open_memstream has taken their
    // addresses.
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

struct ListRun {
    int code;
    std::string out;
    std::string err;
};

// The views point into arguments, which outlives the call. No report writer is passed, so these
// runs can only print the list or fail.
ListRun runList(const std::vector<std::string>& arguments) {
    const std::vector<std::string_view> views(arguments.begin(), arguments.end());
    Capture out;
    Capture err;
    const int code = qv::runLogList(views, out.file(), err.file());
    return {code, out.text(), err.text()};
}

// A log's text: the header naming slot next, then the entries in slots 1, 2, ..., the other
// slots blank.
std::string logText(int next, const std::vector<std::string>& entries,
                    const std::string& lineEnd = "\n") {
    // Slots past the given entries are blank lines of full width, which the loader skips as no
    // entry. next is the slot written next, so with n entries a test passes n + 1 to make the last
    // one the newest.
    std::string text = qv::formatLogHeader(next) + lineEnd;
    for (std::size_t slot = 0; slot < qv::kLogSlotCount; ++slot)
        text +=
            (slot < entries.size() ? entries[slot] : std::string(qv::kLogLineWidth, ' ')) + lineEnd;
    return text;
}

std::string entry(const std::string& stamp, std::string_view job, std::string_view action) {
    return qv::formatLogEntry(stamp, job, action);
}

// Returns the path so that a member initializer can create the directory and store its name in one
// step.
fs::path madeDirectory(const fs::path& path) {
    fs::create_directories(path);
    return path;
}

// Every test runs in an empty current directory, without DPATH, on a root of its own: the log is
// only where a test puts it.
class LogListTest : public testing::Test {
protected:
    // The order of these members matters: m_current is made inside the root, and m_inCurrent can
    // enter it only once it exists. Destruction runs backwards, so the directory is left before
    // the root goes.
    qv::test::ScopedRoot m_root;
    fs::path m_current = madeDirectory(m_root.path() / "current");
    qv::test::ScopedCurrentDirectory m_inCurrent{m_current};
    qv::test::ScopedEnv m_dpath{"DPATH", std::nullopt};
    // Beside the current directory, not in it, so a log written here is found only through --file.
    fs::path m_path = m_root.path() / "batchlog.dat";
};

// One character run that fills the 51 columns of the action field, then a tail that must not show
// up in a list or count in a filter.
const std::string kLongAction = std::string(51, 'a') + "BEYOND";

constexpr const char* kStamp = "Mon Jan 05 14:03:59 2026";

// A listed line of an entry stamped kStamp: the job as shown, blanks up to the action.
std::string listed(std::string_view job, int blanks, std::string_view action) {
    // The job column is 20 wide plus one blank, so blanks is 21 less the columns the job takes on
    // a terminal: 15 for Müller (6 columns), 9 for the six double-width characters, 16 for the
    // name with a combining accent and a joiner (5), 12 where one bad byte is shown as four
    // characters (9).
    return std::string(kStamp) + " " + std::string(job) + std::string(blanks, ' ') +
           std::string(action) + "\n";
}

// Needed because an escape shown as text is four characters long, which the repeating constructor
// of std::string cannot take.
std::string repeated(std::string_view text, int count) {
    std::string result;
    for (int i = 0; i < count; ++i)
        result += text;
    return result;
}

TEST_F(LogListTest, PrintsTheWindowsColumnsOneEntryALine) {
    // Slots 1 to 3: an ordinary entry, one whose job and action fill or overrun their columns, and
    // one with no action, whose line must end right after the job.
    const std::vector<std::string> entries = {
        entry("Mon Jan 05 14:03:59 2026", "BACKUP", "done"),
        entry("Tue Feb 06 08:00:00 2026", "ABCDEFGHIJKLMNOPQRST", kLongAction),
        entry("Wed Mar 07 23:59:59 2026", "CLEANUP", ""),
    };
    // Slot 3 comes first, as the header names slot 4 as next. A job of 20 characters is followed
    // by a single blank, BACKUP by 15.
    const std::string shown = "Wed Mar 07 23:59:59 2026 CLEANUP\n"
                              "Tue Feb 06 08:00:00 2026 ABCDEFGHIJKLMNOPQRST " +
                              std::string(51, 'a') +
                              "\n"
                              "Mon Jan 05 14:03:59 2026 BACKUP               done\n";
    // Becomes the line after the short one. That line's day field takes 07 and the line feed, so
    // the reads go on here: the time gets "Sun Dec 3", the year "1 23:", the five dropped columns
    // swallow "59:59", and the job starts at the blank before 2034. The rest of this line is used
    // up by the same slot, so NEXT is not listed as an entry of its own.
    const std::string next = entry("Sun Dec 31 23:59:59 2034", "NEXT", "after");
    // Written as `log` never writes it (it cleans what it is given): bytes put in by hand.
    std::string withControlBytes = entry("Mon Jan 05 14:03:59 2026", "JOB#X", "#[2Jgone#");
    // Each find gives the first # still left, so the three lines replace them from left to right:
    // a tab in the job, an escape at the start of the action and a bell at its end.
    withControlBytes[withControlBytes.find('#')] = '\t';
    withControlBytes[withControlBytes.find('#')] = '\x1b';
    withControlBytes[withControlBytes.find('#')] = '\x07';
    std::string twentyEscapes = entry(kStamp, std::string(20, 'E'), "x");
    // Fills the job column after formatting. Shown as \x1b, the 20 bytes take 80 columns, far over
    // the column's 20, and one blank must still separate them from the action.
    std::fill_n(twentyEscapes.begin() + qv::kLogNameColumn, 20, '\x1b');
    struct Row {
        const char* name;
        std::string text;
        std::string out;
    };
    // Every row must succeed with nothing on err. The lone CR row stops inside the first slot: its
    // day field holds 07 and the CR, which is dropped when shown, and the slots the file does not
    // reach are empty.
    const Row rows[] = {
        {"newest first, trailing blanks dropped", logText(4, entries), shown},
        {"CR LF lines", logText(4, entries, "\r\n"), shown},
        // The window reads on into the next line; its line feed must not split the entry.
        // Fields that fill their columns to the edge still get a blank between them.
        {"a line ending early", logText(2, {"Tue Feb 07", next}),
         "Tue Feb 07 Sun Dec 3 1 23:  2034      NEXT                 after\n"},
        {"a file ending in a lone CR", qv::formatLogHeader(2) + "\nTue Feb 07\r", "Tue Feb 07\n"},
        {"an empty log", logText(1, {}), ""},
        // A damaged log's escape sequences would drive the terminal.
        {"control bytes shown escaped", logText(2, {withControlBytes}),
         "Mon Jan 05 14:03:59 2026 JOB\\tX               \\x1b[2Jgone\\x07\n"},
        // Padded by the columns a terminal shows, not by bytes, so the actions line up.
        {"names in UTF-8 and bytes that are none",
         logText(5, {entry(kStamp, "Müller", "a"), entry(kStamp, "日本語ジョブ", "b"),
                     entry(kStamp, "cafe\xCC\x81 \xE2\x80\x8D", "c"),
                     entry(kStamp, "M\x81ller", "d")}),
         listed("M\\x81ller", 12, "d") + listed("cafe\xCC\x81 \xE2\x80\x8D", 16, "c") +
             listed("日本語ジョブ", 9, "b") + listed("Müller", 15, "a")},
        {"a name whose escapes are wider than its column", logText(2, {twentyEscapes}),
         listed(repeated("\\x1b", 20), 1, "x")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(m_path, row.text);
        // The arguments name the file outright, so the search for a log plays no part here.
        const ListRun run = runList({"--list", "--file", m_path.string()});
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.out, row.out);
        EXPECT_EQ(run.err, "");
    }
}

// Newest first: 7 Sun Apr LONG, 6 Mon Mar BACKUP done, 5 Fri Mar COPY failed, 4 Wed Feb backup
// done, 3 Mon Feb BACKUP failed, 2 Fri Jan COPY done, 1 Mon Jan BACKUP done. The slot is the day
// of the month.
TEST_F(LogListTest, OptionsChooseAsTheWindowDoes) {
    // The three arrays run in parallel: element i describes slot i + 1, and the day of the month
    // repeats that number so that a listed line tells which slot it came from.
    const char* stamps[] = {"Mon Jan 01", "Fri Jan 02", "Mon Feb 03", "Wed Feb 04",
                            "Fri Mar 05", "Mon Mar 06", "Sun Apr 07"};
    const char* jobs[] = {
        "BACKUP", "COPY", "BACKUP", "backup", "COPY", "BACKUP", "ABCDEFGHIJKLMNOPQRST"};
    const std::string actions[] = {"done", "done", "failed", "done", "failed", "done", kLongAction};
    std::vector<std::string> entries;
    for (std::size_t i = 0; i < std::size(stamps); ++i)
        entries.push_back(entry(std::string(stamps[i]) + " 10:00:00 2026", jobs[i], actions[i]));
    // Seven entries and next slot 8, so the walk starts at slot 7 and the days come out as 7 down
    // to 1.
    writeFile(m_path, logText(8, entries));

    struct Row {
        std::vector<std::string> options;
        std::vector<int> days;
    };
    // Days are given in the order they must be listed. A filter compares the whole field with its
    // case: backup finds only slot 4 and BACK finds nothing, while trailing blanks make no
    // difference. The long action is found by its first 51 characters, as no more are kept of it.
    const Row rows[] = {
        {{}, {7, 6, 5, 4, 3, 2, 1}},
        {{"--day", "mon"}, {6, 3, 1}},
        {{"--day", "MON,friday"}, {6, 5, 3, 2, 1}},
        {{"--day", "mon", "--day=Fri"}, {6, 5, 3, 2, 1}},
        // In the window a second click unchecks the day; here it stays chosen.
        {{"--day", "mon,Monday", "--day", "mon"}, {6, 3, 1}},
        {{"--month", "feb"}, {4, 3}},
        {{"--month=jan,MARCH"}, {6, 5, 2, 1}},
        {{"--month", "dec"}, {}},
        {{"--job", "BACKUP"}, {6, 3, 1}},
        {{"--job", "backup"}, {4}},
        {{"--job", "BACKUP   "}, {6, 3, 1}},
        {{"--job", "BACK"}, {}},
        {{"--job=ABCDEFGHIJKLMNOPQRST"}, {7}},
        {{"--action", "failed"}, {5, 3}},
        {{"--action", kLongAction.substr(0, 51)}, {7}},
        {{"--reverse"}, {1, 2, 3, 4, 5, 6, 7}},
        {{"--reverse", "--day", "mon"}, {1, 3, 6}},
        {{"--job", "COPY", "--reverse"}, {2, 5}},
    };
    for (const Row& row : rows) {
        std::string trace;
        for (const std::string& option : row.options)
            trace += option + " ";
        SCOPED_TRACE(trace);
        std::vector<std::string> arguments = {"--list"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        // Added after the row's options, so that an option and its value stay side by side.
        arguments.insert(arguments.end(), {"--file", m_path.string()});
        const ListRun run = runList(arguments);
        // Stops the test on a failure, so the parsing below only sees the output of a run that
        // succeeded.
        ASSERT_EQ(run.code, 0) << run.err;
        std::vector<int> days;
        // In a line such as "Mon Jan 01 10:00:00 2026" the day of the month stands at offset 8,
        // two characters wide. Every listed line ends in a line feed, so the step after the last
        // one lands on the size and ends the loop.
        for (std::size_t line = 0; line < run.out.size(); line = run.out.find('\n', line) + 1)
            days.push_back(std::stoi(run.out.substr(line + 8, 2)));
        EXPECT_EQ(days, row.days);
    }
}

TEST_F(LogListTest, FailuresAreOneLineWithTheirExitCode) {
    const fs::path missing = m_root.path() / "missing.dat";
    // One character more than the 20 of the job field; the action below likewise goes one over its
    // 51. The command line refuses them instead of cutting them to fit.
    const std::string tooLongJob(21, 'J');
    const std::string tooLongAction(52, 'a');
    // Files that are no log, not even a damaged one.
    const std::string passwd = (m_root.path() / "passwd").string();
    writeFile(passwd, "root:x:0:0:root:/root:/bin/bash\nbin:x:2:2:bin:/bin:/usr/sbin/nologin\n");
    const std::string tenBytes = (m_root.path() / "note.txt").string();
    writeFile(tenBytes, "not a log\n");
    const std::string longer = (m_root.path() / "longer.dat").string();
    // A complete log is 2001 lines of 201 bytes, 402201 in all; the added line makes it too long
    // although its header is sound.
    writeFile(longer, logText(1, {}) + "one line more\n");
    struct Row {
        std::vector<std::string> arguments;
        int code;
        std::string piece;
    };
    // No log is found without --file: a wrong command line is refused before anything is read.
    const Row rows[] = {
        {{"--list", "--day", "mon", "--month", "jan"}, 2, "--day and --month exclude each other"},
        {{"--list", "--month=jan", "--day", "mon"}, 2, "--month and --day exclude each other"},
        {{"--list", "--job", "A", "--action", "done"}, 2, "--job and --action exclude each other"},
        {{"--list", "--action", "done", "--day", "mon"}, 2, "--action and --day exclude"},
        {{"--list", "--action", "done", "--month", "jan"}, 2, "--action and --month exclude"},
        {{"--list", "--pdf", "report.pdf", "--print"}, 2, "--pdf and --print exclude each other"},
        {{"--list", "--print", "--pdf=report.pdf"}, 2, "--pdf and --print exclude each other"},
        {{"--list", "--day", "mon", "--job", "A", "--reverse"}, 2, "--day and --job exclude"},
        {{"--list", "--job", "A", "--job=B"}, 2, "--job is given twice"},
        {{"--list", "--action", "a", "--action", "a"}, 2, "--action is given twice"},
        {{"--list", "--file", "a", "--file", "b"}, 2, "--file is given twice"},
        {{"--list", "--job", tooLongJob}, 2, "at most 20 characters"},
        {{"--list", "--action", tooLongAction}, 2, "at most 51 characters"},
        {{"--list", "--day", "mon,fryday"}, 2, "--day: unknown weekday \"fryday\""},
        {{"--list", "--day="}, 2, "--day: unknown weekday \"\""},
        {{"--list", "--month", "jun,sept"}, 2, "--month: unknown month \"sept\""},
        {{"--list", "--day"}, 2, "--day needs weekdays"},
        {{"--list", "--job"}, 2, "--job needs a job name"},
        {{"--list", "--file="}, 2, "--file needs the path"},
        {{"--list", "--reverse=yes"}, 2, "--reverse takes no value"},
        {{"--list", "--frobnicate"}, 2, "unknown option \"--frobnicate\""},
        {{"--list", "batchlog.dat"}, 2, "unexpected argument \"batchlog.dat\""},
        {{"--list", "--file", missing.string()},
         1,
         "qv_view: cannot read " + missing.string() + ": cannot open: No such file"},
        {{"--list", "--file", m_current.string()}, 1, "not a regular file"},
        {{"--list", "--file", passwd},
         1,
         "qv_view: " + passwd +
             " is not a log file: its first line is not a log's header (a slot number padded "
             "with blanks to 200 characters)"},
        {{"--list", "--file", tenBytes}, 1, tenBytes + " is not a log file: its first line"},
        {{"--list", "--file", longer},
         1,
         longer + " is not a log file: it is longer than a log, which is 402201 bytes"},
        {{"--list"},
         1,
         "cannot read batchlog.dat: cannot open: No such file or directory (found neither in the "
         "current directory nor on DPATH)"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.piece);
        const ListRun run = runList(row.arguments);
        EXPECT_EQ(run.code, row.code);
        // A failed run must leave out empty, so a script never takes part of a message for a list.
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(row.piece), std::string::npos) << run.err;
        EXPECT_TRUE(run.err.starts_with("qv_view: ")) << run.err;
        // Only a wrong command line adds the pointer to --help as a second line. The line feed
        // count below then proves that the message itself is a single line, 2 feeds for code 2 and
        // 1 for code 1.
        const std::string tail = row.code == 2 ? "\nTry 'qv_view --help'.\n" : "\n";
        EXPECT_TRUE(run.err.ends_with(tail)) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), row.code == 2 ? 2 : 1);
    }
}

TEST_F(LogListTest, AListThatCannotBeWrittenIsExitOne) {
    writeFile(m_path, logText(2, {entry("Mon Jan 05 14:03:59 2026", "BACKUP", "done")}));
    // Writes to this Linux device fail with "No space left on device". One listed line fits in the
    // stdio buffer, so the error appears only on a flush; runLogList has to notice it before it
    // returns, as fclose comes later.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // A named string, because the view in arguments would dangle if it pointed into the temporary
    // that string() returns.
    const std::string file = m_path.string();
    const std::string_view arguments[] = {"--list", "--file", file};
    Capture err;
    EXPECT_EQ(qv::runLogList(arguments, full, err.file()), 1);
    std::fclose(full);
    EXPECT_EQ(err.text(), "qv_view: cannot write the list: No space left on device\n");
}

TEST_F(LogListTest, TheLogIsFoundAsTheWindowFindsIt) {
    // Upper case here, lower case in the other two: the search must find the name in any case.
    const fs::path onDpath = qv::translatePath("D:\\LOGS") / "BATCHLOG.DAT";
    const fs::path inCurrent = m_current / "batchlog.dat";
    const fs::path onDrive = qv::translatePath("C:\\BATCH") / "batchlog.dat";
    // The job tells which file was read, since it is the name of the folder the file lies in.
    const auto logOf = [](std::string_view job) {
        return logText(2, {entry("Mon Jan 05 14:03:59 2026", job, "done")});
    };
    struct Row {
        const char* name;
        std::vector<fs::path> files; // each holds one entry, of the job named as its folder
        std::vector<std::string> arguments;
        std::string job;
    };
    const Row rows[] = {
        {"a drive path on DPATH", {onDpath}, {"--list"}, "LOGS"},
        {"the current directory before DPATH", {onDpath, inCurrent}, {"--list"}, "current"},
        {"a drive path in --file",
         {onDpath, inCurrent, onDrive},
         {"--list", "--file", "C:\\BATCH\\BATCHLOG.DAT"},
         "BATCH"},
    };
    // Replaces the unset DPATH of the fixture until the test ends. Its first directory is never
    // created, so the search has to pass over it and go on to the translated drive path.
    const qv::test::ScopedEnv dpath("DPATH", (m_root.path() / "empty").string() + ";D:\\LOGS");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const fs::path& file : row.files)
            writeFile(file, logOf(file.parent_path().filename().string()));
        const ListRun run = runList(row.arguments);
        EXPECT_EQ(run.code, 0) << run.err;
        std::string job = row.job;
        // Pads the name to the 20 columns of the job and the blank after it, so that the action
        // can follow directly.
        job.resize(qv::kLogNameWidth + 1, ' ');
        EXPECT_EQ(run.out, "Mon Jan 05 14:03:59 2026 " + job + "done\n");
        // Clears the way for the next row: a log left in the current directory would win over one
        // on DPATH.
        for (const fs::path& file : row.files)
            fs::remove(file);
    }
}

TEST_F(LogListTest, HelpShowsTheUsageWithinTheHelpPage) {
    const std::string_view usage = qv::logListUsage();
    // The loop below relies on this: with a final line feed each find succeeds, and the last step
    // lands on the size.
    ASSERT_TRUE(usage.ends_with('\n'));
    for (std::size_t start = 0; start < usage.size(); start = usage.find('\n', start) + 1)
        EXPECT_LE(usage.find('\n', start) - start, 78u) << usage.substr(start, 78);
    for (const char* option : {"--day", "--month", "--job", "--action", "--reverse", "--file"})
        EXPECT_NE(usage.find(option), std::string_view::npos) << option;

    // No log exists in this test, so exit code 0 also shows that --help is answered without
    // reading one.
    const ListRun run = runList({"--list", "--help"});
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, usage);
    EXPECT_EQ(run.err, "");
}

} // namespace
