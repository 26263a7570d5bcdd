/*
 * Runs scan passes over job records in a real profile store, with a settable clock and a recorder
 * in place of the desktop, and checks what each pass opens, refreshes, writes back and reports. A
 * test stores jobs with addJob through one connection, sets the clock and calls pass, which hands
 * a second connection, the recorder and the kept memory to runScanPass. The host callbacks append
 * to vectors in the fixture, and the recorder logs the setup strings in the order they arrive.
 * Both logs grow from pass to pass within a test, so a test with several rows clears those it
 * compares. Other programs are imitated by writes made between passes or from the onOpen hook.
 */
#include "agent/scan/scanworker.h"

#include "agent/inputs/inputs.h"
#include "agent/schedule/decision.h"

#include "platform/localtime.h"
#include "shared/batchobject/batchobject.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/settings/settings.h"
#include "testsupport/sqlitefaults.h"
#include "testsupport/testenv.h"
#include "testsupport/times.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>

namespace qv {
namespace {

// The recorder treats this setup string as a start: it alone runs onOpen and is answered with a
// runner's pid. All other strings, kRefresh among them, are logged and answered with pid 0.
constexpr std::string_view kOpen = "OPEN=DEFAULT";
constexpr std::string_view kRefresh = "TIME=REDOO";

using test::at;

// 2026-03-07 is a Saturday. Functions, not constants: a time computed before main would use the
// machine's zone, not the pinned one.
TimeValue saturday0700() {
    return at(2026, 3, 7, 7, 0);
}
TimeValue saturday0930() {
    // Two and a half hours after saturday0700, and the time the fixture's clock starts at. A job
    // due at 07:00 is therefore late but still on its own day in the first pass, unless a test
    // sets the clock.
    return at(2026, 3, 7, 9, 30);
}

// One setup string sent to one handle. The defaulted equality lets a test compare the whole log
// with an expected vector, so a missing, extra or reordered call fails the test as well as a wrong
// one.
struct ObjectCall {
    std::uint32_t handle;
    std::string setup;
    friend bool operator==(const ObjectCall&, const ObjectCall&) = default;
};

// GoogleTest finds this operator through the type's namespace and prints readable calls when a
// comparison of vectors fails.
std::ostream& operator<<(std::ostream& out, const ObjectCall& call) {
    return out << "{" << call.handle << ", " << call.setup << "}";
}

// The desktop as the pass sees it: object ids that resolve to handles, the objects' data, and
// every setup string applied, in order. onOpen runs when a job is opened, that is between the
// agent's read of the record and its write-back.
class RecordingObjects : public ObjectServices {
public:
    // An id that was not registered gives 0, the same value a record holds when it has no object.
    // addJob registers ids without the last character of the id text, and the lookup needs an
    // exact match.
    std::uint32_t queryObject(std::string_view objectId) override {
        const auto found = ids.find(std::string(objectId));
        return found == ids.end() ? 0 : found->second;
    }

    // Every handle is job (handle - 1000)'s unless owners says otherwise.
    std::optional<int> recordOfObject(std::uint32_t handle) override {
        // An entry that holds nullopt means that the handle reaches no job's object, which differs
        // from having no entry at all. That is why this looks the handle up with find and tests
        // the iterator, not the value.
        if (const auto owner = owners.find(handle); owner != owners.end())
            return owner->second;
        // Reverses handleOf: handle 1003 belongs to job 3.
        return static_cast<int>(handle) - 1000;
    }

    // The order of the steps matters. The call is logged first, so a refused start still shows in
    // calls; onOpen runs next, so what it writes is in the store before the pass learns the result
    // and writes back; the refusal is looked at last.
    AppliedSetup setObjectData(std::uint32_t handle, std::string_view setup) override {
        calls.push_back({handle, std::string(setup)});
        if (setup == kOpen && onOpen)
            onOpen(handle);
        // The text comes back through jobStartFailed, where the tests look for it word for word.
        if (refusing.contains(handle))
            return {false, 0, "refused"};
        // A start reports the handle itself as the runner's pid, so a test can tell from the pid
        // alone which object was opened: job 1 gives pid 1001. A refresh starts nothing and
        // reports 0.
        return {true, setup == kOpen ? static_cast<pid_t>(handle) : 0, {}};
    }

    // Returns nullopt for a key the test did not set, which is how a job whose object keeps no
    // time of day is arranged.
    std::optional<std::string> objectValue(std::uint32_t handle, std::string_view key) override {
        const auto found = values.find({handle, std::string(key)});
        return found == values.end() ? std::nullopt : std::optional(found->second);
    }

    // A run begun exactly at since counts. With a job due at 07:00, a newest start at 07:00 gives
    // true and one at 07:00 the day before gives false. The handle must also belong to the job
    // asked about, so another job's run through a reused handle is no reason to hold back.
    bool startedSince(std::uint32_t handle, int job, TimeValue since) override {
        const auto found = lastStarts.find(handle);
        return found != lastStarts.end() && recordOfObject(handle) == job && found->second >= since;
    }

    // Counts the starts asked for since calls was last cleared, including refused ones, because
    // setObjectData logs before it refuses. Each comparison adds 0 or 1.
    int opensOf(std::uint32_t handle) const {
        int count = 0;
        for (const ObjectCall& call : calls)
            count += call.handle == handle && call.setup == kOpen;
        return count;
    }

    // Object id, such as <1BATCHZZ>, to handle. A test may point an id at another handle than the
    // record stores, to tell a refresh by id from one by handle.
    std::map<std::string, std::uint32_t> ids;
    // Exceptions to the rule that handle 1000 + n is job n's: another job's number, or nullopt for
    // no job's object.
    std::map<std::uint32_t, std::optional<int>> owners;
    std::map<std::uint32_t, TimeValue> lastStarts; // the newest run started for each object
    std::set<std::uint32_t> refusing;
    std::map<std::pair<std::uint32_t, std::string>, std::string> values;
    // Grows over all passes of a test until the test clears it.
    std::vector<ObjectCall> calls;
    std::function<void(std::uint32_t)> onOpen;
};

// The offset keeps handles apart from record numbers, so a mix-up of the two shows in a
// comparison, and it keeps a handle from being 0, which means no object. recordOfObject relies on
// the same offset.
std::uint32_t handleOf(int number) {
    return 1000 + static_cast<std::uint32_t>(number);
}

// GoogleTest builds a new fixture for each test, so no records, logs or pass memory carry over
// from one test to the next. Within a test they do: a second call of pass works with what the
// first one left in memory and in the store.
class ScanPassTest : public ::testing::Test {
protected:
    ScanPassTest()
        : profile(Profile::openUserProfile()), scanProfile(Profile::openUserProfile()),
          clock(saturday0930()) {}

