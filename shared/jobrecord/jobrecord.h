#pragma once
// The 672-byte job record kept under "BATCHSTRUCT", one decimal key per job, and the store that
// reads, writes, allocates and deletes records. The record is held as its bytes, so every byte
// (padding, the tail after a text's NUL, the fields owned by the job class) survives a round trip;
// fields are read and written at their fixed offsets, little-endian.

#include "shared/profile/profile.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

inline constexpr std::size_t kJobRecordSize = 672;
inline constexpr const char* kJobRecordApplication = "BATCHSTRUCT";

enum RepeatType : std::int16_t {
    RepeatNone = 0,
    RepeatMinutes = 1,
    RepeatHours = 2,
    RepeatDays = 3,
    RepeatWeeks = 4,
    RepeatMonths = 5,
    RepeatDaysBeforeMonthEnd = 6,
    RepeatWorkdayOfMonth = 7,
    RepeatWorkdayBeforeMonthEnd = 8,
    RepeatFileTrigger = 9,
};

enum TriggerCondition : std::int16_t {
    FileExists = 0,
    FileAbsent = 1,
    FileReadable = 2,
    FileWritable = 3,
    FileAged = 4,
};

class JobRecord {
public:
    // All bytes zero; initJobRecord gives the defaults.
    JobRecord() = default;

    std::array<std::uint8_t, kJobRecordSize>& bytes() { return m_bytes; }
    const std::array<std::uint8_t, kJobRecordSize>& bytes() const { return m_bytes; }

    double repeatAmount() const;
    void setRepeatAmount(double value);
    double opaque8() const;
    void setOpaque8(double value);
    std::int16_t repeatType() const;
    void setRepeatType(std::int16_t value);
    double opaque20() const;
    void setOpaque20(double value);
    std::string opaqueText28() const;
    void setOpaqueText28(std::string_view text);
    std::string titleText() const;
    void setTitleText(std::string_view text);
    std::string objectIdText() const;
    void setObjectIdText(std::string_view text);
    // weekday 0 = Sunday .. 6 = Saturday
    std::int16_t skipFlag(int weekday) const;
    void setSkipFlag(int weekday, std::int16_t value);
    std::int16_t onHold() const;
    void setOnHold(std::int16_t value);
    std::int16_t opaqueFlag214() const;
    void setOpaqueFlag214(std::int16_t value);
    std::string calendarName() const;
    void setCalendarName(std::string_view text);
    std::int32_t nextRunTime() const;
    void setNextRunTime(std::int32_t value);
    std::string triggerPath() const;
    void setTriggerPath(std::string_view text);
    std::int16_t triggerCondition() const;
    void setTriggerCondition(std::int16_t value);
    std::int32_t relatedRecord() const;
    void setRelatedRecord(std::int32_t value);
    std::int32_t lastRunTime() const;
    void setLastRunTime(std::int32_t value);
    std::int32_t dependsOn() const;
    void setDependsOn(std::int32_t value);
    std::int32_t windowStart() const;
    void setWindowStart(std::int32_t value);
    std::int32_t windowEnd() const;
    void setWindowEnd(std::int32_t value);
    std::int32_t triggerAgeMinutes() const;
    void setTriggerAgeMinutes(std::int32_t value);
    std::uint32_t objectHandle() const;
    void setObjectHandle(std::uint32_t value);

    // Text setters cut the text to the field's width less one and write its closing NUL; the
    // bytes after the NUL are left as they were. Text getters read up to the NUL or the field end.

    friend bool operator==(const JobRecord&, const JobRecord&) = default;

private:
    std::array<std::uint8_t, kJobRecordSize> m_bytes{};
};

// Sets the defaults of every field, in place; padding and bytes after each text's NUL are kept.
JobRecord& initJobRecord(JobRecord& record);

// The key of record number: decimal, no sign, no leading zeros.
std::string jobRecordKey(int number);

// Reads at most 672 bytes of record number into record; bytes past a shorter stored value are
// left untouched. Absent (record untouched) when there is no such record; Failed (untouched)
// when the profile cannot be read or the value is longer than 672 bytes (the profile's
// lastError() is then empty).
[[nodiscard]] Lookup readJobRecord(Profile& profile, int number, JobRecord& record);

// Writes the 672 bytes under key number (creating or replacing), between lockJobRecord and
// unlockJobRecord. False when number is not positive or the profile cannot be written.
[[nodiscard]] bool writeJobRecord(Profile& profile, int number, const JobRecord& record);

// Creates a record with the defaults and its object id text "<n>BATCHZZ>;" under the lowest free
// number n, in one transaction, so concurrent callers never get the same number. The object id
// text is also put in idText. Returns n, or 0 when the profile cannot be written.
[[nodiscard]] int allocateJobRecord(Profile& profile, std::string& idText);

enum class DeleteResult { Deleted, Missing, Failed };

// Deletes record number and clears dependsOn and relatedRecord (both) in every record that names
// it, in one transaction. Keys that are not record numbers and values that are no record are
// skipped. Missing when there is no record number (references to it are still cleared). Failed,
// with nothing changed, when any read or write fails or the profile is busy past its timeout.
[[nodiscard]] DeleteResult deleteJobRecord(Profile& profile, int number);

// Hooks around processing or writing a record. They exclude nothing and always succeed.
bool lockJobRecord(int number);
bool unlockJobRecord(int number);

enum class UpdateResult { Updated, Missing, Failed };

// The one atomic field update: in one transaction reads the stored record (a shorter one first
// extended with initJobRecord's defaults), lets change alter the fields it names, and writes it
// back. A record that does not exist is never created (Missing, no error). Failed when the
// profile is busy past its timeout or cannot be written.
[[nodiscard]] UpdateResult updateJobRecord(Profile& profile, int number,
                                           const std::function<void(JobRecord&)>& change);

// Every key of "BATCHSTRUCT" that is a record number (decimal, no sign, no leading zero, > 0),
// in the profile's key order.
std::vector<int> listJobRecordNumbers(Profile& profile);

} // namespace qv
