// The job options as parsed, with the moment they are parsed at given.
#include "batchclass/joboptions.h"

#include "platform/timetext.h"
#include "shared/batchobject/batchobject.h"
#include "testsupport/testenv.h"
#include "testsupport/times.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

// --at sets the next run and the job's own time of day alike, whichever form it is given in. In
// Berlin, 26 March 2028 has no 02:00 to 03:00 and 29 October 2028 has 02:00 to 03:00 twice.
TEST(JobOptions, AtGivesTheNextRunAndTheTimeOfDayAsWritten) {
    // The expected texts name CET and CEST, so they hold only under Berlin's rules; without that
    // zone's data the test is skipped rather than failed.
    const test::ScopedTimeZone berlin("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    struct Row {
        const char* name;
        const char* at;
        TimeValue now;
        const char* nextRun; // as show writes it
        const char* timeOfDay;
    };
    // In the spring row, noon on 25 March makes the next 02:30 fall in the missing hour, so the
    // run moves on to 03:30 CEST while the time of day stays 02:30. In the last row, now has to be
    // the first 02:45, in CEST: 02:30 CET is then 45 minutes ahead, still on the same day.
    const Row rows[] = {
        {"a date and time", "2028-03-24 02:30", test::at(2028, 3, 1, 0, 0),
         "2028-03-24 02:30:00 CET", "02:30"},
        {"with the zone show writes", "2028-03-24 02:30 CET", test::at(2028, 3, 1, 0, 0),
         "2028-03-24 02:30:00 CET", "02:30"},
        {"with seconds and the summer zone", "2028-03-27 04:15:30 CEST", test::at(2028, 3, 1, 0, 0),
         "2028-03-27 04:15:30 CEST", "04:15:30"},
        {"the zone of a repeated hour's second time", "2028-10-29 02:30 CET",
         test::at(2028, 10, 1, 0, 0), "2028-10-29 02:30:00 CET", "02:30"},
        {"a time of day still to come today", "02:30", test::at(2028, 3, 24, 1, 0),
         "2028-03-24 02:30:00 CET", "02:30"},
        {"a time of day come now is tomorrow's", "02:30", test::at(2028, 3, 24, 2, 30),
         "2028-03-25 02:30:00 CET", "02:30"},
        {"tomorrow's skipped by the spring change", "02:30", test::at(2028, 3, 25, 12, 0),
         "2028-03-26 03:30:00 CEST", "02:30"},
        {"with seconds, across the spring change", "23:59:59", test::at(2028, 3, 25, 23, 59, 59),
         "2028-03-26 23:59:59 CEST", "23:59:59"},
        {"the repeated hour's second time still to come", "02:30", test::at(2028, 10, 29, 2, 45),
         "2028-10-29 02:30:00 CET", "02:30"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        const std::optional<JobOptions> options =
            parseJobOptions({"--at", row.at, "--repeat", "days"}, row.now, error);
        ASSERT_TRUE(options) << error;
        // Both values are dereferenced below, so an empty one must end the test here.
        ASSERT_TRUE(options->at && options->timeOfDay);
        // Comparing text checks the zone as well: 02:30 CEST and 02:30 CET on 29 October are an
        // hour apart.
        EXPECT_EQ(localTimeText(*options->at), row.nextRun);
        EXPECT_EQ(jobTimeText(*options->timeOfDay), row.timeOfDay);
    }
}

TEST(JobOptions, AtRefusesWhatIsNoTimeOfDay) {
    const test::ScopedTimeZone berlin("Europe/Berlin");
    // A zone is refused here though the rows above accept one after a date and time. Hours need
    // two digits and a colon, and 24:00 does not stand for midnight.
    for (const char* refused : {"24:00", "2:30", "02:60", "02:30 CET", "0230", "02:30:60"}) {
        SCOPED_TRACE(refused);
        std::string error;
        EXPECT_FALSE(parseJobOptions({"--at", refused}, test::at(2028, 3, 24, 1, 0), error));
        EXPECT_TRUE(error.starts_with("--at")) << error;
    }
    // This time is well formed, but at 23:00 on 31 December 2037 the next 02:30 falls in 2038,
    // which is refused with a message of its own.
    std::string error;
    EXPECT_FALSE(parseJobOptions({"--at", "02:30"}, test::at(2037, 12, 31, 23, 0), error));
    EXPECT_EQ(error, "--at: the next 02:30 cannot be stored");
}

} // namespace
} // namespace qv
