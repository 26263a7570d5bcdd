#pragma once
// Moments and record bytes that tests build by hand. Header only: the tests link the modules.

#include "platform/localtime.h"
#include "shared/jobrecord/jobrecord.h"

#include <array>
#include <cstdint>

namespace qv::test {

// The moment of a local wall time in the process TZ (month 1..12). Call it in a test, never in
// a static initialiser: before main the zone is not pinned yet.
inline TimeValue at(int year, int month, int day, int hour, int minute, int second = 0) {
    LocalTime fields;
    fields.year = year;
    fields.month = month - 1;
    fields.day = day;
    fields.hour = hour;
    fields.minute = minute;
    fields.second = second;
    return fromLocalTime(fields).value();
}

using RecordBytes = std::array<std::uint8_t, kJobRecordSize>;

inline JobRecord recordOf(const RecordBytes& bytes) {
    JobRecord record;
    record.bytes() = bytes;
    return record;
}

inline RecordBytes filled(std::uint8_t value) {
    RecordBytes bytes;
    bytes.fill(value);
    return bytes;
}

} // namespace qv::test
