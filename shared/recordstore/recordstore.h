#pragma once
// The record store: job records kept in the user profile under "BATCHSTRUCT", one decimal key per
// job, read, written, allocated, updated and deleted. Every call is one statement or one
// transaction of the profile.

#include "shared/jobrecord/jobrecord.h"
#include "shared/profile/profile.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qv {

inline constexpr const char* kJobRecordApplication = "BATCHSTRUCT";

// The key of record number: decimal, no sign, no leading zeros.
std::string jobRecordKey(int number);
// The record number a key names (decimal, no sign, no leading zero, > 0); 0 when it names none.
int jobRecordNumber(std::string_view key);

// Reads at most 672 bytes of record number into record (a longer value is read as its first
// 672); bytes past a shorter stored value are left untouched. Absent (record untouched) when
// there is no such record; Failed (untouched) when the profile cannot be read.
[[nodiscard]] Lookup readJobRecord(Profile& profile, int number, JobRecord& record);

// Writes the 672 bytes under key number (creating or replacing; a longer stored value keeps its
// bytes past them), between lockJobRecord and unlockJobRecord. False when number is not positive
// or the profile cannot be written.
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
// in the profile's key order; nullopt when the profile cannot be read.
[[nodiscard]] std::optional<std::vector<int>> listJobRecordNumbers(Profile& profile);

struct StoredJobRecord {
    int number = 0;
    JobRecord record;
};
// Every record in the profile's key order, read in one statement, each as readJobRecord reads it
// into a buffer filled by initJobRecord; keys that are not record numbers are left out. nullopt
// when the profile cannot be read.
[[nodiscard]] std::optional<std::vector<StoredJobRecord>> readAllJobRecords(Profile& profile);

} // namespace qv