    // A job made the way the class makes one, with an object whose id is <nBATCHZZ>.
    int addJob(const std::function<void(JobRecord&)>& setup) {
        std::string idText;
        // The number is taken before setup runs, so a setup that itself calls addJob gets a
        // different number for the inner job.
        const int number = allocateJobRecord(*profile, idText);
        EXPECT_GT(number, 0);
        JobRecord record;
        initJobRecord(record);
        EXPECT_EQ(readJobRecord(*profile, number, record), Lookup::Found);
        // Set before setup runs, so that a test can replace it, for instance with 0 for a job
        // without an object.
        record.setObjectHandle(handleOf(number));
        setup(record);
        EXPECT_TRUE(writeJobRecord(*profile, number, record));
        // The id text ends in a character that is not part of the id; dropping it leaves
        // <1BATCHZZ> for record 1, the key queryObject is asked for.
        objects.ids[idText.substr(0, idText.size() - 1)] = handleOf(number);
        return number;
    }

    // Reads through the test's own connection, so it shows what has reached the store and not what
    // the agent's connection or the pass memory holds.
    JobRecord stored(int number) {
        JobRecord record;
        initJobRecord(record);
        EXPECT_EQ(readJobRecord(*profile, number, record), Lookup::Found) << "record " << number;
        return record;
    }

    // Also false when the record is there but cannot be read: only Lookup::Found counts.
    bool exists(int number) {
        JobRecord record;
        return readJobRecord(*profile, number, record) == Lookup::Found;
    }

    // Runs one pass and appends what it reports to the fixture's vectors, which are not cleared
    // here. A test that makes several passes and compares a vector must expect the sum of them or
    // clear it in between.
    void pass() {
        ScanHost host;
        host.statusChanged = [this](const std::string& status, PassPoint point) {
            statuses.push_back(status);
            points.push_back(point);
        };
        host.jobStarted = [this](int number, pid_t runner) {
            started.emplace_back(number, runner);
        };
        host.jobAlreadyStarted = [this](int number, TimeValue due) {
            alreadyStarted.emplace_back(number, due);
        };
        host.jobStartFailed = [this](int number, const std::string& reason) {
            failedStarts.emplace_back(number, reason);
        };
        host.nextRunFailed = [this](int number) { failedComputations.push_back(number); };
        host.writeBackFailed = [this](int number, const std::string& reason) {
            failedWrites.emplace_back(number, reason);
        };
        host.listFailed = [this](const std::string& reason) { failedLists.push_back(reason); };
        host.deleteFailed = [this](int number, const std::string& reason) {
            failedDeletes.emplace_back(number, reason);
        };
        // A failed ASSERT leaves only this function, not the test that called it; the check keeps
        // a failed opening of the profile from being dereferenced on the next line.
        ASSERT_TRUE(scanProfile);
        runScanPass(*scanProfile, objects, clock, host, memory);
    }

    // Declared first because members are built in the order of declaration: the root has to be in
    // place before the two profiles below are opened, and it is torn down after they are closed.
    test::ScopedRoot root;
    std::unique_ptr<Profile> profile;
    // The agent's own connection, which keeps what a pass read for the next: the test's writes
    // come from another, as the class's and the setup's do.
    std::unique_ptr<Profile> scanProfile;
    // Handed to each pass of a test, as the agent keeps it from pass to pass. Tests that write
    // between two passes check that what is kept here does not hide the change.
    PassMemory memory;
    // Moves only when a test calls set or advance, so the times a pass sees are exact to the
    // second.
    FixedClock clock;
    RecordingObjects objects;
    std::vector<std::string> statuses;
    std::vector<PassPoint> points;
    std::vector<std::pair<int, pid_t>> started;
    std::vector<std::pair<int, std::string>> failedStarts;
    std::vector<std::pair<int, TimeValue>> alreadyStarted;
    std::vector<int> failedComputations;
    std::vector<std::pair<int, std::string>> failedWrites;
    std::vector<std::string> failedLists;
    std::vector<std::pair<int, std::string>> failedDeletes;
};

// With no records nothing advances the clock, so the status at the end has the same time as the
// one at the beginning. The points tell the two apart.
TEST_F(ScanPassTest, EmptyStoreOnlyWritesTheStatusTwice) {
    clock.set(at(2026, 3, 7, 14, 5, 9));
    pass();
    EXPECT_EQ(statuses, (std::vector<std::string>{"14:05:09", "14:05:09"}));
    EXPECT_EQ(points, (std::vector<PassPoint>{PassPoint::Begins, PassPoint::Ends}));
    EXPECT_TRUE(objects.calls.empty());
    EXPECT_TRUE(listJobRecordNumbers(*profile)->empty());
}

TEST_F(ScanPassTest, StatusTextIsTheLocalTimeAtStartAndEndOfThePass) {
    // The zone is set before any time is computed, since both the test's local times and the
    // status text depend on it.
    test::ScopedTimeZone zone("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    clock.set(at(2026, 7, 1, 23, 59, 58));
    // A next run time of 1 is long past, so the job is due whatever the clock says; 0 would mean
    // that no run by time is planned.
    const int job = addJob([](JobRecord& r) { r.setNextRunTime(1); });
    // Time passes while the job is being started: 23:59:58 plus 3 seconds is 00:00:01. The closing
    // status must therefore read the clock again and not repeat the time the pass began with.
    objects.onOpen = [&](std::uint32_t) { clock.advance(3); };
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 1);
    EXPECT_EQ(statuses, (std::vector<std::string>{"23:59:58", "00:00:01"}));
}

// The job is due at 07:00 and seen at 09:30. Its next run is counted from the due time, which
// gives 07:00 on 8 March and not 09:30, so a late start does not shift the job. The pass a minute
// later finds it in the future and leaves it alone.
TEST_F(ScanPassTest, DailyJobStartedLateRunsOnceAndMovesToTomorrow) {
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    });
    pass();
    EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(job), std::string(kOpen)}}));
    EXPECT_EQ(stored(job).nextRunTime(), at(2026, 3, 8, 7, 0));

    clock.advance(60);
    pass();
    EXPECT_EQ(objects.calls.size(), 1u) << "started again before its next run";
    EXPECT_TRUE(failedComputations.empty());
}

