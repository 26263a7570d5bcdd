#pragma once
// Gathers what one decision about a job reads, so that the scheduling core reads nothing itself:
// the scheduler settings with every month string of the job's calendar, the lastRunTime of the job
// it depends on, and, for a file-trigger job, what its path shows on disk now.

#include "agent/schedule/schedule.h"

namespace qv {

class Profile;

// "WORKDAYS", "OFFSET" and every stored month string of the record's calendar, read once.
ScheduleSettings readScheduleSettings(Profile& profile, const JobRecord& record);

// lastRunTime of the record named by dependsOn; nullopt when there is none or it cannot be read.
std::optional<TimeValue> readDependencyLastRun(Profile& profile, const JobRecord& record);

// For a file-trigger job, what its condition looks at: the matches of its path, or whether the
// path opens. Nothing is looked at for other jobs.
FileFacts gatherFileFacts(const JobRecord& record);

// All three.
DecisionInputs gatherDecisionInputs(Profile& profile, const JobRecord& record);

} // namespace qv
