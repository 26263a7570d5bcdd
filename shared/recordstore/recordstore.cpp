/*
 * Keeps job records as byte values in the profile, one key per record number, and turns keys back
 * into numbers when listing. Reads lay the stored bytes over a record the caller has already
 * filled, and writes replace just the record's own part of a value. Allocating, deleting and
 * updating each wrap their reads and writes in one profile transaction, inside which
 * writeJobRecord opens its own. A body that returns false ends the transaction uncommitted, so
 * results leave through captured locals that count only once the commit is known.
 */
#include "shared/recordstore/recordstore.h"

#include "shared/batchobject/batchobject.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <vector>

namespace qv {

Lookup readJobRecord(Profile& profile, int number, JobRecord& record) {
    if (number <= 0)
        return Lookup::Absent;
    // The query fills a copy that starts as the caller's record: a shorter value keeps the
    // caller's bytes past its end, and a failed read cannot leave record half overwritten.
    JobRecord copy = record;
    std::size_t length = kJobRecordSize;
    const Lookup found =
        profile.queryData(kJobRecordApplication, jobRecordKey(number), copy.bytes().data(), length);
    if (found != Lookup::Found)
        return found;
    // A longer value is read as its first kJobRecordSize bytes, as every reader takes a record.
    record = copy;
    return Lookup::Found;
}

std::string jobRecordKey(int number) {
    return std::to_string(number);
}

int jobRecordNumber(std::string_view key) {
    // The first character must be 1 to 9, which rules out signs, leading zeros and "0", so no two
    // keys name the same number.
    if (key.empty() || key.front() < '1' || key.front() > '9')
        return 0;
    int number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    // The whole key must be used up and fit an int: "12" gives 12, while "12a" and "99999999999"
    // give 0.
    if (error != std::errc() || end != key.data() + key.size())
        return 0;
    return number;
}

bool writeJobRecord(Profile& profile, int number, const JobRecord& record) {
    if (number <= 0)
        return false;
    lockJobRecord(number);
    const std::string key = jobRecordKey(number);
    // The record is the value's first kJobRecordSize bytes: bytes stored past them are kept.
    const bool written = profile.transaction([&] {
        // With no buffer and a length of 0, this query only learns whether a value exists and its
        // full size. A failure must stop the write, since a longer value's tail would be lost
        // unnoticed.
        std::size_t length = 0;
        std::size_t stored = 0;
        const Lookup found =
            profile.queryData(kJobRecordApplication, key, nullptr, length, &stored);
        if (found == Lookup::Failed)
            return false;
        std::vector<std::uint8_t> value(record.bytes().begin(), record.bytes().end());
        // With 700 bytes stored and a 672-byte record, bytes 0 to 671 are replaced and 672 to 699
        // are written back as they were.
        if (found == Lookup::Found && stored > kJobRecordSize) {
            std::vector<std::uint8_t> whole(stored);
            length = stored;
            // Anything but a complete second read ends the write, as the unread part of whole is
            // still zeros and would replace the stored tail.
            if (profile.queryData(kJobRecordApplication, key, whole.data(), length) !=
                    Lookup::Found ||
                length != stored)
                return false;
            std::copy(value.begin(), value.end(), whole.begin());
            value = std::move(whole);
        }
        return profile.writeData(kJobRecordApplication, key, value.data(), value.size());
    });
    unlockJobRecord(number);
    return written;
}

int allocateJobRecord(Profile& profile, std::string& idText) {
    int allocated = 0;
    std::string text;
    const bool committed = profile.transaction([&] {
        // Every existing key counts as taken, readable or not, so no stored value is replaced.
        std::optional<std::vector<int>> taken = listJobRecordNumbers(profile);
        if (!taken)
            return false;
        // The gap search needs ascending numbers, and the profile's key order need not be numeric.
        std::sort(taken->begin(), taken->end());
        int number = 1;
        // Finds the lowest gap: with 1, 2 and 4 taken, number rises to 3 and the loop breaks at 4.
        // With nothing taken it stays 1.
        for (int used : *taken) {
            if (used == number)
                ++number;
            else if (used > number)
                break;
        }
        JobRecord record;
        initJobRecord(record);
        text = batchObjectId(number).append(";");
        record.setObjectIdText(text);
        if (!writeJobRecord(profile, number, record))
            return false;
        allocated = number;
        return true;
    });
    // The body may have set allocated before the commit itself failed, so that number is dropped
    // and idText stays unchanged.
    if (!committed)
        return 0;
    idText = text;
    return allocated;
}

DeleteResult deleteJobRecord(Profile& profile, int number) {
    if (number <= 0)
        return DeleteResult::Missing;
    bool existed = false;
    // One transaction, so no record is changed between being read and written back here, and a
    // failed write leaves every record as it was.
    const bool committed = profile.transaction([&] {
        const std::string key = jobRecordKey(number);
        std::size_t length = 0;
        const Lookup found = profile.queryData(kJobRecordApplication, key, nullptr, length);
        if (found == Lookup::Failed)
            return false;
        existed = found == Lookup::Found;
        if (existed && !profile.writeData(kJobRecordApplication, key, nullptr, 0))
            return false;
        // Listed after the delete, so the removed record is not among those visited.
        const std::optional<std::vector<int>> others = listJobRecordNumbers(profile);
        if (!others)
            return false;
        for (int other : *others) {
            // A fresh record each time, so a short value is filled up with defaults and not with
            // the previous record's bytes.
            JobRecord record;
            initJobRecord(record);
            const Lookup read = readJobRecord(profile, other, record);
            if (read == Lookup::Failed)
                return false;
            if (read != Lookup::Found)
                continue;
            if (record.dependsOn() != number && record.relatedRecord() != number)
                continue;
            // Both fields go even if one names another record: deleting 5 turns dependsOn 5 and
            // relatedRecord 8 into 0 and 0.
            record.setDependsOn(0);
            record.setRelatedRecord(0);
            if (!writeJobRecord(profile, other, record))
                return false;
        }
        return true;
    });
    if (!committed)
        return DeleteResult::Failed;
    return existed ? DeleteResult::Deleted : DeleteResult::Missing;
}

bool lockJobRecord(int) {
    return true;
}
bool unlockJobRecord(int) {
    return true;
}

UpdateResult updateJobRecord(Profile& profile, int number,
                             const std::function<void(JobRecord&)>& change) {
    // Stays Failed unless the body gets far enough to say otherwise, which also covers a
    // transaction that cannot begin.
    UpdateResult result = UpdateResult::Failed;
    const bool committed = profile.transaction([&] {
        JobRecord record;
        initJobRecord(record);
        const Lookup read = readJobRecord(profile, number, record);
        if (read != Lookup::Found) {
            // A number of 0 or less reads as Absent, so it too is reported as Missing.
            result = read == Lookup::Absent ? UpdateResult::Missing : UpdateResult::Failed;
            return false;
        }
        change(record);
        if (!writeJobRecord(profile, number, record))
            return false;
        result = UpdateResult::Updated;
        return true;
    });
    // The body sets Updated before the commit, so a commit that fails has to turn it back into
    // Failed. Missing passes through unchanged.
    if (!committed && result == UpdateResult::Updated)
        return UpdateResult::Failed;
    return result;
}

std::optional<std::vector<int>> listJobRecordNumbers(Profile& profile) {
    const std::optional<std::vector<std::string>> keys = profile.keys(kJobRecordApplication);
    if (!keys)
        return std::nullopt;
    std::vector<int> numbers;
    for (const std::string& key : *keys) {
        if (const int number = jobRecordNumber(key); number > 0)
            numbers.push_back(number);
    }
    return numbers;
}

std::optional<std::vector<StoredJobRecord>> readAllJobRecords(Profile& profile) {
    auto values = profile.values(kJobRecordApplication);
    if (!values)
        return std::nullopt;
    std::vector<StoredJobRecord> records;
    records.reserve(values->size());
    for (const Profile::KeyValue& value : *values) {
        const int number = jobRecordNumber(value.key);
        if (number <= 0)
            continue;
        StoredJobRecord& stored = records.emplace_back();
        stored.number = number;
        initJobRecord(stored.record);
        // The smaller size bounds the copy on both sides: a 600-byte value leaves the last 72
        // bytes at their defaults, and a longer one is cut at kJobRecordSize.
        std::copy_n(value.bytes.begin(), std::min(value.bytes.size(), kJobRecordSize),
                    stored.record.bytes().begin());
    }
    return records;
}

} // namespace qv
