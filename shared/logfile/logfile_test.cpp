/*
 * Exercises the log's layout, ring, locking, reading and lookup on real files in temporary
 * directories. The fixture lays out a fresh log before each of its tests, and its appends go
 * through a fixed clock, so expected lines can be compared byte for byte. Tests change the file
 * either through the library or by rewriting its raw bytes, then read it back whole and cut lines
 * out by slot number. The locking tests fork child processes that work on the same file, and the
 * parent judges the result after they have ended. Sizes and offsets are mostly written as plain
 * numbers, so a change to the layout constants shows up as a failure.
 */
#include "shared/logfile/logfile.h"

#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using qv::kLogFileBytes;
using qv::kLogLineBytes;
using qv::test::readFile;
using qv::test::waitBounded;

// Saturday 5 December 2026, 09:07:03 UTC.
constexpr qv::TimeValue kSaturdayFifth = 1796461623;

// The temporary stream is destroyed at the end of the statement, which flushes and closes it, so
// the next statement already sees the bytes on file. Binary mode and a std::string keep carriage
// returns and the exact length.
void writeBytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The result includes the line feed, so a whole line is 201 bytes. substr gives a shorter text
// when the file ends inside line n and throws when the line would start beyond the end, which is
// why tests check the file size first.
std::string line(const std::string& file, int n) {
    return file.substr(static_cast<std::size_t>(qv::logLineOffset(n)), kLogLineBytes);
}

std::string blankLine() {
    return std::string(200, ' ') + '\n';
}

std::string headerLine(const std::string& number) {
    return number + std::string(200 - number.size(), ' ') + '\n';
}

class LogFileTest : public testing::Test {
protected:
    // A failed ASSERT in SetUp makes the test body be skipped, so the tests may rely on finding a
    // whole, fresh log at m_path.
    void SetUp() override { ASSERT_TRUE(qv::initializeLogFile(m_path)); }

    // Returns the result unchecked, so that the same helper serves tests expecting success, tests
    // expecting a refusal, and forked children that turn the result into an exit code.
    qv::LogResult append(std::string_view name, std::string_view message) {
        return qv::appendLogEntry(m_path, name, message, m_clock);
    }

    // Must stay declared before m_path, whose initialiser calls m_dir.path(): members are
    // initialised in the order of declaration.
    qv::test::TempDir m_dir;
    fs::path m_path = m_dir.path() / "batchlog.dat";
    // Stands still unless a test advances it, so appends made without an advance carry the same
    // stamp.
    qv::FixedClock m_clock{kSaturdayFifth};
};

