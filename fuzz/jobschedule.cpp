// A job record of any bytes, decoded from the profile as the scan pass reads it, then its next
// run and its run conditions, with settings read from the same profile. Input: the zone (1 byte),
// the moment (8 bytes), WORKDAYS, OFFSET, two calendar keys with their month strings (each text a
// length byte and its bytes), the lastRunTime of record 2 (4 bytes), the file facts (1 byte of
// flags, 8 bytes of a match's last write), then the stored value of record 1.
#include "agent/inputs/inputs.h"
#include "agent/schedule/decision.h"
#include "agent/schedule/schedule.h"
#include "fuzz/fuzzinput.h"
#include "platform/localtime.h"
#include "shared/jobrecord/jobrecord.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/settings/settings.h"
#include "testsupport/testenv.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using qv::fuzz::check;

// Zones with and without daylight saving time, one with a half-hour change.
constexpr std::array<const char*, 4> kZones{"UTC", "Europe/Berlin", "America/New_York",
                                            "Australia/Lord_Howe"};

qv::Profile& profile() {
    static const qv::test::TempDir dir;
    static const std::unique_ptr<qv::Profile> opened = qv::Profile::open(dir.path() / "profile.db");
    check(opened != nullptr, "a new profile opens");
    return *opened;
}

void useZone(const char* zone) {
    const char* current = std::getenv("TZ");
    if (current != nullptr && std::strcmp(current, zone) == 0)
        return;
    setenv("TZ", zone, 1);
    tzset();
}

qv::JobRecord defaultRecord() {
    qv::JobRecord record;
    qv::initJobRecord(record);
    return record;
}

// The record as its stored bytes lay over the defaults.
qv::JobRecord overlaid(std::string_view stored) {
    qv::JobRecord record = defaultRecord();
    std::copy_n(stored.begin(), std::min(stored.size(), qv::kJobRecordSize),
                record.bytes().begin());
    return record;
}

// What computeNextRunTime may change: the next run, the rule on failure, the calendar's trim.
void checkNextRun(const qv::ScheduleSettings& settings, const qv::JobRecord& before,
                  const qv::JobRecord& after, qv::NextRunOutcome outcome, bool succeeded) {
    using qv::NextRunOutcome;
    check(succeeded ==
              (outcome == NextRunOutcome::Scheduled || outcome == NextRunOutcome::NoFurtherRun),
          "success is a next run or no further run");
    check(succeeded || after.repeatType() == qv::RepeatNone, "a failure leaves rule 0");
    if (outcome == NextRunOutcome::NoFurtherRun)
        check(after.nextRunTime() == 0, "no further run leaves nextRunTime 0");
    if (outcome == NextRunOutcome::Scheduled) {
        const qv::TimeValue next = after.nextRunTime();
        check(next > before.nextRunTime(), "a next run is later than the one it replaced");
        check(qv::isRepresentable(next), "a next run can be stored");
        check(qv::checkExceptions(settings, after, next).allow(),
              "a next run is allowed by the exceptions");
    }
    qv::JobRecord expected = before;
    expected.setNextRunTime(after.nextRunTime());
    expected.setRepeatType(after.repeatType());
    if (after.calendarName() != before.calendarName())
        expected.setCalendarName(qv::calendarApplicationOf(before));
    check(expected == after, "nothing else of the record changes");
}

void checkWorkDay(const qv::ScheduleSettings& settings, qv::TimeValue now) {
    const qv::TimeValue start = qv::workDayStart(settings, now);
    if (start == 0)
        return;
    check(start <= now, "the work day containing now starts before it");
    check(qv::workDayStart(settings, start) == start, "a work day's start lies in that work day");
}