// A job starts only through its own object; one whose handle reaches another job's object (its
// own deleted, or the desktop made anew) or no object is reported and moved on unstarted.
TEST_F(ScanPassTest, OnlyAJobsOwnObjectIsOpenedAndEveryStartIsReported) {
    const auto daily = [](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    };
    const int own = addJob(daily);
    const int another = addJob(daily);
    const int none = addJob(daily);
    const int refused = addJob(daily);
    // No job with number 99 is added, so this handle belongs to an object that is not this job's.
    objects.owners[handleOf(another)] = 99;
    objects.owners[handleOf(none)] = std::nullopt;
    objects.refusing.insert(handleOf(refused));
    pass();

    // The jobs whose objects are gone get no call at all, while the refused one does: the owner is
    // checked before the open, the refusal is the answer to it.
    EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(own), std::string(kOpen)},
                                                      {handleOf(refused), std::string(kOpen)}}));
    EXPECT_EQ(started, (std::vector<std::pair<int, pid_t>>{{own, handleOf(own)}}));
    const std::string gone = ") is gone";
    ASSERT_EQ(failedStarts.size(), 3u);
    EXPECT_EQ(
        failedStarts[0],
        std::make_pair(another, "its object (handle " + std::to_string(handleOf(another)) + gone));
    EXPECT_EQ(failedStarts[1],
              std::make_pair(none, "its object (handle " + std::to_string(handleOf(none)) + gone));
    EXPECT_EQ(failedStarts[2], std::make_pair(refused, std::string("refused")));
    // A failed start is not tried again on the next pass: all four jobs move to the next day,
    // whether they started or not.
    for (const int job : {own, another, none, refused})
        EXPECT_EQ(stored(job).nextRunTime(), at(2026, 3, 8, 7, 0)) << "job " << job;
}

// An agent stopped after starting a job and before writing its next run back leaves the job due
// with a run of it begun at or after its time: the next agent moves it on without a second start.
// A run begun before the due time (yesterday's) is no reason to hold back.
TEST_F(ScanPassTest, AJobStartedBeforeTheAgentStoppedIsOnlyMovedOn) {
    const auto daily = [](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    };
    const int startedAtItsTime = addJob(daily);
    const int startedLate = addJob(daily);
    const int startedYesterday = addJob(daily);
    const int oneShot = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatNone);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    });
    // The newest starts cover both sides of the due time of 07:00: exactly at it, two and a half
    // hours after it, a day before it and one second after it. Only the one from the day before
    // leaves the job to be started.
    objects.lastStarts[handleOf(startedAtItsTime)] = saturday0700();
    objects.lastStarts[handleOf(startedLate)] = saturday0930();
    objects.lastStarts[handleOf(startedYesterday)] = saturday0700() - 86400;
    objects.lastStarts[handleOf(oneShot)] = saturday0700() + 1;
    pass();

    EXPECT_EQ(objects.calls,
              (std::vector<ObjectCall>{{handleOf(startedYesterday), std::string(kOpen)}}));
    // What is reported is the time the job was due, not the time its run began: startedLate ran at
    // 09:30 but is listed with 07:00.
    EXPECT_EQ(alreadyStarted,
              (std::vector<std::pair<int, TimeValue>>{{startedAtItsTime, saturday0700()},
                                                      {startedLate, saturday0700()},
                                                      {oneShot, saturday0700()}}));
    for (const int job : {startedAtItsTime, startedLate, startedYesterday})
        EXPECT_EQ(stored(job).nextRunTime(), at(2026, 3, 8, 7, 0)) << "job " << job;
    EXPECT_EQ(stored(oneShot).nextRunTime(), 0);
}

// Passes come at 09:30, 10:30 and 11:30. The first writes 0 as the next run time, and a job with 0
// there is not due by time, so the later passes leave it alone.
TEST_F(ScanPassTest, RepeatNoneRunsOnceAndIsNeverDueAgain) {
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatNone);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    });
    for (int i = 0; i < 3; ++i) {
        pass();
        clock.advance(3600);
    }
    EXPECT_EQ(objects.opensOf(handleOf(job)), 1);
    EXPECT_EQ(stored(job).nextRunTime(), 0);
    EXPECT_EQ(stored(job).repeatType(), RepeatNone);
}

TEST_F(ScanPassTest, JobHeldBackByItsExceptionsIsRescheduledAndRefreshed) {
    struct Row {
        const char* name;
        std::function<void(JobRecord&)> exception;
        TimeValue expectedNext;
    };
    // Both jobs were due at 07:00 and are held back at 09:30. In the second row the window runs
    // from minute 360 to minute 540 and the pass comes at minute 570. The next occurrence, Sunday
    // at 07:00, is minute 420 of a day that is not skipped, so both rows expect it.
    const Row rows[] = {
        {"skipSaturday on a Saturday", [](JobRecord& r) { r.setSkipFlag(6, 1); },
         at(2026, 3, 8, 7, 0)},
        {"outside its window",
         [](JobRecord& r) {
             r.setWindowStart(6 * 60);
             r.setWindowEnd(9 * 60);
         },
         at(2026, 3, 8, 7, 0)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        objects.calls.clear();
        const int job = addJob([&](JobRecord& r) {
            r.setRepeatType(RepeatDays);
            r.setRepeatAmount(1);
            r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
            row.exception(r);
        });
        pass();
        EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(job), std::string(kRefresh)}}));
        EXPECT_EQ(stored(job).nextRunTime(), row.expectedNext);
        // Removes the row's job so that the next row's pass has a single record and its list of
        // calls holds nothing else.
        ASSERT_EQ(deleteJobRecord(*profile, job), DeleteResult::Deleted);
    }
}

TEST_F(ScanPassTest, JobOnHoldIsLeftByteForByte) {
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        r.setOnHold(1);
        // The trailing blanks would reveal a write: a write-back stores both texts without them,
        // so if the pass wrote the record at all, even with the same next run time, the bytes
        // would differ.
        r.setObjectIdText("<1BATCHZZ>;   ");
        r.setCalendarName("Default   ");
    });
    const JobRecord before = stored(job);
    pass();
    EXPECT_TRUE(objects.calls.empty());
    EXPECT_EQ(stored(job).bytes(), before.bytes());
}

// A handle of 0 in a due job means that its object no longer exists, so the record goes. Both
// fields by which another record may name it have to become 0, or the dependent would wait for a
// job that can never run.
TEST_F(ScanPassTest, DueJobWithoutObjectIsDeletedAndDependentsReleased) {
    const int orphan = addJob([](JobRecord& r) {
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        r.setObjectHandle(0);
    });
    const int dependent = addJob([&](JobRecord& r) {
        r.setDependsOn(orphan);
        r.setRelatedRecord(orphan);
    });
    pass();
    EXPECT_FALSE(exists(orphan));
    EXPECT_EQ(stored(dependent).dependsOn(), 0);
    EXPECT_EQ(stored(dependent).relatedRecord(), 0);
    EXPECT_TRUE(objects.calls.empty());
}