TEST_F(LogFileTest, InitializeWritesHeaderOneAndBlankSlots) {
    const std::string file = readFile(m_path);
    // 2001 lines (the header and 2000 slots) of 201 bytes each make 402201.
    ASSERT_EQ(file.size(), 402201u);
    EXPECT_EQ(line(file, 0), std::string("1").append(199, ' ').append("\n"));
    for (int slot = 1; slot <= 2000; ++slot)
        ASSERT_EQ(line(file, slot), blankLine()) << "slot " << slot;
    // Masking with perms::all leaves the nine rwx bits, and these must be exactly 0600: read and
    // write for the owner, nothing for group or others.
    EXPECT_EQ((fs::status(m_path).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogFileTest, InitializeEmptiesAnExistingLongerFile) {
    // 500000 bytes is longer than a log, so writing a fresh log over the start without emptying
    // the file would leave a tail of 97799 bytes that the size check catches.
    writeBytes(m_path, std::string(500000, 'x'));
    ASSERT_TRUE(qv::initializeLogFile(m_path));
    const std::string file = readFile(m_path);
    ASSERT_EQ(file.size(), 402201u);
    EXPECT_EQ(line(file, 0), headerLine("1"));
    EXPECT_EQ(file.find('x'), std::string::npos);
}

TEST_F(LogFileTest, FirstEntryFillsBytes201To401AndHeaderBecomesTwo) {
    const qv::LogResult result = append("BACKUP", "started");
    ASSERT_TRUE(result) << result.detail;
    EXPECT_EQ(result.slot, 1);

    const std::string file = readFile(m_path);
    ASSERT_EQ(file.size(), 402201u);
    // The name starts at column 30 after 24 stamp characters and 6 blanks, and the message at
    // column 50 after "BACKUP" and 14 blanks. With the 7 letters of "started" that makes 57
    // characters, so 143 blanks fill the line.
    const std::string expected = "Sat Dec 05 09:07:03 2026      BACKUP              started" +
                                 std::string(200 - 57, ' ') + "\n";
    EXPECT_EQ(file.substr(201, 201), expected);
    EXPECT_EQ(line(file, 0), headerLine("2"));
    EXPECT_EQ(line(file, 2), blankLine());
    EXPECT_EQ(file.find('\r'), std::string::npos);
}

TEST_F(LogFileTest, AppendsFillSlotsInOrder) {
    ASSERT_TRUE(append("A", "one"));
    // One second forward turns the stamp's 09:07:03 into 09:07:04, which shows that the clock is
    // read again for the second append.
    m_clock.advance(1);
    ASSERT_TRUE(append("B", "two"));

    const std::string file = readFile(m_path);
    EXPECT_EQ(line(file, 0), headerLine("3"));
    // 23 characters from column 30 cover the 20 of the name field and the first 3 of the message.
    EXPECT_EQ(line(file, 1).substr(30, 23), "A                   one");
    EXPECT_EQ(line(file, 2).substr(0, 24), "Sat Dec 05 09:07:04 2026");
    EXPECT_EQ(line(file, 2).substr(30, 23), "B                   two");
    EXPECT_EQ(line(file, 3), blankLine());
}

TEST_F(LogFileTest, SlotTwoThousandWrapsToOne) {
    std::string file = readFile(m_path);
    // Setting the header by hand reaches the end of the ring without 1999 appends. The replacement
    // has the same 201 bytes, so the file keeps its size and passes as undamaged.
    file.replace(0, 201, headerLine("2000"));
    writeBytes(m_path, file);

    const qv::LogResult last = append("LAST", "slot 2000");
    ASSERT_TRUE(last) << last.detail;
    EXPECT_EQ(last.slot, 2000);
    file = readFile(m_path);
    ASSERT_EQ(file.size(), 402201u);
    // Slot 2000 starts at 2000 * 201 = 402000, and its line feed at 402200 is the last byte of the
    // file.
    EXPECT_EQ(file.substr(402000 + 30, 4), "LAST");
    EXPECT_EQ(file[402200], '\n');
    EXPECT_EQ(line(file, 0), headerLine("1"));

    // A second append proves that the wrapped header is usable: it must land in slot 1, not in the
    // header line or past the end.
    const qv::LogResult wrapped = append("NEXT", "slot 1");
    EXPECT_EQ(wrapped.slot, 1);
    file = readFile(m_path);
    EXPECT_EQ(line(file, 1).substr(30, 4), "NEXT");
    EXPECT_EQ(line(file, 0), headerLine("2"));
}

TEST_F(LogFileTest, FullWidthNameAndMessageFillTheLineExactly) {
    const std::string name(20, 'N');
    // 1 + 148 + 1 = 150 characters, the full message field. The distinct first and last letters
    // reveal a shift or a cut by one at either end.
    const std::string message = std::string("M").append(148, 'm').append("Z");
    ASSERT_TRUE(append(name, message));
    const std::string slot = line(readFile(m_path), 1);
    EXPECT_EQ(slot.substr(24, 6), "      ");
    EXPECT_EQ(slot.substr(30, 20), name);
    EXPECT_EQ(slot.substr(50, 150), message);
    EXPECT_EQ(slot[200], '\n');
}

TEST_F(LogFileTest, EmptyFieldsStayBlank) {
    ASSERT_TRUE(append("", ""));
    const std::string slot = line(readFile(m_path), 1);
    // From column 24 on there are 6 blanks before the name, 20 for the name and 150 for the
    // message, 176 together.
    EXPECT_EQ(slot.substr(24), std::string(176, ' ') + "\n");
}

TEST(LogTimeStamp, FormsTwentyFourCharactersInLocalTime) {
    struct Row {
        const char* name;
        const char* zone;
        qv::TimeValue t;
        const char* expected;
    };
    const Row rows[] = {
        {"fifth of a month is 05", "UTC", kSaturdayFifth, "Sat Dec 05 09:07:03 2026"},
        {"midnight on the first", "UTC", 1767225600, "Thu Jan 01 00:00:00 2026"},
        {"process zone applies", "Europe/Berlin", kSaturdayFifth, "Sat Dec 05 10:07:03 2026"},
        {"summer time applies", "Europe/Berlin", 1783411200, "Tue Jul 07 10:00:00 2026"},
        {"zone moves the date back", "America/New_York", 1767225600, "Wed Dec 31 19:00:00 2025"},
    };
    // GTEST_SKIP returns from the whole test function, so a zone that is not installed also ends
    // the rows after it and the check below the loop.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (!qv::test::zoneLoaded(row.zone))
            GTEST_SKIP() << row.zone << " is not installed";
        qv::test::ScopedTimeZone zone(row.zone);
        EXPECT_EQ(qv::formatLogTimeStamp(row.t), std::optional<std::string>(row.expected));
    }
    // A local year near the end of the int range gives no stamp, worked out without overflow.
    const qv::test::ScopedTimeZone utc("UTC");
    // The large number is the last second whose year still fits tm_year, an int counted from 1900.
    // 400 days earlier the conversion to local time can still succeed, but adding 1900 to tm_year
    // in an int would overflow, so the year limit has to be tested without doing that.
    EXPECT_FALSE(qv::formatLogTimeStamp(qv::TimeValue{67768036191676799} - 86400 * 400));
}

TEST(LogFieldText, CutsOnCharacterBoundariesAndBlanksControls) {
    struct Row {
        const char* name;
        std::string text;
        int width;
        std::string expected;
    };
    const std::string e = "\xC3\xA9";            // é, two bytes
    const std::string euro = "\xE2\x82\xAC";     // €, three bytes
    const std::string clef = "\xF0\x9D\x84\x9E"; // four bytes
    // Width counts bytes, not characters. The three rows that cross the cut are each 21 bytes
    // long, so cutting at 20 would split the last character, and it is dropped whole. Byte E9
    // alone is no valid UTF-8, and such text is cut at exactly 20 bytes. The literal after \x7F is
    // split in two because the hex escape would otherwise take in the following "e".
    const Row rows[] = {
        {"short text unchanged", "BACKUP", 20, "BACKUP"},
        {"long ASCII cut at width", std::string(25, 'a'), 20, std::string(20, 'a')},
        {"two-byte character fits exactly", std::string(18, 'a') + e + "b", 20,
         std::string(18, 'a') + e},
        {"two-byte character across the cut", std::string(19, 'a') + e, 20, std::string(19, 'a')},
        {"three-byte character across the cut", std::string(18, 'a') + euro, 20,
         std::string(18, 'a')},
        {"four-byte character across the cut", std::string(17, 'a') + clef, 20,
         std::string(17, 'a')},
        {"single-byte code page text cut at width", std::string(25, '\xE9'), 20,
         std::string(20, '\xE9')},
        {"line feed, tab, carriage return, DEL blanked",
         "a\nb\tc\rd\x7F"
         "e",
         20, "a b c d e"},
        {"utf-8 kept whole", "caf" + e, 150, "caf" + e},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qv::logFieldText(row.text, row.width), row.expected);
    }
}

