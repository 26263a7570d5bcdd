/*
 * Writes log texts of its own making to temporary files, loads them through LoadLogFile or LogView
 * and compares the entries that come back. The builders at the top put slot numbers into job
 * names, so an expected result can be a plain list of slots in loading order. LogViewTest covers
 * the walk order, the column split and the refusal of files that are no log, while LogViewChoices
 * starts from a loaded view of six entries and drives filters, sorting and refresh over it. The
 * larger tests are tables of rows run in one loop over shared buffers or one shared view.
 */
#include "viewer/logview.h"

#include "platform/paths.h"
#include "shared/logfile/logfile.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qv::LogEntry;
using qv::test::writeFile;

// Pads on the right only. A text already at or over the width comes back uncut, so callers that
// need an exact column width must pass a text that fits.
std::string padded(std::string text, std::size_t width) {
    if (text.size() < width)
        text.append(width - text.size(), ' ');
    return text;
}

// An entry as the writer makes it; its job names its slot ("J0042"), so the tests can tell
// where an entry of the loaded list came from.
std::string slotEntry(int slot) {
    std::string job = "J0000";
    const std::string number = std::to_string(slot);
    // Overwrites the last digits of the template: slot 42 gives "42", which replaces two
    // characters from position 5 - 2 = 3, hence "J0042". Slots of up to four digits keep the
    // leading J, and slotsOf relies on that.
    job.replace(job.size() - number.size(), number.size(), number);
    return qv::formatLogEntry("Mon Jan 05 14:03:59 2026", job, "done");
}

std::map<int, std::string> filled(const std::vector<int>& slots) {
    std::map<int, std::string> lines;
    for (int slot : slots)
        lines[slot] = slotEntry(slot);
    return lines;
}

// Both ends are included, and the result is empty when from is below to.
std::vector<int> descending(int from, int to) {
    std::vector<int> slots;
    for (int slot = from; slot >= to; --slot)
        slots.push_back(slot);
    return slots;
}

// A log's text: the header padded to 200, then lineCount slot lines, blank where none is given.
std::string logText(const std::string& header, const std::map<int, std::string>& slots,
                    int lineCount = qv::kLogSlotCount, const std::string& lineEnd = "\n") {
    // Only the fill is fixed here: a header over the line width would stay longer and shift the
    // slot lines behind it.
    std::string text = padded(header, qv::kLogLineWidth) + lineEnd;
    for (int slot = 1; slot <= lineCount; ++slot) {
        const auto found = slots.find(slot);
        // A given slot text is written as it stands, without padding. The row whose line ends
        // early depends on this, as it puts a ten-character line into slot 1.
        text += (found == slots.end() ? std::string(qv::kLogLineWidth, ' ') : found->second);
        text += lineEnd;
    }
    return text;
}

std::vector<int> slotsOf(std::span<const LogEntry> entries) {
    std::vector<int> slots;
    // Reverses slotEntry: the four digits after the J are the slot, so "J0042" gives 42. A job
    // without digits there makes stoi throw, so this suits only lists built from slotEntry.
    for (const LogEntry& entry : entries)
        slots.push_back(std::stoi(std::string(entry.job.text().substr(1, 4))));
    return slots;
}

class LogViewTest : public testing::Test {
protected:
    qv::test::TempDir m_dir;
    // Initialised from m_dir, so it must stay declared after it.
    fs::path m_path = m_dir.path() / "batchlog.dat";
    // Shared by the rows of a table, as by the loads of one window: nothing may leak from one
    // load into the next.
    qv::LogLoadBuffers m_buffers;
};

