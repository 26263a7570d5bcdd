// qvbatch as a process against a temporary root.
#include "batchclass/batchclass.h"
#include "batchclass/joboptions.h"
#include "platform/localtime.h"
#include "platform/startupline.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "shared/runhistory/runhistory.h"
#include "shared/settings/settings.h"
#include "testsupport/fulldisk.h"
#include "testsupport/monthdays.h"
#include "testsupport/qvbatchprocess.h"
#include "testsupport/skip.h"
#include "testsupport/sqlitefaults.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {
namespace {

using test::runQvbatch;
using test::showFields;
using test::waitFor;

// Runs qvbatch as a process of its own against a temporary root, checks its exit status and both
// outputs, and then reads records, objects and settings through this process's own Profile and
// Desktop to see what was really stored. Across the tests, status 2 means refused input or a job
// that does not exist, and 1 a failure to read, write, load or start something. Tests driven by a
// table run its rows in order, and in several of them a row builds on the state left by the row
// before. Fixed dates and --now keep expected times independent of the clock.
class QvbatchTest : public testing::Test {
protected:
    // The members are constructed before SetUp runs, so root is in place when the two stores are
    // opened. A failed ASSERT here keeps the test body from running with null pointers.
    void SetUp() override {
        profile = Profile::openUserProfile();
        desktop = Desktop::openSystemDesktop();
        ASSERT_TRUE(profile && desktop);
    }

    // Creates a job and returns its number.
    int newJob(std::vector<std::string> arguments) {
        // The command runs with root as its working directory, and that becomes the job's
        // directory when no --dir is given.
        arguments.insert(arguments.begin(), "new");
        const auto result = runQvbatch(arguments, root.path());
        EXPECT_EQ(result.status, 0) << result.err;
        // new prints the number and a line feed, and atoi stops at the line feed: "2\n" gives 2.
        // Empty output gives 0, so after a failure the caller goes on with a number that is not a
        // job's.
        return std::atoi(result.out.c_str());
    }

    JobRecord record(int number) {
        JobRecord job;
        initJobRecord(job);
        // The expectation is not fatal: when the read fails, a record is still returned and the
        // caller's own checks run on it.
        EXPECT_EQ(readJobRecord(*profile, number, job), Lookup::Found) << number;
        return job;
    }

    std::map<std::string, std::string> show(int number) {
        const auto result = runQvbatch({"show", std::to_string(number)});
        EXPECT_EQ(result.status, 0) << result.err;
        return showFields(result.out);
    }

    // Members are destroyed in reverse order, so both stores are closed before the root they live
    // in goes away. Keep root first.
    test::ScopedRoot root;
    std::unique_ptr<Profile> profile;
    std::unique_ptr<Desktop> desktop;
};

// On a full disk the commands that only read go on reading, and those that write say which file
// system has no room (exit 1), changing nothing.
TEST(QvbatchFullDisk, ReadingCommandsReadAndWritingOnesSayNoSpaceLeft) {
    test::PrivateTmpfs disk;
    // The tmpfs cannot be made on every machine, so its absence skips the test rather than failing
    // it, as the macro decides.
    if (!disk.made())
        QV_SKIP_OUTSIDE_CI(disk.error());
    const test::ScopedEnv root("QVBATCH_ROOT", (disk.path() / "root").string());
    const test::ScopedEnv bootDrive("QVBATCH_BOOT_DRIVE", std::nullopt);
    const auto created =
        runQvbatch({"new", "--name", "backup", "--command", "true", "--at", "2030-01-01 00:00"});
    ASSERT_EQ(created.status, 0) << created.err;
    ASSERT_EQ(runQvbatch({"open", "1"}).status, 0);
    // open does not wait for the end of the run. Waiting for "ok" in the history keeps the run
    // from writing while the disk is being filled, and keeps the outputs saved below from changing
    // afterwards.
    ASSERT_TRUE(waitFor([] { return runQvbatch({"history", "1"}).out.ends_with("\tok\n"); }));
    const auto listed = runQvbatch({"list"}).out;
    const auto shown = runQvbatch({"show", "1"}).out;
    // The runner is started by object handle, not by job number, so the handle is read while the
    // disk still has room. The block closes this Profile before the disk is filled.
    std::string handle;
    {
        const auto profile = Profile::openUserProfile();
        ASSERT_TRUE(profile);
        JobRecord job;
        initJobRecord(job);
        ASSERT_EQ(readJobRecord(*profile, 1, job), Lookup::Found);
        handle = std::to_string(job.objectHandle());
    }
    ASSERT_TRUE(disk.fill());

    // The message names the mounted file system, not the root folder inside it, so the expected
    // text uses disk.path().
    const std::string noSpace = "no space left on " + disk.path().string();
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        int status;
        std::string out; // the whole output, or a part of standard error for a failure
    };
    // A row with status 0 compares the start of standard output, and the other rows search
    // standard error. list and show must give what they gave before the disk was full; history is
    // only checked for starting with job 1. The failing commands end with 1, the runner with 127.
    const Row rows[] = {
        {"list", {"list"}, 0, listed},
        {"show", {"show", "1"}, 0, shown},
        {"history", {"history"}, 0, "1\t"},
        {"new", {"new", "--name", "more", "--command", "true"}, 1, noSpace},
        {"set", {"set", "1", "--name", "renamed"}, 1, noSpace},
        {"hold", {"hold", "1"}, 1, noSpace},
        {"open", {"open", "1"}, 1, noSpace},
        // The runner itself, as a starter without the history would start it: the job does
        // not run where nothing of its run could be kept.
        {"runner", {"run-object", handle}, 127, "job 1 could not start: " + noSpace},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = runQvbatch(row.arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        if (row.status == 0) {
            EXPECT_TRUE(result.out.starts_with(row.out)) << result.out;
            // A reading command must not even warn about the full disk.
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_NE(result.err.find(row.out), std::string::npos) << result.err;
        }
    }
    // With room again, show must print what it printed before, which proves that the refused set
    // and hold left nothing half written. The refused runner must not have left a "could not
    // start" entry in the history either.
    disk.unfill();
    EXPECT_EQ(runQvbatch({"show", "1"}).out, shown);
    EXPECT_EQ(runQvbatch({"history", "1"}).out.find("could not start"), std::string::npos);
}

// A start-up line that makes the environment too large for any program to start: the start says
// so and names the line, where the user looks, the open's message and the run's result.
TEST_F(QvbatchTest, AStartTheEnvironmentMakesFailNamesTheStartUpLine) {
    const int number = newJob({"--name", "t", "--command", "true"});
    // Each "A:" becomes the folder of drive A, tens of bytes: some 190 KB of PATH from one line
    // within the length a start-up line may have.
    std::string many = "SET PATH=";
    // Each round adds the three characters of "A:;", so the test on size + 3 stops the line at or
    // just below the permitted length. The line itself is therefore accepted, and only its
    // expansion is too large.
    while (many.size() + 3 <= kMaxStartupLineLength)
        many += "A:;";
    const std::filesystem::path config = root.path() / "drives" / "c" / "config.sys";
    test::writeFile(config, "LIBPATH=.;C:\\OS2\\DLL;\r\n" + many + "\r\n");
    const std::string cause = "): line 2 of " + config.string() + " made it so";

    const auto opened = runQvbatch({"open", std::to_string(number)});
    // The job and the command line are valid and the start is what failed, hence 1 and not 2.
    EXPECT_EQ(opened.status, 1);
    EXPECT_NE(opened.err.find("cannot open job " + std::to_string(number) +
                              ": Batch: OPEN=DEFAULT failed: cannot start "),
              std::string::npos)
        << opened.err;
    EXPECT_NE(opened.err.find(": the environment is too large ("), std::string::npos) << opened.err;
    // The line feed after the cause checks that the message ends with the start-up line's name,
    // with nothing after it.
    EXPECT_NE(opened.err.find(cause + "\n"), std::string::npos) << opened.err;
    const auto history = runQvbatch({"history", std::to_string(number)});
    EXPECT_NE(history.out.find("\tcould not start: cannot start "), std::string::npos)
        << history.out;
    // The history has to end with the same cause, since a run started without a terminal leaves
    // the user only that text to look at.
    EXPECT_TRUE(history.out.ends_with(cause + "\n")) << history.out;
}

TEST_F(QvbatchTest, HelpAndUnknownCommands) {
    const auto help = runQvbatch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qvbatch new --name NAME --command CMD"), std::string::npos);
    // The entries with an open quote look for the examples of --on-failure, the others for the
    // options themselves.
    for (const char* option :
         {"--env NAME=VALUE", "--on-failure COMMAND", "--on-failure 'mail ", "--on-failure 'curl ",
          "--retry N", "--retry-delay LENGTH", "--notify failure|always|never", "Show output",
          "--on local|slurm[:PARTITION]", "--cpus N", "--memory SIZE"}) {
        SCOPED_TRACE(option);
        EXPECT_NE(help.out.find(option), std::string::npos);
    }
    // No command, an unknown command, a missing number, a number with letters after it, a missing
    // required option and a surplus argument all end with 2, the same status as a job that does
    // not exist.
    EXPECT_EQ(runQvbatch({}).status, 2);
    EXPECT_EQ(runQvbatch({"frobnicate"}).status, 2);
    EXPECT_EQ(runQvbatch({"show"}).status, 2);
    EXPECT_EQ(runQvbatch({"show", "1"}).status, 2); // no such job
    EXPECT_EQ(runQvbatch({"show", "01x"}).status, 2);
    EXPECT_EQ(runQvbatch({"new", "--command", "true"}).status, 2);
    EXPECT_EQ(runQvbatch({"new", "--name", "x"}).status, 2);
    EXPECT_EQ(runQvbatch({"list", "extra"}).status, 2);
}

// The class stays registered from the library it was registered from while that is there (the
// installer's copy, say); once it is gone, qvbatch registers its own instead of failing.
TEST_F(QvbatchTest, AGoneClassLibraryIsRegisteredAnew) {
    const test::TempDir elsewhere;
    const auto copy = elsewhere.path() / kBatchLibraryName;
    std::filesystem::copy_file(test::binDirectory() / kBatchLibraryName, copy);
    // Registering the copy first gives the class a library outside qvbatch's folder. The first job
    // must leave that registration alone, and the second, made after the copy is removed, must
    // replace it.
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, kBatchClassName, copy));
    newJob({"--name", "kept", "--command", "true"});
    EXPECT_EQ(registeredClassLibrary(*desktop, kBatchClassName), copy);

    // Only the file goes; the registration still names it, which is the state that qvbatch has to
    // notice.
    std::filesystem::remove(copy);
    newJob({"--name", "anew", "--command", "true"});
    EXPECT_EQ(registeredClassLibrary(*desktop, kBatchClassName),
              test::binDirectory() / kBatchLibraryName);
}

TEST_F(QvbatchTest, DirectoriesAreStoredAbsoluteAndAMissingOneIsWarnedAbout) {
    std::filesystem::create_directories(root.path() / "jobs" / "sub");
    struct Row {
        const char* name;
        std::string dir;
        std::string stored;
        bool warned;
    };
    // The commands run in root/jobs, so a relative --dir is resolved against that folder: "sub"
    // and "../jobs/./sub" both become root/jobs/sub.
    const std::string jobs = (root.path() / "jobs").string();
    // The C++ literals double each backslash. D:\JOBS is given, is not joined to the working
    // directory, and show prints its backslash doubled. It is warned about like any folder that is
    // not there, but the job is still made.
    for (const Row& row :
         {Row{"relative", "sub", jobs + "/sub", false},
          Row{"dotted", "../jobs/./sub", jobs + "/sub", false}, Row{"absolute", jobs, jobs, false},
          Row{"drive", "D:\\JOBS", "D:\\\\JOBS", true},
          Row{"missing", "nowhere", jobs + "/nowhere", true}}) {
        SCOPED_TRACE(row.name);
        const auto created =
            runQvbatch({"new", "--name", row.name, "--command", "true", "--dir", row.dir},
                       root.path() / "jobs");
        ASSERT_EQ(created.status, 0) << created.err;
        // Comparing the two booleans checks both directions: a warning where one is due and
        // silence where the folder exists.
        EXPECT_EQ(created.err.find("does not exist") != std::string::npos, row.warned)
            << created.err;
        EXPECT_EQ(show(std::atoi(created.out.c_str())).at("dir"), row.stored);
    }
    // Job 1 is the one made by the first row. set resolves and warns as new does, and it still
    // stores the missing folder.
    const auto moved = runQvbatch({"set", "1", "--dir", "gone"}, root.path() / "jobs");
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.err.find("does not exist"), std::string::npos) << moved.err;
    EXPECT_EQ(show(1).at("dir"), jobs + "/gone");
}

TEST_F(QvbatchTest, NewCreatesObjectAndRecord) {
    // Without --at a job is due at once. Its time is not known in advance, so it is checked to lie
    // between this moment and a second reading of the clock below.
    const TimeValue before = std::time(nullptr);
    // The command holds =, ;, quotes and %, characters with a meaning in setup strings or shells.
    // The stored value further down must be equal to it, byte for byte.
    const std::string command = "echo a=b; printf '%s' \"x;y\"";
    const auto result = runQvbatch({"new", "--name", "First", "--command", command}, root.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "1\n");

    // The class was registered from the batch.dll beside qvbatch.
    EXPECT_EQ(registeredClassLibrary(*desktop, kBatchClassName),
              test::binDirectory() / kBatchLibraryName);
    const JobRecord job = record(1);
    // The record keeps the object's id with a semicolon after it, while lookups in the desktop use
    // the id without one.
    EXPECT_EQ(job.objectIdText(), "<1BATCHZZ>;");
    const ObjectHandle handle = WinQueryObject(*desktop, "<1BATCHZZ>");
    ASSERT_NE(handle, 0u);
    // Record and object point at each other: the record holds the handle that the desktop finds
    // for the id.
    EXPECT_EQ(job.objectHandle(), handle);
    EXPECT_EQ(job.calendarName(), "BATCHCALNAMEDefault");
    EXPECT_EQ(job.repeatType(), RepeatNone);
    EXPECT_GE(job.nextRunTime(), before);
    EXPECT_LE(job.nextRunTime(), std::time(nullptr));

    const auto object = queryObjectInfo(*desktop, handle);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->className, kBatchClassName);
    // The batch folder does not exist yet, so the first object is placed on the desktop.
    EXPECT_EQ(object->location, kDesktopObjectId);
    EXPECT_EQ(object->setup, "OBJECTID=<1BATCHZZ>");
    EXPECT_EQ(queryObjectValue(*desktop, handle, kJobCommandKey), command);
    EXPECT_EQ(queryObjectValue(*desktop, handle, kJobNameKey), "First");
    EXPECT_EQ(queryObjectValue(*desktop, handle, kJobDirectoryKey), root.path().string());

    // Once the installer has made the folder, new jobs go into it.
    ASSERT_NE(WinCreateObject(*desktop, "WPFolder", "Batch Folder", "OBJECTID=<QV_FOLDER>",
                              kDesktopObjectId, CO_REPLACEIFEXISTS),
              0u);
    EXPECT_EQ(newJob({"--name", "Second", "--command", "true"}), 2);
    // The location is chosen when a job is made. The folder now exists, so job 2 goes into it.
    EXPECT_EQ(queryObjectInfo(*desktop, record(2).objectHandle())->location, kBatchFolderId);
}

