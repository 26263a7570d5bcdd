// What a decision reads, gathered from the profile, the file system and the job's object: file
// triggers on real files, the settings snapshot, the dependency's last run and the job's own time
// of day.
#include "agent/inputs/inputs.h"

#include "shared/batchobject/batchobject.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/settings/settings.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Starts from initJobRecord's values, so a test sets only the fields it is about; dependsOn, for
// one, starts at 0, which means no dependency.
JobRecord job(std::int16_t type) {
    JobRecord record;
    initJobRecord(record);
    record.setRepeatType(type);
    return record;
}

// The file facts gathered from real files, judged by the core's file condition.
class FileTriggerTest : public ::testing::Test {
protected:
    // The patterns look in a directory of their own, so "*" can match only what a test puts there.
    void SetUp() override {
        m_dir = m_root.path() / "watch";
        fs::create_directories(m_dir);
    }

    // Joins the two halves a decision uses: gatherFileFacts looks at the disk and
    // fileConditionHolds judges what it found. Only the judging gets now, so a test can let time
    // pass by handing in a later now, without touching the file again.
    bool holds(std::int16_t condition, const fs::path& path, TimeValue now, int ageMinutes = 0) {
        JobRecord record = job(RepeatFileTrigger);
        record.setTriggerCondition(condition);
        record.setTriggerPath(path.string());
        record.setTriggerAgeMinutes(ageMinutes);
        return fileConditionHolds(record, gatherFileFacts(record), now);
    }

    // The temporary stream is closed at the end of its statement, before the time is set. Were it
    // still open, its buffered write would come later and move the modification time to the
    // present.
    static void touch(const fs::path& path, TimeValue modified) {
        std::ofstream(path) << "x";
        // The file clock may count from another epoch than the system clock, so the time is
        // converted, not just cast.
        fs::last_write_time(path, fs::file_time_type::clock::from_sys(
                                      std::chrono::system_clock::from_time_t(modified)));
    }

    test::ScopedRoot m_root;
    fs::path m_dir;
};

TEST_F(FileTriggerTest, ExistsAndAbsent) {
    const TimeValue now = static_cast<TimeValue>(std::time(nullptr));
    const fs::path pattern = m_dir / "*";
    // "." and ".." are no entries: an empty directory holds nothing.
    EXPECT_FALSE(holds(FileExists, pattern, now));
    EXPECT_TRUE(holds(FileAbsent, pattern, now));
    // A directory that does not exist counts as no match, not as a failure: the absent condition
    // holds and the exists condition does not.
    EXPECT_TRUE(holds(FileAbsent, m_root.path() / "missing" / "*.dat", now));
    EXPECT_FALSE(holds(FileExists, m_root.path() / "missing" / "*.dat", now));

    touch(m_dir / "ready.dat", now);
    EXPECT_TRUE(holds(FileExists, pattern, now));
    EXPECT_TRUE(holds(FileExists, m_dir / "*.dat", now));
    EXPECT_FALSE(holds(FileAbsent, pattern, now));
    EXPECT_TRUE(holds(FileAbsent, m_dir / "*.txt", now));

    // Not a file-trigger job, or an unknown condition: never holds.
    JobRecord record = job(RepeatDays);
    // The pattern matches ready.dat by now, so empty matches can only come from gatherFileFacts
    // returning early for a type other than RepeatFileTrigger.
    record.setTriggerPath(pattern.string());
    EXPECT_FALSE(fileConditionHolds(record, gatherFileFacts(record), now));
    EXPECT_TRUE(gatherFileFacts(record).matches.empty()) << "looked at the files of a timed job";
    // Both values fall to the default branch of gatherFileFacts, which gathers nothing. A matching
    // file is there, so the refusal is not due to an empty directory.
    EXPECT_FALSE(holds(5, pattern, now));
    EXPECT_FALSE(holds(-1, pattern, now));
}

TEST_F(FileTriggerTest, AgedFile) {
    const TimeValue now = static_cast<TimeValue>(std::time(nullptr));
    const fs::path pattern = m_dir / "*";
    // The directory itself is old, so "." and ".." would qualify if they counted.
    fs::last_write_time(m_dir, fs::file_time_type::clock::from_sys(
                                   std::chrono::system_clock::from_time_t(now - 86400)));
    EXPECT_FALSE(holds(FileAged, pattern, now, 10));

    // Modified 180 seconds before now, with a limit of 10 minutes (600 seconds). At now the age is
    // 180; at now + 418 it is 598, still too young; at now + 420 it is exactly 600 and the
    // condition holds, so the limit itself counts as aged.
    touch(m_dir / "report.txt", now - 180);
    EXPECT_FALSE(holds(FileAged, pattern, now, 10));
    EXPECT_FALSE(holds(FileAged, pattern, now + 7 * 60 - 2, 10));
    EXPECT_TRUE(holds(FileAged, pattern, now + 7 * 60, 10));
    // Same moment as the line above, but report.txt does not match the pattern: age counts only
    // for files that match.
    EXPECT_FALSE(holds(FileAged, m_dir / "*.dat", now + 7 * 60, 10));
}