TEST_F(LogFileTest, LongFieldsAreCutAndEntryStays200Wide) {
    // The name is 19 + 2 = 21 bytes, so its last character is dropped and a blank fills column 49.
    // The message is 217 bytes, and its line feed has to become a blank, or the slot would read as
    // two lines.
    ASSERT_TRUE(
        append(std::string(19, 'n') + "\xC3\xA9", "line one\nline two" + std::string(200, 'x')));
    const std::string file = readFile(m_path);
    ASSERT_EQ(file.size(), 402201u);
    const std::string slot = line(file, 1);
    EXPECT_EQ(slot.substr(30, 20), std::string(19, 'n') + " ");
    EXPECT_EQ(slot.substr(50, 17), "line one line two");
    EXPECT_EQ(slot[200], '\n');
    EXPECT_EQ(line(file, 2), blankLine());
}

// Replace empties whatever is there (a damaged log is so repaired); KeepUnlessLog empties only
// an empty file or a log and leaves anything else as it was.
TEST_F(LogFileTest, InitializingKeepsAFileThatIsNoLogWhenAskedTo) {
    std::string log;
    {
        ASSERT_TRUE(qv::initializeLogFile(m_path));
        log = qv::test::readFile(m_path);
        // The header now names slot 9, which is still valid. It differs from a fresh log's "1", so
        // a successful initialisation can be told from a file that was merely left alone.
        log[0] = '9';
    }
    struct Row {
        const char* name;
        std::string before;
        qv::ExistingFile existing;
        qv::LogError error;
        qv::LogFileState state; // as checkLogFile tells it beforehand
    };
    const Row rows[] = {
        {"garbage replaced", "notes\n", qv::ExistingFile::Replace, qv::LogError::None,
         qv::LogFileState::NotALog},
        {"garbage kept", "notes\n", qv::ExistingFile::KeepUnlessLog, qv::LogError::NotALog,
         qv::LogFileState::NotALog},
        {"a log of the wrong size kept", log + "x", qv::ExistingFile::KeepUnlessLog,
         qv::LogError::NotALog, qv::LogFileState::NotALog},
        {"an empty file made a log", "", qv::ExistingFile::KeepUnlessLog, qv::LogError::None,
         qv::LogFileState::Empty},
        {"a log in use emptied", log, qv::ExistingFile::KeepUnlessLog, qv::LogError::None,
         qv::LogFileState::Log},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::ofstream(m_path, std::ios::binary | std::ios::trunc) << row.before;
        // Asked before initialising, as that may change the file. The state must foretell what
        // KeepUnlessLog does next: NotALog goes with a refusal, Empty and Log with success.
        const qv::LogFileCheck check = qv::checkLogFile(m_path);
        EXPECT_EQ(check.state, row.state);
        // A reason is expected exactly when the state is NotALog, and none for the other states.
        EXPECT_EQ(check.detail.empty(), row.state != qv::LogFileState::NotALog) << check.detail;
        const qv::LogResult result = qv::initializeLogFile(m_path, row.existing);
        EXPECT_EQ(result.error, row.error) << result.detail;
        const std::string after = qv::test::readFile(m_path);
        if (row.error == qv::LogError::None) {
            EXPECT_EQ(after.size(), 402201u);
            // In the row that starts with header "9" this shows that the log was really laid out
            // anew.
            EXPECT_EQ(after[0], '1');
        } else {
            EXPECT_EQ(after, row.before);
            EXPECT_FALSE(result.detail.empty());
        }
    }
    EXPECT_EQ(qv::checkLogFile(m_dir.path() / "absent.dat").state, qv::LogFileState::Missing);
    // A directory exists, so it is not Missing, yet no log can be laid out there.
    EXPECT_EQ(qv::checkLogFile(m_dir.path()).state, qv::LogFileState::NotALog);
}