TEST_F(ScanPassTest, DeleteThatFailsIsReportedAndKeepsTheRecordAndItsDependents) {
    const int orphan = addJob([](JobRecord& r) {
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        r.setObjectHandle(0);
    });
    const int dependent = addJob([&](JobRecord& r) { r.setDependsOn(orphan); });
    // Only updates are refused. The orphan is expected to stay as well, so a job is not removed
    // while a record that depends on it still names it.
    ASSERT_TRUE(test::refuseWrites(Profile::userProfilePath(), "profile", {test::Write::Update}));
    pass();
    EXPECT_EQ(failedDeletes,
              (std::vector<std::pair<int, std::string>>{{orphan, "disk refused the write"}}));
    EXPECT_TRUE(failedWrites.empty()) << "a failed delete is no failed write-back";
    EXPECT_TRUE(exists(orphan));
    EXPECT_EQ(stored(dependent).dependsOn(), orphan);
}

// A file trigger has no next run time and is judged afresh at each pass, so the job is started as
// often as a pass finds the file: none without it, three with it, and none more once it is
// removed. The stored time stays 0 throughout.
TEST_F(ScanPassTest, FileTriggerStartsTheJobOnEveryPassWhileTheFileExists) {
    const std::filesystem::path flag = root.path() / "go.flag";
    const int job = addJob([&](JobRecord& r) {
        r.setRepeatType(RepeatFileTrigger);
        r.setTriggerCondition(FileExists);
        r.setTriggerPath(flag.string());
    });
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 0) << "started without its file";

    std::ofstream(flag) << "x";
    for (int i = 0; i < 3; ++i) {
        clock.advance(20);
        pass();
    }
    EXPECT_EQ(objects.opensOf(handleOf(job)), 3);
    EXPECT_EQ(stored(job).nextRunTime(), 0);

    std::filesystem::remove(flag);
    clock.advance(20);
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 3);
}

TEST_F(ScanPassTest, FileTriggerIsNotHeldBackByAnUnmetDependency) {
    const std::filesystem::path flag = root.path() / "go.flag";
    std::ofstream(flag) << "x";
    // This job has never run, so a dependency on it is not met. For a job started by time that
    // would mean waiting.
    const int other = addJob([](JobRecord&) {});
    const int job = addJob([&](JobRecord& r) {
        r.setRepeatType(RepeatFileTrigger);
        r.setTriggerCondition(FileExists);
        r.setTriggerPath(flag.string());
        r.setDependsOn(other);
    });
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 1);
}

// A job held on hold is moved on all the same: the missed day is handled before the hold is
// looked at.
TEST_F(ScanPassTest, DependentJobWaitsAndIsMovedOnAfterItsDayHeldOrNot) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        objects.calls.clear();
        const int other = addJob([](JobRecord&) {});
        const int job = addJob([&](JobRecord& r) {
            r.setRepeatType(RepeatDays);
            r.setRepeatAmount(1);
            r.setNextRunTime(static_cast<std::int32_t>(at(2026, 3, 7, 10, 0)));
            r.setDependsOn(other);
            r.setOnHold(held ? 1 : 0);
        });
        const JobRecord before = stored(job);

        // The first time is half an hour after the due time and the second is the last second of
        // the same day: the job waits through all of 7 March without being written.
        for (const TimeValue now : {at(2026, 3, 7, 10, 30), at(2026, 3, 7, 23, 59, 59)}) {
            clock.set(now);
            pass();
            EXPECT_TRUE(objects.calls.empty());
            EXPECT_EQ(stored(job).bytes(), before.bytes()) << "written while waiting";
        }

        // Twenty seconds into the next day the missed run is given up: the job moves from 7 March
        // 10:00 to 8 March 10:00 and its object is refreshed, but nothing is opened.
        clock.set(at(2026, 3, 8, 0, 0, 20));
        pass();
        EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(job), std::string(kRefresh)}}));
        EXPECT_EQ(stored(job).nextRunTime(), at(2026, 3, 8, 10, 0));
        EXPECT_EQ(stored(job).onHold(), held ? 1 : 0);
        ASSERT_EQ(deleteJobRecord(*profile, job), DeleteResult::Deleted);
        ASSERT_EQ(deleteJobRecord(*profile, other), DeleteResult::Deleted);
    }
}

// The other job ran at 08:00, after this one's due time of 07:00 but on the same day, and that
// meets the dependency. The late start still leaves the next run at 07:00 the next day.
TEST_F(ScanPassTest, DependentJobStartsOnceTheOtherJobRanToday) {
    const int other = addJob(
        [](JobRecord& r) { r.setLastRunTime(static_cast<std::int32_t>(at(2026, 3, 7, 8, 0))); });
    const int job = addJob([&](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        r.setDependsOn(other);
    });
    pass();
    EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(job), std::string(kOpen)}}));
    EXPECT_EQ(stored(job).nextRunTime(), at(2026, 3, 8, 7, 0));
}

// 28 March 2027 in Berlin has no 02:00 to 03:00: a nightly 02:30 job runs at 03:30 that night
// and is back at 02:30 the next, by the time of day its object keeps. A job whose object keeps
// none goes on from the wall clock of the run before.
TEST_F(ScanPassTest, NightlyJobMovedByTheSpringChangeComesBackToItsTimeOfDay) {
    test::ScopedTimeZone zone("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    // Makes a job already moved to 03:30 by the change. The record alone cannot tell that 02:30
    // was meant; only the value stored for its object can, and nullopt leaves that value out.
    const auto nightly = [&](std::optional<std::string> time) {
        const int job = addJob([](JobRecord& r) {
            r.setRepeatType(RepeatDays);
            r.setRepeatAmount(1);
            r.setNextRunTime(static_cast<std::int32_t>(at(2027, 3, 28, 3, 30)));
        });
        if (time)
            objects.values[{handleOf(job), kJobTimeKey}] = *time;
        return job;
    };
    const int own = nightly("02:30");
    const int none = nightly(std::nullopt);
    clock.set(at(2027, 3, 28, 3, 30, 20));
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(own)), 1);
    EXPECT_EQ(stored(own).nextRunTime(), at(2027, 3, 29, 2, 30));
    EXPECT_EQ(objects.opensOf(handleOf(none)), 1);
    EXPECT_EQ(stored(none).nextRunTime(), at(2027, 3, 29, 3, 30));
}