TEST_F(FileTriggerTest, ReadableAndWritable) {
    const TimeValue now = static_cast<TimeValue>(std::time(nullptr));
    const fs::path file = m_dir / "data.txt";
    touch(file, now);
    struct Row {
        const char* name;
        fs::path path;
        bool holds;
    };
    // One expected value serves both conditions. The directory row matters most for reading: a
    // plain read-only open() of a directory succeeds on Linux, yet the condition must not hold for
    // one.
    const Row rows[] = {
        {"regular file", file, true},
        {"missing file", m_dir / "none.txt", false},
        {"directory", m_dir, false},
        {"path through a file", file / "inner.txt", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(holds(FileReadable, row.path, now), row.holds);
        EXPECT_EQ(holds(FileWritable, row.path, now), row.holds);
    }
    // The tests never create what they open.
    EXPECT_FALSE(fs::exists(m_dir / "none.txt"));
}

TEST_F(FileTriggerTest, PermissionsRefuseOpens) {
    if (geteuid() == 0)
        GTEST_SKIP() << "running as root: permission bits refuse nothing";
    const TimeValue now = static_cast<TimeValue>(std::time(nullptr));
    const fs::path readOnly = m_dir / "readonly.txt";
    const fs::path locked = m_dir / "locked.txt";
    touch(readOnly, now);
    touch(locked, now);
    // The bits are set after touch has written the files, as an unprivileged user could not open
    // them for writing afterwards.
    fs::permissions(readOnly, fs::perms::owner_read);
    fs::permissions(locked, fs::perms::none);
    EXPECT_TRUE(holds(FileReadable, readOnly, now));
    // FileWritable asks for reading and writing together, so a file that can only be read fails
    // it.
    EXPECT_FALSE(holds(FileWritable, readOnly, now));
    EXPECT_FALSE(holds(FileReadable, locked, now));
    EXPECT_FALSE(holds(FileWritable, locked, now));
}

TEST(ScheduleSettingsFromTheProfile, ReadOnceWithEveryMonthStringOfTheJobsCalendar) {
    test::ScopedRoot root;
    auto profile = Profile::openUserProfile();
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->writeString(kDefaultsApplication, kWorkdaysKey, "YNNNNNNN"));
    ASSERT_TRUE(profile->writeString(kDefaultsApplication, kOffsetKey, "70000"));
    ASSERT_TRUE(profile->writeString("BATCHCALNAMEWork", "111995", "NNND"));
    // Of the 300 characters stored, 254 are expected back: a longer month string is cut, not
    // rejected.
    ASSERT_TRUE(profile->writeString("BATCHCALNAMEWork", "11*", std::string(300, 'Y')));
    ASSERT_TRUE(profile->writeString("BATCHCALNAMEOther", "111995", "DDDD"));
    JobRecord record = job(RepeatDays);
    // The values are stored under the name without the two trailing blanks, so they are found only
    // if the blanks are dropped on the way to the profile.
    record.setCalendarName("BATCHCALNAMEWork  ");

    const ScheduleSettings settings = readScheduleSettings(*profile, record);
    EXPECT_EQ(settings.workdaysText(), "YNNNNNN") << "the 8-byte buffer holds 7 characters";
    EXPECT_EQ(settings.workOffsetHours(), 24) << "taken within 0..24";
    EXPECT_EQ(settings.monthString("BATCHCALNAMEWork", "111995"), "NNND");
    EXPECT_EQ(settings.monthString("BATCHCALNAMEWork", "11*"), std::string(254, 'Y'));
    // A month with nothing stored reads as 32 times N. A calendar that was not loaded gives the
    // same, which is how the next check tells that Other was left alone.
    EXPECT_EQ(settings.monthString("BATCHCALNAMEWork", "01995"), std::string(32, 'N'));
    EXPECT_EQ(settings.monthString("BATCHCALNAMEOther", "111995"), std::string(32, 'N'))
        << "another calendar was read";

    // The snapshot is what was read: a later change is seen by the next one only.
    ASSERT_TRUE(profile->writeString("BATCHCALNAMEWork", "111995", "DDDD"));
    EXPECT_EQ(settings.monthString("BATCHCALNAMEWork", "111995"), "NNND");
    EXPECT_EQ(readScheduleSettings(*profile, record).monthString("BATCHCALNAMEWork", "111995"),
              "DDDD");
}

