/*
 * Checks the job value conversions mostly with tables of texts, accepted ones beside refused ones
 * that tend to break a single rule. Where a value can also be written, it is read back to show
 * that both directions agree. Limits are tested on both sides, with the last value that passes and
 * the first that does not. Inside the loops a trace or message names the row, since one assertion
 * serves them all.
 */
#include "shared/batchobject/batchobject.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(BatchObjectId, NamesItsRecordAndNothingElseDoes) {
    EXPECT_EQ(batchObjectId(5), "<5BATCHZZ>");
    EXPECT_EQ(batchObjectId(87), "<87BATCHZZ>");
    // 2147483647 is the largest int, so the round trip covers the whole length an id can have.
    for (const int number : {1, 5, 87, 2147483647})
        EXPECT_EQ(recordNumberOfObjectId(batchObjectId(number)), number);
    struct Row {
        const char* name;
        const char* id;
    };
    // "too large" is one past the largest int and fails in the number conversion; "with its ;"
    // fails because the id no longer ends with the suffix.
    const Row refused[] = {
        {"template", "<QV_TEMPLATE>"},
        {"no number", "<BATCHZZ>"},
        {"zero", "<0BATCHZZ>"},
        {"leading zero", "<05BATCHZZ>"},
        {"sign", "<+5BATCHZZ>"},
        {"negative", "<-5BATCHZZ>"},
        {"with its ;", "<5BATCHZZ>;"},
        {"lower case", "<5batchzz>"},
        {"too large", "<2147483648BATCHZZ>"},
        {"blank", "< 5BATCHZZ>"},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(recordNumberOfObjectId(row.id), std::nullopt);
    }
}

