// qvbatch as a process against a temporary root.
#include "batchclass/batchclass.h"
#include "batchclass/joboptions.h"
#include "batchclass/tests/qvbatchprocess.h"
#include "platform/localtime.h"
#include "shared/jobrecord/jobrecord.h"
#include "shared/profile/profile.h"
#include "shared/settings/settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

namespace qv {
namespace {

using test::runQvbatch;
using test::showFields;
using test::waitFor;

// Each test gets a fresh fixture and so an empty root, which is why job numbers start at 1 and
// several tests can write "1" outright. Tests change jobs by running qvbatch and then read the
// profile and desktop in this process, so the stored state is checked apart from what the command
// prints.
class QvbatchTest : public testing::Test {
protected:
    void SetUp() override {
        profile = Profile::openUserProfile();
        desktop = Desktop::openSystemDesktop();
        // A fatal failure in SetUp keeps the test body from running, so tests use both pointers
        // without checking them.
        ASSERT_TRUE(profile && desktop);
    }

    // Creates a job and returns its number.
    int newJob(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "new");
        // The root is the working directory, and a job made without --dir stores that directory.
        const auto result = runQvbatch(arguments, root.path());
        EXPECT_EQ(result.status, 0) << result.err;
        // Standard output holds the number and a newline, where atoi stops. If new failed and
        // printed nothing this is 0, and the check above has already failed the test.
        return std::atoi(result.out.c_str());
    }

    // Reads the stored record itself, past qvbatch, so that a mistake in show cannot hide a
    // mistake in what was written.
    JobRecord record(int number) {
        JobRecord job;
        initJobRecord(job);
        EXPECT_TRUE(readJobRecord(*profile, number, job)) << number;
        return job;
    }

    // Callers look fields up with at(), which throws on a missing field and so fails the test
    // instead of comparing an empty string.
    std::map<std::string, std::string> show(int number) {
        const auto result = runQvbatch({"show", std::to_string(number)});
        EXPECT_EQ(result.status, 0) << result.err;
        return showFields(result.out);
    }