// The listed times of a job's object move it through the day: after the 02:30 moved by the change
// to 03:30, 19:00 the same day; after 19:00, 02:30 the next day.
TEST_F(ScanPassTest, AJobWithListedTimesMovesToTheNextOfThemAfterEachRun) {
    test::ScopedTimeZone zone("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(at(2027, 3, 28, 3, 30)));
    });
    objects.values[{handleOf(job), kJobTimeKey}] = "02:30";
    objects.values[{handleOf(job), kJobTimesKey}] = "02:30,19:00";
    // Twenty seconds after the due time, because a job is due only once its time has passed; at
    // 03:30:00 the pass would not start it yet.
    clock.set(at(2027, 3, 28, 3, 30, 20));
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 1);
    EXPECT_EQ(stored(job).nextRunTime(), at(2027, 3, 28, 19, 0));
    clock.set(at(2027, 3, 28, 19, 0, 20));
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 2);
    EXPECT_EQ(stored(job).nextRunTime(), at(2027, 3, 29, 2, 30));
}

// The window covers minutes 480 to 1020. The pass at 09:30, minute 570, lies inside it, so the job
// is opened; its next run at 07:00, minute 420, never does. The search for a time fails after the
// start is decided, hence the open first and then a refresh. The rule is reset to RepeatNone with
// time 0, so later passes do not repeat the failure.
TEST_F(ScanPassTest, FailedComputationIsReportedAndLeavesNoRunByTime) {
    // 07:00 every day, allowed only 08:00-17:00: no occurrence is ever allowed.
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        r.setWindowStart(8 * 60);
        r.setWindowEnd(17 * 60);
    });
    pass();
    EXPECT_EQ(failedComputations, std::vector<int>{job});
    EXPECT_TRUE(failedWrites.empty());
    EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(job), std::string(kOpen)},
                                                      {handleOf(job), std::string(kRefresh)}}));
    EXPECT_EQ(stored(job).nextRunTime(), 0);
    EXPECT_EQ(stored(job).repeatType(), RepeatNone);
}

TEST_F(ScanPassTest, RefreshGoesToTheObjectFoundByIdOrToTheStoredHandleAsDue) {
    // The object id finds another handle than the one stored in the record: a refresh after a
    // moved-on dependency or a failed computation goes to the object found by its id, the one
    // for a held-back job and every start to the stored handle.
    constexpr std::uint32_t kFound = 5000;
    const auto daily = [](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    };
    const auto never = [&](JobRecord& r) {
        daily(r);
        r.setWindowStart(8 * 60);
        r.setWindowEnd(17 * 60);
    };
    struct Row {
        const char* name;
        std::function<void(JobRecord&)> setup;
        // The flag says which handle is expected: true for kFound, reached through the id, false
        // for the handle stored in the record.
        std::vector<std::pair<bool, std::string_view>> calls; // to the found handle?, setup
    };
    const Row rows[] = {
        {"started", daily, {{false, kOpen}}},
        {"held back",
         [&](JobRecord& r) {
             daily(r);
             r.setSkipFlag(6, 1);
         },
         {{false, kRefresh}}},
        {"failed computation", never, {{false, kOpen}, {true, kRefresh}}},
        {"failed and held back",
         [&](JobRecord& r) {
             never(r);
             r.setSkipFlag(6, 1);
         },
         {{true, kRefresh}, {false, kRefresh}}},
        {"dependency day missed",
         [&](JobRecord& r) {
             daily(r);
             r.setNextRunTime(static_cast<std::int32_t>(at(2026, 3, 6, 7, 0)));
             // The inner addJob runs while the outer one is still filling in its record. That
             // works because the outer number is already allocated, so the other job gets a number
             // of its own. It has never run, so the dependency is not met.
             r.setDependsOn(addJob([](JobRecord&) {}));
         },
         {{true, kRefresh}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const int job = addJob(row.setup);
        // Replaces the handle addJob registered, so from here on the id and the record lead to
        // different objects. It has to come after addJob, which would overwrite it.
        objects.ids[std::string("<").append(std::to_string(job)).append("BATCHZZ>")] = kFound;
        objects.calls.clear();
        pass();
        std::vector<ObjectCall> expected;
        for (const auto& [found, setup] : row.calls)
            expected.push_back({found ? kFound : handleOf(job), std::string(setup)});
        EXPECT_EQ(objects.calls, expected);
        // Deletes whatever is stored and not just job, since the last row's setup adds a second
        // record.
        const std::optional<std::vector<int>> numbers = listJobRecordNumbers(*profile);
        ASSERT_TRUE(numbers);
        for (const int number : *numbers)
            ASSERT_EQ(deleteJobRecord(*profile, number), DeleteResult::Deleted);
    }
}

TEST_F(ScanPassTest, WriteBackWithNothingChangedMeanwhileIsTheAgentsCopy) {
    // Blanks after the object id and the calendar name, the class's own fields and padding,
    // which the agent carries through untouched.
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setOpaque8(3.25);
        r.setOpaqueText28("abc");
        r.setTitleText("26/03/07\r\n07/00/00\r\nBackup");
        r.setObjectIdText("<1BATCHZZ>;   ");
        r.setCalendarName("Default  ");
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        // Set straight in the record's bytes, past the setters, so that a write-back that rebuilt
        // the record field by field and lost them would fail the comparison below.
        r.bytes()[18] = 0x5a;
        r.bytes()[643] = 0xa5;
    });
    const JobRecord before = stored(job);
    pass();
    // Starts from the stored record and changes only what a write-back may change: the blanks at
    // the end of two texts and the next run time. All other bytes must come back as they were.
    JobRecord expected = before;
    expected.setObjectIdText("<1BATCHZZ>;");
    expected.setCalendarName("Default");
    expected.setNextRunTime(static_cast<std::int32_t>(at(2026, 3, 8, 7, 0)));
    EXPECT_EQ(stored(job).bytes(), expected.bytes());
    EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(job), std::string(kOpen)}}));
}

