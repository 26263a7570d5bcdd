#include "installer/recordupgrade/recordupgrade.h"

#include "shared/recordstore/recordstore.h"

namespace qv {

RecordUpgrade upgradeJobRecords(Profile& profile,
                                const std::function<void(int number)>& afterRead) {
    RecordUpgrade result;
    const std::optional<std::vector<std::string>> keys = profile.keys(kJobRecordApplication);
    if (!keys) {
        result.listed = false;
        return result;
    }
    for (const std::string& key : *keys) {
        const int number = jobRecordNumber(key);
        JobRecord record;
        initJobRecord(record);
        if (number <= 0 || readJobRecord(profile, number, record) != Lookup::Found) {
            ++result.skipped;
            continue;
        }
        if (afterRead)
            afterRead(number);
        // Read and written back in one transaction: a running agent's write in between is never
        // undone, and a record deleted meanwhile is not brought back.
        switch (updateJobRecord(profile, number, [](JobRecord&) {})) {
        case UpdateResult::Updated:
            ++result.upgraded;
            break;
        case UpdateResult::Missing:
            ++result.skipped;
            break;
        case UpdateResult::Failed:
            ++result.failed;
            break;
        }
    }
    return result;
}

} // namespace qv
