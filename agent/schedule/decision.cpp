#include "agent/schedule/decision.h"

#include <algorithm>

namespace qv {

namespace {

std::string trimTrailingBlanks(std::string text) {
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

// The id the job's object was created with: objectIdText without trailing blanks and without its
// closing ";" (an empty text gives an empty id).
std::string objectIdOf(const JobRecord& record) {
    std::string id = trimTrailingBlanks(record.objectIdText());
    if (!id.empty())
        id.pop_back();
    return id;
}

// The next run of working, from now, as a write-back step; a failed computation leaves the job
// with no run by time.
JobStep reschedule(const ScheduleSettings& settings, const JobFacts& facts, JobRecord& working,
                   TimeValue now) {
    JobStep step;
    if (computeNextRunTime(settings, working, now, JobTimes{facts.timeOfDay, facts.times},
                           &step.outcome)) {
        step.action = JobAction::Reschedule;
    } else {
        step.action = JobAction::ResetRule;
        working.setNextRunTime(0);
    }
    step.record = working;
    return step;
}

} // namespace

bool JobDecision::starts() const {
    return std::any_of(steps.begin(), steps.end(),
                       [](const JobStep& step) { return step.action == JobAction::Open; });
}

JobDecision decideJob(const JobRecord& record, TimeValue now, const ScheduleSettings& settings,
                      const JobFacts& facts) {
    JobDecision decision;
    JobRecord working = record;
    decision.objectId = objectIdOf(record);
    decision.fileJob = record.repeatType() == RepeatFileTrigger;
    decision.fileHolds = fileConditionHolds(record, facts.file, now);
    decision.held = record.onHold() != 0;

    decision.dependency = dependencyState(settings, record, now, facts.dependencyLastRun);
    const bool dependencyIsMet =
        decision.dependency == DependencyState::None || decision.dependency == DependencyState::Met;
    if (record.dependsOn() != 0 && dependencyDayMissed(settings, record, now)) {
        // The other job never ran on this job's day: move the job on to its next occurrence,
        // before the hold is looked at.
        decision.dayMissed = true;
        decision.steps.push_back(reschedule(settings, facts, working, now));
        decision.steps.push_back({JobAction::RefreshById, {}, NextRunOutcome::Scheduled});
    }

    decision.due = isDue(working, now, dependencyIsMet, decision.fileHolds);
    if (!decision.due || decision.held)
        return decision;

    working.setObjectIdText(trimTrailingBlanks(working.objectIdText()));
    // Only a job the pass would start is looked at for its exceptions (those who tell why look
    // at them with checkExceptions). The calendar test trims the calendar name written back.
    const bool mayRun = mayRunNow(settings, working, now);
    if (working.objectHandle() == 0) {
        decision.steps.push_back({JobAction::Delete, {}, NextRunOutcome::Scheduled});
        return decision;
    }
    if (mayRun)
        decision.steps.push_back({JobAction::Open, {}, NextRunOutcome::Scheduled});
    const JobStep next = reschedule(settings, facts, working, now);
    decision.steps.push_back(next);
    if (next.action == JobAction::ResetRule)
        decision.steps.push_back({JobAction::RefreshById, {}, NextRunOutcome::Scheduled});
    if (!mayRun)
        decision.steps.push_back({JobAction::RefreshHandle, {}, NextRunOutcome::Scheduled});
    return decision;
}

} // namespace qv