// The agent and the runner each change one field of the same record: the next run time and the
// last run time. In either order both changes must stand, so neither writer may put back its older
// copy of the other's field.
TEST_F(ScanPassTest, ChangesWrittenBetweenReadAndWriteBackSurvive) {
    const std::int32_t runStart = static_cast<std::int32_t>(saturday0930());
    struct Row {
        const char* name;
        bool runnerEndsFirst; // the runner's update lands before the agent's write-back
    };
    for (const Row row : {Row{"runner ends before the write-back", true},
                          Row{"runner ends after the write-back", false}}) {
        SCOPED_TRACE(row.name);
        const int job = addJob([](JobRecord& r) {
            r.setRepeatType(RepeatDays);
            r.setRepeatAmount(1);
            r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        });
        // The runner and the class are other processes: another connection.
        std::unique_ptr<Profile> other = Profile::openUserProfile();
        auto runnerEnds = [&] {
            ASSERT_EQ(
                updateJobRecord(*other, job, [&](JobRecord& r) { r.setLastRunTime(runStart); }),
                UpdateResult::Updated);
        };
        // The hook runs after the pass has read the record and before it writes back, which is the
        // moment a whole-record write would lose the runner's change.
        objects.onOpen = [&](std::uint32_t) {
            if (row.runnerEndsFirst)
                runnerEnds();
        };
        pass();
        if (!row.runnerEndsFirst)
            runnerEnds();
        EXPECT_EQ(stored(job).lastRunTime(), runStart);
        EXPECT_EQ(stored(job).nextRunTime(), at(2026, 3, 8, 7, 0));
        // The hook holds references to locals of this turn of the loop, which end with it, so it
        // must not be left set.
        objects.onOpen = nullptr;
        ASSERT_EQ(deleteJobRecord(*profile, job), DeleteResult::Deleted);
    }
}

TEST_F(ScanPassTest, EditsMadeWhileTheJobIsStartedWin) {
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    });
    const std::int32_t userTime = static_cast<std::int32_t>(at(2026, 4, 1, 12, 0));
    // The edit leaves the next run time alone, so the agent's new time and the user's two changes
    // are all kept. Flag 6 is Saturday's, so flag 1 is Monday's and does not rule out Sunday 8
    // March as the next run.
    objects.onOpen = [&](std::uint32_t) {
        std::unique_ptr<Profile> other = Profile::openUserProfile();
        ASSERT_EQ(updateJobRecord(*other, job,
                                  [&](JobRecord& r) {
                                      r.setSkipFlag(1, 1);
                                      r.setTitleText("edited");
                                  }),
                  UpdateResult::Updated);
    };
    pass();
    EXPECT_EQ(stored(job).skipFlag(1), 1);
    EXPECT_EQ(stored(job).titleText(), "edited");
    EXPECT_EQ(stored(job).nextRunTime(), at(2026, 3, 8, 7, 0));

    // The user moves the job itself while the agent starts it: the user's time stands.
    clock.set(at(2026, 3, 8, 7, 30));
    // This edit changes the very field the agent is about to write. The start has already been
    // asked for, so the job still opens a second time, but the agent's computed time gives way to
    // the user's 1 April 12:00.
    objects.onOpen = [&](std::uint32_t) {
        std::unique_ptr<Profile> other = Profile::openUserProfile();
        ASSERT_EQ(updateJobRecord(*other, job, [&](JobRecord& r) { r.setNextRunTime(userTime); }),
                  UpdateResult::Updated);
    };
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 2);
    EXPECT_EQ(stored(job).nextRunTime(), userTime);
}

TEST_F(ScanPassTest, RecordDeletedWhileTheJobIsStartedStaysDeleted) {
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    });
    // The record is gone by the time of the write-back. The pass must not create it again, and it
    // reports neither a failed write nor a failed computation, since a deletion by the user is no
    // error.
    objects.onOpen = [&](std::uint32_t) {
        std::unique_ptr<Profile> other = Profile::openUserProfile();
        ASSERT_EQ(deleteJobRecord(*other, job), DeleteResult::Deleted);
    };
    pass();
    EXPECT_FALSE(exists(job));
    EXPECT_TRUE(failedWrites.empty());
    EXPECT_TRUE(failedComputations.empty());
}

// The pass applies the one decision that qvbatch why, list and show print: for each kind of job
// it opens, refreshes, writes and reports exactly what the decision lists, in its order.
TEST_F(ScanPassTest, ThePassDoesWhatTheDecisionSays) {
    const std::filesystem::path flag = root.path() / "flag";
    std::ofstream(flag) << "x";
    struct Row {
        const char* name;
        std::function<void(JobRecord&)> arrange;
    };
    const Row rows[] = {
        {"due", [](JobRecord&) {}},
        {"held", [](JobRecord& r) { r.setOnHold(1); }},
        {"window closed", [](JobRecord& r) { r.setWindowEnd(9 * 60); }},
        {"calendar day",
         [&](JobRecord& r) {
             r.setCalendarName("BATCHCALNAMEWork   ");
             ASSERT_TRUE(setMark(*profile, "BATCHCALNAMEWork", 2, 2026, 7, false));
         }},
        {"dependency not run", [](JobRecord& r) { r.setDependsOn(99); }},
        {"dependency's day passed",
         [](JobRecord& r) {
             // No record 99 exists, so this dependency is not met, and the due time a day earlier
             // means that its day has passed.
             r.setDependsOn(99);
             r.setNextRunTime(static_cast<std::int32_t>(saturday0700() - 86400));
         }},
        {"file trigger",
         [&](JobRecord& r) {
             r.setRepeatType(RepeatFileTrigger);
             r.setTriggerCondition(FileExists);
             r.setTriggerPath(flag.string());
             r.setNextRunTime(0);
         }},
        {"failed computation",
         [](JobRecord& r) {
             // With all seven weekdays skipped no day is left for a next run, so the computation
             // has to fail.
             for (int weekday = 0; weekday < 7; ++weekday)
                 r.setSkipFlag(weekday, 1);
         }},
        {"no object", [](JobRecord& r) { r.setObjectHandle(0); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        objects.calls.clear();
        failedComputations.clear();
        const int job = addJob([&](JobRecord& r) {
            r.setRepeatType(RepeatDays);
            r.setRepeatAmount(1);
            r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
            row.arrange(r);
        });
        const JobRecord before = stored(job);
        // Decided before the pass, from the same record, clock and object values the pass will
        // see. Afterwards the record would already be moved on and the decision a different one.
        const JobDecision decision =
            decideJob(before, clock.now(), readScheduleSettings(*profile, before),
                      gatherJobFacts(*profile, before, clock.now(), [&](std::string_view key) {
                          return objects.objectValue(before.objectHandle(), key);
                      }));

        std::vector<ObjectCall> expectedCalls;
        std::vector<int> expectedFailures;
        std::optional<JobRecord> written;
        bool deleted = false;
        for (const JobStep& step : decision.steps) {
            switch (step.action) {
            case JobAction::Reschedule:
            case JobAction::ResetRule:
                // Each of these steps carries the whole record to store, so when a decision has
                // several, the last one is what the store should hold at the end.
                written = step.record;
                if (step.action == JobAction::ResetRule)
                    expectedFailures.push_back(job);
                break;
            case JobAction::RefreshById:
                // addJob registered the job's id under this handle, so a refresh by id arrives
                // here even in the row whose record has handle 0.
                expectedCalls.push_back({handleOf(job), std::string(kRefresh)});
                break;
            case JobAction::RefreshHandle:
                expectedCalls.push_back({before.objectHandle(), std::string(kRefresh)});
                break;
            case JobAction::Open:
                expectedCalls.push_back({before.objectHandle(), std::string(kOpen)});
                break;
            case JobAction::Delete:
                deleted = true;
                break;
            }
        }
        pass();
        EXPECT_EQ(objects.calls, expectedCalls);
        EXPECT_EQ(failedComputations, expectedFailures);
        EXPECT_EQ(exists(job), !deleted);
        if (!deleted) {
            // A decision without a step that writes must leave the record equal to what it was
            // before the pass.
            EXPECT_EQ(stored(job), written.value_or(before));
        }
        // Checks for not Failed, not for Deleted, because the pass has already removed the record
        // in the row without an object.
        EXPECT_NE(deleteJobRecord(*profile, job), DeleteResult::Failed);
    }
}

// A list that cannot be read must not look like an empty store, in which a pass would have nothing
// to report. The due job added first shows that nothing is started from a list that failed.
TEST_F(ScanPassTest, RecordsThatCannotBeListedAreReportedNotTakenForNone) {
    addJob([](JobRecord& r) { r.setNextRunTime(static_cast<std::int32_t>(saturday0700())); });
    std::string error;
    ASSERT_TRUE(test::dropTable(Profile::userProfilePath(), "profile", &error)) << error;
    pass();
    ASSERT_EQ(failedLists.size(), 1u);
    EXPECT_NE(failedLists[0].find("no such table"), std::string::npos) << failedLists[0];
    EXPECT_TRUE(objects.calls.empty());
    EXPECT_EQ(statuses.size(), 2u) << "the pass still ends with its status";
}

TEST_F(ScanPassTest, FailedWriteBackIsReportedWithItsOwnText) {
    const int job = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    });
    // Writes are refused only from the start onward, so the pass can read and open the job and
    // fails at its write-back alone. The record keeps 07:00.
    objects.onOpen = [&](std::uint32_t) {
        ASSERT_TRUE(test::refuseWrites(Profile::userProfilePath(), "profile"));
    };
    pass();
    EXPECT_TRUE(failedComputations.empty()) << "a failed write is no failed computation";
    ASSERT_EQ(failedWrites.size(), 1u);
    EXPECT_EQ(failedWrites[0].first, job);
    EXPECT_NE(failedWrites[0].second.find("disk refused the write"), std::string::npos)
        << failedWrites[0].second;
    EXPECT_EQ(stored(job).nextRunTime(), saturday0700());
}

