// Opening a profile file of any content, then reading and writing it as the programs do, the job
// records included. The input is the file.
#include "shared/profile/profile.h"
#include "fuzz/fuzzinput.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/testenv.h"

#include <algorithm>

namespace {

using qv::fuzz::check;

// Reads a value just written: on a sound file a write that succeeded is read back as written.
void checkWrites(qv::Profile& profile, bool sound) {
    // In these conditions sound stands after the call, so the write also runs on a damaged file
    // and only its result goes unchecked. A write that reports failure is accepted on any file.
    const std::string text = "written";
    if (profile.writeString("FUZZ", "TEXT", text) && sound)
        check(profile.queryString("FUZZ", "TEXT", "", 64) == text, "a text written reads back");
    // The length is given because the first byte is NUL: built from the literal alone, the string
    // would be empty.
    const std::string bytes("\0\1\2", 3);
    if (profile.writeData("FUZZ", "DATA", bytes.data(), bytes.size()) && sound) {
        // length goes in as the capacity, 8, and comes back as the size of the value, so the
        // comparison covers 3 bytes and leaves out the x filling.
        std::string back(8, 'x');
        std::size_t length = back.size();
        check(profile.queryData("FUZZ", "DATA", back.data(), length) == qv::Lookup::Found &&
                  back.substr(0, length) == bytes,
              "a value written reads back");
    }
    // The default differs from the text written above, so getting "gone" back shows that the key
    // is no longer there.
    if (profile.transaction(
            [&] { return profile.writeString("FUZZ", std::nullopt, std::nullopt); }) &&
        sound)
        check(profile.queryString("FUZZ", "TEXT", "gone", 64) == "gone",
              "an application deleted is gone");
}

// Takes no sound flag: the checks here are about buffer bounds and must hold however damaged the
// file is.
void readEverything(qv::Profile& profile) {
    char buffer[256];
    const std::size_t used = profile.listKeys("BATCHSTRUCT", buffer, sizeof buffer);
    check(used <= sizeof buffer, "a key list fits its buffer");
    const auto applications = profile.applications();
    if (!applications)
        return;
    // A few of each: a damaged file may claim a great many.
    for (std::size_t a = 0; a < std::min<std::size_t>(applications->size(), 4); ++a) {
        const std::string& app = (*applications)[a];
        const auto keys = profile.keys(app);
        // keys is tested in the loop condition, before it is dereferenced, so an application whose
        // keys cannot be read is skipped and the next one is tried.
        for (std::size_t k = 0; keys && k < std::min<std::size_t>(keys->size(), 4); ++k) {
            profile.queryString(app, (*keys)[k], "default", buffer, sizeof buffer);
            check(std::find(buffer, buffer + sizeof buffer, '\0') != buffer + sizeof buffer,
                  "a text read is closed by NUL within its buffer");
        }
    }
}

// At most four listed records are updated, then one is allocated and deleted again. Positive
// numbers are demanded even of a damaged file.
void useJobRecords(qv::Profile& profile, bool sound) {
    const auto numbers = qv::listJobRecordNumbers(profile);
    if (numbers) {
        for (std::size_t i = 0; i < std::min<std::size_t>(numbers->size(), 4); ++i) {
            check((*numbers)[i] > 0, "a record number is positive");
            const int number = (*numbers)[i];
            qv::JobRecord record;
            const qv::Lookup read = qv::readJobRecord(profile, number, record);
            // Only Absent contradicts the list; a record that is there but gives another result
            // than Found passes.
            check(!sound || read != qv::Lookup::Absent, "a listed record is there");
            const auto change = [](qv::JobRecord& r) { r.setLastRunTime(1); };
            if (qv::updateJobRecord(profile, number, change) == qv::UpdateResult::Updated && sound)
                check(qv::readJobRecord(profile, number, record) == qv::Lookup::Found &&
                          record.lastRunTime() == 1,
                      "an update is read back");
        }
    }
    std::string id;
    // A number of 0 or less means nothing was allocated, so there is nothing to read or delete.
    if (const int number = qv::allocateJobRecord(profile, id); number > 0) {
        qv::JobRecord record;
        check(qv::readJobRecord(profile, number, record) == qv::Lookup::Found || !sound,
              "an allocated record is there");
        check(qv::deleteJobRecord(profile, number) != qv::DeleteResult::Missing || !sound,
              "an allocated record is deleted");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const qv::test::TempDir dir;
    const std::filesystem::path file = dir.path() / "profile.db";
    qv::fuzz::writeDatabaseFile(file, std::string_view(reinterpret_cast<const char*>(data), size));
    // Judged before the profile is opened and written to, so the answer is about the input's own
    // bytes.
    const bool sound = qv::fuzz::isSoundDatabase(file);
    std::string error;
    const std::unique_ptr<qv::Profile> profile = qv::Profile::open(file, &error);
    if (!profile) {
        // Any file may be refused, a sound one too, as long as error says why.
        check(!error.empty(), "a refused file has a reason");
        return 0;
    }
    // Reading comes first, while the file still holds what the input gave it; the two calls after
    // it add and delete values.
    readEverything(*profile);
    checkWrites(*profile, sound);
    useJobRecords(*profile, sound);
    return 0;
}
