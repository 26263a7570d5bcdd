#pragma once
// Gathers what one decision about a job reads, so that the scheduling core reads nothing itself:
// the scheduler settings with every month string of the job's calendar, the lastRunTime of the job
// it depends on, for a file-trigger job what its path shows on disk now, and the job's own time of
// day from its object.

#include "agent/schedule/schedule.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class Profile;

// "WORKDAYS", "OFFSET" and every stored month string of the record's calendar, read once.
ScheduleSettings readScheduleSettings(Profile& profile, const JobRecord& record);

// lastRunTime of the record named by dependsOn; nullopt when there is none or it cannot be read.
std::optional<TimeValue> readDependencyLastRun(Profile& profile, const JobRecord& record);

// For a file-trigger job, what its condition looks at: the matches of its path, or whether the
// path opens. Nothing is looked at for other jobs.
FileFacts gatherFileFacts(const JobRecord& record);

// The value under a key of the job's object; nullopt when there is none.
using ObjectValueReader = std::function<std::optional<std::string>(std::string_view key)>;

// The job's own time of day, its object's "time" value in seconds after midnight; nullopt when
// the object has none or holds no time of day there. Read only when a decision at now can move
// the job by a rule that keeps a time of day, that is once its next run has passed: an idle job
// costs no read of its object.
std::optional<int> readJobTimeOfDay(const JobRecord& record, TimeValue now,
                                    const ObjectValueReader& objectValue);

// The job's listed times of day, its object's "times" value; empty when it has none (or none that
// reads), and, like the time of day, read only once the job's next run has passed.
std::vector<int> readJobTimes(const JobRecord& record, TimeValue now,
                              const ObjectValueReader& objectValue);

// The dependency's last run, the file facts, the job's own time of day and its listed times.
JobFacts gatherJobFacts(Profile& profile, const JobRecord& record, TimeValue now,
                        const ObjectValueReader& objectValue);

// The settings of one scan pass: "WORKDAYS" and "OFFSET" read at the first record that needs
// settings, each calendar's month strings at the first record of that calendar, all held for the
// rest of the pass: every record of a pass sees the same values, and the settings cost a few reads
// per pass, not per record. Make one per pass, or keep one while nothing has written the profile:
// changes in the profile are seen by the next.
class PassSettings {
public:
    explicit PassSettings(Profile& profile) : m_profile(profile) {}
    const ScheduleSettings& forRecord(const JobRecord& record);

private:
    Profile& m_profile;
    bool m_haveDefaults = false;
    ScheduleSettings m_settings;
};

} // namespace qv