TEST_F(ScanPassTest, ShortRecordAfterALongOneGetsDefaultsNotTheOtherJobsTail) {
    // Record 1: a full record with an object; record 2 depends on it and runs.
    const int first = addJob([](JobRecord& r) {
        r.setRepeatType(RepeatNone);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        // Gives the next job a met dependency, as this run was today. If the value leaked into the
        // short record 4 below, it would wrongly meet the dependency of job 5 too.
        r.setLastRunTime(static_cast<std::int32_t>(at(2026, 3, 7, 8, 0)));
    });
    const int firstDependent = addJob([&](JobRecord& r) {
        r.setRepeatType(RepeatNone);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        r.setDependsOn(first);
    });
    // Records 3 and 4: older 600-byte records whose tail (lastRunTime, dependsOn, objectHandle)
    // is missing. Record 3 is due; record 4 is not, and record 5 depends on it.
    JobRecord shortRecord;
    initJobRecord(shortRecord);
    shortRecord.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    // Written directly and cut at 600 bytes, since addJob would store a full record. The fields
    // beyond the cut must read as defaults: an object handle left over from record 2 would have
    // the pass open 1002 for record 3.
    ASSERT_TRUE(profile->writeData(kJobRecordApplication, "3", shortRecord.bytes().data(), 600));
    shortRecord.setNextRunTime(0);
    ASSERT_TRUE(profile->writeData(kJobRecordApplication, "4", shortRecord.bytes().data(), 600));
    const int secondDependent = addJob([&](JobRecord& r) {
        r.setRepeatType(RepeatNone);
        r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        r.setDependsOn(4);
    });
    // The numbers matter, because the short records were written as 3 and 4 by hand and this job
    // must not have been given one of them.
    ASSERT_EQ(secondDependent, 5);

    pass();
    EXPECT_EQ(objects.calls,
              (std::vector<ObjectCall>{{handleOf(first), std::string(kOpen)},
                                       {handleOf(firstDependent), std::string(kOpen)}}))
        << "a short record was handled with another record's tail";
    EXPECT_FALSE(exists(3)) << "no object handle: the record goes";
    // Record 4 has no object handle either, but it stays because it is not due: its next run time
    // is 0.
    EXPECT_TRUE(exists(4));
}

TEST_F(ScanPassTest, UnreadableRecordsAreSkipped) {
    const int first = addJob([](JobRecord& r) { r.setNextRunTime(1); });
    // A value whose stored bytes are damaged: it cannot be read.
    const std::string damaged(20000, 'D');
    ASSERT_TRUE(profile->writeData(kJobRecordApplication, "2", damaged.data(), damaged.size()));
    const int third = addJob([](JobRecord& r) { r.setNextRunTime(1); });
    // A record removed after the key list was taken.
    const int fourth = addJob([](JobRecord& r) { r.setNextRunTime(1); });
    // The test's connection is closed while the file is damaged and opened again afterwards, so
    // the check below reads through a connection made after the damage.
    profile.reset();
    std::string error;
    ASSERT_TRUE(test::damageLongValue(Profile::userProfilePath(), 'D', &error)) << error;
    profile = Profile::openUserProfile();
    ASSERT_TRUE(profile);
    JobRecord unreadable;
    // Makes sure that record 2 really fails to read, which is not the same as being absent;
    // otherwise the test would pass without trying what it is for.
    ASSERT_EQ(readJobRecord(*profile, 2, unreadable), Lookup::Failed);

    // The first job's start comes after the pass has listed the record numbers, so the fourth is
    // still on the list but gone when its turn comes. It must be passed over without a report,
    // like the damaged one.
    objects.onOpen = [&](std::uint32_t handle) {
        if (handle == handleOf(first)) {
            // (Removed by hand: a deletion stops at the damaged record, whose references it
            // cannot clear.)
            ASSERT_TRUE(
                profile->writeData(kJobRecordApplication, std::to_string(fourth), nullptr, 0));
        }
    };
    pass();
    EXPECT_EQ(objects.calls, (std::vector<ObjectCall>{{handleOf(first), std::string(kOpen)},
                                                      {handleOf(third), std::string(kOpen)}}));
    EXPECT_FALSE(exists(fourth));
    EXPECT_TRUE(failedWrites.empty());
}