TEST(JobTimes, ReadInOrderWithoutRepeatsAndWrittenBack) {
    // Out of order and with 19:00 twice: four times go in and 25200, 27015 and 68400 come out.
    EXPECT_EQ(parseJobTimes("19:00,07:00,19:00,07:30:15"),
              (std::vector<int>{7 * 3600, 7 * 3600 + 30 * 60 + 15, 19 * 3600}));
    EXPECT_EQ(jobTimesText({19 * 3600, 7 * 3600, 7 * 3600}), "07:00,19:00");
    EXPECT_EQ(jobTimesText({}), "");
    std::string most;
    // One minute apart, from 00:00 to 00:47, so that none is lost as a repeat and the list is
    // exactly at the limit.
    for (std::size_t i = 0; i < kMostJobTimes; ++i)
        most += (i ? "," : "") + jobTimeText(static_cast<int>(i) * 60);
    EXPECT_EQ(parseJobTimes(most)->size(), kMostJobTimes);
    // The last text adds a 49th different time and fails on the count alone; the others hold a
    // piece that is no time.
    for (const std::string& bad :
         {std::string(), std::string("07:00,"), std::string(",07:00"), std::string("7:00"),
          std::string("07:00 19:00"), std::string("24:00"), most + ",23:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(parseJobTimes(bad), std::nullopt);
    }
}

TEST(JobTime, WrittenAsMinutesOrSecondsAndReadBack) {
    struct Row {
        int seconds;
        const char* text;
    };
    // Covers both lengths and the ends of the day; seconds are written only in the rows where they
    // are not 0.
    const Row rows[] = {{0, "00:00"},
                        {2 * 3600 + 30 * 60, "02:30"},
                        {23 * 3600 + 59 * 60 + 59, "23:59:59"},
                        {7 * 3600 + 5, "07:00:05"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(jobTimeText(row.seconds), row.text);
        EXPECT_EQ(parseJobTime(row.text), row.seconds);
    }
    // Stands outside the table because it does not round trip: 9000 seconds are written as
    // "02:30".
    EXPECT_EQ(parseJobTime("02:30:00"), 2 * 3600 + 30 * 60);
    // "+2:30" has the right length and its colon in the right place, so only the digit test
    // refuses it.
    for (const char* refused : {"", "2:30", "02:30:0", "24:00", "02:60", "02:30:60", "02-30",
                                "+2:30", "02:3x", " 02:30", "02:30 ", "0230"}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(parseJobTime(refused), std::nullopt);
    }
}

// A job's variables are kept one after another, each ended by a NUL, so a value may hold '=',
// a line feed or anything else but a NUL; an entry that names no variable reads as none.
TEST(JobEnvironment, EntriesRoundTripAndBadNamesAreNoVariables) {
    // The values hold an '=', a line feed and nothing at all, none of which may end an entry
    // early.
    const std::vector<std::string> entries{"A=1", "_B2=x=y", "LINES=one\ntwo", "EMPTY="};
    EXPECT_EQ(parseJobEnvironment(jobEnvironmentText(entries)), entries);
    // The length is given because a plain C string would end at the first NUL. 24 leaves out the
    // literal's own NUL, so "C=3" is also read without one. The literal is split before "1B"
    // because "\01" would be a single octal escape.
    EXPECT_EQ(parseJobEnvironment(std::string("A=1\0=x\0NOEQUALS\0"
                                              "1B=2\0C=3",
                                              24)),
              (std::vector<std::string>{"A=1", "C=3"}));
    for (const char* good : {"A", "_", "_a9", "PATH", "x1_Y"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(isEnvironmentName(good));
    }
    // "A=" shows that the name must come without its '=', and "É" that letters outside ASCII do
    // not count.
    for (const char* bad : {"", "1A", "A-B", "A B", "A=", "É", "A.B"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isEnvironmentName(bad));
    }
}

} // namespace
} // namespace qv

namespace qv {
namespace {

TEST(RunTimeout, ReadsAWholeAmountOfSecondsMinutesHoursDaysOrWeeks) {
    // 8784h and 366d are the same 31622400 seconds, the longest allowed. In weeks the limit falls
    // between two values: 52w is 31449600, while 53w would be 32054400.
    const std::pair<const char*, std::optional<int>> rows[] = {
        {"none", 0},
        {"30s", 30},
        {"10m", 600},
        {"2h", 7200},
        {"8784h", 31622400},
        {"8785h", std::nullopt},
        {"0s", std::nullopt},
        {"-5s", std::nullopt},
        {"+5s", std::nullopt},
        {"5", std::nullopt},
        {"s", std::nullopt},
        {"5x", std::nullopt},
        {"5 s", std::nullopt},
        {"", std::nullopt},
        {"None", std::nullopt},
        {"1d", 86400},
        {"2w", 1209600},
        {"366d", 31622400},
        {"367d", std::nullopt},
        {"52w", 31449600},
        {"53w", std::nullopt},
        {"1y", std::nullopt},
    };
    for (const auto& [text, seconds] : rows)
        EXPECT_EQ(parseRunTimeout(text), seconds) << text;
}

TEST(JobPlace, LocalOrSlurmWithAPartitionOfSafeCharactersOnly) {
    struct Row {
        const char* name;
        const char* text;
        bool valid;
        bool cluster;
        const char* partition;
    };
    // For refused rows the last two columns are only fillers. "longest" and "too long" lie on
    // either side of the 64 characters allowed.
    const Row rows[] = {
        {"local", "local", true, false, ""},
        {"default partition", "slurm", true, true, ""},
        {"named partition", "slurm:gpu-2.long_q", true, true, "gpu-2.long_q"},
        {"empty partition", "slurm:", false, false, ""},
        {"option as partition", "slurm:--uid=0", false, false, ""},
        {"dash first", "slurm:-p", false, false, ""},
        {"list of partitions", "slurm:a,b", false, false, ""},
        {"blank", "slurm:a b", false, false, ""},
        {"shell text", "slurm:a;rm", false, false, ""},
        {"longest", "slurm:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", true,
         true, "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
        {"too long", "slurm:aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         false, false, ""},
        {"upper case", "SLURM", false, false, ""},
        {"other engine", "pbs", false, false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<JobPlace> place = parseJobPlace(row.text);
        // An ASSERT ends the test at the first wrong row; after it, an empty place can only belong
        // to a row meant to be refused.
        ASSERT_EQ(place.has_value(), row.valid);
        if (place) {
            EXPECT_EQ(place->cluster, row.cluster);
            EXPECT_EQ(place->partition, row.partition);
        }
    }
}

TEST(MemorySize, DigitsThenAUnit) {
    // "999999999M" has the most digits allowed, nine; "1000000000M" below has one more.
    for (const char* good : {"512M", "4G", "1T", "100K", "999999999M"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(isMemorySize(good));
    }
    for (const char* bad :
         {"", "M", "512", "0M", "00G", "4g", "4GB", "-4G", "4.5G", "1000000000M", " 4G"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(isMemorySize(bad));
    }
}

} // namespace
} // namespace qv
