#pragma once
// The installer's upgrade of the job records already in the profile to the 672-byte layout: a
// record stored by an older, shorter layout gains initJobRecord's defaults in its tail; a record
// that is already 672 bytes long is written back unchanged.

#include "shared/profile/profile.h"

#include <functional>

namespace qv {

struct RecordUpgrade {
    int upgraded = 0;   // records read and written back whole
    int skipped = 0;    // listed keys that name no record or whose record cannot be read
    int failed = 0;     // records read that could not be written back
    bool listed = true; // false: the keys of "BATCHSTRUCT" could not be listed, nothing visited
};

// Visits every key of "BATCHSTRUCT" in the profile's order. A key whose record cannot be read is
// skipped, never re-created with defaults. afterRead runs between a record's first read and its
// write, where a running agent may change or delete it (tests put such a change there).
[[nodiscard]] RecordUpgrade
upgradeJobRecords(Profile& profile, const std::function<void(int number)>& afterRead = {});

} // namespace qv
