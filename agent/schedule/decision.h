#pragma once
// One decision per job and moment: what the scan cycle does with a record, as the ordered steps it
// applies, with the facts behind them for those who ask why. Pure: the record, the moment and the
// gathered inputs are all it reads. The scan pass applies the steps; qvbatch why, list and show
// print the same decision, so they can never disagree with the agent.

#include "agent/schedule/schedule.h"
#include "shared/jobrecord/jobrecord.h"

#include <string>
#include <vector>

namespace qv {

enum class JobAction {
    Reschedule,    // write back the step's record, moved to its next run
    ResetRule,     // the next run could not be computed: report it and write back the step's
                   // record (repeat rule 0, no next run)
    RefreshById,   // "TIME=REDOO" to the object found by the decision's objectId
    RefreshHandle, // "TIME=REDOO" to the record's objectHandle
    Open,          // "OPEN=DEFAULT" to the record's objectHandle: the job starts
    Delete,        // the record has no object: delete it (the pass ends there)
};

struct JobStep {
    JobAction action = JobAction::Reschedule;
    JobRecord record; // Reschedule, ResetRule: the record to write back
    NextRunOutcome outcome = NextRunOutcome::Scheduled; // Reschedule, ResetRule
};

struct JobDecision {
    // The facts, as the scan cycle takes them in its order.
    bool fileJob = false;   // repeatType is RepeatFileTrigger
    bool fileHolds = false; // its file condition holds
    DependencyState dependency = DependencyState::None;
    bool dayMissed = false; // the dependency's day passed: the job is moved on first
    bool due = false;       // after any move-on
    bool held = false;
    std::string objectId; // objectIdText without trailing blanks and its closing ";"
    std::vector<JobStep> steps;

    bool starts() const;
};

JobDecision decideJob(const JobRecord& record, TimeValue now, const ScheduleSettings& settings,
                      const JobFacts& facts);

} // namespace qv