TEST_F(LogFileTest, DamagedFileIsRefusedAndLeftUnchanged) {
    const std::string fresh = readFile(m_path);
    struct Row {
        const char* name;
        std::string content;
    };
    // The header rows keep the file at 402201 bytes, so the refusal must come from the header and
    // not from the size. The row with a carriage return does so by dropping one byte of slot 1:
    // its header has 200 characters, then CR at byte 200 and LF at 201, where LF belongs at 200.
    const Row rows[] = {
        {"no number", headerLine("abc") + fresh.substr(201)},
        {"zero", headerLine("0") + fresh.substr(201)},
        {"beyond the ring", headerLine("2001") + fresh.substr(201)},
        {"huge number", headerLine("99999999999999999999") + fresh.substr(201)},
        {"number then text", headerLine("12 x") + fresh.substr(201)},
        {"negative", headerLine("-5") + fresh.substr(201)},
        {"header without line feed at 200",
         std::string(1, '5') + std::string(199, ' ') + "\r\n" + fresh.substr(202)},
        {"file cut short", fresh.substr(0, 300000)},
        {"empty file", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeBytes(m_path, row.content);
        const qv::LogResult result = append("JOB", "message");
        EXPECT_EQ(result.error, qv::LogError::Damaged);
        EXPECT_FALSE(result.detail.empty());
        // Comparing the whole file proves that neither a slot nor the header was written before
        // the damage was noticed.
        EXPECT_EQ(readFile(m_path), row.content);
    }
}

TEST(LogFileOpen, MissingDirectoryOrFifoCannotBeOpened) {
    qv::test::TempDir dir;
    const fs::path fifo = dir.path() / "fifo";
    // Nothing opens the other end of the FIFO, so an open that waits for a partner would hang the
    // test instead of giving CannotOpen.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(dir.path() / "folder");
    qv::FixedClock clock(kSaturdayFifth);
    for (const fs::path& path : {dir.path() / "missing", dir.path() / "folder", fifo}) {
        SCOPED_TRACE(path.filename().string());
        EXPECT_EQ(qv::appendLogEntry(path, "A", "B", clock).error, qv::LogError::CannotOpen);
    }
    // Appending must not create a log; that is left to initializeLogFile.
    EXPECT_FALSE(fs::exists(dir.path() / "missing"));
    // A missing file in an existing directory would simply be created here, so the failing case
    // needs a missing parent directory.
    for (const fs::path& path : {dir.path() / "no" / "such" / "dir", dir.path() / "folder", fifo}) {
        SCOPED_TRACE("initialise " + path.string());
        EXPECT_EQ(qv::initializeLogFile(path).error, qv::LogError::CannotOpen);
    }
}

// True when process is blocked waiting for a file lock: /proc/locks shows such a waiter as
// "n: -> FLOCK ADVISORY WRITE <pid> ...".
bool waitingForAFileLock(pid_t process) {
    std::ifstream locks("/proc/locks");
    // If /proc/locks cannot be opened, the loop ends at once and the answer is false.
    for (std::string entry; std::getline(locks, entry);) {
        std::istringstream fields(entry);
        std::string number, arrow, kind, advisory, access;
        pid_t holder = 0;
        // A line for a lock that is held has no arrow, so its fields sit one place to the left and
        // the second one reads "FLOCK". The arrow test therefore rejects it before the shifted
        // process number can matter.
        if (fields >> number >> arrow >> kind >> advisory >> access >> holder && arrow == "->" &&
            holder == process)
            return true;
    }
    return false;
}

// A lock holder makes both writers wait, and the initialiser must not have emptied the file
// before it holds the lock.
TEST_F(LogFileTest, WritersWaitForTheLockBeforeTouchingTheFile) {
    ASSERT_TRUE(append("OLD", "entry"));
    const std::string before = readFile(m_path);

    // A descriptor opened for reading is enough, since flock does not depend on the access mode.
    // The lock belongs to this open file, so the writers' own opens of the same path conflict with
    // it.
    const int held = open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    const pid_t initialiser = fork();
    ASSERT_GE(initialiser, 0);
    // The children must not keep the holder's descriptor, or its lock would outlive close().
    if (initialiser == 0) {
        close(held);
        // _exit skips destructors and exit handlers, so the child neither tears down the fixture
        // it shares with the parent nor goes on to run further tests. The result travels back as
        // the exit code.
        _exit(qv::initializeLogFile(m_path) ? 0 : 1);
    }
    const pid_t appender = fork();
    ASSERT_GE(appender, 0);
    if (appender == 0) {
        close(held);
        _exit(append("NEW", "entry") ? 0 : 1);
    }

    // Checked once both are seen blocked on the lock, however long a loaded machine takes to
    // get them there.
    EXPECT_TRUE(qv::test::waitFor([&] {
        return waitingForAFileLock(initialiser) && waitingForAFileLock(appender);
    })) << "the writers never reached the lock";
    EXPECT_EQ(readFile(m_path), before);
    // With WNOHANG, waitpid gives 0 while the child is still running, so neither writer has
    // finished or given up. It also leaves the child to be collected below.
    EXPECT_EQ(waitpid(initialiser, nullptr, WNOHANG), 0);
    EXPECT_EQ(waitpid(appender, nullptr, WNOHANG), 0);

    // The children have closed their copies, so this is the last descriptor of the open file and
    // closing it releases the lock.
    close(held);
    EXPECT_EQ(waitBounded(initialiser, std::chrono::seconds(10)), 0);
    EXPECT_EQ(waitBounded(appender, std::chrono::seconds(10)), 0);
    const std::string after = readFile(m_path);
    ASSERT_EQ(after.size(), 402201u);
    // Either writer may get the lock first. If the initialiser does, NEW ends up in slot 1; if the
    // appender does, NEW goes to slot 2 and is then emptied with the rest. OLD is gone both ways,
    // so that is what can be checked.
    EXPECT_EQ(after.find("OLD"), std::string::npos);
}

// Several processes append at once; every append must land in its own slot and the header must
// count them all. 4 x 400 = 1600 appends stay inside one turn of the ring.
TEST_F(LogFileTest, ConcurrentAppendsLoseNothing) {
    constexpr int kWriters = 4;
    constexpr int kAppendsEach = 400;
    std::vector<pid_t> children;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0; i < kAppendsEach; ++i) {
                // The writer's name and the running number identify each append, and the closing
                // word "end" shows that its message arrived whole.
                if (!append(std::string("W").append(std::to_string(writer)),
                            std::string("n").append(std::to_string(i)).append(" end")))
                    _exit(1);
            }
            _exit(0);
        }
        children.push_back(child);
    }
    // The file is read only after every child has been waited for, so no append is still under
    // way.
    for (const pid_t child : children)
        EXPECT_EQ(waitBounded(child, std::chrono::seconds(60)), 0);

    const std::string file = readFile(m_path);
    ASSERT_EQ(file.size(), 402201u);
    // 1600 appends starting from slot 1 leave the header at 1601. Two writers reading the same
    // header value would leave it lower.
    EXPECT_EQ(line(file, 0), headerLine(std::to_string(kWriters * kAppendsEach + 1)));
    std::map<std::string, std::set<int>> seen;
    for (int slot = 1; slot <= kWriters * kAppendsEach; ++slot) {
        const std::string text = line(file, slot);
        // fork copies the fixture's clock, and no child advances it, so all entries carry one
        // stamp.
        ASSERT_EQ(text.substr(0, 24), "Sat Dec 05 09:07:03 2026") << "slot " << slot;
        ASSERT_EQ(text[200], '\n');
        std::istringstream fields(text.substr(30));
        std::string name, number, end;
        fields >> name >> number >> end;
        ASSERT_EQ(end, "end") << "slot " << slot << ": " << text;
        // substr(1) drops the leading "n". insert reports false in second for a number this writer
        // already has, so an entry that stands in two slots fails here.
        EXPECT_TRUE(seen[name].insert(std::stoi(number.substr(1))).second) << text;
    }
    EXPECT_EQ(line(file, kWriters * kAppendsEach + 1), blankLine());
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWriters));
    // No duplicates and 400 numbers for each of the 4 writers account for all 1600 slots.
    for (const auto& [name, numbers] : seen)
        EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kAppendsEach)) << name;
}