// The template carries everything a job object does (an id naming a record, a command) except
// that it is the template: it owns no record and opening it runs nothing.
TEST_F(QvbatchTest, TheTemplateObjectIsNoJob) {
    // No qvbatch command has run yet in this root, so the class has to be registered here before
    // an object of it can be created.
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, kBatchClassName,
                                       test::binDirectory() / kBatchLibraryName));
    // The id is the one that job 1 would have, though no record exists. What tells this object
    // from a job's is TEMPLATE=YES, and the checks below depend on that.
    const ObjectHandle templateObject = WinCreateObject(
        *desktop, kBatchClassName, "YYYY/MM/DD\r\nHH/MM/SS\r\nBatch",
        "OBJECTID=" + batchObjectId(1) + ";TEMPLATE=YES", kDesktopObjectId, CO_REPLACEIFEXISTS);
    ASSERT_NE(templateObject, 0u);
    const std::filesystem::path ran = root.path() / "ran";
    ASSERT_TRUE(setObjectValue(*desktop, templateObject, kJobNameKey, "Template"));
    ASSERT_TRUE(setObjectValue(*desktop, templateObject, kJobCommandKey, "touch " + ran.string()));
    // Creating the object and giving it a name and a command must not bring a record into being.
    EXPECT_TRUE(listJobRecordNumbers(*profile)->empty());

    EXPECT_FALSE(readJobObject(*desktop, templateObject));
    EXPECT_FALSE(WinSetObjectData(*desktop, templateObject, "OPEN=DEFAULT"));
    // The open was requested from this process, so a runner it started would be a child of this
    // process. Looking for children catches one that has not yet had time to create the file.
    EXPECT_TRUE(test::childProcesses(::getpid()).empty()) << "the template started a runner";
    EXPECT_FALSE(std::filesystem::exists(ran));
}

