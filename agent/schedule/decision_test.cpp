// The one decision per job: the steps the scan cycle applies, in its order, for each kind of job.
#include "agent/schedule/decision.h"

#include "platform/localtime.h"
#include "testsupport/testenv.h"
#include "testsupport/times.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>

namespace qv {

// Readable actions in failure messages.
void PrintTo(JobAction action, std::ostream* out) {
    // Indexed by the numeric value of the action, so the names must stay in JobAction's order; an
    // action added to the enum without a name here reads past the array.
    static const char* const names[] = {"Reschedule",    "ResetRule", "RefreshById",
                                        "RefreshHandle", "Open",      "Delete"};
    *out << names[static_cast<int>(action)];
}

namespace {

using test::at;

// What a row may change besides the record; left at its defaults, it marks no calendar day and
// gives no file match.
struct Inputs {
    ScheduleSettings settings;
    JobFacts facts;
};

TEST(DecideJob, StepsForEachKindOfJob) {
    const test::ScopedTimeZone zone("UTC");
    using A = JobAction;
    // Saturday 7 March 2026, 09:30; every job but the file job is due at 07:00 each day.
    const TimeValue now = at(2026, 3, 7, 9, 30);
    const TimeValue seven = at(2026, 3, 7, 7, 0);
    struct Row {
        const char* name;
        // Runs after the common record is filled in, so a row states only what differs from a
        // plain daily job.
        std::function<void(JobRecord&, Inputs&)> arrange;
        std::vector<JobAction> steps;
        // 0 stands both for no write-back at all and for a written record without a next run.
        TimeValue nextRun; // of the last record written back
    };
    // The refused rows miss one exception each: 09:30 is minute 570, past a window end of 540, and
    // Saturday is weekday 6. Sunday at 07:00 passes again, hence 8 March.
    const Row rows[] = {
        {"due", [](JobRecord&, Inputs&) {}, {A::Open, A::Reschedule}, at(2026, 3, 8, 7, 0)},
        {"held", [](JobRecord& r, Inputs&) { r.setOnHold(1); }, {}, 0},
        {"window closed",
         [](JobRecord& r, Inputs&) { r.setWindowEnd(9 * 60); },
         {A::Reschedule, A::RefreshHandle},
         at(2026, 3, 8, 7, 0)},
        {"weekday skipped",
         [](JobRecord& r, Inputs&) { r.setSkipFlag(6, 1); },
         {A::Reschedule, A::RefreshHandle},
         at(2026, 3, 8, 7, 0)},
        {"calendar day",
         [](JobRecord& r, Inputs& in) {
             r.setCalendarName("BATCHCALNAMEWork");
             // The key is the zero-based month followed by the year, and seven N put the D at
             // index 7, the day of the month.
             in.settings.setMonthString("BATCHCALNAMEWork", "22026", std::string(7, 'N') + "D");
         },
         {A::Reschedule, A::RefreshHandle},
         at(2026, 3, 8, 7, 0)},
        {"dependency not run yet",
         [](JobRecord& r, Inputs& in) {
             r.setDependsOn(2);
             // Before the current work day began, so the dependency is not met; the job's own day
             // is not over yet, so it waits without being moved on.
             in.facts.dependencyLastRun = at(2026, 3, 6, 8, 0);
         },
         {},
         0},
        {"dependency ran today",
         [](JobRecord& r, Inputs& in) {
             r.setDependsOn(2);
             in.facts.dependencyLastRun = at(2026, 3, 7, 8, 0);
         },
         {A::Open, A::Reschedule},
         at(2026, 3, 8, 7, 0)},
        {"dependency's day passed, held",
         [&](JobRecord& r, Inputs&) {
             r.setDependsOn(2);
             // Due on 6 March, whose day has ended. One day step gives 7 March 07:00, already past
             // at 09:30, so the next run lands on 8 March.
             r.setNextRunTime(static_cast<std::int32_t>(seven - 86400));
             // The move-on comes before the hold is looked at, so a held job still gets both
             // steps.
             r.setOnHold(1);
         },
         {A::Reschedule, A::RefreshById},
         at(2026, 3, 8, 7, 0)},
        {"file trigger",
         [](JobRecord& r, Inputs& in) {
             r.setRepeatType(RepeatFileTrigger);
             // With no run by time, only the file condition makes the job due, and rescheduling
             // leaves the time at 0.
             r.setNextRunTime(0);
             in.facts.file.matches.push_back({"/in/a.dat", "a.dat", 0, false});
         },
         {A::Open, A::Reschedule},
         0},
        {"failed computation",
         [](JobRecord& r, Inputs&) {
             // Every candidate day is refused until the computation gives up; today is refused
             // too, so the handle refresh follows the reset's refresh.
             for (int weekday = 0; weekday < 7; ++weekday)
                 r.setSkipFlag(weekday, 1);
         },
         {A::ResetRule, A::RefreshById, A::RefreshHandle},
         0},
        {"no object", [](JobRecord& r, Inputs&) { r.setObjectHandle(0); }, {A::Delete}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        JobRecord record;
        initJobRecord(record);
        record.setObjectIdText("<1BATCHZZ>;  ");
        record.setObjectHandle(77);
        record.setRepeatType(RepeatDays);
        record.setRepeatAmount(1);
        record.setNextRunTime(static_cast<std::int32_t>(seven));
        Inputs inputs;
        row.arrange(record, inputs);
        const JobDecision decision = decideJob(record, now, inputs.settings, inputs.facts);
        std::vector<JobAction> actions;
        TimeValue written = 0;
        for (const JobStep& step : decision.steps) {
            actions.push_back(step.action);
            // Other steps carry a default record, whose time must not replace the one written
            // back.
            if (step.action == A::Reschedule || step.action == A::ResetRule)
                written = step.record.nextRunTime();
        }
        EXPECT_EQ(actions, row.steps);
        EXPECT_EQ(written, row.nextRun);
        EXPECT_EQ(decision.objectId, "<1BATCHZZ>");
        EXPECT_EQ(decision.starts(),
                  std::find(row.steps.begin(), row.steps.end(), A::Open) != row.steps.end());
    }
}

} // namespace
} // namespace qv