TEST(PassSettings, EachValueReadOncePerPassAndEachCalendarWhenFirstNeeded) {
    test::ScopedRoot root;
    auto profile = Profile::openUserProfile();
    ASSERT_NE(profile, nullptr);
    ASSERT_TRUE(profile->writeString(kDefaultsApplication, kOffsetKey, "6"));
    ASSERT_TRUE(profile->writeString("BATCHCALNAMEWork", "111995", "NNND"));
    JobRecord work = job(RepeatDays);
    work.setCalendarName("BATCHCALNAMEWork");
    JobRecord plant = job(RepeatDays);
    plant.setCalendarName("BATCHCALNAMEPlant");

    PassSettings pass(*profile);
    // The first call reads the defaults and the Work calendar; the changes below come after both
    // are held.
    EXPECT_EQ(pass.forRecord(work).workOffsetHours(), 6);
    // Changed in the middle of the pass: the pass keeps what it read; a calendar first needed
    // now is read now.
    ASSERT_TRUE(profile->writeString(kDefaultsApplication, kOffsetKey, "2"));
    ASSERT_TRUE(profile->writeString("BATCHCALNAMEWork", "111995", "DDDD"));
    ASSERT_TRUE(profile->writeString("BATCHCALNAMEPlant", "111995", "NDNN"));
    // Only Plant is read here, as the defaults and Work are already held. The reference is to the
    // one settings object of the pass, shared by its records, so Work's months can be asked
    // through it too.
    const ScheduleSettings& settings = pass.forRecord(plant);
    EXPECT_EQ(settings.workOffsetHours(), 6);
    EXPECT_EQ(settings.monthString("BATCHCALNAMEWork", "111995"), "NNND");
    EXPECT_EQ(settings.monthString("BATCHCALNAMEPlant", "111995"), "NDNN");
    // The temporary lives to the end of the full expression, long enough for the reference
    // forRecord returns into it.
    EXPECT_EQ(PassSettings(*profile).forRecord(work).workOffsetHours(), 2) << "the next pass";
    ASSERT_TRUE(profile->writeString(kDefaultsApplication, kOffsetKey, "-3"));
    EXPECT_EQ(PassSettings(*profile).forRecord(work).workOffsetHours(), 0)
        << "a negative offset is taken as 0";
}

TEST(DependencyLastRun, FromTheOtherRecordOrNone) {
    test::ScopedRoot root;
    auto profile = Profile::openUserProfile();
    ASSERT_NE(profile, nullptr);
    JobRecord other = job(RepeatNone);
    other.setLastRunTime(123456);
    ASSERT_TRUE(writeJobRecord(*profile, 4, other));
    JobRecord record = job(RepeatDays);
    EXPECT_EQ(readDependencyLastRun(*profile, record), std::nullopt) << "no dependency";
    record.setDependsOn(4);
    EXPECT_EQ(readDependencyLastRun(*profile, record), std::optional<TimeValue>(123456));
    // Record 5 was never written. The result must be no value rather than a last run of 0, which
    // would look like something read from a record.
    record.setDependsOn(5);
    EXPECT_EQ(readDependencyLastRun(*profile, record), std::nullopt) << "a missing record";
}

// The object is asked only when a next run is computed by a rule that keeps a time of day: for a
// job whose next run has passed.
TEST(JobTimeOfDay, FromTheObjectOnceTheNextRunHasPassed) {
    // Fits a signed 32-bit value, as does next + 1, so the cast for setNextRunTime below loses
    // nothing.
    constexpr TimeValue next = 1800000000;
    struct Row {
        const char* name;
        std::int16_t type;
        TimeValue nextRun;
        TimeValue now;
        std::optional<std::string> stored;
        // Kept apart from expected, since an empty result can mean either that the object had no
        // usable time or that it was not asked.
        bool asked;
        std::optional<int> expected;
    };
    // 02:30 is 9000 seconds after midnight. In the "not due yet" row now equals the next run,
    // which does not count as passed; in the "no next run" row the 0 alone stops the read, though
    // now is far later.
    const Row rows[] = {
        {"due daily job", RepeatDays, next, next + 1, "02:30", true, 2 * 3600 + 30 * 60},
        {"with seconds", RepeatWorkdayBeforeMonthEnd, next, next + 1, "23:59:59", true, 86399},
        {"none stored", RepeatMonths, next, next + 1, std::nullopt, true, std::nullopt},
        {"no time of day", RepeatWeeks, next, next + 1, "half past two", true, std::nullopt},
        {"not due yet", RepeatDays, next, next, "02:30", false, std::nullopt},
        {"no next run", RepeatDays, 0, next, "02:30", false, std::nullopt},
        {"hours keep no time of day", RepeatHours, next, next + 1, "02:30", false, std::nullopt},
        {"file trigger", RepeatFileTrigger, next, next + 1, "02:30", false, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobRecord record = job(row.type);
        record.setNextRunTime(static_cast<std::int32_t>(row.nextRun));
        std::vector<std::string> asked;
        // Stands in for the job's object and notes each key it is asked for.
        const ObjectValueReader objectValue = [&](std::string_view key) {
            asked.emplace_back(key);
            return row.stored;
        };
        EXPECT_EQ(readJobTimeOfDay(record, row.now, objectValue), row.expected);
        // Comparing the whole list also catches a second read or a wrong key, not just a missing
        // read.
        EXPECT_EQ(asked,
                  row.asked ? std::vector<std::string>{kJobTimeKey} : std::vector<std::string>{});
    }
}

} // namespace
} // namespace qv