void checkDecision(const qv::ScheduleSettings& settings, const qv::JobRecord& record,
                   qv::TimeValue now, const qv::JobFacts& facts) {
    const qv::JobDecision decision = qv::decideJob(record, now, settings, facts);
    const bool allowed = qv::checkExceptions(settings, record, now).allow();
    const bool starts = decision.due && !decision.held && record.objectHandle() != 0 && allowed;
    check(decision.starts() == starts, "a job starts when due, not held, with an object, allowed");
    for (std::size_t i = 0; i < decision.steps.size(); ++i) {
        const qv::JobStep& step = decision.steps[i];
        if (step.action == qv::JobAction::Delete)
            check(record.objectHandle() == 0 && i + 1 == decision.steps.size(),
                  "only a job without an object is deleted, as the last step");
        if (step.action == qv::JobAction::ResetRule)
            check(step.record.repeatType() == qv::RepeatNone && step.record.nextRunTime() == 0,
                  "a reset job has no rule and no next run");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::FuzzInput input(data, size);
    useZone(kZones[input.byte() % kZones.size()]);
    const qv::TimeValue now = input.int64();
    const std::string workdays = input.text(16);
    const std::string offset = input.text(40);
    std::array<std::pair<std::string, std::string>, 2> months;
    for (auto& [key, value] : months) {
        key = input.text(16);
        value = input.text(64);
    }
    const std::int32_t dependencyLastRun = input.int32();
    const std::uint8_t fileFlags = input.byte();
    const qv::TimeValue matchWrite = input.int64();
    const std::string stored = input.rest();

    // The previous input's values go; this one's are written in one transaction.
    qv::Profile& store = profile();
    static std::string previousCalendar;
    const std::string calendar = qv::calendarApplicationOf(overlaid(stored));
    // Names the profile cannot hold (empty, or holding a NUL) are left out.
    const auto storable = [](std::string_view name) {
        return !name.empty() && name.find('\0') == std::string_view::npos;
    };
    const bool written = store.transaction([&] {
        bool ok = store.writeString(qv::kJobRecordApplication, std::nullopt, std::nullopt) &&
                  store.writeString(qv::kDefaultsApplication, std::nullopt, std::nullopt) &&
                  (!storable(previousCalendar) ||
                   store.writeString(previousCalendar, std::nullopt, std::nullopt)) &&
                  store.writeString(qv::kDefaultsApplication, qv::kWorkdaysKey, workdays) &&
                  store.writeString(qv::kDefaultsApplication, qv::kOffsetKey, offset);
        for (const auto& [key, value] : months)
            ok = ok &&
                 (!storable(calendar) || !storable(key) || store.writeString(calendar, key, value));
        qv::JobRecord other = defaultRecord();
        other.setLastRunTime(dependencyLastRun);
        return ok && qv::writeJobRecord(store, 2, other) &&
               store.writeData(qv::kJobRecordApplication, "1", stored.data(), stored.size());
    });
    check(written, "the profile takes the input's values");
    previousCalendar = calendar;

    qv::JobRecord record = defaultRecord();
    const qv::Lookup read = qv::readJobRecord(store, 1, record);
    if (stored.empty()) {
        check(read == qv::Lookup::Absent, "no bytes, no record");
        return 0;
    }
    check(read == qv::Lookup::Found && record == overlaid(stored),
          "a record is its first bytes over the defaults");

    const qv::ScheduleSettings settings = qv::readScheduleSettings(store, record);
    qv::JobFacts facts;
    facts.dependencyLastRun = qv::readDependencyLastRun(store, record);
    facts.file.readable = (fileFlags & 1) != 0;
    facts.file.writable = (fileFlags & 2) != 0;
    if ((fileFlags & 4) != 0)
        facts.file.matches.push_back({"match", "match", matchWrite, false});
    // The job's own time of day, from the same bytes: out of range too, which must be ignored.
    if ((fileFlags & 8) != 0)
        facts.timeOfDay = static_cast<int>(matchWrite % 90000);

    qv::JobRecord moved = record;
    qv::NextRunOutcome outcome = qv::NextRunOutcome::Scheduled;
    const bool succeeded = qv::computeNextRunTime(settings, moved, now, facts.timeOfDay, &outcome);
    checkNextRun(settings, record, moved, outcome, succeeded);
    checkWorkDay(settings, now);
    checkDecision(settings, record, now, facts);
    return 0;
}