// The header holds the slot to be written next, so the newest entry lies just before it. With
// header 501 the walk runs 500 down to 1, then goes round to 2000 and down to 501.
TEST_F(LogViewTest, LoadWalksTheRingNewestFirst) {
    std::map<int, std::string> all;
    for (int slot = 1; slot <= qv::kLogSlotCount; ++slot)
        all[slot] = slotEntry(slot);
    std::vector<int> wrapped = descending(500, 1);
    for (int slot : descending(2000, 501))
        wrapped.push_back(slot);
    // With header 2, slot 1 is the newest, and the walk goes straight on to 2000 and ends at slot
    // 2, the oldest.
    std::vector<int> wrappedAt2 = {1};
    for (int slot : descending(2000, 2))
        wrappedAt2.push_back(slot);
    std::map<int, std::string> blankStarts = filled({1, 2, 3, 4});
    // Only the first byte changes, so the slots keep their job names. A slot counts as empty by
    // its first column alone: blank and tab drop slots 2 and 3, while 0xE9, negative where char is
    // signed, must still count as text.
    blankStarts[2][0] = ' ';
    blankStarts[3][0] = '\t';
    blankStarts[4][0] = '\xE9'; // above a blank as an unsigned byte
    // Also the source of the cut files below. The header and slots 1 and 2 take 3 * 201 = 603
    // bytes, so a cut at 603 leaves nothing of slot 3, and one 60 bytes later keeps its job
    // column, from which slotsOf reads the number.
    const std::string threeEntries = logText("4", filled({1, 2, 3}));

    struct Row {
        const char* name;
        std::string text;
        std::vector<int> slots;
    };
    // Header 2000 shows both parts of the walk: 1999 down to 1, then slot 2000 alone, so slots 1,
    // 1999 and 2000 come out as 1999, 1, 2000. A header with no usable number, or with one out of
    // range such as 5000 or -3, is walked as 0, which means simply 2000 down to 1.
    const Row rows[] = {
        {"fresh log", logText("1", {}), {}},
        {"three entries", threeEntries, {3, 2, 1}},
        {"wrapped at 501", logText("501", all), wrapped},
        {"wrapped at 2: slot 1 is the newest", logText("2", all), wrappedAt2},
        {"header 2000: slot 2000 comes last",
         logText("2000", filled({1, 1999, 2000})),
         {1999, 1, 2000}},
        {"header without a number", logText("", filled({1, 2, 1999, 2000})), {2000, 1999, 2, 1}},
        {"header with letters first", logText("x4", filled({1, 2, 2000})), {2000, 2, 1}},
        {"header with blanks and a sign",
         logText("  +4", filled({1, 2, 3, 2000})),
         {3, 2, 1, 2000}},
        {"header 5000 walked as 0", logText("5000", filled({1, 2, 2000})), {2000, 2, 1}},
        {"header -3 walked as 0", logText("-3", filled({1, 2, 2000})), {2000, 2, 1}},
        {"blank or control first column", logText("5", blankStarts), {4, 1}},
        {"CR LF lines", logText("4", filled({1, 2, 3}), qv::kLogSlotCount, "\r\n"), {3, 2, 1}},
        {"file ends after slot 3", logText("4", filled({1, 2, 3}), 3), {3, 2, 1}},
        {"file ends inside slot 3", threeEntries.substr(0, 201 * 3 + 60), {3, 2, 1}},
        {"file ends inside slot 3's first column", threeEntries.substr(0, 201 * 3), {2, 1}},
        {"only a header", "4\n", {}},
        {"empty file", "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(m_path, row.text);
        std::vector<LogEntry> full(3); // a load replaces whatever was there
        std::string error;
        // ASSERT rather than EXPECT, because the list says nothing about the walk order once the
        // load has failed. The loader's own error text is added to the failure message.
        ASSERT_TRUE(qv::LoadLogFile(m_path, m_buffers, full, &error)) << error;
        EXPECT_EQ(slotsOf(full), row.slots);
    }
}

TEST_F(LogViewTest, LoadSplitsTheColumnsAsFixedLengthReads) {
    // 150 characters with the L as number 51. The action column holds 51 characters, so the
    // expected text must end in L; a column one shorter would lose it, and one longer would take
    // in an x.
    const std::string longMessage = std::string(50, 'm') + "L" + std::string(99, 'x');
    // Used as the line after a short one, so its characters turn up in the wrong columns at
    // offsets that can be counted.
    const std::string next = qv::formatLogEntry("Sun Dec 31 23:59:59 2034", "NEXT", "after");
    struct Fields {
        std::string dayName, monthName, dayOfMonth, time, year, job, action;
    };
    struct Row {
        const char* name;
        std::string text;
        Fields first; // the newest entry
        std::size_t count;
    };
    // In the last row the day column reads "07" and the line feed and stops there. The time then
    // takes characters 0 to 8 of the next line and the year 9 to 13; five characters between year
    // and job are passed over, so the job starts at 19 and the action at 39. The other rows show
    // that columns keep their separating or filling blanks.
    const Row rows[] = {
        {"a 20-character job and a 51st action character",
         logText("2", {{1, qv::formatLogEntry("Mon Jan 05 14:03:59 2026", "ABCDEFGHIJKLMNOPQRST",
                                              longMessage)}}),
         {"Mon ", "Jan ", "05 ", "14:03:59 ", "2026 ", "ABCDEFGHIJKLMNOPQRST",
          longMessage.substr(0, 51)},
         1},
        {"short texts keep the blanks of their columns",
         logText("2", {{1, qv::formatLogEntry("Tue Feb 07 08:00:00 2023", "BACKUP", "done")}}),
         {"Tue ", "Feb ", "07 ", "08:00:00 ", "2023 ", padded("BACKUP", 20), padded("done", 51)},
         1},
        {"CR LF lines give the same columns",
         logText("2", {{1, qv::formatLogEntry("Tue Feb 07 08:00:00 2023", "BACKUP", "done")}},
                 qv::kLogSlotCount, "\r\n"),
         {"Tue ", "Feb ", "07 ", "08:00:00 ", "2023 ", padded("BACKUP", 20), padded("done", 51)},
         1},
        // A read ends after the line feed and the next one goes on with the following line.
        {"a line ending early takes the next one",
         logText("2", {{1, "Tue Feb 07"}, {2, next}}),
         {"Tue ", "Feb ", "07\n", next.substr(0, 9), next.substr(9, 5), next.substr(19, 20),
          next.substr(39, 51)},
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(m_path, row.text);
        std::vector<LogEntry> full;
        ASSERT_TRUE(qv::LoadLogFile(m_path, m_buffers, full));
        // Checked before front(), which must not be called on an empty list. The short-line row
        // also relies on it: slot 2 lies outside the walked part of interest, yet the count must
        // still be what the row says.
        ASSERT_EQ(full.size(), row.count);
        const LogEntry& entry = full.front();
        EXPECT_EQ(entry.dayName.text(), row.first.dayName);
        EXPECT_EQ(entry.monthName.text(), row.first.monthName);
        EXPECT_EQ(entry.dayOfMonth.text(), row.first.dayOfMonth);
        EXPECT_EQ(entry.time.text(), row.first.time);
        EXPECT_EQ(entry.year.text(), row.first.year);
        EXPECT_EQ(entry.job.text(), row.first.job);
        EXPECT_EQ(entry.action.text(), row.first.action);
    }
}

TEST_F(LogViewTest, AFileThatIsNoLogIsRefusedWhileAShortOrDamagedLogLoads) {
    const std::string threeEntries = logText("4", filled({1, 2, 3}));
    // The slot lines without the header line, so that rows can put a first line of their own
    // before them.
    const std::string slots = threeEntries.substr(qv::kLogLineBytes);
    using Error = qv::LogLoadError;
    struct Row {
        const char* name;
        std::string text;
        Error error;
        std::vector<int> slots; // the entries loaded
        // Rows that load leave this empty, and find() then succeeds at position 0 for whatever
        // error text there is. Rows that are refused give a part of the expected message.
        const char* reason = "";
    };
    // The first line decides: exactly 200 characters pass whatever they hold, and a shorter line
    // passes when it is a number with optional sign and blanks. A whole log with CR LF ends has
    // 2001 * 202 = 404202 bytes and loads, although a log with one line more is refused at 402402,
    // so the length limit is no bare count of bytes. The program row gives its length, 10, because
    // the text contains null characters, and splits the literal so that the E is not read as part
    // of the hex escape.
    const Row rows[] = {
        {"a first line of 200 characters, whatever it holds",
         padded("root:x:0:0:root:/root:/bin/bash", 200) + "\n" + slots,
         Error::None,
         {3, 2, 1}},
        {"a whole log with CR LF line ends",
         logText("4", filled({1, 2, 3}), qv::kLogSlotCount, "\r\n"),
         Error::None,
         {3, 2, 1}},
        {"a header written short, slot lines damaged",
         "4\n" + slotEntry(1) + "\n\x1b[2J\n" + slotEntry(3).substr(0, 40) + "\n",
         Error::None,
         {1}},
        {"a signed short header with blanks", " -12  \n" + slots, Error::None, {3, 2, 1}},
        {"cut inside the header after its number", threeEntries.substr(0, 10), Error::None, {}},
        {"cut at the end of the header", threeEntries.substr(0, 200), Error::None, {}},
        {"an empty file", "", Error::None, {}},
        {"a password file",
         "root:x:0:0:root:/root:/bin/bash\ndaemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n",
         Error::NotALog,
         {},
         "its first line is not a log's header"},
        {"ten bytes of text", "not a log\n", Error::NotALog, {}, "first line"},
        {"text without a line end", "hello", Error::NotALog, {}, "first line"},
        {"a number with words after it", "4 entries\n" + slots, Error::NotALog, {}, "first line"},
        {"an empty first line", "\n" + slots, Error::NotALog, {}, "first line"},
        {"a first line of 201 characters",
         std::string(201, '1') + "\n" + slots.substr(0, 3 * 201),
         Error::NotALog,
         {},
         "first line"},
        {"a program",
         std::string("\x7f"
                     "ELF\x02\x01\x01\0\0",
                     10) +
             std::string(300, '\0'),
         Error::NotALog,
         {},
         "first line"},
        {"a log with one line more",
         threeEntries + std::string(200, ' ') + "\n",
         Error::NotALog,
         {},
         "it is longer than a log, which is 402201 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        writeFile(m_path, row.text);
        // Starts with three entries so that a refused file is seen to empty the list, not merely
        // to leave it alone.
        std::vector<LogEntry> full(3);
        std::string error;
        EXPECT_EQ(qv::LoadLogFile(m_path, m_buffers, full, &error).error, row.error) << error;
        EXPECT_EQ(slotsOf(full), row.slots);
        EXPECT_NE(error.find(row.reason), std::string::npos) << error;
        // A new view for each row, so the result comes from this load alone. With no filter
        // chosen, shown() has as many entries as the file gave.
        qv::LogView view;
        EXPECT_EQ(view.load(m_path).error, row.error);
        EXPECT_EQ(view.shown().size(), row.slots.size());
    }
}

// A file that cannot be read has its own error value, apart from NotALog, and it too must clear
// the three entries already in the list and give a message.
TEST_F(LogViewTest, LoadOfAMissingFileEmptiesTheList) {
    std::vector<LogEntry> full(3);
    std::string error;
    EXPECT_EQ(qv::LoadLogFile(m_dir.path() / "missing", m_buffers, full, &error).error,
              qv::LogLoadError::CannotRead);
    EXPECT_TRUE(full.empty());
    EXPECT_FALSE(error.empty());
}

TEST(FindLogFile, CurrentDirectoryThenDpath) {
    const qv::test::ScopedRoot root;
    const fs::path current = root.path() / "current";
    const fs::path first = root.path() / "first";
    const fs::path second = root.path() / "second";
    const fs::path drive = qv::translatePath("D:\\LOGS");
    for (const fs::path& dir : {current, first, second, drive})
        fs::create_directories(dir);
    // The directories are searched in this order, separated by semicolons. The last is a drive
    // path, which has to be translated before it can be found on disk.
    const std::string dpath = first.string() + ";" + second.string() + ";D:\\LOGS";

    struct Row {
        const char* name;
        std::vector<fs::path> files;
        std::string dpath;
        fs::path expected; // empty: the bare name
    };
    // File names differ in case on purpose, since the search ignores it. Where both the current
    // directory and DPATH have the file, the current directory wins.
    const Row rows[] = {
        {"current directory first",
         {current / "BATCHLOG.DAT", first / "batchlog.dat"},
         dpath,
         current / "BATCHLOG.DAT"},
        {"DPATH in its order, any case",
         {second / "BatchLog.Dat", drive / "batchlog.dat"},
         dpath,
         second / "BatchLog.Dat"},
        {"a drive path on DPATH", {drive / "batchlog.dat"}, dpath, drive / "batchlog.dat"},
        {"nowhere", {}, dpath, {}},
        {"no DPATH", {first / "batchlog.dat"}, "", {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (const fs::path& file : row.files)
            writeFile(file, "1\n");
        // A row without a DPATH passes nullopt, not an empty string. Both this and the directory
        // below are scoped to the row, so the next one starts from the original environment.
        const qv::test::ScopedEnv dpathVariable(
            "DPATH", row.dpath.empty() ? std::nullopt : std::optional(row.dpath));
        const qv::test::ScopedCurrentDirectory inCurrent(current);
        const fs::path found = qv::FindLogFile();
        // When nothing is found the result is the bare file name. Otherwise the paths are compared
        // as files, since the same file may be spelled differently; exists() comes first because
        // equivalent() throws for a path that does not exist.
        if (row.expected.empty())
            EXPECT_EQ(found, fs::path(qv::kLogFileName));
        else
            EXPECT_TRUE(fs::exists(found) && fs::equivalent(found, row.expected)) << found;
        // Without this a file from one row would be found by the next, which expects only its own
        // files.
        for (const fs::path& file : row.files)
            fs::remove(file);
    }
}

// Newest first after loading: 6 Mon Mar BACKUP done, 5 Fri Mar COPY failed, 4 Wed Feb backup
// done, 3 Mon Feb BACKUP failed, 2 Fri Jan COPY done, 1 Mon Jan BACKUP done. The slot is the day
// of the month.
class LogViewChoices : public LogViewTest {
protected:
    // Header 7 makes slot 6 the newest, which gives the order 6 to 1. The fourth job is in lower
    // case, so that tests can tell an exact match from one that ignores case.
    void SetUp() override {
        const char* stamps[] = {"Mon Jan 01", "Fri Jan 02", "Mon Feb 03",
                                "Wed Feb 04", "Fri Mar 05", "Mon Mar 06"};
        const char* jobs[] = {"BACKUP", "COPY", "BACKUP", "backup", "COPY", "BACKUP"};
        const char* actions[] = {"done", "done", "failed", "done", "failed", "done"};
        std::map<int, std::string> slots;
        for (int slot = 1; slot <= 6; ++slot) {
            const auto i = static_cast<std::size_t>(slot - 1);
            slots[slot] =
                qv::formatLogEntry(std::string(stamps[i]) + " 10:00:00 2026", jobs[i], actions[i]);
        }
        writeFile(m_path, logText("7", slots));
        ASSERT_TRUE(m_view.load(m_path));
    }

    // The day of the month equals the slot here, so it identifies an entry. stoi reads the column
    // "06 " as 6: the leading zero does no harm in base 10 and the trailing blank ends the number.
    static std::vector<int> daysOf(std::span<const LogEntry> entries) {
        std::vector<int> days;
        for (const LogEntry& entry : entries)
            days.push_back(std::stoi(std::string(entry.dayOfMonth.text())));
        return days;
    }

    qv::LogView m_view;
};

TEST_F(LogViewChoices, CommandsRebuildAndReverseTheShownList) {
    // The steps of a row are data, replayed in order by the switch below, so a sequence of menu
    // commands fits in one table line.
    enum class Kind { Day, Month, Job, Action, Sort, Refresh };
    struct Step {
        Kind kind;
        int index = 0;
        std::optional<std::string> text = std::nullopt;
    };
    const auto day = [](int weekday) { return Step{Kind::Day, weekday}; };
    const auto month = [](int m) { return Step{Kind::Month, m}; };
    // nullopt stands for a dialog closed without a choice, which differs from choosing a text.
    const auto job = [](std::optional<std::string> text) { return Step{Kind::Job, 0, text}; };
    const auto action = [](std::optional<std::string> text) { return Step{Kind::Action, 0, text}; };
    const Step sort{Kind::Sort};
    const Step refresh{Kind::Refresh};
    const std::vector<int> newest = {6, 5, 4, 3, 2, 1};
    const std::vector<int> oldest = {1, 2, 3, 4, 5, 6};

    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::vector<int> shown;
        bool offersAscending = true;
        std::vector<int> days = {};
        std::vector<int> months = {};
    };
    // Days combine with days and months with months, but a choice of one kind drops the others:
    // Monday, Friday, then February leaves 4 and 3. A closed job or action dialog filters again by
    // the text it last had, and when that has been dropped nothing matches. A day chosen after
    // Sort rebuilds the list newest first, while sortOffersAscending() stays false until the next
    // Sort or a Refresh. Indexes outside 0 to 6 or 0 to 11 change nothing.
    const Row rows[] = {
        {"nothing chosen", {}, newest},
        {"Monday", {day(1)}, {6, 3, 1}, true, {1}},
        {"Monday then Friday", {day(1), day(5)}, {6, 5, 3, 2, 1}, true, {1, 5}},
        {"both unchecked again", {day(1), day(5), day(1), day(5)}, newest},
        {"a month after days", {day(1), day(5), month(1)}, {4, 3}, true, {}, {1}},
        {"months combine", {month(0), month(2)}, {6, 5, 2, 1}, true, {}, {0, 2}},
        {"a day after a month", {month(0), day(3)}, {4}, true, {3}},
        {"a month that matches nothing", {month(11)}, {}, true, {}, {11}},
        {"a day out of range", {day(7), day(-1), month(12)}, newest},
        {"a job, upper case only", {job("BACKUP")}, {6, 3, 1}},
        {"a job as its whole field", {job(padded("BACKUP", 20))}, {6, 3, 1}},
        {"a job longer than its field", {job(padded("BACKUP", 21))}, {}},
        {"a job then a day", {job("BACKUP"), day(3)}, {4}, true, {3}},
        {"a day then a job", {day(3), job("COPY")}, {5, 2}},
        {"an action replaces the job", {job("BACKUP"), action("failed")}, {5, 3}},
        {"a day drops the action", {action("failed"), day(1)}, {6, 3, 1}, true, {1}},
        {"a month drops the action", {action("failed"), month(0)}, {2, 1}, true, {}, {0}},
        {"job dialog closed at start", {job(std::nullopt)}, {}},
        {"job dialog closed keeps the job", {job("COPY"), job(std::nullopt)}, {5, 2}},
        {"job dialog closed after a day", {job("COPY"), day(1), job(std::nullopt)}, {}},
        {"action dialog closed drops the job", {job("COPY"), action(std::nullopt)}, {}},
        {"Sort", {sort}, oldest, false},
        {"Sort twice", {sort, sort}, newest, true},
        {"Sort after a day", {day(1), sort}, {1, 3, 6}, false, {1}},
        {"a day after Sort", {day(1), sort, day(5)}, {6, 5, 3, 2, 1}, false, {1, 5}},
        {"Refresh resets", {day(1), sort, refresh}, newest, true},
        {"Refresh after the job dialog closed", {job(std::nullopt), refresh}, newest, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // All rows share one view, so each starts with a refresh, which clears filters, checks and
        // sort state. The Refresh rows test that same reset in the middle of a sequence.
        ASSERT_TRUE(m_view.refresh(m_path));
        for (const Step& step : row.steps) {
            switch (step.kind) {
            case Kind::Day:
                m_view.chooseDay(step.index);
                break;
            case Kind::Month:
                m_view.chooseMonth(step.index);
                break;
            case Kind::Job:
                m_view.chooseJob(step.text);
                break;
            case Kind::Action:
                m_view.chooseAction(step.text);
                break;
            case Kind::Sort:
                m_view.toggleSort();
                break;
            case Kind::Refresh:
                ASSERT_TRUE(m_view.refresh(m_path));
                break;
            }
        }
        EXPECT_EQ(daysOf(m_view.shown()), row.shown);
        // Filters and sorting work on the shown list only; the full list must stay complete and
        // newest first after whatever steps the row took.
        EXPECT_EQ(daysOf(m_view.full()), newest);
        EXPECT_EQ(m_view.sortOffersAscending(), row.offersAscending);
        // Goes through all seven days, not just the expected ones, so a check mark left over from
        // a dropped choice fails too. The months below are handled alike.
        for (int weekday = 0; weekday < 7; ++weekday)
            EXPECT_EQ(m_view.dayChecked(weekday),
                      std::count(row.days.begin(), row.days.end(), weekday) == 1)
                << weekday;
        for (int m = 0; m < 12; ++m)
            EXPECT_EQ(m_view.monthChecked(m),
                      std::count(row.months.begin(), row.months.end(), m) == 1)
                << m;
    }
}

TEST_F(LogViewChoices, DistinctValuesOnceEachInByteOrder) {
    m_view.chooseDay(3); // the values come from the full list, not the shown one
    // Byte order puts upper case before lower case, so "backup" follows "COPY" and counts as a
    // value apart from "BACKUP". The values keep the blanks of their columns, 20 characters for
    // jobs and 51 for actions.
    EXPECT_EQ(
        m_view.distinctJobs(),
        (std::vector<std::string>{padded("BACKUP", 20), padded("COPY", 20), padded("backup", 20)}));
    EXPECT_EQ(m_view.distinctActions(),
              (std::vector<std::string>{padded("done", 51), padded("failed", 51)}));
}

TEST_F(LogViewChoices, RefreshLoadsTheFileAsItIsNow) {
    m_view.chooseJob("BACKUP");
    // Replaces the file under the loaded view with a log that has no entries, so anything still
    // listed after the refresh would come from the earlier load.
    ASSERT_TRUE(qv::initializeLogFile(m_path));
    EXPECT_TRUE(m_view.refresh(m_path));
    EXPECT_TRUE(m_view.full().empty());
    EXPECT_TRUE(m_view.shown().empty());
    EXPECT_TRUE(m_view.jobFilter().empty());

    // The lists of a file that cannot be read are empty, not those of the last load.
    writeFile(m_path, logText("2", filled({1})));
    ASSERT_TRUE(m_view.refresh(m_path));
    // One entry has to be shown first, or the empty lists after the failed refresh would prove
    // nothing.
    ASSERT_EQ(m_view.shown().size(), 1u);
    std::string error;
    EXPECT_FALSE(m_view.refresh(m_dir.path() / "missing", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(m_view.full().empty());
    EXPECT_TRUE(m_view.shown().empty());
}

} // namespace
