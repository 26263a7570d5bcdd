#pragma once
// The 672-byte job record, as the record store (shared/recordstore) keeps it under "BATCHSTRUCT"
// and the scheduling core reads it. The record is held as its bytes, so every byte
// (padding, the tail after a text's NUL, the fields owned by the job class) survives a round trip;
// fields are read and written at their fixed offsets, little-endian.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

inline constexpr std::size_t kJobRecordSize = 672;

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

} // namespace qv