TEST_F(LogFileTest, ReadGivesHeaderAndSlotsForLfAndCrLfFiles) {
    ASSERT_TRUE(append("JOB", "done"));
    const std::string lf = readFile(m_path);
    // The extra byte on each of the 2001 lines makes 404202 bytes. The writer would refuse that
    // size, but the reader must give the same lines as for the original.
    std::string crlf;
    for (char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    for (const std::string& content : {lf, crlf}) {
        SCOPED_TRACE(content.size());
        writeBytes(m_path, content);
        std::string error;
        const std::optional<qv::LogFileLines> lines = qv::readLogFile(m_path, &error);
        ASSERT_TRUE(lines) << error;
        EXPECT_EQ(lines->header, headerLine("2").substr(0, 200));
        ASSERT_EQ(lines->slotLines.size(), 2000u);
        EXPECT_EQ(lines->slotLines[0], lf.substr(201, 200));
        EXPECT_EQ(lines->slotLines[1], std::string(200, ' '));
    }

    // 653 bytes hold the header, slots 1 and 2, and the first 50 characters of slot 3. The
    // unfinished line still counts as a slot line, as short as it is.
    writeBytes(m_path, lf.substr(0, 201 * 3 + 50));
    const std::optional<qv::LogFileLines> shortFile = qv::readLogFile(m_path);
    ASSERT_TRUE(shortFile);
    EXPECT_EQ(shortFile->slotLines.size(), 3u);
    EXPECT_EQ(shortFile->slotLines[2], std::string(50, ' '));

    // However large the file, no more than twice a log's size is read.
    writeBytes(m_path, std::string(2 * qv::kLogFileBytes + 1000, 'x') + "\nafter\n");
    const std::optional<qv::LogFileLines> largeFile = qv::readLogFile(m_path);
    ASSERT_TRUE(largeFile);
    // The file starts with 805402 times "x", and reading stops after 804402 bytes. The first line
    // feed is never reached, so everything read is the header and there are no slot lines.
    EXPECT_EQ(largeFile->header.size(), static_cast<std::size_t>(2 * qv::kLogFileBytes));
    EXPECT_TRUE(largeFile->slotLines.empty());

    std::string error;
    EXPECT_FALSE(qv::readLogFile(m_dir.path() / "missing", &error));
    EXPECT_FALSE(error.empty());
}

TEST_F(LogFileTest, ReadTextTurnsOnlyCrLfIntoLf) {
    struct Row {
        const char* bytes;
        const char* text;
    };
    // Only the carriage return directly before a line feed goes, in a single pass: "a\r\r\n"
    // becomes "a\r\n" and is not reduced again.
    const Row rows[] = {
        {"a\r\nb\r\n", "a\nb\n"}, {"a\rb\n", "a\rb\n"}, {"a\r\r\n", "a\r\n"},
        {"a\r", "a\r"},           {"\n\r\n", "\n\n"},   {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        writeBytes(m_path, row.bytes);
        // Starting with old content shows that a read replaces the text rather than adding to it;
        // the missing file below must clear it too.
        std::string text = "left from before";
        ASSERT_TRUE(qv::readLogText(m_path, text));
        EXPECT_EQ(text, row.text);
    }
    std::string text = "left from before";
    std::string error;
    EXPECT_FALSE(qv::readLogText(m_dir.path() / "missing", text, &error));
    EXPECT_TRUE(text.empty());
    EXPECT_FALSE(error.empty());
}

TEST(LogHeader, ParsesStrictlyForWriters) {
    struct Row {
        const char* name;
        std::string header;
        std::optional<int> strict;
    };
    // The blanks after the number are optional, so "2000" alone passes, but blanks before it do
    // not. The overflow row has 14 digits, more than a 32-bit int can hold.
    const Row rows[] = {
        {"fresh", headerLine("1").substr(0, 200), 1},
        {"last slot", "2000", 2000},
        {"beyond the ring", "2001", std::nullopt},
        {"zero", "0", std::nullopt},
        {"no number", "abc", std::nullopt},
        {"leading blanks", "  7", std::nullopt},
        {"signed", "-12", std::nullopt},
        {"digits then text", "12x", std::nullopt},
        {"overflow", "99999999999999", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(qv::parseLogHeader(row.header), row.strict);
    }
}

} // namespace

// Where the log file is found: batchlog.dat in any case in the directory, else in the first
// folder of the search path that holds it in any case; in one folder the exact name wins.
TEST(FindLogFile, SearchOrderAndCase) {
    struct Row {
        const char* name;
        std::vector<const char*> files;   // made under the temporary folder
        const char* directory;            // "" for none
        std::vector<const char*> path;    // the search path's folders, in order
        std::optional<const char*> found; // nullopt: none
    };
    // The row with BATCHLOG.DAT and batchlog.dat in one folder needs a file system that tells case
    // apart. The last row uses names one letter short and one letter too long, so matching part of
    // a name would fail.
    const std::vector<Row> rows = {
        {"the exact name in the directory",
         {"job/batchlog.dat", "p1/batchlog.dat"},
         "job",
         {"p1"},
         "job/batchlog.dat"},
        {"another case in the directory before the exact name on the path",
         {"job/BatchLog.DAT", "p1/batchlog.dat"},
         "job",
         {"p1"},
         "job/BatchLog.DAT"},
        {"the exact name wins in its folder",
         {"job/BATCHLOG.DAT", "job/batchlog.dat"},
         "job",
         {},
         "job/batchlog.dat"},
        {"the first path folder that holds it, in another case",
         {"job/other.dat", "p1/readme", "p2/BATCHLOG.DAT", "p3/batchlog.dat"},
         "job",
         {"p1", "p2", "p3"},
         "p2/BATCHLOG.DAT"},
        {"a missing folder on the path is passed over",
         {"p2/Batchlog.Dat"},
         "job",
         {"missing", "p2"},
         "p2/Batchlog.Dat"},
        {"no directory: the path alone", {"p1/batchlog.dat"}, "", {"p1"}, "p1/batchlog.dat"},
        {"a folder named twice answers where it first stands",
         {"p1/BATCHLOG.DAT", "p2/batchlog.dat"},
         "job",
         {"p1", "p2", "p1"},
         "p1/BATCHLOG.DAT"},
        {"none anywhere", {"job/batchlog.da", "p1/xbatchlog.dat"}, "job", {"p1"}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qv::test::TempDir dir;
        fs::create_directory(dir.path() / "job");
        for (const char* file : row.files) {
            fs::create_directories((dir.path() / file).parent_path());
            // The content is no log at all: the search is expected to go by name alone.
            std::ofstream(dir.path() / file) << "x";
        }
        std::string path;
        // Colons go between the folders only, and a row without folders gives an empty variable. A
        // folder such as "missing" is listed without being created.
        for (const char* folder : row.path)
            path += (path.empty() ? "" : ":") + (dir.path() / folder).string();
        const qv::test::ScopedEnv variable("QV_TEST_LOG_PATH", path);
        // An empty name gives an empty path, not the temporary folder itself, so the search has
        // only the variable to go by.
        const fs::path directory = *row.directory ? dir.path() / row.directory : fs::path();
        const auto found = qv::findLogFile(directory, "QV_TEST_LOG_PATH");
        if (row.found)
            EXPECT_EQ(found, dir.path() / *row.found);
        else
            EXPECT_EQ(found, std::nullopt);
    }
}