TEST_F(QvbatchTest, SetAndShowRoundTripEveryOption) {
    // A second job is needed because --after takes only the number of an existing job other than
    // the one being changed.
    const int other = newJob({"--name", "Other", "--command", "true"});
    const int number = newJob({"--name", "Job", "--command", "true"});
    const std::string n = std::to_string(number);
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::map<std::string, std::string> expected;
    };
    // The rows change one job in turn, so later rows also show that earlier options survive: the
    // partition row still expects 4 CPUs, "retries at once" still expects 3 retries, and the last
    // row is still on hold. Moving a row can change what its neighbours must expect.
    const Row rows[] = {
        {"name", {"--name", "Nightly backup"}, {{"name", "Nightly backup"}}},
        {"command",
         {"--command", "tar -C / -cf x.tar etc; echo a=b"},
         {{"command", "tar -C / -cf x.tar etc; echo a=b"}}},
        {"dir", {"--dir", "C:\\BATCH"}, {{"dir", "C:\\\\BATCH"}}},
        {"at", {"--at", "2030-05-06 09:08"}, {{"next run", "2030-05-06 09:08:00 UTC"}}},
        {"repeat and every",
         {"--repeat", "weeks", "--every", "3"},
         {{"repeat", "weeks"}, {"every", "3"}}},
        {"last day of the month",
         {"--repeat", "days-before-month-end", "--every", "0"},
         {{"repeat", "days-before-month-end"}, {"every", "0"}}},
        {"workday rules",
         {"--repeat", "workday-before-month-end", "--every", "2"},
         {{"repeat", "workday-before-month-end"}, {"every", "2"}}},
        {"skip", {"--skip", "sun,SAT,mon"}, {{"skip", "mon,sat,sun"}}},
        {"skip none", {"--skip", "none"}, {{"skip", "none"}}},
        {"calendar", {"--calendar", "Holidays"}, {{"calendar", "Holidays"}}},
        {"window to midnight", {"--window", "08:30-24:00"}, {{"window", "08:30-24:00"}}},
        {"dependency", {"--after", std::to_string(other)}, {{"after", std::to_string(other)}}},
        {"no dependency", {"--after", "none"}, {{"after", "none"}}},
        {"timeout", {"--timeout", "10m"}, {{"timeout", "10m"}}},
        {"timeout in days", {"--timeout", "1d"}, {{"timeout", "1d"}}},
        {"no timeout", {"--timeout", "none"}, {{"timeout", "none"}}},
        {"overlap", {"--overlap", "allow"}, {{"overlap", "allow"}}},
        {"no overlap", {"--overlap", "skip"}, {{"overlap", "skip"}}},
        {"on-failure command",
         {"--on-failure", "mail -s \"job $QVBATCH_JOB failed\" me < \"$QVBATCH_OUTPUT\""},
         {{"on failure", "mail -s \"job $QVBATCH_JOB failed\" me < \"$QVBATCH_OUTPUT\""}}},
        {"no on-failure command", {"--on-failure", ""}, {{"on failure", "none"}}},
        {"retries",
         {"--retry", "3", "--retry-delay", "30s"},
         {{"retry", "3"}, {"retry delay", "30s"}}},
        {"retries at once", {"--retry-delay", "none"}, {{"retry", "3"}, {"retry delay", "none"}}},
        {"no retries", {"--retry", "0"}, {{"retry", "0"}}},
        {"notices of every run", {"--notify", "always"}, {{"notify", "always"}}},
        {"no notices", {"--notify", "never"}, {{"notify", "never"}}},
        {"notices of failures", {"--notify", "failure"}, {{"notify", "failure"}}},
        {"on a cluster",
         {"--on", "slurm", "--cpus", "4", "--memory", "512M"},
         {{"on", "slurm"}, {"cpus", "4"}, {"memory", "512M"}}},
        {"on a partition", {"--on", "slurm:long-q.1"}, {{"on", "slurm:long-q.1"}, {"cpus", "4"}}},
        {"back here", {"--on", "local"}, {{"on", "local"}, {"memory", "512M"}}},
        {"file trigger",
         {"--repeat", "file", "--trigger", "aged", "--path", "C:\\IN\\*.DAT", "--age", "15"},
         {{"repeat", "file"},
          {"trigger", "aged"},
          {"path", "C:\\\\IN\\\\*.DAT"},
          {"age", "15"},
          {"next run", "none"}}},
        {"hold", {"--hold"}, {{"hold", "yes"}}},
        {"back to a time rule",
         {"--repeat", "hours", "--at", "2031-01-02 03:04"},
         {{"repeat", "hours"}, {"next run", "2031-01-02 03:04:00 UTC"}, {"hold", "yes"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments{"set", n};
        // Only the row's options follow "set N", so whatever else show prints comes from earlier
        // rows or from the defaults.
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const auto result = runQvbatch(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto fields = show(number);
        for (const auto& [field, value] : row.expected)
            EXPECT_EQ(fields.at(field), value) << field;
    }
    const JobRecord job = record(number);
    EXPECT_EQ(job.calendarName(), "BATCHCALNAMEHolidays");
    // Window times are kept as minutes of the day: 08:30 is 510, and 24:00 is 1440, an end that no
    // time of day reaches.
    EXPECT_EQ(job.windowStart(), 8 * 60 + 30);
    EXPECT_EQ(job.windowEnd(), 1440);
    // The job is back on a time rule, yet the trigger's condition and age from the file row are
    // still in the record. Changing the rule does not erase them.
    EXPECT_EQ(job.triggerCondition(), FileAged);
    EXPECT_EQ(job.triggerAgeMinutes(), 15);
    EXPECT_EQ(job.onHold(), 1);
    EXPECT_EQ(job.objectIdText(), "<" + n + "BATCHZZ>;");
    // The title follows the record ("TIME=REDOO" after the change).
    EXPECT_EQ(queryObjectInfo(*desktop, job.objectHandle())->title,
              "2031/01/02\r\n03/04/00\r\nNightly backup");
}

// The record's bytes as another program reads them from the profile: each field at its offset,
// little-endian, and zero in every padding and after every text's NUL.
TEST_F(QvbatchTest, NewWritesTheRecordByteForByte) {
    // The zone makes local time differ from UTC, so the stored bytes show which of the two is
    // written: 08:30 in Berlin in March is 07:30 UTC.
    const test::ScopedTimeZone berlin("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    using Bytes = std::array<std::uint8_t, kJobRecordSize>;
    // Reads the value as plain bytes instead of through JobRecord, so a mistake in the record's
    // layout cannot cancel itself out. The stored length has to be the full record size too.
    const auto raw = [&](int number) {
        Bytes bytes{};
        std::size_t length = bytes.size();
        std::size_t stored = 0;
        EXPECT_EQ(profile->queryData(kJobRecordApplication, jobRecordKey(number), bytes.data(),
                                     length, &stored),
                  Lookup::Found);
        EXPECT_EQ(stored, kJobRecordSize);
        return bytes;
    };
    // Writes the low byte first by shifting, whatever the byte order of the machine: 1440, which
    // is 0x5A0, in four bytes becomes A0 05 00 00.
    const auto put = [](Bytes& bytes, std::size_t offset, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    // Copies the characters without a NUL. The arrays start zeroed, so the terminator and the
    // padding after the text are expected to be zero.
    const auto text = [](Bytes& bytes, std::size_t offset, std::string_view value) {
        std::copy(value.begin(), value.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    };
    // What initJobRecord gives a record, built here from the layout alone.
    const auto defaults = [&](int number) {
        Bytes bytes{};
        text(bytes, 28, " ");
        text(bytes, 37, "YY/MM/DD\r\nHH/MM/SS\r\nBatch");
        text(bytes, 146, batchObjectId(number) + ";");
        put(bytes, 214, 1, 2);
        text(bytes, 216, "Default");
        // Offsets 656 and 660 hold the window's start and end in minutes. A new record has 0 and
        // 1440, the whole day.
        put(bytes, 660, 1440, 4);
        return bytes;
    };

    std::string idText;
    // This takes number 1, so the job made next is number 2 and its --after 1 names a record that
    // exists.
    ASSERT_EQ(allocateJobRecord(*profile, idText), 1);
    EXPECT_EQ(raw(1), defaults(1)) << "a freshly allocated record";

    ASSERT_EQ(newJob({"--name", "Every option", "--command", "true", "--at", "2030-03-15 08:30",
                      "--repeat", "days", "--every", "3", "--skip", "mon,sun", "--window",
                      "08:00-17:30", "--after", "1", "--hold"}),
              2);
    const Bytes bytes = raw(2);
    Bytes expected = defaults(2);
    // The amount is stored as an eight-byte double. The exponent field 0x400 stands for 2 and the
    // fraction 8 for one half more, so the value is 1.5 times 2, which is 3.
    put(expected, 0, 0x4008000000000000, 8); // 3.0
    put(expected, 16, RepeatDays, 2);
    // The weekday flags take two bytes each and start with Monday, so Sunday is at 198 + 6 * 2 =
    // 210.
    put(expected, 198, 1, 2); // Monday
    put(expected, 210, 1, 2); // Sunday
    put(expected, 212, 1, 2); // on hold
    std::fill(expected.begin() + 216, expected.begin() + 224, 0);
    text(expected, 216, "BATCHCALNAMEDefault");
    put(expected, 380, 0x713c7f78, 4); // 2030-03-15 07:30 UTC
    put(expected, 652, 1, 4);
    // 08:00 is 480 minutes and 17:30 is 1050; both replace the whole-day window of the defaults.
    put(expected, 656, 8 * 60, 4);
    put(expected, 660, 17 * 60 + 30, 4);
    // The handle differs from root to root, so it is looked up. The assertion below makes sure
    // that it is not 0, since two zeros would match without proving anything.
    put(expected, 668, WinQueryObject(*desktop, batchObjectId(2)), 4);
    ASSERT_NE(WinQueryObject(*desktop, batchObjectId(2)), 0u);
    // Comparing byte by byte names the offset of each difference, which leads straight to the
    // field concerned.
    for (std::size_t offset = 0; offset < kJobRecordSize; ++offset)
        EXPECT_EQ(static_cast<int>(bytes[offset]), static_cast<int>(expected[offset]))
            << "offset " << offset;
}

TEST_F(QvbatchTest, AFileJobMovedToATimeRuleWithoutAtIsDueNow) {
    const int number = newJob({"--name", "Watcher", "--command", "true", "--repeat", "file",
                               "--trigger", "exists", "--path", "/nonexistent/flag"});
    // A job that waits for a file has no next run by time, and its record holds 0.
    ASSERT_EQ(record(number).nextRunTime(), 0);
    const TimeValue before = std::time(nullptr);
    // The rule needs a time but no --at is given, so the job becomes due now. The two clock
    // readings enclose the value, since the second in which the process ran is unknown.
    ASSERT_EQ(runQvbatch({"set", std::to_string(number), "--repeat", "days"}).status, 0);
    const JobRecord moved = record(number);
    EXPECT_EQ(moved.repeatType(), RepeatDays);
    EXPECT_GE(moved.nextRunTime(), before);
    EXPECT_LE(moved.nextRunTime(), std::time(nullptr));
}

TEST_F(QvbatchTest, ExitsWithOneWhenTheRootOrTheClassLibraryFails) {
    // A system root that cannot be made.
    {
        // A regular file stands where the root's parent folder would have to be, so creating the
        // root fails for every user, even for root.
        std::ofstream(root.path() / "file") << "x";
        const test::ScopedEnv elsewhere("QVBATCH_ROOT", (root.path() / "file" / "root").string());
        const auto result = runQvbatch({"list"});
        EXPECT_EQ(result.status, 1);
        // Only the beginning is compared, because the reason after it comes from the system.
        EXPECT_TRUE(result.err.starts_with("qvbatch: cannot open the user profile: "))
            << result.err;
    }
    // A shared folder as the root: anyone could put jobs in it that would run as this user.
    {
        const std::filesystem::path shared = root.path() / "shared";
        std::filesystem::create_directory(shared);
        // The mode is set after creation because the umask would take bits away from a mode given
        // to mkdir.
        std::filesystem::permissions(shared, std::filesystem::perms::all);
        const test::ScopedEnv elsewhere("QVBATCH_ROOT", shared.string());
        const auto result = runQvbatch({"new", "--name", "x", "--command", "true"});
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find("chmod 700 " + shared.string()), std::string::npos) << result.err;
        // The refusal has to come before a profile or desktop file is created, or the shared
        // folder would hold files of this user.
        EXPECT_TRUE(std::filesystem::is_empty(shared)) << "nothing made in it";
    }
    // A qvbatch without its batch.dll: the class cannot be registered, so no job can be made.
    const test::TempDir programs;
    // Only the program is copied. With QVBATCH_BIN_DIR pointing at the same folder, the batch.dll
    // of the build is not found in its place.
    std::filesystem::copy_file(test::binDirectory() / "qvbatch", programs.path() / "qvbatch");
    const test::ScopedEnv binDir("QVBATCH_BIN_DIR", programs.path().string());
    const auto result =
        test::runProcess(programs.path() / "qvbatch", {"new", "--name", "x", "--command", "true"});
    EXPECT_EQ(result.status, 1);
    EXPECT_TRUE(result.err.starts_with("qvbatch: cannot register the Batch class: ")) << result.err;
    // The fixture's own stores are read here: a failed registration must leave neither a record
    // nor an object behind.
    EXPECT_TRUE(listJobRecordNumbers(*profile)->empty());
    EXPECT_TRUE(objectsOfClass(*desktop, kBatchClassName).empty());
}

TEST_F(QvbatchTest, BadInputIsRefusedAndChangesNothing) {
    const int other = newJob({"--name", "Other", "--command", "true"});
    // The job is given a value in every place checked below, so a refused set that still wrote
    // something would show as a difference.
    const int number = newJob({"--name", "Job", "--command", "keep", "--repeat", "days", "--env",
                               "KEEP=1", "--retry", "2", "--retry-delay", "5s"});
    const JobRecord before = record(number);
    const std::string n = std::to_string(number);
    // The length is given because the stored list ends each variable with a NUL: "KEEP=1" has 6
    // characters, and the NUL makes 7.
    const std::string environment("KEEP=1\0", 7);
    struct Row {
        const char* name;
        std::vector<std::string> options;
    };
    // Each row has a fault of its own. Several sit just past a limit: 24:01 as a window's end, 101
    // retries, 4097 CPUs, 53 weeks of timeout. Others are values that another context accepts,
    // such as 24:00, which may end a window but not start one, and --every 0, which only some
    // rules take.
    const Row rows[] = {
        {"unknown weekday", {"--skip", "mon,funday"}},
        {"empty weekday", {"--skip", "mon,"}},
        {"window hour 25", {"--window", "25:00-26:00"}},
        {"window past 24:00", {"--window", "08:00-24:01"}},
        {"window starting at 24:00", {"--window", "24:00-08:00"}},
        {"window minute 60", {"--window", "08:60-09:00"}},
        {"window without end", {"--window", "08:00"}},
        {"every 0 for days", {"--every", "0"}},
        {"every negative", {"--every", "-1"}},
        {"every not a number", {"--every", "often"}},
        {"every 0 for months", {"--repeat", "months", "--every", "0"}},
        {"dependency on a missing job", {"--after", "99"}},
        {"dependency on itself", {"--after", n}},
        {"30 February", {"--at", "2030-02-30 10:00"}},
        {"month 13", {"--at", "2030-13-01 10:00"}},
        {"hour 24", {"--at", "2030-01-01 24:00"}},
        {"beyond 2037", {"--at", "2040-01-01 10:00"}},
        {"date without time", {"--at", "2030-01-01"}},
        {"time of day 24:00", {"--at", "24:00"}},
        {"another zone's abbreviation", {"--at", "2030-01-01 10:00 CET"}},
        {"unknown rule", {"--repeat", "fortnightly"}},
        {"file rule without trigger", {"--repeat", "file"}},
        {"trigger without file rule", {"--trigger", "exists", "--path", "/x"}},
        {"trigger without path", {"--repeat", "file", "--trigger", "exists"}},
        {"unknown condition", {"--repeat", "file", "--trigger", "big", "--path", "/x"}},
        {"age without aged",
         {"--repeat", "file", "--trigger", "exists", "--path", "/x", "--age", "5"}},
        {"unknown option", {"--colour", "red"}},
        {"missing value", {"--name"}},
        {"empty command", {"--command", ""}},
        {"name of two lines", {"--name", "a\nb"}},
        {"name with a tab", {"--name", "a\tb"}},
        {"option twice", {"--name", "a", "--name", "b"}},
        {"timeout past a year", {"--timeout", "53w"}},
        {"timeout of nothing", {"--timeout", "0s"}},
        {"unknown overlap", {"--overlap", "sometimes"}},
        {"calendar name too long", {"--calendar", std::string(160, 'c')}},
        {"a sign in a number", {"--every", "-0"}},
        {"a sign in a window", {"--window", "08:00--0:00"}},
        {"signs in a time", {"--at", "2024-03-04 -0:-0"}},
        {"a file job by time",
         {"--repeat", "file", "--trigger", "exists", "--path", "/x", "--at", "2030-01-01 10:00"}},
        {"an unknown option before a value", {"--unknown"}},
        {"a variable's name starting with a digit", {"--env", "1DAY=x"}},
        {"a variable's name with a dash", {"--env", "MY-VAR=x"}},
        {"a variable without a name", {"--env", "=x"}},
        {"a variable without =", {"--env", "GREETING"}},
        {"a variable's name with a blank", {"--env", "MY VAR=x"}},
        {"a good variable beside a bad one", {"--env", "GOOD=1", "--env", "B@D=2"}},
        {"retries beyond 100", {"--retry", "101"}},
        {"retries below 0", {"--retry", "-1"}},
        {"a retry delay of nothing", {"--retry-delay", "0s"}},
        {"a retry delay without a unit", {"--retry-delay", "5"}},
        {"notices at an unknown time", {"--notify", "sometimes"}},
        {"an unknown place", {"--on", "pbs"}},
        {"a partition that is an option", {"--on", "slurm:--uid=0"}},
        {"a list of partitions", {"--on", "slurm:a,b"}},
        {"no CPUs", {"--cpus", "0"}},
        {"CPUs beyond the most", {"--cpus", "4097"}},
        {"memory without a unit", {"--memory", "512"}},
        {"memory in bits", {"--memory", "4Gb"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments{"set", n};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const auto result = runQvbatch(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("qvbatch: "), std::string::npos);
        EXPECT_TRUE(result.out.empty());
        // The whole record is compared, so one field written before the faulty option was noticed
        // is enough to fail.
        EXPECT_EQ(record(number), before);
        EXPECT_EQ(queryObjectValue(*desktop, before.objectHandle(), kJobCommandKey), "keep");
        EXPECT_EQ(queryObjectValue(*desktop, before.objectHandle(), kJobNameKey), "Job");
        EXPECT_EQ(queryObjectValue(*desktop, before.objectHandle(), kJobEnvironmentKey),
                  environment);
        EXPECT_EQ(queryObjectValue(*desktop, before.objectHandle(), kJobRetryKey), "2");
        EXPECT_EQ(queryObjectValue(*desktop, before.objectHandle(), kJobRetryDelayKey), "5s");

        // The same options refused by new, and no record or object made.
        if (std::string(row.name) != "dependency on itself") {
            // The self-dependency row is left out for new, because the new job would have another
            // number and could rightly wait for job n.
            std::vector<std::string> create{"new", "--name", "New", "--command", "true"};
            // Rows such as "every 0 for days" rely on the existing job's rule, so new is given the
            // same one. Where the row brings its own --repeat it is not added, since an option
            // given twice is refused for that alone.
            if (std::find(row.options.begin(), row.options.end(), "--repeat") == row.options.end())
                create.insert(create.end(), {"--repeat", "days"});
            create.insert(create.end(), row.options.begin(), row.options.end());
            EXPECT_EQ(runQvbatch(create, root.path()).status, 2);
        }
        // The exact list shows that no additional record was left by new, and the object count
        // below shows the same for the desktop.
        EXPECT_EQ(listJobRecordNumbers(*profile), (std::vector<int>{other, number}));
        EXPECT_EQ(objectsOfClass(*desktop, kBatchClassName).size(), 2u);
    }
    EXPECT_EQ(runQvbatch({"set", "99", "--name", "x"}).status, 2);
}

// A job's own variables: each set or changed by --env NAME=VALUE in the order given, removed by
// NAME=, shown one per line, its value kept byte for byte (an = and a line feed included). A job
// made before jobs had variables has none.
TEST_F(QvbatchTest, EnvSetsChangesAndRemovesTheJobsOwnVariables) {
    // Collects the lines in their order. A job has one "env: " line per variable, so a map by
    // field name could not hold them. The 5 characters of the prefix are cut off.
    const auto envLines = [](int number) {
        std::vector<std::string> lines;
        std::istringstream text(runQvbatch({"show", std::to_string(number)}).out);
        for (std::string line; std::getline(text, line);)
            if (line.starts_with("env: "))
                lines.push_back(line.substr(5));
        return lines;
    };
    // The third variable uses the joined form --env=NAME=VALUE. A name ends at the first = after
    // it, so _PATH2 has the value a=b.
    const int number = newJob({"--name", "Job", "--command", "true", "--env", "GREETING=hello",
                               "--env", "_PATH2=a=b", "--env=LINES=one\ntwo"});
    const std::string n = std::to_string(number);
    // show turns the line feed inside LINES into the two characters \n, which keeps one variable
    // on one line.
    EXPECT_EQ(envLines(number),
              (std::vector<std::string>{"GREETING=hello", "_PATH2=a=b", "LINES=one\\ntwo"}));
    const ObjectHandle handle = record(number).objectHandle();
    // In the object each variable ends with a NUL and the line feed is kept as it is. The parts
    // have 15, 11 and 14 bytes, 40 in all; the length is given since the text holds NULs.
    EXPECT_EQ(queryObjectValue(*desktop, handle, kJobEnvironmentKey),
              std::string("GREETING=hello\0_PATH2=a=b\0LINES=one\ntwo\0", 40));

    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::vector<std::string> shown;
    };
    // Each row works on the variables left by the one before. A changed variable keeps its
    // position, a new one goes to the end, and removing an absent one is no error.
    const Row rows[] = {
        {"changed in its place",
         {"--env", "GREETING=good day"},
         {"GREETING=good day", "_PATH2=a=b", "LINES=one\\ntwo"}},
        {"removed, and another added",
         {"--env", "_PATH2=", "--env", "MORE=1"},
         {"GREETING=good day", "LINES=one\\ntwo", "MORE=1"}},
        {"the later of two for one name",
         {"--env", "MORE=2", "--env", "MORE=3"},
         {"GREETING=good day", "LINES=one\\ntwo", "MORE=3"}},
        {"another option leaves them",
         {"--name", "Renamed"},
         {"GREETING=good day", "LINES=one\\ntwo", "MORE=3"}},
        {"all removed", {"--env", "GREETING=", "--env", "LINES=", "--env", "MORE="}, {"none"}},
        {"removing one it does not have", {"--env", "ABSENT="}, {"none"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments{"set", n};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const auto result = runQvbatch(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(envLines(number), row.shown);
    }

    // As a job object made before: no "env" in its data at all.
    const int old = newJob({"--name", "Old", "--command", "true"});
    const ObjectHandle oldHandle = record(old).objectHandle();
    // nullopt means that the key is missing, not that it is empty. The job is therefore in the
    // state of one made before variables existed, and show has to supply the defaults checked
    // below.
    ASSERT_EQ(queryObjectValue(*desktop, oldHandle, kJobEnvironmentKey), std::nullopt);
    EXPECT_EQ(envLines(old), std::vector<std::string>{"none"});
    EXPECT_EQ(show(old).at("on failure"), "none");
    EXPECT_EQ(show(old).at("retry"), "0");
    EXPECT_EQ(show(old).at("retry delay"), "1m");
    ASSERT_EQ(runQvbatch({"set", std::to_string(old), "--env", "NEW=x"}).status, 0);
    EXPECT_EQ(envLines(old), std::vector<std::string>{"NEW=x"});
}

// A rule the agent could never move on is refused when it is given, not reset at its first run.
TEST_F(QvbatchTest, RefusesARuleThatCanNeverRunAgain) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        const char* reason; // empty: accepted
    };
    // Every row starts from 2030-01-04 07:00. A daily job outside 08:00-17:00 comes back to 07:00
    // each time, and so does one of every 24 hours, while an hourly one reaches 08:00 and is
    // accepted. 400000 hours are over 45 years and 3000 weeks over 57, both past 2037. No month
    // has a day 40 days before its end.
    const Row rows[] = {
        {"daily time outside its window",
         {"--repeat", "days", "--window", "08:00-17:00"},
         "its skipped weekdays, calendar or window refuse every time"},
        {"hourly runs move into the window", {"--repeat", "hours", "--window", "08:00-17:00"}, ""},
        {"every 24 hours keeps the time of day",
         {"--repeat", "hours", "--every", "24", "--window", "08:00-17:00"},
         "refuse every time"},
        {"every weekday skipped",
         {"--repeat", "days", "--skip", "mon,tue,wed,thu,fri,sat,sun"},
         "refuse every time"},
        {"hours every 400000", {"--repeat", "hours", "--every", "400000"}, "beyond 2037"},
        {"minutes every 2147483647",
         {"--repeat", "minutes", "--every", "2147483647"},
         "beyond 2037"},
        {"weeks every 3000", {"--repeat", "weeks", "--every", "3000"}, "beyond 2037"},
        {"40 days before a month's end",
         {"--repeat", "days-before-month-end", "--every", "40"},
         "its rule does not move it on"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments{"new",  "--name", "Early",           "--command",
                                           "true", "--at",   "2030-01-04 07:00"};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const auto created = runQvbatch(arguments, root.path());
        // An empty reason marks a rule that must be accepted, so the checks for a refusal are
        // skipped.
        if (std::string(row.reason).empty()) {
            EXPECT_EQ(created.status, 0) << created.err;
            continue;
        }
        EXPECT_EQ(created.status, 2);
        EXPECT_NE(created.err.find(row.reason), std::string::npos) << created.err;
        EXPECT_TRUE(created.out.empty());
    }
    // set refuses it too, and the job stays as it was.
    const int number = newJob(
        {"--name", "Daily", "--command", "true", "--at", "2030-01-04 07:00", "--repeat", "days"});
    const JobRecord before = record(number);
    // The daily rule is fine until the window is added: set has to judge the job as it would be
    // after the change, not just the option given.
    EXPECT_EQ(runQvbatch({"set", std::to_string(number), "--window", "08:00-17:00"}).status, 2);
    EXPECT_EQ(record(number), before);
    // An amount on a job that does not repeat is kept with a warning.
    const auto once =
        runQvbatch({"set", std::to_string(number), "--repeat", "none", "--every", "3"});
    EXPECT_EQ(once.status, 0);
    EXPECT_NE(once.err.find("--every has no effect"), std::string::npos) << once.err;
    // The warning does not discard the amount; it is stored although the rule does not use it.
    EXPECT_EQ(show(number).at("every"), "3");
}

TEST_F(QvbatchTest, ACircleOfDependenciesIsRefused) {
    // First waits for nothing, Second for First, and Third for Second. The far dates keep the jobs
    // from being due while the test runs.
    const int first = newJob({"--name", "First", "--command", "true", "--at", "2030-01-04 07:00"});
    const int second = newJob({"--name", "Second", "--command", "true", "--at", "2030-01-04 07:00",
                               "--after", std::to_string(first)});
    const int third = newJob({"--name", "Third", "--command", "true", "--at", "2030-01-04 07:00",
                              "--after", std::to_string(second)});
    // Second closes the circle directly. Third closes it only by way of Second, so the check must
    // follow the whole chain and not just look one step ahead.
    for (const int other : {second, third}) {
        SCOPED_TRACE(other);
        const auto circle =
            runQvbatch({"set", std::to_string(first), "--after", std::to_string(other)});
        EXPECT_EQ(circle.status, 2);
        EXPECT_NE(circle.err.find("both would wait for ever"), std::string::npos) << circle.err;
        // The refused dependency must not have been written: 0 stands for no dependency.
        EXPECT_EQ(record(first).dependsOn(), 0);
    }
    EXPECT_EQ(runQvbatch({"set", std::to_string(third), "--after", std::to_string(first)}).status,
              0)
        << "waiting for a job further up the chain is no circle";
}

TEST_F(QvbatchTest, ShowWritesEachFieldOnOneLine) {
    // The command holds a backslash followed by t, which are two characters, and a real line feed.
    // show doubles the backslash and writes the line feed as \n, so the two stay distinguishable
    // in its output.
    const int number = newJob({"--name", "Lines", "--command", "printf 'a\\tb'\necho done", "--dir",
                               "/tmp/x\\y", "--at", "2030-01-04 07:00"});
    const auto shown = runQvbatch({"show", std::to_string(number)});
    ASSERT_EQ(shown.status, 0);
    const auto fields = test::showFields(shown.out);
    EXPECT_EQ(fields.at("command"), "printf 'a\\\\tb'\\necho done");
    EXPECT_EQ(fields.at("dir"), "/tmp/x\\\\y");
    EXPECT_EQ(queryObjectValue(*desktop, record(number).objectHandle(), kJobCommandKey),
              "printf 'a\\tb'\necho done")
        << "stored as given";
}

TEST_F(QvbatchTest, ListHoldReleaseAndDelete) {
    const int first = newJob(
        {"--name", "Alpha", "--command", "true", "--repeat", "days", "--at", "2030-01-04 07:00"});
    const int second = newJob({"--name", "Beta", "--command", "true", "--after",
                               std::to_string(first), "--at", "2030-01-04 08:00"});
    ASSERT_EQ(runQvbatch({"hold", std::to_string(first)}).status, 0);
    EXPECT_EQ(record(first).onHold(), 1);

    const auto list = runQvbatch({"list"});
    ASSERT_EQ(list.status, 0);
    // The columns are number, name, next run, rule, state and last result. Beta shows the job it
    // waits for in the state column, and neither job has run yet.
    EXPECT_EQ(list.out, "1\tAlpha\t2030-01-04 07:00:00 UTC\tdays\theld\tnone\n"
                        "2\tBeta\t2030-01-04 08:00:00 UTC\tnone\twaiting for job 1\tnone\n");

    ASSERT_EQ(runQvbatch({"release", std::to_string(first)}).status, 0);
    EXPECT_EQ(record(first).onHold(), 0);
    EXPECT_EQ(runQvbatch({"hold", "7"}).status, 2);

    // The handle is read before the deletion, because afterwards there is no record to take it
    // from.
    const ObjectHandle handle = record(first).objectHandle();
    ASSERT_EQ(runQvbatch({"delete", std::to_string(first)}).status, 0);
    EXPECT_FALSE(queryObjectInfo(*desktop, handle));
    EXPECT_EQ(listJobRecordNumbers(*profile), std::vector<int>{second});
    // Deleting a job also clears the dependency of the job that waited for it; otherwise Beta
    // would wait for a number that no longer exists.
    EXPECT_EQ(record(second).dependsOn(), 0);
    EXPECT_EQ(runQvbatch({"delete", std::to_string(first)}).status, 2);
}

// Whether the job's own key or a job naming it cannot be written, the job stays whole: its
// record, its object and the other job's dependency on it.
TEST_F(QvbatchTest, DeleteThatFailsKeepsTheJobWhole) {
    struct Row {
        const char* name;
        std::vector<test::Write> refused;
    };
    // Each row refuses another step. Refusing Delete stops the removal of the job's own key, and
    // refusing Update stops the change to the record of the job that depends on it.
    const Row rows[] = {
        {"its own record", {test::Write::Delete}},
        {"a job after it", {test::Write::Update}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets a root of its own, since the writes stay refused in the root where they
        // were refused.
        const test::ScopedRoot fresh;
        const int first = newJob({"--name", "Alpha", "--command", "true"});
        const int second =
            newJob({"--name", "Beta", "--command", "true", "--after", std::to_string(first)});
        // The fixture's profile and desktop belong to the first root, so this row opens its own in
        // the fresh one.
        const auto own = Profile::openUserProfile();
        const auto ownDesktop = Desktop::openSystemDesktop();
        ASSERT_TRUE(own && ownDesktop);
        JobRecord job;
        ASSERT_EQ(readJobRecord(*own, first, job), Lookup::Found);
        // The refusal is set up last, because the two jobs above could not be created with it in
        // place.
        ASSERT_TRUE(test::refuseWrites(Profile::userProfilePath(), "profile", row.refused));

        const auto result = runQvbatch({"delete", std::to_string(first)});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "qvbatch: cannot delete job 1: disk refused the write\n");
        EXPECT_EQ(listJobRecordNumbers(*own), (std::vector<int>{first, second}));
        // The object has to survive as well: a job with a record but no object could not run.
        EXPECT_TRUE(readJobObject(*ownDesktop, job.objectHandle()));
        ASSERT_EQ(readJobRecord(*own, second, job), Lookup::Found);
        EXPECT_EQ(job.dependsOn(), first);
    }
}

// The change is made; the user hears that the object's title still shows the old next run.
TEST_F(QvbatchTest, SetWarnsWhenTheTitleCannotBeRefreshed) {
    const int number = newJob({"--name", "Daily", "--command", "true", "--repeat", "days"});
    // Only the desktop's objects refuse updates. The profile with the records can still be
    // written, so the change itself succeeds and just the title is left behind.
    ASSERT_TRUE(test::refuseWrites(Desktop::systemDesktopPath(), "objects", {test::Write::Update}));
    const auto result = runQvbatch({"set", std::to_string(number), "--every", "2"});
    // The rule was changed as asked, hence 0; the stale title is a warning.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "qvbatch: warning: the title of job 1's object could not be refreshed: "
                          "Batch: TIME=REDOO failed\n");
    EXPECT_EQ(record(number).repeatAmount(), 2);
}

// The record is made first and taken back when the job cannot be completed; what cannot be
// taken back is named.
TEST_F(QvbatchTest, NewThatFailsNamesWhatItCouldNotTakeBack) {
    // The new record can be inserted, but completing it needs an update and taking it back needs a
    // deletion. Refusing both brings out the two halves of the message.
    ASSERT_TRUE(test::refuseWrites(Profile::userProfilePath(), "profile",
                                   {test::Write::Update, test::Write::Delete}));
    const auto result = runQvbatch({"new", "--name", "Lost", "--command", "true"}, root.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "qvbatch: cannot create the job: disk refused the write; job 1 stays: "
                          "disk refused the write\n");
    EXPECT_TRUE(result.out.empty());
    EXPECT_EQ(listJobRecordNumbers(*profile), std::vector<int>{1});
    // Handle 0 means that the record was not tied to an object, and the desktop holds none of the
    // class either.
    EXPECT_EQ(record(1).objectHandle(), 0u);
    EXPECT_TRUE(objectsOfClass(*desktop, kBatchClassName).empty());
}

TEST_F(QvbatchTest, ShowListsTheNextTenRunsWithExceptions) {
    // Friday 4 January 2030, weekends skipped.
    const int number = newJob({"--name", "Daily", "--command", "true", "--at", "2030-01-04 07:00",
                               "--repeat", "days", "--skip", "sat,sun"});
    const auto result = runQvbatch({"show", std::to_string(number)});
    ASSERT_EQ(result.status, 0);
    // The first run is a Friday. 5 and 6 January and 12 and 13 January are weekends, so the runs
    // jump to the 7th and the 14th. The list stops after ten runs.
    EXPECT_EQ(test::nextRuns(result.out),
              (std::vector<std::string>{"2030-01-04 07:00:00 UTC", "2030-01-07 07:00:00 UTC",
                                        "2030-01-08 07:00:00 UTC", "2030-01-09 07:00:00 UTC",
                                        "2030-01-10 07:00:00 UTC", "2030-01-11 07:00:00 UTC",
                                        "2030-01-14 07:00:00 UTC", "2030-01-15 07:00:00 UTC",
                                        "2030-01-16 07:00:00 UTC", "2030-01-17 07:00:00 UTC"}));

    // A calendar day is skipped as the agent would; a one-time job has one run.
    ASSERT_TRUE(setMark(*profile, calendarApplicationName("Holidays"), 0, 2030, 8, false));
    // The month passed to setMark above counts from 0, so the marked day is 8 January. The false
    // leaves the mark to 2030 alone.
    ASSERT_EQ(runQvbatch({"set", std::to_string(number), "--calendar", "Holidays"}).status, 0);
    const auto runs = test::nextRuns(runQvbatch({"show", std::to_string(number)}).out);
    ASSERT_GE(runs.size(), 3u);
    // The runs are now the 4th, the 7th and then the 9th, as the marked 8th is left out; index 2
    // is the first that differs from the list above.
    EXPECT_EQ(runs[2], "2030-01-09 07:00:00 UTC");

    const int once = newJob({"--name", "Once", "--command", "true", "--at", "2030-01-04 07:00"});
    EXPECT_EQ(test::nextRuns(runQvbatch({"show", std::to_string(once)}).out),
              std::vector<std::string>{"2030-01-04 07:00:00 UTC"});
    EXPECT_EQ(show(once).at("last run"), "none");
}

// A stored run the agent will pass over says why; a list cut short by the rule says why too.
TEST_F(QvbatchTest, ShowMarksARunThatIsPassedOverAndSaysWhyTheListEnds) {
    ASSERT_TRUE(setMark(*profile, calendarApplicationName("hol"), 0, 2030, 7, false));
    struct Row {
        std::vector<std::string> options;
        std::vector<std::string> firstRuns;
    };
    // In each row the stored first run is one that the job's exceptions refuse: a skipped weekday,
    // a marked day, a time outside the window. It is still listed, with the reason, because it is
    // the time in the record. The second run is the first one that will be allowed.
    const Row rows[] = {
        // Sunday 6 January 2030.
        {{"--at", "2030-01-06 07:00", "--repeat", "days", "--skip", "sun"},
         {"2030-01-06 07:00:00 UTC (skipped: sun)", "2030-01-07 07:00:00 UTC"}},
        {{"--at", "2030-01-07 07:00", "--repeat", "days", "--calendar", "hol"},
         {"2030-01-07 07:00:00 UTC (skipped: calendar hol)", "2030-01-08 07:00:00 UTC"}},
        {{"--at", "2030-01-07 07:00", "--repeat", "hours", "--window", "08:00-09:00"},
         {"2030-01-07 07:00:00 UTC (skipped: outside its window)", "2030-01-07 08:00:00 UTC"}},
    };
    for (const Row& row : rows) {
        // options[1] is the --at value, which identifies the row in a failure message.
        SCOPED_TRACE(row.options[1]);
        std::vector<std::string> options{"--name", "Job", "--command", "true"};
        options.insert(options.end(), row.options.begin(), row.options.end());
        const auto runs = test::nextRuns(runQvbatch({"show", std::to_string(newJob(options))}).out);
        ASSERT_GE(runs.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(runs.begin(), runs.begin() + 2), row.firstRuns);
    }

    // Monthly from September 2037 leaves four runs; the fifth would fall in January 2038. The
    // reason for stopping is printed as one more line of the list.
    const int late = newJob(
        {"--name", "Late", "--command", "true", "--at", "2037-09-01 09:00", "--repeat", "months"});
    EXPECT_EQ(test::nextRuns(runQvbatch({"show", std::to_string(late)}).out),
              (std::vector<std::string>{"2037-09-01 09:00:00 UTC", "2037-10-01 09:00:00 UTC",
                                        "2037-11-01 09:00:00 UTC", "2037-12-01 09:00:00 UTC",
                                        "(no further run: its next run would lie beyond 2037)"}));
}

// A past time on a rule that steps from run to run is caught up one run per scan: new and set
// say how many runs that is; a rule that jumps past now does not catch up and says nothing.
TEST_F(QvbatchTest, APastTimeThatIsCaughtUpRunByRunIsWarnedAbout) {
    // Returns the whole result rather than the number, because the warnings on standard error are
    // what this test is about.
    const auto newJobOutput = [&](const std::vector<std::string>& options) {
        std::vector<std::string> arguments{"new", "--name", "j", "--command", "true"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runQvbatch(arguments);
    };
    const auto months = newJobOutput({"--at", "2000-01-15 09:00", "--repeat", "months"});
    EXPECT_EQ(months.status, 0);
    // The text is compared only up to the count, which grows with the date on which the test runs.
    EXPECT_NE(months.err.find("warning: --at lies in the past: the agent starts this job "),
              std::string::npos)
        << months.err;
    const auto days = newJobOutput({"--at", "2000-01-15 09:00", "--repeat", "days"});
    EXPECT_EQ(days.status, 0);
    // Empty standard error shows that the daily rule, which jumps past now, gives no warning for
    // the same past date.
    EXPECT_EQ(days.err, "");
    // new prints the number and a line feed; cutting off the last character leaves the number as
    // set's argument.
    const auto set = runQvbatch({"set", days.out.substr(0, days.out.size() - 1), "--repeat",
                                 "workday-of-month", "--at", "2026-01-05 09:00"});
    EXPECT_EQ(set.status, 0);
    EXPECT_NE(set.err.find("warning: --at lies in the past"), std::string::npos) << set.err;
}

// 28 March 2027 in Berlin has no 02:00 to 03:00. A nightly job given 02:30 keeps that time of
// day on its object: the run on the change day is moved to 03:30, the next one is back at 02:30.
TEST_F(QvbatchTest, TheTimeOfDayGivenIsKeptAcrossTheSpringChange) {
    const test::ScopedTimeZone berlin("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    // --now fixes the moment from which the list is made. The list is cut to three runs; min keeps
    // resize from padding a shorter list with empty strings.
    const auto runs = [&](int number) {
        const auto result =
            runQvbatch({"show", std::to_string(number), "--now", "2027-03-27 00:00"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::vector<std::string> first = test::nextRuns(result.out);
        first.resize(std::min<std::size_t>(first.size(), 3));
        return first;
    };
    // The time of day is kept on the object, apart from the record's next run. That is what lets a
    // run return to 02:30 after it was moved.
    const auto storedTime = [&](int number) {
        return queryObjectValue(*desktop, record(number).objectHandle(), kJobTimeKey);
    };
    const int nightly = newJob({"--name", "n", "--command", "true", "--at", "2027-03-27 02:30",
                                "--repeat", "days", "--every", "1"});
    EXPECT_EQ(storedTime(nightly), "02:30");
    EXPECT_EQ(show(nightly).at("time of day"), "02:30");
    // On the 28th the clock goes from 02:00 CET to 03:00 CEST, so 02:30 becomes 03:30. Had the
    // next run been computed from the moved one, the 29th would show 03:30 as well.
    EXPECT_EQ(runs(nightly),
              (std::vector<std::string>{"2027-03-27 02:30:00 CET", "2027-03-28 03:30:00 CEST",
                                        "2027-03-29 02:30:00 CEST"}));

    // set --at gives the job a new time of day, inside the skipped hour too; other changes keep it.
    ASSERT_EQ(runQvbatch({"set", std::to_string(nightly), "--at", "2027-03-28 02:15:30"}).status,
              0);
    // At this point the next run is the moved 03:15:30. A change of name must not derive the time
    // of day from it, or 02:15:30 would be lost.
    ASSERT_EQ(runQvbatch({"set", std::to_string(nightly), "--name", "renamed"}).status, 0);
    EXPECT_EQ(storedTime(nightly), "02:15:30");
    EXPECT_EQ(runs(nightly),
              (std::vector<std::string>{"2027-03-28 03:15:30 CEST", "2027-03-29 02:15:30 CEST",
                                        "2027-03-30 02:15:30 CEST"}));

    // A window around the time of day admits every run after the change day, so the job is taken
    // (from the moved time it could never run again); the moved run itself is passed over.
    const auto windowed =
        runQvbatch({"new", "--name", "w", "--command", "true", "--at", "2027-03-28 02:30",
                    "--repeat", "days", "--window", "02:00-03:00"});
    ASSERT_EQ(windowed.status, 0) << windowed.err;
    // The first run, moved to 03:30, lies outside 02:00-03:00 and is marked as skipped. From the
    // 29th on 02:30 exists again and is inside the window.
    EXPECT_EQ(runs(std::atoi(windowed.out.c_str())),
              (std::vector<std::string>{"2027-03-28 03:30:00 CEST (skipped: outside its window)",
                                        "2027-03-29 02:30:00 CEST", "2027-03-30 02:30:00 CEST"}));

    // A job without a next run by time has no time of day; made due now, it takes now's.
    const int file = newJob({"--name", "f", "--command", "true", "--repeat", "file", "--trigger",
                             "exists", "--path", "/nonexistent"});
    // nullopt means that no time is stored, which show prints as "none".
    EXPECT_EQ(storedTime(file), std::nullopt);
    EXPECT_EQ(show(file).at("time of day"), "none");
    ASSERT_EQ(runQvbatch({"set", std::to_string(file), "--repeat", "days"}).status, 0);
    // The record holds a point in time and the object a local time of day, so the next run is
    // converted to Berlin time before the two are compared.
    const auto due = toLocalTime(record(file).nextRunTime());
    ASSERT_TRUE(due);
    // jobTimeText takes seconds since midnight: 09:08:07 would be 9 * 3600 + 8 * 60 + 7 = 32887.
    EXPECT_EQ(storedTime(file), jobTimeText(due->hour * 3600 + due->minute * 60 + due->second));
}

// A job at 02:30 and 19:00 every day, across Berlin's spring change of 28 March 2027: the 02:30 of
// the change day runs at 03:30, each other time at its own; show, list and why name the times.
TEST_F(QvbatchTest, SeveralTimesADayAreShownAndKeptAcrossTheSpringChange) {
    const test::ScopedTimeZone berlin("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    // The times are given in the wrong order on purpose; they are stored and shown sorted. --at
    // picks 19:00 as the first run, so 02:30 of the 27th does not appear.
    const int number = newJob({"--name", "twice", "--command", "true", "--at", "2027-03-27 19:00",
                               "--times", "19:00,02:30", "--repeat", "days"});
    const std::string n = std::to_string(number);
    EXPECT_EQ(queryObjectValue(*desktop, record(number).objectHandle(), kJobTimesKey),
              "02:30,19:00");
    const auto shown = runQvbatch({"show", n, "--now", "2027-03-27 00:00"});
    EXPECT_EQ(showFields(shown.out).at("times"), "02:30,19:00");
    std::vector<std::string> runs = test::nextRuns(shown.out);
    runs.resize(std::min<std::size_t>(runs.size(), 5));
    // Only 02:30 on the 28th falls into the missing hour and moves to 03:30; the evening run and
    // the following morning keep their times.
    EXPECT_EQ(runs,
              (std::vector<std::string>{"2027-03-27 19:00:00 CET", "2027-03-28 03:30:00 CEST",
                                        "2027-03-28 19:00:00 CEST", "2027-03-29 02:30:00 CEST",
                                        "2027-03-29 19:00:00 CEST"}));
    EXPECT_NE(runQvbatch({"list", "--now", "2027-03-27 00:00"}).out.find("\tdays at 02:30,19:00\t"),
              std::string::npos);
    EXPECT_NE(runQvbatch({"why", n, "--now", "2027-03-27 00:00"})
                  .out.find("runs at 02:30,19:00 on the days of its rule\n"),
              std::string::npos);

    // Only the rules with a time of day take them; none removes them.
    const auto hourly = runQvbatch({"set", n, "--repeat", "hours", "--times", "07:00,08:00"});
    // An hourly rule has no time of day to which a list could apply, so the command is refused and
    // the job keeps its daily rule for the steps below.
    EXPECT_EQ(hourly.status, 2);
    EXPECT_NE(hourly.err.find("--times applies to the rules days, weeks"), std::string::npos)
        << hourly.err;
    ASSERT_EQ(runQvbatch({"set", n, "--times", "none"}).status, 0);
    EXPECT_EQ(show(number).at("times"), "none");
    runs = test::nextRuns(runQvbatch({"show", n, "--now", "2027-03-27 00:00"}).out);
    ASSERT_GE(runs.size(), 2u);
    // Without the list the job is back to the one time of day from --at: the second run is 19:00
    // on the 28th, where the morning run stood before.
    EXPECT_EQ(runs[1], "2027-03-28 19:00:00 CEST");
}

// --cron makes the job cron's fields describe, or says why no rule can (exit 2, nothing made).
TEST_F(QvbatchTest, CronMakesTheJobOrSaysWhyNoRuleCan) {
    // The fields mean minute 0 of hours 7 and 19 from Monday to Friday. They become a daily rule
    // with two times and the other two weekdays skipped.
    const int number = newJob({"--name", "cron", "--command", "true", "--cron", "0 7,19 * * 1-5"});
    const auto fields = show(number);
    EXPECT_EQ(fields.at("repeat"), "days");
    EXPECT_EQ(fields.at("every"), "1");
    EXPECT_EQ(fields.at("times"), "07:00,19:00");
    EXPECT_EQ(fields.at("skip"), "sat,sun");
    EXPECT_EQ(fields.at("window"), "00:00-24:00");
    // Cron fields hold no date, so the next run depends on when the test runs. Only its hour,
    // minute and weekday are checked, 0 being Sunday and 6 Saturday.
    const auto next = toLocalTime(record(number).nextRunTime());
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->hour == 7 || next->hour == 19) << next->hour;
    EXPECT_EQ(next->minute, 0);
    EXPECT_NE(next->weekday, 0);
    EXPECT_NE(next->weekday, 6);

    const auto grid = runQvbatch({"set", std::to_string(number), "--cron", "*/10 9-17 * * *"});
    ASSERT_EQ(grid.status, 0) << grid.err;
    EXPECT_EQ(show(number).at("repeat"), "minutes");
    // The last run of the hour 17 is at 17:50, so the window ends there. An end at 17:00 would
    // lose five runs, and one at 18:00 would add a run at 18:00.
    EXPECT_EQ(show(number).at("window"), "09:00-17:50");
    // The two times of the earlier schedule must be gone, because a rule in minutes cannot have
    // them.
    EXPECT_EQ(show(number).at("times"), "none");

    const auto refused =
        runQvbatch({"new", "--name", "x", "--command", "true", "--cron", "0 7 1 * 1"});
    // Cron runs such an entry when either of the two days matches, which cannot be written as one
    // rule with exceptions. The message gives the reason and also a nearest schedule.
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--cron \"0 7 1 * 1\": no rule gives its runs: the day of the "
                               "month and the weekday are both restricted"),
              std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("; nearest: "), std::string::npos) << refused.err;
    EXPECT_EQ(runQvbatch({"list"}).out.find("\tx\t"), std::string::npos);
}

// Every command that takes a job number tells a job that does not exist from one that exists
// but has nothing to show or end.
TEST_F(QvbatchTest, AJobNumberThatNamesNoJobExitsWithTwo) {
    const int number = newJob({"--name", "Idle", "--command", "true", "--at", "2030-01-04 07:00"});
    const std::string n = std::to_string(number);
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string err;
    };
    // A job that exists but is idle gives 1 for stop, as there is nothing to end, and 0 with no
    // output for history. A number without a job gives 2 for each command, also when further
    // options follow it.
    const Row rows[] = {
        {{"stop", "99"}, 2, "qvbatch: there is no job 99\n"},
        {{"history", "99"}, 2, "qvbatch: there is no job 99\n"},
        {{"history", "99", "--limit", "1"}, 2, "qvbatch: there is no job 99\n"},
        {{"show", "99"}, 2, "qvbatch: there is no job 99\n"},
        {{"why", "99"}, 2, "qvbatch: there is no job 99\n"},
        {{"open", "99"}, 2, "qvbatch: there is no job 99\n"},
        {{"stop", n}, 1, "qvbatch: job " + n + " is not running\n"},
        {{"history", n}, 0, ""},
        {{"history"}, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments[0] + " " + row.arguments.back());
        const auto result = runQvbatch(row.arguments);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.out, "");
    }
}

// A time written as show writes it, with its zone, sets the job's time of day as one without
// does: after the spring change the runs come back to it.
TEST_F(QvbatchTest, AnAtWithItsZoneKeepsItsTimeOfDay) {
    const test::ScopedTimeZone berlin("Europe/Berlin");
    if (!test::zoneLoaded("Europe/Berlin"))
        GTEST_SKIP() << "zone data missing";
    // This job starts at 02:30 and is used only by the set row, which has to replace that time of
    // day with 04:15.
    const int nightly = newJob(
        {"--name", "n", "--command", "true", "--at", "2027-03-27 02:30", "--repeat", "days"});
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        const char* timeOfDay;
        std::vector<std::string> runs;
    };
    const Row rows[] = {
        {"new",
         {"new", "--name", "z", "--command", "true", "--at", "2027-03-27 02:30 CET", "--repeat",
          "days"},
         "02:30",
         {"2027-03-27 02:30:00 CET", "2027-03-28 03:30:00 CEST", "2027-03-29 02:30:00 CEST"}},
        {"set",
         {"set", std::to_string(nightly), "--at", "2027-03-27 04:15 CET"},
         "04:15",
         {"2027-03-27 04:15:00 CET", "2027-03-28 04:15:00 CEST", "2027-03-29 04:15:00 CEST"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto given = runQvbatch(row.arguments, root.path());
        ASSERT_EQ(given.status, 0) << given.err;
        // For new the number comes from its output; the set row changes the job made above.
        const int number = row.arguments[0] == "new" ? std::atoi(given.out.c_str()) : nightly;
        const auto shown =
            runQvbatch({"show", std::to_string(number), "--now", "2027-03-27 00:00"});
        EXPECT_EQ(test::showFields(shown.out).at("time of day"), row.timeOfDay);
        std::vector<std::string> runs = test::nextRuns(shown.out);
        runs.resize(std::min(runs.size(), row.runs.size()));
        // Three runs around the change day are enough: 02:30 moves to 03:30 once and returns,
        // while 04:15 exists on all three days.
        EXPECT_EQ(runs, row.runs);
    }
    // A time of day alone is the next one to come, and the job's own.
    const auto alone = runQvbatch(
        {"new", "--name", "a", "--command", "true", "--at", "04:15:30", "--repeat", "days"},
        root.path());
    ASSERT_EQ(alone.status, 0) << alone.err;
    // Only the time of day is checked, as the date of the first run depends on the clock.
    EXPECT_EQ(show(std::atoi(alone.out.c_str())).at("time of day"), "04:15:30");
}

// Each list shows the jobs as they are when it runs: one deleted or added by another process
// since the last list, and one whose object is gone, which keeps its line without a name.
TEST_F(QvbatchTest, EachListShowsTheJobsAsTheyAreThen) {
    const int first = newJob(
        {"--name", "Alpha", "--command", "true", "--repeat", "days", "--at", "2030-01-04 07:00"});
    const int second = newJob({"--name", "Beta", "--command", "true", "--at", "2030-01-04 08:00"});
    const int third = newJob({"--name", "Gamma", "--command", "true", "--at", "2030-01-04 09:00"});
    const auto before = runQvbatch({"list"});
    ASSERT_EQ(before.status, 0) << before.err;
    EXPECT_EQ(before.out, "1\tAlpha\t2030-01-04 07:00:00 UTC\tdays\tscheduled\tnone\n"
                          "2\tBeta\t2030-01-04 08:00:00 UTC\tnone\tscheduled\tnone\n"
                          "3\tGamma\t2030-01-04 09:00:00 UTC\tnone\tscheduled\tnone\n");

    // The changes from here on are made between two list calls: one job is deleted, another is
    // made under its number, one loses its object and one is put on hold.
    ASSERT_EQ(runQvbatch({"delete", std::to_string(second)}).status, 0);
    const int fourth = newJob({"--name", "Delta", "--command", "true", "--at", "2030-01-04 10:00"});
    ASSERT_EQ(fourth, second) << "the lowest free number";
    // This removes the object only. Job 3 keeps its record, so list still has a line for it but no
    // name, since the name is kept on the object.
    ASSERT_TRUE(WinDestroyObject(*desktop, record(third).objectHandle()));
    // The record is changed through the profile and not by a qvbatch command, as another program
    // would do it.
    ASSERT_TRUE(updateJobRecord(*profile, first, [](JobRecord& r) { r.setOnHold(1); }) ==
                UpdateResult::Updated);
    const auto after = runQvbatch({"list"});
    ASSERT_EQ(after.status, 0) << after.err;
    // In the order the records were made: the new job under the freed number comes last.
    EXPECT_EQ(after.out, "1\tAlpha\t2030-01-04 07:00:00 UTC\tdays\theld\tnone\n"
                         "3\t\t2030-01-04 09:00:00 UTC\tnone\tobject gone\tnone\n"
                         "2\tDelta\t2030-01-04 10:00:00 UTC\tnone\tscheduled\tnone\n");
    const auto again = runQvbatch({"list"});
    // The line with "object gone" is still there the second time: list reports such a record but
    // does not clean it up.
    EXPECT_EQ(again.out, after.out) << "a list changes nothing";
}

// Every job of a list is judged by the settings: with the work day starting at 03:00, a run at
// 02:00 belongs to the day before, and the jobs waiting for it still wait.
TEST_F(QvbatchTest, ListJudgesEveryJobByTheWorkOffset) {
    // A has its next run on the 5th and gets a last run at 02:00 on the 4th below. Only that last
    // run decides whether the jobs after it may start.
    const int first = newJob({"--name", "A", "--command", "true", "--at", "2030-01-05 07:00"});
    ASSERT_TRUE(updateJobRecord(*profile, first, [](JobRecord& r) {
                    r.setLastRunTime(1893722400); // 2030-01-04 02:00 UTC
                }) == UpdateResult::Updated);
    // Two jobs wait for A, so the check covers the second and later jobs that list judges, not
    // just the first.
    for (const char* name : {"B", "C"})
        newJob({"--name", name, "--command", "true", "--at", "2030-01-04 09:00", "--after",
                std::to_string(first)});
    struct Row {
        const char* offset;
        const char* state;
    };
    // With offset 0 the run at 02:00 counts for the 4th, the day given with --now, so B and C are
    // due. With offset 3 the day begins at 03:00, the run belongs to the 3rd, and both still wait.
    for (const Row row : {Row{"0", "due"}, Row{"3", "waiting for job 1"}}) {
        SCOPED_TRACE(row.offset);
        ASSERT_EQ(runQvbatch({"offset", row.offset}).status, 0);
        const auto list = runQvbatch({"list", "--now", "2030-01-04 10:00"});
        ASSERT_EQ(list.status, 0) << list.err;
        EXPECT_EQ(list.out, "1\tA\t2030-01-05 07:00:00 UTC\tnone\tscheduled\tnone\n"
                            "2\tB\t2030-01-04 09:00:00 UTC\tnone\t" +
                                std::string(row.state) + "\tnone\n" +
                                "3\tC\t2030-01-04 09:00:00 UTC\tnone\t" + row.state + "\tnone\n");
    }
}

// A record that cannot be read is no missing job: the commands say so and exit with 1.
TEST_F(QvbatchTest, ARecordThatCannotBeReadIsAFailureNotAMissingJob) {
    const int good = newJob({"--name", "Good", "--command", "true", "--at", "2030-01-04 07:00"});
    // The value is one long run of a single letter, which the helper needs in order to find it in
    // the profile's file and damage it there.
    const std::string damaged(20000, 'D');
    ASSERT_TRUE(profile->writeData(kJobRecordApplication, "7", damaged.data(), damaged.size()));
    // The file is changed behind the store's back, so this process closes its own connection
    // first.
    profile.reset();
    std::string error;
    ASSERT_TRUE(test::damageLongValue(Profile::userProfilePath(), 'D', &error)) << error;
    for (const char* command : {"show", "why", "delete", "open"}) {
        SCOPED_TRACE(command);
        const auto result = runQvbatch({command, "7"});
        EXPECT_EQ(result.status, 1);
        EXPECT_TRUE(result.err.starts_with("qvbatch: cannot read job 7: ")) << result.err;
        EXPECT_NE(result.err.find("malformed"), std::string::npos) << result.err;
    }
    // Key 8 does not exist at all, which is still 2; the damaged profile does not turn each
    // unknown number into a failure.
    EXPECT_EQ(runQvbatch({"show", "8"}).status, 2) << "a job that does not exist";
    const auto list = runQvbatch({"list"});
    EXPECT_EQ(list.status, 1);
    // list does not stop at the bad record: the good job keeps its complete line, the bad one gets
    // its number and a state, and the exit status is 1.
    EXPECT_EQ(list.out, std::to_string(good) +
                            "\tGood\t2030-01-04 07:00:00 UTC\tnone\tscheduled\tnone\n"
                            "7\t\t\t\tcannot be read\t\n");
    EXPECT_EQ(list.err, "qvbatch: some jobs cannot be read\n");
}

TEST_F(QvbatchTest, WhyNamesEveryReason) {
    // This is job 1, which has not run, so the job after it has a dependency to wait for.
    const int other = newJob({"--name", "Other", "--command", "true", "--at", "2030-01-04 07:00"});
    // Monday 7 January 2030, a day of the calendar, every weekday skipped.
    const int number = newJob({"--name", "Job", "--command", "true", "--repeat", "days", "--at",
                               "2030-01-07 07:00", "--after", std::to_string(other), "--calendar",
                               "Holidays", "--hold"});
    // A rule that can never run again is refused by new: these exceptions are stored directly.
    ASSERT_EQ(updateJobRecord(*profile, number,
                              [](JobRecord& r) {
                                  // All seven flags are set, which together with the window leaves
                                  // no possible run. The options of new would be refused for that.
                                  for (int weekday = 0; weekday < 7; ++weekday)
                                      r.setSkipFlag(weekday, 1);
                                  r.setWindowStart(12 * 60);
                                  r.setWindowEnd(13 * 60);
                              }),
              UpdateResult::Updated);
    // Month 0 is January, so this marks Monday 7 January 2030, the day asked about below.
    ASSERT_TRUE(setMark(*profile, calendarApplicationName("Holidays"), 0, 2030, 7, false));

    const auto why = runQvbatch({"why", std::to_string(number), "--now", "2030-01-07 09:30"});
    ASSERT_EQ(why.status, 0) << why.err;
    // why does not stop at the first obstacle. At 09:30 the hold, the dependency, the weekday, the
    // calendar and the window each have a line, and the last line sums up.
    EXPECT_EQ(why.out, "held\n"
                       "due since 2030-01-07 07:00:00 UTC\n"
                       "waiting for job 1\n"
                       "does not run on mon\n"
                       "day marked in calendar Holidays\n"
                       "outside its window until 12:00\n"
                       "not started now\n");
}

// Each state as why and list name it, at a moment given with --now.
TEST_F(QvbatchTest, WhyAndListNameEachState) {
    struct Row {
        const char* name;
        // The job is made by a function and not up front, because each row needs an otherwise
        // empty profile and the expected texts contain job numbers.
        std::function<int()> makeJob;
        const char* now;
        std::string why;
        std::string state;
    };
    const std::string missingFile = (root.path() / "no such flag").string();
    const Row rows[] = {
        {"not due yet",
         [&] {
             return newJob({"--name", "A", "--command", "true", "--at", "2030-01-04 07:00"});
         },
         "2030-01-01 00:00", "not due until 2030-01-04 07:00:00 UTC\nnot started now\n",
         "scheduled"},
        {"due",
         [&] {
             return newJob({"--name", "A", "--command", "true", "--at", "2030-01-04 07:00"});
         },
         "2030-01-04 07:00:01 UTC",
         "due since 2030-01-04 07:00:00 UTC\ndue and allowed now: the agent starts it on its next "
         "pass\n",
         "due"},
        {"window across midnight opens a minute after its start",
         [&] {
             // The window is open from the evening to the next morning, so noon is outside it. The
             // run that is due is passed over, while list still calls the job due.
             return newJob({"--name", "A", "--command", "true", "--at", "2030-01-04 07:00",
                            "--window", "22:00-06:00"});
         },
         "2030-01-04 12:00",
         "due since 2030-01-04 07:00:00 UTC\noutside its window until 22:01\ndue but not allowed "
         "now: the agent moves it to its next allowed run without starting it\n",
         "due"},
        {"no object",
         [&] {
             // Allocating a record directly gives one without an object, a state that new does not
             // leave behind when it succeeds.
             std::string idText;
             const int number = allocateJobRecord(*profile, idText);
             EXPECT_EQ(updateJobRecord(*profile, number,
                                       [](JobRecord& r) { r.setNextRunTime(1893740400); }),
                       UpdateResult::Updated);
             return number;
         },
         "2030-01-01 00:00",
         "has no object: the agent deletes its record when it comes due\nnot due until "
         "2030-01-04 07:00:00 UTC\nnot started now\n",
         "no object"},
        {"waiting for a file",
         [&] {
             return newJob({"--name", "A", "--command", "true", "--repeat", "file", "--trigger",
                            "exists", "--path", missingFile});
         },
         "2030-01-01 00:00", "waiting for a file: exists " + missingFile + "\nnot started now\n",
         "waiting for a file"},
        {"its day passed",
         [&] {
             // The first job is number 1 in the emptied profile, which the expected text relies
             // on. It does not run on the 4th, and the row asks on the 5th, after that day has
             // ended.
             const int first =
                 newJob({"--name", "A", "--command", "true", "--at", "2030-01-04 07:00"});
             return newJob({"--name", "B", "--command", "true", "--repeat", "days", "--at",
                            "2030-01-04 10:00", "--after", std::to_string(first)});
         },
         "2030-01-05 09:00",
         "due since 2030-01-04 10:00:00 UTC\nwaiting for job 1\nits day passed without job 1: the "
         "agent moves it to its next run\nnot started now\n",
         "waiting for job 1"},
        {"its dependency cannot be read",
         [&] {
             const int number =
                 newJob({"--name", "B", "--command", "true", "--at", "2030-01-04 10:00"});
             // --after refuses the number of a job that does not exist, so the dependency is
             // written straight into the record.
             EXPECT_EQ(updateJobRecord(*profile, number, [](JobRecord& r) { r.setDependsOn(99); }),
                       UpdateResult::Updated);
             return number;
         },
         "2030-01-04 09:00",
         "not due until 2030-01-04 10:00:00 UTC\nwaiting for job 99, which cannot be read\nnot "
         "started now\n",
         "waiting for job 99"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::optional<std::vector<int>> numbers = listJobRecordNumbers(*profile);
        ASSERT_TRUE(numbers);
        // Deleting the jobs of the row before makes numbers start at 1 again and leaves only this
        // row's jobs in the list.
        for (const int number : *numbers)
            ASSERT_EQ(runQvbatch({"delete", std::to_string(number)}).status, 0);
        const int number = row.makeJob();
        // The functions report a failure through expectations that are not fatal, so a number that
        // is not positive ends the test here.
        ASSERT_GT(number, 0);
        const auto why = runQvbatch({"why", std::to_string(number), "--now", row.now});
        ASSERT_EQ(why.status, 0) << why.err;
        EXPECT_EQ(why.out, row.why);
        const auto list = runQvbatch({"list", "--now", row.now});
        ASSERT_EQ(list.status, 0) << list.err;
        // Takes the last line, which belongs to the job made last. The search starts before the
        // closing line feed; with a single line rfind finds nothing, and npos + 1 wraps to 0, the
        // start of the text.
        const std::string line = list.out.substr(list.out.rfind('\n', list.out.size() - 2) + 1);
        EXPECT_TRUE(line.ends_with("\t" + row.state + "\tnone\n")) << list.out;
    }
    // A job still exists from the last row, so the refusal is about the time and not about the
    // number.
    const auto bad = runQvbatch({"why", "1", "--now", "tomorrow"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_TRUE(bad.err.starts_with("qvbatch: --now needs")) << bad.err;
}

// A month string with mark at each of days.
std::string monthWith(std::initializer_list<int> days, char mark) {
    // The string is indexed by the day itself, so the 24th is at index 24 and index 0 is not a
    // day.
    std::string month = kEmptyMonth;
    for (const int day : days)
        month[static_cast<std::size_t>(day)] = mark;
    return month;
}

TEST_F(QvbatchTest, SettingsCommandsShowAndStoreTheSettings) {
    // A D follows a day marked for this year, a Y one marked for every year. The 25th is marked
    // both ways by the rows below and shows DY.
    const std::string december = "          December 2026\n"
                                 "Su   Mo   Tu   We   Th   Fr   Sa\n"
                                 "           1    2    3    4    5\n"
                                 " 6    7    8    9   10   11   12\n"
                                 "13   14   15   16   17   18   19\n"
                                 "20   21   22   23   24D  25DY 26\n"
                                 "27   28   29   30   31\n"
                                 "D: This day only, Y: This day every year\n";
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err; // a part of it
        // The stored value afterwards: application, key, value ("" for none).
        std::array<std::string, 3> stored;
    };
    const std::string holidays = calendarApplicationName("Holidays");
    const std::string builtIn = calendarApplicationName(kDefaultCalendarName);
    // The rows build on each other: the calendar is added, marked, shown and deleted, and a
    // refused command is checked against the value left before it. Month keys count from 0, so
    // "112026" is December 2026, "02026" is January 2026, and "11*" holds the yearly marks of
    // December. Workdays are seven letters from Sunday on: mon,wed gives NYNYNNN.
    const Row rows[] = {
        {{"workdays"}, 0, "mon,tue,wed,thu,fri\n", "", {}},
        {{"workdays", "mon,wed"}, 0, "", "", {kDefaultsApplication, kWorkdaysKey, "NYNYNNN"}},
        {{"workdays", "Sunday,SAT"}, 0, "", "", {kDefaultsApplication, kWorkdaysKey, "YNNNNNY"}},
        {{"workdays", "none"}, 0, "", "", {kDefaultsApplication, kWorkdaysKey, "NNNNNNN"}},
        {{"workdays", "mon,funday"},
         2,
         "",
         "workdays: unknown weekday \"funday\"",
         {kDefaultsApplication, kWorkdaysKey, "NNNNNNN"}},
        {{"workdays"}, 0, "none\n", "", {}},
        {{"offset"}, 0, "0\n", "", {}},
        {{"offset", "24"}, 0, "", "", {kDefaultsApplication, kOffsetKey, "24"}},
        {{"offset", "25"},
         2,
         "",
         "offset needs a whole number of hours from 0 to 24, not \"25\"",
         {kDefaultsApplication, kOffsetKey, "24"}},
        {{"offset", "-1"}, 2, "", "not \"-1\"", {kDefaultsApplication, kOffsetKey, "24"}},
        {{"calendar", "add", "Holidays"}, 0, "", "", {"BATCHCAL", "NAME1", holidays}},
        {{"calendar", "add", "Default"},
         2,
         "",
         "This calnedar name has already been defined!",
         {"BATCHCAL", "LAST", "1"}},
        {{"calendar", "list"}, 0, "Holidays\n", "", {}},
        {{"calendar", "mark", "Holidays", "2026-12-24"},
         0,
         "",
         "",
         {holidays, "112026", monthWith({24}, 'D')}},
        {{"calendar", "mark", "Holidays", "2026-12-25", "--yearly"},
         0,
         "",
         "",
         {holidays, "11*", monthWith({25}, 'Y')}},
        {{"calendar", "mark", "Holidays", "2026-12-25"},
         0,
         "",
         "",
         {holidays, "112026", monthWith({24, 25}, 'D')}},
        {{"calendar", "mark", "Default", "2026-01-31"},
         0,
         "",
         "",
         {builtIn, "02026", monthWith({31}, 'D')}},
        {{"calendar", "clear", "Default", "2026-01-31"},
         0,
         "",
         "",
         {builtIn, "02026", kEmptyMonth}},
        {{"calendar", "mark", "Holidays", "2026-02-29"},
         2,
         "",
         "\"2026-02-29\" is no date",
         {holidays, "12026", ""}},
        {{"calendar", "mark", "Holidays", "2038-01-01"},
         2,
         "",
         "is no date",
         {holidays, "02038", ""}},
        {{"calendar", "mark", "Nowhere", "2026-02-28"},
         2,
         "",
         "there is no calendar \"Nowhere\"",
         {calendarApplicationName("Nowhere"), "12026", ""}},
        {{"calendar", "mark", "holidays", "2026-02-28"}, 2, "", "there is no calendar", {}},
        {{"calendar", "show", "Holidays", "2026-12"}, 0, december, "", {}},
        {{"calendar", "show", "Holidays", "--now", "2026-12-17 09:00"}, 0, december, "", {}},
        {{"calendar", "show", "Holidays", "2026-13"}, 2, "", "\"2026-13\" is no month", {}},
        {{"calendar", "rename", "Holidays"}, 2, "", "calendar takes list, add NAME", {}},
        {{"calendar", "delete", "Default"}, 2, "", "cannot be deleted", {}},
        {{"calendar", "delete", "Holidays"}, 0, "", "", {holidays, "112026", ""}},
        {{"calendar", "list"}, 0, "", "", {"BATCHCAL", "LAST", "0"}},
    };
    for (const Row& row : rows) {
        std::string line;
        for (const std::string& argument : row.arguments)
            line += argument + " ";
        SCOPED_TRACE(line);
        const auto result = runQvbatch(row.arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_EQ(result.out, row.out);
        // A row without an expected error demands that nothing at all is printed there, so an
        // unexpected warning fails too.
        if (row.err.empty())
            EXPECT_EQ(result.err, "");
        else
            EXPECT_NE(result.err.find(row.err), std::string::npos) << result.err;
        const auto& [application, key, value] = row.stored;
        // Rows that only show something have no application name and leave the store unchecked.
        if (!application.empty()) {
            // The default for a missing key is the empty string, so "" in a row means that nothing
            // is stored under that key.
            EXPECT_EQ(profile->queryString(application, key, "", 255), value);
        }
    }
}

// With no workday the work-day rules find no further run: refused while a job uses one, as new
// refuses such a job, unless forced.
TEST_F(QvbatchTest, NoWorkdayIsRefusedWhileAJobCountsWorkdays) {
    // Job 1 has a plain daily rule and does not depend on the workdays, so it must be absent from
    // the list of stranded jobs.
    newJob(
        {"--name", "Daily", "--command", "true", "--at", "2030-01-04 07:00", "--repeat", "days"});
    newJob({"--name", "Payroll", "--command", "true", "--at", "2030-01-04 07:00", "--repeat",
            "workday-of-month"});
    newJob({"--name", "Close", "--command", "true", "--at", "2030-01-04 07:00", "--repeat",
            "workday-before-month-end"});
    // The numbers 2 and 3 are the two jobs with workday rules. The same sentence is expected in
    // the refusal and in the forced warning.
    const std::string stranded =
        "with no workday, the jobs that count workdays could never run again: 2, 3";
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string err;
        std::string stored;
    };
    // The refused row leaves the default days in place. A single workday is enough for both rules,
    // so "sat" is taken without a word. Only --force stores an empty set, and it still warns.
    const Row rows[] = {
        {{"workdays", "none"},
         2,
         "qvbatch: " + stranded + " (name a workday, or add --force)\n",
         "mon,tue,wed,thu,fri"},
        {{"workdays", "sat"}, 0, "", "sat"},
        {{"workdays", "none", "--force"}, 0, "qvbatch: warning: " + stranded + "\n", "none"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        const auto result = runQvbatch(row.arguments);
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(weekdaysText(readWorkdays(*profile)), row.stored);
    }
}

TEST_F(QvbatchTest, CalendarShowListsEveryDayOfTheMonthOnce) {
    for (const test::MonthDaysRow& row : test::kMonthDays) {
        SCOPED_TRACE(row.name);
        // The table's months count from 0 and the command's from 1. Month 8 gives "-0" and 9,
        // month 9 gives "-" and 10.
        const std::string month =
            std::to_string(row.year) + (row.month < 9 ? "-0" : "-") + std::to_string(row.month + 1);
        const auto result = runQvbatch({"calendar", "show", "Default", month});
        ASSERT_EQ(result.status, 0) << result.err;
        // The day numbers of the lines between the weekday heading and the legend.
        std::istringstream lines(result.out);
        std::string line;
        // The first line is the month's title with the year and the second the weekday names; both
        // are skipped so that the year is not read as a day.
        std::getline(lines, line);
        std::getline(lines, line);
        std::vector<int> shown;
        while (std::getline(lines, line) && !line.starts_with("D: ")) {
            std::istringstream cells(line);
            int day = 0;
            // Extraction skips the blanks that lay out the columns. The calendar has no marks in
            // this root, so each cell is a plain number and a line is read to its end.
            while (cells >> day)
                shown.push_back(day);
        }
        std::vector<int> expected;
        for (int day = 1; day <= row.days; ++day)
            expected.push_back(day);
        // Comparing with 1 to the last day in order finds a day that is missing, repeated or out
        // of place.
        EXPECT_EQ(shown, expected) << result.out;
    }
}

// The events of a holiday file: a yearly holiday, a dated one, a multi-day event, a timed event
// and an event in 2050.
std::string holidayFile() {
    std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//qvbatch//holidays//EN\r\n";
    int uid = 0;
    // DTEND of an all-day event is the first day after it, so 3 to 6 August covers the 3rd, 4th
    // and 5th. Importing this file gives 3 + 1 one-day marks and 1 yearly mark; the timed event
    // and the one in 2050 are left out.
    for (const std::string lines :
         {"DTSTART;VALUE=DATE:19001225\r\nRRULE:FREQ=YEARLY\r\nSUMMARY:Christmas\r\n",
          "DTSTART;VALUE=DATE:20301224\r\nSUMMARY:Christmas Eve\r\n",
          "DTSTART;VALUE=DATE:20300803\r\nDTEND;VALUE=DATE:20300806\r\nSUMMARY:Closed\r\n",
          "DTSTART:20300115T090000Z\r\nDTEND:20300115T100000Z\r\nSUMMARY:Meeting\r\n",
          "DTSTART;VALUE=DATE:20500101\r\nSUMMARY:Far away\r\n"})
        text += "BEGIN:VEVENT\r\nUID:" + std::to_string(++uid) +
                "\r\nDTSTAMP:20260101T000000Z\r\n" + lines + "END:VEVENT\r\n";
    return text + "END:VCALENDAR\r\n";
}

// A name calendar list could not show on a line of its own is refused wherever a name is taken,
// even that of a calendar made before such names were refused.
TEST_F(QvbatchTest, ACalendarNameWithAControlCharacterIsRefused) {
    const int number = newJob({"--name", "Job", "--command", "true", "--at", "2030-01-04 07:00"});
    const JobRecord before = record(number);
    const auto file = root.path() / "holidays.ics";
    test::writeFile(file, holidayFile());
    for (const std::string name : {"tab\tname", "line\nfeed", "bell\a", "delete\x7f"}) {
        SCOPED_TRACE(name);
        // The calendar is added through the store, which accepts the name. It therefore exists
        // when the commands run, and their refusal is about its characters and not about a missing
        // calendar.
        ASSERT_EQ(addCalendar(*profile, name), AddCalendarResult::Added);
        const std::string stored = profile->queryString("BATCHCAL", "LAST", "", 255);
        // Each command that takes a calendar name is tried, deletion and the --calendar option of
        // new and set included. add uses another name, so that the one already present is not the
        // reason.
        const std::vector<std::vector<std::string>> commands = {
            {"calendar", "add", name + "2"},
            {"calendar", "mark", name, "2030-01-07"},
            {"calendar", "clear", name, "2030-01-07"},
            {"calendar", "show", name, "2030-01"},
            {"calendar", "import", name, file.string()},
            {"calendar", "delete", name},
            {"new", "--name", "x", "--command", "true", "--calendar", name},
            {"set", std::to_string(number), "--calendar", name},
        };
        for (const auto& arguments : commands) {
            SCOPED_TRACE(arguments[1]);
            const auto result = runQvbatch(arguments, root.path());
            EXPECT_EQ(result.status, 2);
            EXPECT_NE(result.err.find("must not hold tabs, line feeds or other control characters"),
                      std::string::npos)
                << result.err;
            EXPECT_EQ(result.out, "");
        }
        // LAST is compared with its value before the commands, so neither an addition nor a
        // deletion went through.
        EXPECT_EQ(profile->queryString("BATCHCAL", "LAST", "", 255), stored);
        // No key under the calendar's name means that neither mark nor import wrote a month.
        EXPECT_TRUE(profile->keys(calendarApplicationName(name))->empty());
        EXPECT_EQ(listJobRecordNumbers(*profile), std::vector<int>{number});
        EXPECT_EQ(record(number), before);
    }
}

TEST_F(QvbatchTest, ImportMarksTheAllDayEventsOfAnICalendarFile) {
    const auto file = root.path() / "holidays.ics";
    test::writeFile(file, holidayFile());
    ASSERT_EQ(runQvbatch({"calendar", "add", "Holidays"}).status, 0);
    const auto result = runQvbatch({"calendar", "import", "Holidays", file.string()});
    EXPECT_EQ(result.status, 0) << result.err;
    // The yearly event counts as one event and one yearly mark, Christmas Eve as one day and the
    // closed days as three: 3 events and 4 one-day marks.
    EXPECT_EQ(result.out, "imported 3 events: 4 one-day marks, 1 yearly mark; skipped 1 timed "
                          "event, 0 cancelled events, 1 event outside 1970..2037\n");
    const std::string holidays = calendarApplicationName("Holidays");
    EXPECT_EQ(readMonthString(*profile, holidays, "11*"), monthWith({25}, 'Y'));
    EXPECT_EQ(readMonthString(*profile, holidays, "112030"), monthWith({24}, 'D'));
    EXPECT_EQ(readMonthString(*profile, holidays, "72030"), monthWith({3, 4, 5}, 'D'));
    // Three months are stored: December for every year, December 2030 and August 2030. The skipped
    // events must not have created one for January.
    EXPECT_EQ(profile->keys(holidays)->size(), 3u);
}

TEST_F(QvbatchTest, ImportRefusesWhatItCannotUseAndWritesNothing) {
    const auto notCalendar = root.path() / "notes.ics";
    test::writeFile(notCalendar, "Christmas: 25 December\n");
    const auto holidays = root.path() / "holidays.ics";
    test::writeFile(holidays, holidayFile());
    const std::string missing = (root.path() / "missing.ics").string();
    // libical would say "Encountered END before BEGIN" on standard error and drop the events.
    const auto strayEnd = root.path() / "stray.ics";
    // The stray END comes before a complete calendar that could be imported, so the file is
    // refused as a whole and not read from the point where it becomes valid.
    test::writeFile(strayEnd, "BEGIN:VCALENDAR\r\nEND:VEVENT\r\n" + holidayFile());
    // libical would overflow its stack freeing them.
    const auto nested = root.path() / "nested.ics";
    std::string levels;
    for (int level = 0; level < 300000; ++level)
        levels += "BEGIN:VCALENDAR\r\n";
    test::writeFile(nested, levels);
    // Read as it blocks, it would wait for a writer for ever.
    const auto fifo = root.path() / "fifo.ics";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::vector<std::string> arguments;
        std::string err;
    };
    // Each message is compared in full and has a line of its own. The last row has a good file but
    // no such calendar, which is refused as well.
    for (const Row& row :
         {Row{{"calendar", "import", "Default", notCalendar.string()},
              "qvbatch: cannot import " + notCalendar.string() + ": not an iCalendar file\n"},
          Row{{"calendar", "import", "Default", missing},
              "qvbatch: cannot import " + missing + ": No such file or directory\n"},
          Row{{"calendar", "import", "Default", strayEnd.string()},
              "qvbatch: cannot import " + strayEnd.string() +
                  ": line 2: END:VEVENT closes BEGIN:VCALENDAR of line 1\n"},
          Row{{"calendar", "import", "Default", nested.string()},
              "qvbatch: cannot import " + nested.string() +
                  ": line 101: components nested deeper than 100 levels\n"},
          Row{{"calendar", "import", "Default", fifo.string()},
              "qvbatch: cannot import " + fifo.string() + ": not a regular file\n"},
          Row{{"calendar", "import", "Nowhere", holidays.string()},
              "qvbatch: there is no calendar \"Nowhere\" (qvbatch calendar list names them)\n"}}) {
        SCOPED_TRACE(row.err);
        const auto result = runQvbatch(row.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.err, row.err);
    }
    // Neither the existing calendar nor the missing one may have received a month from a file that
    // was refused.
    for (const char* name : {"Default", "Nowhere"})
        EXPECT_TRUE(profile->keys(calendarApplicationName(name))->empty()) << name;
}

// What the agent sees: a daily job in the calendar skips the imported days.
TEST_F(QvbatchTest, AJobSkipsTheDaysImportedIntoItsCalendar) {
    const auto file = root.path() / "holidays.ics";
    test::writeFile(file, holidayFile());
    ASSERT_EQ(runQvbatch({"calendar", "add", "Holidays"}).status, 0);
    ASSERT_EQ(runQvbatch({"calendar", "import", "Holidays", file.string()}).status, 0);
    struct Row {
        const char* at;
        std::vector<std::string> runs;
    };
    // 24 December is marked only in 2030, 25 December in every year.
    for (const Row& row :
         {Row{"2030-12-23 07:00", {"2030-12-23 07:00:00 UTC", "2030-12-26 07:00:00 UTC"}},
          Row{"2031-12-23 07:00",
              {"2031-12-23 07:00:00 UTC", "2031-12-24 07:00:00 UTC", "2031-12-26 07:00:00 UTC"}}}) {
        SCOPED_TRACE(row.at);
        const int number = newJob({"--name", "daily", "--command", "true", "--at", row.at,
                                   "--repeat", "days", "--calendar", "Holidays"});
        // The list is cut to the number of runs the row expects. In 2030 both marked days drop out
        // between the 23rd and the 26th; in 2031 the 24th runs, because its mark has a year.
        auto runs = test::nextRuns(runQvbatch({"show", std::to_string(number)}).out);
        runs.resize(std::min(runs.size(), row.runs.size()));
        EXPECT_EQ(runs, row.runs);
    }
}

// Every command but an import, a job's run among them, maps neither libical nor the ICU libraries
// it brings: they cost each run of a job most of a millisecond. An import loads them with their
// module, and imports as it always did.
TEST_F(QvbatchTest, OnlyAnImportMapsLibical) {
    const int number = newJob({"--name", "quick", "--command", "true", "--at", "2030-01-01 00:00"});
    const std::string handle = std::to_string(record(number).objectHandle());
    const auto file = root.path() / "holidays.ics";
    test::writeFile(file, holidayFile());
    ASSERT_EQ(runQvbatch({"calendar", "add", "Holidays"}).status, 0);
    test::ProcessOptions options;
    // A value of LD_DEBUG from outside is taken out before the test's own is added, so the
    // variable occurs once. With "files" the dynamic loader reports each library it loads on
    // standard error.
    options.environment = test::environmentWithout({"LD_DEBUG"});
    options.environment->push_back("LD_DEBUG=files");
    const auto run = [&](const std::vector<std::string>& arguments) {
        return test::runProcess(test::binDirectory() / "qvbatch", arguments, options);
    };
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
    };
    for (const Row& row :
         {Row{"the list", {"list"}}, Row{"a job", {"show", std::to_string(number)}},
          Row{"a run", {"run-object", handle}}, Row{"the calendars", {"calendar", "list"}},
          Row{"a calendar's month", {"calendar", "show", "Holidays", "2030-12"}},
          Row{"the help", {"--help"}}}) {
        SCOPED_TRACE(row.name);
        const auto result = run(row.arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        // Standard error now holds the loader's report, so these commands are checked by status
        // and by the libraries named, not for silence.
        const std::string objects = test::loadedObjects(result.err);
        // The loader's notes were read: the C++ library is among what it loaded.
        EXPECT_NE(objects.find("libstdc++"), std::string::npos) << result.err;
        // The names are parts of file names, so a version suffix or another ICU library still
        // matches.
        for (const char* library : {"libical", "libicu", "icalendar.so"})
            EXPECT_EQ(objects.find(library), std::string::npos) << library << "\n" << objects;
    }

    const auto imported = run({"calendar", "import", "Holidays", file.string()});
    EXPECT_EQ(imported.status, 0) << imported.err;
    EXPECT_EQ(imported.out, "imported 3 events: 4 one-day marks, 1 yearly mark; skipped 1 timed "
                            "event, 0 cancelled events, 1 event outside 1970..2037\n");
    const std::string objects = test::loadedObjects(imported.err);
    // The module is looked for by its full path, which proves that the build's own icalendar.so
    // was loaded and not one from elsewhere.
    for (const std::string& library :
         {(test::binDirectory() / "icalendar.so").string(), std::string("libical.so")}) {
        SCOPED_TRACE(library);
        EXPECT_NE(objects.find(library), std::string::npos) << objects;
    }
    // The marks are counted too, since the import must do its work after loading the module and
    // not just load it.
    EXPECT_EQ(profile->keys(calendarApplicationName("Holidays"))->size(), 3u);
}

// Programs found in a folder whose icalendar.so is missing or is no such module (every other file
// of the build's is there): an import says so on one line and ends with 1, writing nothing, and
// every other command works.
TEST_F(QvbatchTest, WithoutItsModuleAnImportFailsInOneLineAndTheRestWorks) {
    const auto file = root.path() / "holidays.ics";
    test::writeFile(file, holidayFile());
    ASSERT_EQ(runQvbatch({"calendar", "add", "Holidays"}).status, 0);
    const std::string holidays = calendarApplicationName("Holidays");
    struct Row {
        const char* name;
        std::function<void(const std::filesystem::path&)> make; // the module's file
        std::string reason;
    };
    // The three rows fail at different points: no file to open, a file that the loader rejects,
    // and a real shared object that loads but is another module. Each has its own reason in the
    // message.
    const Row rows[] = {
        {"missing", [](const std::filesystem::path&) {}, "cannot open shared object file"},
        {"no shared object",
         [](const std::filesystem::path& module) {
             test::writeFile(module, std::string(4096, 'x'));
         },
         "invalid ELF header"},
        {"another module",
         [](const std::filesystem::path& module) {
             // notices-bus.so is a module of the same build, so the loader accepts it; only a
             // check of what it contains can refuse it.
             std::filesystem::create_symlink(test::binDirectory() / "notices-bus.so", module);
         },
         "not the iCalendar module"},
    };
    int made = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder per row keeps the module of one row from being found by the next.
        const auto folder = root.path() / ("programs" + std::to_string(++made));
        std::filesystem::create_directories(folder);
        // Links to the build's other files make the folder complete apart from the module, so
        // nothing else can be the cause of a failure.
        for (const auto& entry : std::filesystem::directory_iterator(test::binDirectory()))
            if (entry.path().filename() != "icalendar.so")
                std::filesystem::create_symlink(entry.path(), folder / entry.path().filename());
        const auto module = folder / "icalendar.so";
        row.make(module);
        test::ProcessOptions options;
        options.environment = test::environmentWithout({"QVBATCH_BIN_DIR"});
        // The variable names this folder as the place of the programs, and a value from outside
        // was taken out first. Otherwise the build's intact icalendar.so could be loaded.
        options.environment->push_back("QVBATCH_BIN_DIR=" + folder.string());
        const auto run = [&](const std::vector<std::string>& arguments) {
            return test::runProcess(folder / "qvbatch", arguments, options);
        };

        const auto imported = run({"calendar", "import", "Holidays", file.string()});
        EXPECT_EQ(imported.status, 1);
        const std::string said =
            "qvbatch: cannot read iCalendar files: cannot load " + module.string() + ": ";
        // The beginning and the end are compared separately, because the loader may add words of
        // its own after the reason.
        EXPECT_TRUE(imported.err.starts_with(said + row.reason)) << imported.err;
        EXPECT_TRUE(imported.err.ends_with(" (the installation is incomplete)\n")) << imported.err;
        // One line feed means that the loader's text and qvbatch's advice were joined into a
        // single line.
        EXPECT_EQ(std::count(imported.err.begin(), imported.err.end(), '\n'), 1) << imported.err;
        EXPECT_EQ(imported.out, "");
        // The calendar exists from the start of the test, so an empty set of keys shows that the
        // failed import wrote no mark.
        EXPECT_TRUE(profile->keys(holidays)->empty());

        const auto created =
            run({"new", "--name", row.name, "--command", "true", "--at", "2030-01-01 00:00"});
        ASSERT_EQ(created.status, 0) << created.err;
        const int number = std::atoi(created.out.c_str());
        const std::string handle = std::to_string(record(number).objectHandle());
        // These commands run from the same incomplete folder and must neither fail nor warn.
        // run-object is among them, so a job's own run does not need the module.
        for (const std::vector<std::string>& arguments :
             {std::vector<std::string>{"list"},
              {"run-object", handle},
              {"calendar", "mark", "Default", "2030-01-07"},
              {"calendar", "clear", "Default", "2030-01-07"}}) {
            SCOPED_TRACE(arguments[0]);
            const auto result = run(arguments);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
        }
    }
}

// The tab-separated fields of a line.
std::vector<std::string> tabFields(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, '\t'))
        fields.push_back(field);
    // getline reports no field after a closing tab, so an empty last column is added by hand:
    // "7\t\t\t\tcannot be read\t" gives six fields, not five.
    if (line.ends_with('\t'))
        fields.emplace_back();
    return fields;
}

std::vector<std::string> textLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    // A line feed at the end of the text does not produce an empty last line, so the number of
    // lines equals the number of rows printed.
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// --json gives the same facts as the text, parsed back by a JSON parser: a job in each state and
// a run of each kind of end.
TEST_F(QvbatchTest, JsonHoldsEveryFieldOfTheText) {
    const test::ScopedTimeZone zone("Europe/Berlin");
    using Json = nlohmann::json;
    // The job has a value in many fields at once, so its JSON is checked against concrete values
    // further down and not only against the text.
    const int scheduled =
        newJob({"--name", "scheduled", "--command", "true", "--at", "2030-03-15 08:30", "--repeat",
                "days", "--times", "08:30,19:00", "--env", "A=1", "--skip", "sun"});
    const int held = newJob({"--name", "held", "--command", "true", "--hold"});
    const int due = newJob({"--name", "due", "--command", "true", "--at", "2020-01-01 10:00"});
    const int file = newJob({"--name", "file", "--command", "true", "--repeat", "file", "--trigger",
                             "exists", "--path", "/nonexistent/qvbatch"});
    const int waiting = newJob({"--name", "waiting", "--command", "true", "--after",
                                std::to_string(scheduled), "--at", "2020-01-01 10:00"});
    // The moment lies before the first job's 08:30 run and long after the two dates in 2020, so
    // the jobs fall into different states.
    const std::string now = "2030-03-15 07:00";

    // A run of each end, written as the runners write them; one still goes, its lock held here.
    const auto history = RunHistory::openSystemHistory(systemClock());
    ASSERT_TRUE(history);
    const std::uint32_t handle = record(held).objectHandle();
    const struct {
        RunResult result;
        int code;
    } ends[] = {{RunResult::Exited, 0},
                {RunResult::Exited, 3},
                {RunResult::Signalled, 9},
                {RunResult::TimedOut, 0},
                {RunResult::Stopped, 0}};
    TimeValue start = 1700000000; // 2023-11-14, in the past
    for (const auto& end : ends) {
        // The lock lives for one round of the loop and is released after finishRun. The process
        // number is this test's own, as no runner is started.
        auto lock = history->beginRun(held, handle, start, getpid());
        ASSERT_TRUE(lock);
        ASSERT_TRUE(history->finishRun(lock->id(), start + 125, end.result, end.code, ""));
        // An hour between the starts keeps the runs in a definite order, on which the indexes in
        // the history part rely.
        start += 3600;
    }
    ASSERT_TRUE(history->recordNotStarted(held, handle, start, RunResult::CouldNotStart, "no sh"));
    ASSERT_TRUE(history->recordNotStarted(due, handle, start + 1, RunResult::Skipped, "still"));
    // The returned lock is kept until the test ends. While it is held, the run counts as still
    // going, and it shows up as "running" in show, history and status.
    const auto going = history->beginRun(scheduled, handle, start + 2, getpid());
    ASSERT_TRUE(going);

    const auto run = [](std::vector<std::string> arguments, bool json) {
        if (json)
            arguments.push_back("--json");
        return runQvbatch(arguments);
    };
    {
        SCOPED_TRACE("list");
        const auto text = run({"list", "--now", now}, false);
        const auto json = run({"list", "--now", now}, true);
        ASSERT_EQ(json.status, text.status) << json.err;
        // parse throws on anything that is not one JSON document, which fails the test, so stray
        // text around it would be noticed.
        const Json document = Json::parse(json.out);
        const auto lines = textLines(text.out);
        ASSERT_EQ(document["jobs"].size(), lines.size());
        std::set<std::string> states;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            const auto fields = tabFields(lines[i]);
            ASSERT_EQ(fields.size(), 6u);
            const Json& job = document["jobs"][i];
            EXPECT_EQ(std::to_string(job["number"].get<int>()), fields[0]);
            EXPECT_EQ(job["name"], fields[1]);
            // The text writes "none" where the JSON has null.
            EXPECT_EQ(job["next_run"].is_null(), fields[2] == "none");
            EXPECT_TRUE(fields[3].starts_with(job["repeat"].get<std::string>()));
            std::string times;
            // Joins the list with commas, so that ["08:30","19:00"] becomes the "08:30,19:00"
            // which the text puts after " at ".
            for (const Json& time : job["times"])
                times += (times.empty() ? "" : ",") + time.get<std::string>();
            EXPECT_EQ(fields[3],
                      job["repeat"].get<std::string>() + (times.empty() ? "" : " at " + times));
            EXPECT_EQ(job["state"], fields[4]);
            // The text appends ", skipped" to the last result, while the JSON has a separate
            // boolean for it; the two are put together before comparing.
            EXPECT_EQ(job["last_result"].get<std::string>() +
                          (job["skipped"].get<bool>() ? ", skipped" : ""),
                      fields[5]);
            states.insert(job["state"].get<std::string>());
        }
        // Five jobs in five different states: this proves that the jobs made above really cover
        // them and that the loop did not compare the same case again and again.
        EXPECT_EQ(states, (std::set<std::string>{"scheduled", "held", "due", "waiting for a file",
                                                 "waiting for job " + std::to_string(scheduled)}));
    }
    for (const int number : {scheduled, held, due, file, waiting}) {
        SCOPED_TRACE("show " + std::to_string(number));
        const auto text = run({"show", std::to_string(number), "--now", now}, false);
        const auto json = run({"show", std::to_string(number), "--now", now}, true);
        ASSERT_EQ(json.status, 0) << json.err;
        const Json document = Json::parse(json.out);
        // The loop starts from the text's fields, so a field added to the text without a JSON
        // member fails here.
        for (const auto& [key, value] : showFields(text.out)) {
            SCOPED_TRACE(key);
            std::string member = key;
            // A JSON member has the field's name with underscores for blanks: "time of day"
            // becomes time_of_day. "running since" is the exception and is matched to the list
            // "running".
            std::replace(member.begin(), member.end(), ' ', '_');
            if (key == "running since")
                member = "running";
            ASSERT_TRUE(document.contains(member));
            const Json& field = document[member];
            if (key == "next run" || key == "last run") {
                // The same local time, with its offset in place of the zone's abbreviation.
                std::string local = field.is_null() ? "none" : field.get<std::string>();
                std::replace(local.begin(), local.end(), 'T', ' ');
                // In 2030-03-15T08:30:00+01:00 the T becomes a blank and the first 19 characters
                // are kept, which is the text without its zone. "none" is shorter and stays whole.
                EXPECT_TRUE(value.starts_with(local.substr(0, 19))) << local;
            } else if (field.is_string() && key != "path" && key != "last result") {
                // The path and the last result are left out here, and lists and booleans reach
                // none of the branches; for them the loop checks only that the member exists.
                EXPECT_EQ(field.get<std::string>(), value);
            } else if (field.is_number_integer()) {
                EXPECT_EQ(std::to_string(field.get<long long>()), value);
            } else if (field.is_null()) {
                EXPECT_TRUE(value == "none" || value == "") << value;
            }
        }
        // When the list ends early, the text has one more line with the reason. The JSON puts that
        // reason into no_further_run, so one is subtracted from the text's count.
        EXPECT_EQ(document["next_runs"].size(),
                  test::nextRuns(text.out).size() - (document.contains("no_further_run") ? 1 : 0));
        if (number == scheduled) {
            EXPECT_EQ(document["times"], Json::array({"08:30", "19:00"}));
            EXPECT_EQ(document["env"], Json::array({"A=1"}));
            EXPECT_EQ(document["skip"], Json::array({"sun"}));
            // 15 March is before the change to summer time, hence the offset of one hour.
            EXPECT_EQ(document["next_run"], "2030-03-15T08:30:00+01:00");
            EXPECT_EQ(document["every"], 1);
            EXPECT_EQ(document["hold"], false);
            EXPECT_EQ(document["last_result"], "running");
            ASSERT_EQ(document["running"].size(), 1u);
            EXPECT_EQ(document["running"][0]["process"], getpid());
        }
    }
    {
        SCOPED_TRACE("history");
        const auto text = run({"history"}, false);
        const auto json = run({"history"}, true);
        ASSERT_EQ(json.status, 0) << json.err;
        const Json document = Json::parse(json.out);
        const auto lines = textLines(text.out);
        ASSERT_EQ(document["runs"].size(), lines.size());
        // Five finished runs, one that could not start, one that was skipped and one still going.
        ASSERT_EQ(lines.size(), 8u);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(lines[i]);
            const auto fields = tabFields(lines[i]);
            ASSERT_EQ(fields.size(), 4u);
            const Json& row = document["runs"][i];
            EXPECT_EQ(std::to_string(row["job"].get<int>()), fields[0]);
            // The starts are in November 2023, so each has the winter offset, although the command
            // runs at another time of year.
            EXPECT_TRUE(row["start"].get<std::string>().ends_with("+01:00"));
            EXPECT_EQ(row["duration"], fields[2]);
            EXPECT_EQ(row["result"], fields[3]);
            // Only the run still going lacks a number of seconds. One that did not start has 0,
            // which must not be mixed up with null.
            EXPECT_EQ(row["seconds"].is_null(), fields[2] == "running");
        }
        // The newest run comes first: 0 is the one still going, 1 the skipped one, 2 the one that
        // could not start. Index 7 is the first run recorded, which ended with code 0 after 125
        // seconds.
        EXPECT_EQ(document["runs"][2]["seconds"], 0);
        EXPECT_EQ(document["runs"][7]["seconds"], 125);
        EXPECT_EQ(document["runs"][7]["result"], "ok");
    }
    {
        SCOPED_TRACE("status");
        const auto text = run({"status"}, false);
        const auto json = run({"status"}, true);
        // The status itself is not fixed here; it must just be the same with and without --json.
        EXPECT_EQ(json.status, text.status);
        const Json document = Json::parse(json.out);
        // The test starts no agent in its temporary root, so this is the state to expect.
        EXPECT_EQ(document["agent"]["state"], "not running");
        EXPECT_NE(text.out.find(document["agent"]["root"].get<std::string>()), std::string::npos);
        ASSERT_EQ(document["running"].size(), 1u);
        EXPECT_NE(text.out.find("running: job " + std::to_string(scheduled) + " (process " +
                                std::to_string(getpid()) + ")"),
                  std::string::npos);
        EXPECT_EQ(document["running"][0]["job"], scheduled);
        std::vector<std::string> failures;
        // The two blanks at the start separate the lines of the failures from the "running: job"
        // line above them.
        for (const std::string& line : textLines(text.out))
            if (line.starts_with("  job "))
                failures.push_back(line);
        ASSERT_EQ(document["last_failures"].size(), failures.size());
        // The fixed number keeps the loop below from passing on two empty lists.
        ASSERT_EQ(failures.size(), 5u);
        for (std::size_t i = 0; i < failures.size(); ++i)
            EXPECT_TRUE(failures[i].ends_with(
                ": " + document["last_failures"][i]["result"].get<std::string>()))
                << failures[i];
    }
}

} // namespace
} // namespace qv
