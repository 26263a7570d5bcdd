#include "agent/inputs/inputs.h"

#include "platform/filesearch.h"
#include "platform/paths.h"
#include "shared/batchobject/batchobject.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/settings/settings.h"

#include <algorithm>
#include <cstdint>

namespace qv {

namespace {

void readDefaults(Profile& profile, ScheduleSettings& settings) {
    settings.setWorkdaysText(readWorkdaysText(profile));
    // Taken within 0..24, the range the setup offers: a hand-edited negative offset would start
    // the work day on the day before, and a dependency that ran today would not count.
    settings.setWorkOffsetHours(std::clamp(readWorkOffset(profile), 0, 24));
}

void readCalendar(Profile& profile, std::string_view app, ScheduleSettings& settings) {
    settings.addCalendar(app);
    // A calendar that cannot be listed marks no day, as each of its values would read as its
    // default; the next snapshot tries again.
    for (const std::string& key : profile.keys(app).value_or(std::vector<std::string>{}))
        settings.setMonthString(app, key, readMonthString(profile, app, key));
}

} // namespace

ScheduleSettings readScheduleSettings(Profile& profile, const JobRecord& record) {
    ScheduleSettings settings;
    readDefaults(profile, settings);
    readCalendar(profile, calendarApplicationOf(record), settings);
    return settings;
}

const ScheduleSettings& PassSettings::forRecord(const JobRecord& record) {
    if (!m_haveDefaults) {
        readDefaults(m_profile, m_settings);
        m_haveDefaults = true;
    }
    const std::string app = calendarApplicationOf(record);
    if (!m_settings.hasCalendar(app))
        readCalendar(m_profile, app, m_settings);
    return m_settings;
}

std::optional<TimeValue> readDependencyLastRun(Profile& profile, const JobRecord& record) {
    if (record.dependsOn() == 0)
        return std::nullopt;
    JobRecord other;
    initJobRecord(other);
    if (readJobRecord(profile, record.dependsOn(), other) != Lookup::Found)
        return std::nullopt;
    return other.lastRunTime();
}

FileFacts gatherFileFacts(const JobRecord& record) {
    FileFacts facts;
    if (record.repeatType() != RepeatFileTrigger)
        return facts;
    const std::string path = record.triggerPath();
    switch (record.triggerCondition()) {
    case FileExists:
    case FileAbsent:
    case FileAged:
        facts.matches = searchFiles(path);
        break;
    case FileReadable:
        facts.readable = canOpenForReading(translatePath(path));
        break;
    case FileWritable:
        facts.writable = canOpenForReadingAndWriting(translatePath(path));
        break;
    default:
        break;
    }
    return facts;
}

namespace {

// The next run is computed only for a job due now or whose dependency's day has passed, both
// after its next run.
bool mayComputeNextRun(const JobRecord& record, TimeValue now) {
    const TimeValue next = record.nextRunTime();
    return next != 0 && now > next && ruleKeepsTimeOfDay(record.repeatType());
}

} // namespace

std::optional<int> readJobTimeOfDay(const JobRecord& record, TimeValue now,
                                    const ObjectValueReader& objectValue) {
    if (!mayComputeNextRun(record, now))
        return std::nullopt;
    const std::optional<std::string> text = objectValue(kJobTimeKey);
    return text ? parseJobTime(*text) : std::nullopt;
}

std::vector<int> readJobTimes(const JobRecord& record, TimeValue now,
                              const ObjectValueReader& objectValue) {
    if (!mayComputeNextRun(record, now))
        return {};
    const std::optional<std::string> text = objectValue(kJobTimesKey);
    return text ? parseJobTimes(*text).value_or(std::vector<int>{}) : std::vector<int>{};
}

JobFacts gatherJobFacts(Profile& profile, const JobRecord& record, TimeValue now,
                        const ObjectValueReader& objectValue) {
    return {readDependencyLastRun(profile, record), gatherFileFacts(record),
            readJobTimeOfDay(record, now, objectValue), readJobTimes(record, now, objectValue)};
}

} // namespace qv