    // Declared first, so it is constructed before profile and desktop are opened and destroyed
    // after both are closed.
    test::ScopedRoot root;
    std::unique_ptr<Profile> profile;
    std::unique_ptr<Desktop> desktop;
};

TEST_F(QvbatchTest, HelpAndUnknownCommands) {
    const auto help = runQvbatch({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("qvbatch new --name NAME --command CMD"), std::string::npos);
    // Status 2 covers a wrong command line as well as a well-formed one that names a job which
    // does not exist.
    EXPECT_EQ(runQvbatch({}).status, 2);
    EXPECT_EQ(runQvbatch({"frobnicate"}).status, 2);
    EXPECT_EQ(runQvbatch({"show"}).status, 2);
    EXPECT_EQ(runQvbatch({"show", "1"}).status, 2); // no such job
    EXPECT_EQ(runQvbatch({"show", "01x"}).status, 2);
    // new needs both a name and a command; this line and the next leave out one each.
    EXPECT_EQ(runQvbatch({"new", "--command", "true"}).status, 2);
    EXPECT_EQ(runQvbatch({"new", "--name", "x"}).status, 2);
    EXPECT_EQ(runQvbatch({"list", "extra"}).status, 2);
}

TEST_F(QvbatchTest, DirectoriesAreStoredAbsoluteAndAMissingOneIsWarnedAbout) {
    // Commands below run inside jobs, so "sub" exists for them while "nowhere" and "gone" do not.
    std::filesystem::create_directories(root.path() / "jobs" / "sub");
    struct Row {
        const char* name;
        std::string dir;
        std::string stored;
        bool warned;
    };
    const std::string jobs = (root.path() / "jobs").string();
    // The first row creates job 1, which the set after the loop relies on. The dotted path is
    // stored with its dots resolved, and the drive path is stored as given, not joined to the
    // working directory, though it too is warned about.
    for (const Row& row :
         {Row{"relative", "sub", jobs + "/sub", false},
          Row{"dotted", "../jobs/./sub", jobs + "/sub", false}, Row{"absolute", jobs, jobs, false},
          Row{"drive", "D:\\JOBS", "D:\\JOBS", true},
          Row{"missing", "nowhere", jobs + "/nowhere", true}}) {
        SCOPED_TRACE(row.name);
        const auto created =
            runQvbatch({"new", "--name", row.name, "--command", "true", "--dir", row.dir},
                       root.path() / "jobs");
        ASSERT_EQ(created.status, 0) << created.err;
        // Compared with the row's flag instead of only searched for, so a warning about a
        // directory that exists fails as well.
        EXPECT_EQ(created.err.find("does not exist") != std::string::npos, row.warned)
            << created.err;
        EXPECT_EQ(show(std::atoi(created.out.c_str())).at("dir"), row.stored);
    }
    // set resolves a relative directory against its own working directory just as new does: job 1
    // goes from jobs/sub to jobs/gone. The warning does not stop the change, and the status stays
    // 0.
    const auto moved = runQvbatch({"set", "1", "--dir", "gone"}, root.path() / "jobs");
    EXPECT_EQ(moved.status, 0) << moved.err;
    EXPECT_NE(moved.err.find("does not exist"), std::string::npos) << moved.err;
    EXPECT_EQ(show(1).at("dir"), jobs + "/gone");
}

TEST_F(QvbatchTest, NewCreatesObjectAndRecord) {
    // Taken before the process starts. Without --at the first run is the moment of creation, which
    // must lie between this value and the time read after the command.
    const TimeValue before = std::time(nullptr);
    // Setup strings use "=" and ";" as separators, as in "OBJECTID=<QV_TEMPLATE>;TEMPLATE=YES". A
    // command full of them and of quotes must come back unchanged, so it is kept as a value of the
    // object and the setup string holds the id alone.
    const std::string command = "echo a=b; printf '%s' \"x;y\"";
    const auto result = runQvbatch({"new", "--name", "First", "--command", command}, root.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "1\n");

    // The class was registered from the batch.dll beside qvbatch.
    EXPECT_EQ(registeredClassLibrary(*desktop, kBatchClassName),
              test::binDirectory() / kBatchLibraryName);
    const JobRecord job = record(1);
    // The record keeps the id with a trailing semicolon, while the lookup below takes it without
    // one.
    EXPECT_EQ(job.objectIdText(), "<1BATCHZZ>;");
    const ObjectHandle handle = WinQueryObject(*desktop, "<1BATCHZZ>");
    ASSERT_NE(handle, 0u);
    EXPECT_EQ(job.objectHandle(), handle);
    // The record holds the calendar name behind a fixed prefix; show prints the name without it.
    EXPECT_EQ(job.calendarName(), "BATCHCALNAMEDefault");
    EXPECT_EQ(job.repeatType(), RepeatNone);
    EXPECT_GE(job.nextRunTime(), before);
    EXPECT_LE(job.nextRunTime(), std::time(nullptr));

    const auto object = queryObjectInfo(*desktop, handle);
    ASSERT_TRUE(object);
    EXPECT_EQ(object->className, kBatchClassName);
    // No batch folder exists yet, so the object lands on the desktop. The second job, made once
    // the folder is there, has to land in the folder.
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
    EXPECT_EQ(queryObjectInfo(*desktop, record(2).objectHandle())->location, kBatchFolderId);
}

TEST_F(QvbatchTest, TemplateObjectAllocatesNoRecord) {
    // No qvbatch new has run in this test, so nothing has registered the class yet and the object
    // could not be created without this.
    ASSERT_TRUE(WinRegisterObjectClass(*desktop, kBatchClassName,
                                       test::binDirectory() / kBatchLibraryName));
    const ObjectHandle templateObject = WinCreateObject(
        *desktop, kBatchClassName, "YYYY/MM/DD\r\nHH/MM/SS\r\nBatch",
        "OBJECTID=<QV_TEMPLATE>;TEMPLATE=YES", kDesktopObjectId, CO_REPLACEIFEXISTS);
    ASSERT_NE(templateObject, 0u);
    // A template is an object without a job: it takes no number, and opening it is refused because
    // there is nothing to run.
    EXPECT_TRUE(listJobRecordNumbers(*profile).empty());
    EXPECT_FALSE(WinSetObjectData(*desktop, templateObject, "OPEN=DEFAULT"));
    EXPECT_EQ(reapStartedSessions(), 0);
}

TEST_F(QvbatchTest, SetAndShowRoundTripEveryOption) {
    // Gives the dependency row an existing job to wait for; --after refuses a number without a
    // job.
    const int other = newJob({"--name", "Other", "--command", "true"});
    const int number = newJob({"--name", "Job", "--command", "true"});
    const std::string n = std::to_string(number);
    struct Row {
        const char* name;
        std::vector<std::string> options;
        std::map<std::string, std::string> expected;
    };
    // The rows run in order on one job, and each builds on what the earlier ones left. The file
    // trigger clears the next run, the last row needs --at to set one again, and the hold set
    // before it must still be there. Weekdays are read in either case and shown from Monday on, so
    // "sun,SAT,mon" becomes "mon,sat,sun". An --every of 0 is valid when counting back from the
    // end of the month, where it means the last day.
    const Row rows[] = {
        {"name", {"--name", "Nightly backup"}, {{"name", "Nightly backup"}}},
        {"command",
         {"--command", "tar -C / -cf x.tar etc; echo a=b"},
         {{"command", "tar -C / -cf x.tar etc; echo a=b"}}},
        {"dir", {"--dir", "C:\\BATCH"}, {{"dir", "C:\\BATCH"}}},
        {"at", {"--at", "2030-05-06 07:08"}, {{"next run", "2030-05-06 07:08:00"}}},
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
        {"file trigger",
         {"--repeat", "file", "--trigger", "aged", "--path", "C:\\IN\\*.DAT", "--age", "15"},
         {{"repeat", "file"},
          {"trigger", "aged"},
          {"path", "C:\\IN\\*.DAT"},
          {"age", "15"},
          {"next run", "none"}}},
        {"hold", {"--hold"}, {{"hold", "yes"}}},
        {"back to a time rule",
         {"--repeat", "hours", "--at", "2031-01-02 03:04"},
         {{"repeat", "hours"}, {"next run", "2031-01-02 03:04:00"}, {"hold", "yes"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments{"set", n};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const auto result = runQvbatch(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto fields = show(number);
        // Only the fields a row names are compared, so a row need not repeat what earlier rows
        // set.
        for (const auto& [field, value] : row.expected)
            EXPECT_EQ(fields.at(field), value) << field;
    }
    // The record after the last row shows what survives later changes: calendar and window come
    // from rows in the middle, and the file trigger's condition and age stay stored although the
    // rule is now hours.
    const JobRecord job = record(number);
    EXPECT_EQ(job.calendarName(), "BATCHCALNAMEHolidays");
    // Window times are minutes since midnight: 08:30 is 8 * 60 + 30 = 510, and 24:00 is 1440,
    // which is allowed as an end.
    EXPECT_EQ(job.windowStart(), 8 * 60 + 30);
    EXPECT_EQ(job.windowEnd(), 1440);
    EXPECT_EQ(job.triggerCondition(), FileAged);
    EXPECT_EQ(job.triggerAgeMinutes(), 15);
    EXPECT_EQ(job.onHold(), 1);
    EXPECT_EQ(job.objectIdText(), "<" + n + "BATCHZZ>;");
    // The title follows the record ("TIME=REDOO" after the change).
    EXPECT_EQ(queryObjectInfo(*desktop, job.objectHandle())->title,
              "2031/01/02\r\n03/04/00\r\nNightly backup");
}

TEST_F(QvbatchTest, BadInputIsRefusedAndChangesNothing) {
    const int other = newJob({"--name", "Other", "--command", "true"});
    // The days rule matters to the rows: a bare "--every 0" is refused because of it, and
    // "--trigger" alone is refused because it is no file rule.
    const int number = newJob({"--name", "Job", "--command", "keep", "--repeat", "days"});
    // The whole record is compared after each refusal, so a command that stored some of its
    // options before it met the bad one would be caught.
    const JobRecord before = record(number);
    const std::string n = std::to_string(number);
    struct Row {
        const char* name;
        std::vector<std::string> options;
    };
    // Several rows sit right at a limit. 24:00 may end a window but not start one, and 24:01 is
    // past the end; 30 February has a valid month and a day that month never has; a trailing comma
    // counts as an empty weekday.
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
        {"calendar name too long", {"--calendar", std::string(160, 'c')}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments{"set", n};
        arguments.insert(arguments.end(), row.options.begin(), row.options.end());
        const auto result = runQvbatch(arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find("qvbatch: "), std::string::npos);
        // Errors go to standard error alone, so a script that reads the job number from standard
        // output never picks up a message.
        EXPECT_TRUE(result.out.empty());
        EXPECT_EQ(record(number), before);
        // Name and command are values of the desktop object, so they are checked there as well as
        // the record.
        EXPECT_EQ(queryObjectValue(*desktop, before.objectHandle(), kJobCommandKey), "keep");
        EXPECT_EQ(queryObjectValue(*desktop, before.objectHandle(), kJobNameKey), "Job");

        // The same options refused by new, and no record or object made.
        if (std::string(row.name) != "dependency on itself") {
            // The dependency on itself is left out because n is an existing job, which a new job
            // may wait for.
            std::vector<std::string> create{"new", "--name", "New", "--command", "true"};
            // The new job gets the same days rule as the job above, so that rows such as "--every
            // 0" are refused for the same reason. A row with its own --repeat goes without it,
            // since an option given twice is refused by itself.
            if (std::find(row.options.begin(), row.options.end(), "--repeat") == row.options.end())
                create.insert(create.end(), {"--repeat", "days"});
            create.insert(create.end(), row.options.begin(), row.options.end());
            EXPECT_EQ(runQvbatch(create, root.path()).status, 2);
        }
        EXPECT_EQ(listJobRecordNumbers(*profile), (std::vector<int>{other, number}));
        // Counting objects as well as records catches a new that made its object first and left it
        // behind when it failed.
        EXPECT_EQ(objectsOfClass(*desktop, kBatchClassName).size(), 2u);
    }
    EXPECT_EQ(runQvbatch({"set", "99", "--name", "x"}).status, 2);
}

TEST_F(QvbatchTest, WarnsWhenTheTimeOfDayLiesOutsideTheWindow) {
    const auto result =
        runQvbatch({"new", "--name", "Early", "--command", "true", "--at", "2030-01-04 07:00",
                    "--repeat", "days", "--window", "08:00-17:00"},
                   root.path());
    EXPECT_EQ(result.status, 0);
    // The job is created in spite of the warning, and the output is still just its number.
    EXPECT_EQ(result.out, "1\n");
    EXPECT_NE(result.err.find("warning"), std::string::npos);
    EXPECT_NE(result.err.find("07:00"), std::string::npos);

    // The window now opens at 06:00, so 07:00 lies inside it and nothing is printed.
    const auto inside = runQvbatch({"set", "1", "--window", "06:00-17:00"});
    EXPECT_EQ(inside.status, 0);
    EXPECT_TRUE(inside.err.empty()) << inside.err;

    // Hourly runs move into the window; runs every 24 hours keep their time of day.
    const auto hourly = runQvbatch({"set", "1", "--repeat", "hours", "--window", "08:00-17:00"});
    EXPECT_EQ(hourly.status, 0);
    EXPECT_TRUE(hourly.err.empty()) << hourly.err;
    // Only the interval changes, yet the warning returns: every 24 hours the job comes up at 07:00
    // again, before the window opens at 08:00, while hourly runs reach 08:00 by themselves.
    const auto daily = runQvbatch({"set", "1", "--every", "24"});
    EXPECT_EQ(daily.status, 0);
    EXPECT_NE(daily.err.find("warning"), std::string::npos) << daily.err;
}

TEST_F(QvbatchTest, ListHoldReleaseAndDelete) {
    const int first = newJob(
        {"--name", "Alpha", "--command", "true", "--repeat", "days", "--at", "2030-01-04 07:00"});
    // Beta depends on Alpha, which gives list a waiting job to show and delete a dependency to
    // clear.
    const int second = newJob({"--name", "Beta", "--command", "true", "--after",
                               std::to_string(first), "--at", "2030-01-04 08:00"});
    ASSERT_EQ(runQvbatch({"hold", std::to_string(first)}).status, 0);
    EXPECT_EQ(record(first).onHold(), 1);

    const auto list = runQvbatch({"list"});
    ASSERT_EQ(list.status, 0);
    // Tabs separate number, name, next run, rule and state. The hold of job 1 and the dependency
    // of job 2 both appear in the last column.
    EXPECT_EQ(list.out, "1\tAlpha\t2030-01-04 07:00:00\tdays\theld\n"
                        "2\tBeta\t2030-01-04 08:00:00\tnone\twaiting for job 1\n");

    ASSERT_EQ(runQvbatch({"release", std::to_string(first)}).status, 0);
    EXPECT_EQ(record(first).onHold(), 0);
    EXPECT_EQ(runQvbatch({"hold", "7"}).status, 2);

    // Read before the delete, because the record that holds the handle goes with the job.
    const ObjectHandle handle = record(first).objectHandle();
    ASSERT_EQ(runQvbatch({"delete", std::to_string(first)}).status, 0);
    EXPECT_FALSE(queryObjectInfo(*desktop, handle));
    EXPECT_EQ(listJobRecordNumbers(*profile), std::vector<int>{second});
    // Deleting a job sets the dependency of those waiting for it to 0, that is none. Otherwise
    // Beta would go on waiting for a number that has no job.
    EXPECT_EQ(record(second).dependsOn(), 0);
    EXPECT_EQ(runQvbatch({"delete", std::to_string(first)}).status, 2);
}

TEST_F(QvbatchTest, ShowListsTheNextTenRunsWithExceptions) {
    // Friday 4 January 2030, weekends skipped.
    const int number = newJob({"--name", "Daily", "--command", "true", "--at", "2030-01-04 07:00",
                               "--repeat", "days", "--skip", "sat,sun"});
    const auto result = runQvbatch({"show", std::to_string(number)});
    ASSERT_EQ(result.status, 0);
    // The first run itself counts as one of the ten. From Friday the 4th the list goes to Monday
    // the 7th, and from Friday the 11th to Monday the 14th.
    EXPECT_EQ(test::nextRuns(result.out),
              (std::vector<std::string>{"2030-01-04 07:00:00", "2030-01-07 07:00:00",
                                        "2030-01-08 07:00:00", "2030-01-09 07:00:00",
                                        "2030-01-10 07:00:00", "2030-01-11 07:00:00",
                                        "2030-01-14 07:00:00", "2030-01-15 07:00:00",
                                        "2030-01-16 07:00:00", "2030-01-17 07:00:00"}));

    // A calendar day is skipped as the agent would; a one-time job has one run.
    ASSERT_TRUE(setMark(*profile, calendarApplicationName("Holidays"), 0, 2030, 8, false));
    // The mark just set is for 8 January 2030, as months count from 0. The runs become the 4th,
    // 7th and 9th, so the third entry moves on by a day.
    ASSERT_EQ(runQvbatch({"set", std::to_string(number), "--calendar", "Holidays"}).status, 0);
    const auto runs = test::nextRuns(runQvbatch({"show", std::to_string(number)}).out);
    // Stops the test before runs[2] is read from a list that is too short.
    ASSERT_GE(runs.size(), 3u);
    EXPECT_EQ(runs[2], "2030-01-09 07:00:00");

    const int once = newJob({"--name", "Once", "--command", "true", "--at", "2030-01-04 07:00"});
    EXPECT_EQ(test::nextRuns(runQvbatch({"show", std::to_string(once)}).out),
              std::vector<std::string>{"2030-01-04 07:00:00"});
    EXPECT_EQ(show(once).at("last run"), "none");
}

TEST_F(QvbatchTest, WhyNamesEveryReason) {
    // One reading of the clock decides today's weekday, the calendar mark and the window below.
    const TimeValue now = std::time(nullptr);
    const auto today = toLocalTime(now);
    ASSERT_TRUE(today);
    const int other = newJob({"--name", "Other", "--command", "true", "--at", "2030-01-04 07:00"});
    // Puts every obstacle on one job. All seven weekdays are skipped, so the day of the test does
    // not matter, and the window is picked to be closed now: at 15:20 it is 00:00-00:59, which
    // opens next at 00:00, and at 01:10 it is 12:00-13:00, still to come.
    const int number = newJob({"--name", "Job", "--command", "true", "--repeat", "days", "--after",
                               std::to_string(other), "--skip", "mon,tue,wed,thu,fri,sat,sun",
                               "--calendar", "Holidays", "--window",
                               today->hour >= 2 ? "00:00-00:59" : "12:00-13:00", "--hold"});
    ASSERT_TRUE(setMark(*profile, calendarApplicationName("Holidays"), today->month, today->year,
                        today->day, false));
    // The job's first run is the second in which it was created, which may be later than now.
    // Waiting past that makes the job due, so that "due since" is printed.
    ASSERT_TRUE(waitFor([&] { return std::time(nullptr) > now + 1; }));

    const auto why = runQvbatch({"why", std::to_string(number)});
    ASSERT_EQ(why.status, 0) << why.err;
    static const char* const weekdays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
    // why must list all the reasons together instead of stopping at the first. Each is searched
    // for separately, so their order is left open.
    for (const std::string& expected :
         {std::string("held\n"), std::string("due since "),
          "waiting for job " + std::to_string(other) + "\n",
          "does not run on " + std::string(weekdays[today->weekday]) + "\n",
          std::string("day marked in calendar Holidays\n"),
          std::string("outside its window until ") + (today->hour >= 2 ? "00:00" : "12:00"),
          std::string("not started now\n")}) {
        EXPECT_NE(why.out.find(expected), std::string::npos) << expected << "\n" << why.out;
    }

    const auto future = runQvbatch({"why", std::to_string(other)});
    // This job has a single reason against it, so the whole output can be compared.
    EXPECT_EQ(future.out, "not due until 2030-01-04 07:00:00\nnot started now\n");

    const int ready = newJob({"--name", "Ready", "--command", "true"});
    // Reads the record anew on each try and waits until its time is strictly past; with no other
    // condition on the job, nothing else keeps it from starting.
    ASSERT_TRUE(waitFor([&] { return std::time(nullptr) > record(ready).nextRunTime(); }));
    const auto due = runQvbatch({"why", std::to_string(ready)});
    EXPECT_NE(due.out.find("due and allowed now"), std::string::npos) << due.out;
}

TEST_F(QvbatchTest, WhyGivesTheFirstMinuteOfAWindowAcrossMidnight) {
    // Such a window holds the minutes after its start: 22:00-06:00 opens at 22:01.
    const auto today = toLocalTime(std::time(nullptr));
    ASSERT_TRUE(today);
    // Minutes since midnight, the unit in which minutesText takes its argument.
    const int minute = today->hour * 60 + today->minute;
    // The window starts 30 minutes after now and ends 30 minutes before it. Near midnight one of
    // the two would fall on another day, and the window would no longer cross midnight with now in
    // its gap.
    if (minute < 60 || minute > 1440 - 60)
        GTEST_SKIP() << "needs an hour of the day on either side of now";
    const int start = minute + 30;
    // At 12:00 minute is 720, so the window is 12:30-11:30: open through the night and closed for
    // the hour around now.
    const std::string window = minutesText(start) + "-" + minutesText(minute - 30);
    const int number = newJob(
        {"--name", "Night", "--command", "true", "--at", "2030-01-04 07:00", "--window", window});
    const auto why = runQvbatch({"why", std::to_string(number)});
    ASSERT_EQ(why.status, 0) << why.err;
    // For the 12:30 start of that example, the expected text names 12:31.
    EXPECT_NE(why.out.find("outside its window until " + minutesText(start + 1) + "\n"),
              std::string::npos)
        << why.out;
}

} // namespace
} // namespace qv