// The agent's connection keeps what a pass read while nobody writes the profile: whatever another
// connection writes, before a pass or during one before a record's turn, is what that record's
// handling sees.
TEST_F(ScanPassTest, ChangesWrittenByOthersAreSeenAtTheNextTurnOfTheirRecord) {
    const TimeValue tomorrow = saturday0930() + 86400;
    const std::filesystem::path flag = root.path() / "go.flag";
    std::ofstream(flag) << "x";
    struct Case {
        const char* name;
        std::function<int()> before;         // the job, as it is at the first pass
        std::function<void(int job)> change; // written by another connection after that pass
        int opensBefore;                     // its starts in the first two passes
        int opensAfter;                      // its starts in the pass after the change
    };
    const std::vector<Case> cases = {
        {"moved to a time that has passed",
         [&] { return addJob([&](JobRecord& r) { r.setNextRunTime(tomorrow); }); },
         [&](int job) {
             JobRecord record = stored(job);
             record.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
             ASSERT_TRUE(writeJobRecord(*profile, job, record));
         },
         0, 1},
        {"put on hold",
         [&] {
             return addJob([&](JobRecord& r) {
                 r.setRepeatType(RepeatFileTrigger);
                 r.setTriggerPath(flag.string());
             });
         },
         [&](int job) {
             JobRecord record = stored(job);
             record.setOnHold(1);
             ASSERT_TRUE(writeJobRecord(*profile, job, record));
         },
         2, 0},
        {"made after the pass", [&] { return 0; },
         [&](int) {
             addJob([&](JobRecord& r) {
                 r.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
             });
         },
         0, 1},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        objects.calls.clear();
        int job = test.before();
        // The clock stands still in all three passes of a case, so a difference in the third can
        // only come from the change written before it.
        pass(); // nothing of this pass's own is written for an idle job
        pass(); // taken from what the last pass read
        // Jobs of earlier cases are not deleted, so this also checks that they stay quiet: the
        // first is a one-time job that has run and the second is on hold.
        EXPECT_EQ(objects.calls.size(), static_cast<std::size_t>(test.opensBefore));
        test.change(job);
        // This case adds its job only in the change, so its number is looked up as the last one in
        // the list.
        if (job == 0)
            job = listJobRecordNumbers(*profile)->back();
        pass();
        EXPECT_EQ(objects.opensOf(handleOf(job)), test.opensBefore + test.opensAfter);
    }

    // During a pass: the first job's start is the moment another program moves the second one.
    objects.calls.clear();
    const int first = addJob([&](JobRecord& r) { r.setNextRunTime(tomorrow); });
    const int second = addJob([&](JobRecord& r) { r.setNextRunTime(tomorrow); });
    pass();
    JobRecord moved = stored(first);
    moved.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
    ASSERT_TRUE(writeJobRecord(*profile, first, moved));
    // The second job is written while the first is being started, after the pass began but before
    // the second one's turn. The check on the handle keeps the second job's own start from moving
    // it again.
    objects.onOpen = [&](std::uint32_t handle) {
        if (handle != handleOf(first))
            return;
        JobRecord record = stored(second);
        record.setNextRunTime(static_cast<std::int32_t>(saturday0700()));
        ASSERT_TRUE(writeJobRecord(*profile, second, record));
    };
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(first)), 1);
    EXPECT_EQ(objects.opensOf(handleOf(second)), 1) << "started in the pass that saw it moved";
}

// With nothing written, the passes still look at the clock: a job comes due by time at the first
// pass after its time, and the agent's own write-back of it is what the next pass sees.
TEST_F(ScanPassTest, AJobDueByTimeAloneStartsAtTheFirstPassAfterItsTime) {
    const TimeValue due = saturday0930() + 60;
    const int job = addJob([&](JobRecord& r) {
        r.setRepeatType(RepeatDays);
        r.setRepeatAmount(1);
        r.setNextRunTime(static_cast<std::int32_t>(due));
    });
    const int idle = addJob([&](JobRecord& r) { r.setNextRunTime(due + 86400 * 7); });
    std::vector<int> opensByPass;
    // The counts are running totals, taken before the clock moves on: the 1 at the fifth pass is
    // the start, and the 1 at the sixth shows that it was not repeated.
    for (int i = 0; i < 6; ++i) {
        pass();
        opensByPass.push_back(objects.opensOf(handleOf(job)));
        clock.advance(20);
    }
    // Passes at 09:30:00, :20, :40, 09:31:00 (its time: not yet past), :20 and :40.
    EXPECT_EQ(opensByPass, (std::vector<int>{0, 0, 0, 0, 1, 1}));
    EXPECT_EQ(stored(job).nextRunTime(), due + 86400);
    EXPECT_EQ(objects.opensOf(handleOf(idle)), 0);

    clock.set(due + 86400 + 1);
    pass();
    EXPECT_EQ(objects.opensOf(handleOf(job)), 2) << "the next day's run, from the record written";
}

TEST_F(ScanPassTest, EveryRecordIsVisitedBeyondTheOldKeyListLimit) {
    constexpr int kJobs = 120; // the old 254-byte list stopped after record 87
    // One transaction around all the additions saves a commit for each record. Returning true
    // keeps them.
    ASSERT_TRUE(profile->transaction([&] {
        for (int i = 0; i < kJobs; ++i)
            addJob(
                [](JobRecord& r) { r.setNextRunTime(static_cast<std::int32_t>(saturday0700())); });
        return true;
    }));
    pass();
    ASSERT_EQ(objects.calls.size(), static_cast<std::size_t>(kJobs));
    // The store was empty, so the numbers run from 1 to 120 and the handles from 1001 to 1120.
    // Checking each one shows which record was missed, where the total alone would also accept one
    // job opened twice and another not at all.
    for (int number = 1; number <= kJobs; ++number) {
        SCOPED_TRACE(number);
        EXPECT_EQ(objects.opensOf(handleOf(number)), 1);
        EXPECT_EQ(stored(number).nextRunTime(), 0);
    }
}

// --- The worker thread ----------------------------------------------------------------------

} // namespace
} // namespace qv
