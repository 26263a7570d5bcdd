// qvbatch import-crontab as a process against a temporary root.
#include "testsupport/qvbatchprocess.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

namespace qv {
namespace {

using test::runQvbatch;
using test::showFields;

// A user's crontab as people write them; the line numbers matter to the tests below.
constexpr const char* kCrontab = R"(# m h  dom mon dow   command
SHELL=/bin/bash
MAILTO=me@example.org
PATH=/usr/local/bin:/usr/bin:/bin
GREETING = "hello world"

# name: nightly backup
0 2 * * * tar czf backup.tgz projects
*/15 * * * * /usr/bin/check-mail --quiet
@daily $HOME/bin/rotate.sh
0 7,19 * * 1-5 ./sync.sh
0 0 1 * 1 echo first-or-monday
@reboot start-things
5 4 * * * date +\%F >> dates
5 4 * * * printf 'a%b'
0 3 * * * root run-parts /etc/cron.daily
30 6 * * sun echo weekly
)";

// Imports a crontab written into a fresh temporary root and judges the result by the exit status,
// by the messages for skipped or repeated entries and by the jobs that list and show report
// afterwards. SetUp writes the crontab before each test, and jobs() reads the outcome through a
// new list process, so the checks see what was stored rather than what the import claimed. Exit
// status 2 covers both skipped entries and refused input; 0 means that every entry was made.
class CrontabTest : public testing::Test {
protected:
    void SetUp() override {
        crontab = root.path() / "crontab";
        std::ofstream(crontab) << "HOME=" << root.path().string() << "\n" << kCrontab;
    }

    // Name to number of every job.
    std::map<std::string, int> jobs() {
        const auto listed = runQvbatch({"list"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        std::map<std::string, int> names;
        std::istringstream lines(listed.out);
        std::string line;
        while (std::getline(lines, line)) {
            // A line is number, tab, name, tab and the rest. In "1\tsync.sh\t..." the tabs are at
            // 1 and 9, so the name starts at 2 and has 9 - 1 - 1 = 7 characters.
            const auto tab = line.find('\t');
            const auto name = line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1);
            // emplace keeps the first entry and reports false for a second one, so two jobs of one
            // name fail here instead of one hiding the other.
            EXPECT_TRUE(names.emplace(name, std::stoi(line.substr(0, tab))).second)
                << "twice: " << name;
        }
        return names;
    }

    test::ScopedRoot root;
    std::filesystem::path crontab;
};

// An entry without a "# name:" line is named after its command's first word without the folder:
// $HOME/bin/rotate.sh gives rotate.sh, and the Sunday entry gives echo.
const std::vector<std::string> kMadeJobs = {"nightly backup", "check-mail", "rotate.sh",
                                            "sync.sh",        "date",       "echo"};

TEST_F(CrontabTest, MakesAJobPerEntryCronCanExpressAndSkipsTheOthersWithTheirReason) {
    const auto imported = runQvbatch({"import-crontab", crontab.string()});
    EXPECT_EQ(imported.status, 2) << imported.err; // entries were skipped
    const auto made = jobs();
    // Fatal, because the at() lookups below throw when a name is absent.
    ASSERT_EQ(made.size(), kMadeJobs.size()) << imported.out << imported.err;
    for (const std::string& name : kMadeJobs)
        EXPECT_TRUE(made.contains(name)) << name;

    const struct {
        const char* name;
        int line;
        const char* reason;
    } skipped[] = {
        {"day of month and weekday", 13, "no rule gives its runs"},
        {"@reboot", 14, "@reboot"},
        {"bare %", 16, "its command holds %"},
        {"user column", 17, "\"root\" names a user"},
    };
    for (const auto& row : skipped) {
        SCOPED_TRACE(row.name);
        const std::string prefix = "line " + std::to_string(row.line) + " skipped: ";
        const auto at = imported.err.find(prefix);
        ASSERT_NE(at, std::string::npos) << imported.err;
        // The search ends at the line feed, so a reason printed for another entry cannot satisfy
        // this row.
        EXPECT_NE(imported.err.substr(at, imported.err.find('\n', at) - at).find(row.reason),
                  std::string::npos)
            << imported.err;
    }
    EXPECT_NE(imported.err.find("SHELL=/bin/bash is not kept"), std::string::npos);
    EXPECT_NE(imported.err.find("MAILTO is not kept"), std::string::npos);

    // The named entry: its schedule, its command, the crontab's HOME and its environment lines.
    const auto backup = [&] {
        const auto shown = runQvbatch({"show", std::to_string(made.at("nightly backup"))});
        EXPECT_EQ(shown.status, 0) << shown.err;
        return shown.out;
    }();
    const auto fields = showFields(backup);
    EXPECT_EQ(fields.at("command"), "tar czf backup.tgz projects");
    EXPECT_EQ(fields.at("dir"), root.path().string());
    EXPECT_EQ(fields.at("repeat"), "days");
    EXPECT_EQ(fields.at("time of day"), "02:00");
    EXPECT_NE(backup.find("env: PATH=/usr/local/bin:/usr/bin:/bin\n"), std::string::npos);
    // The crontab writes blanks around the = and quotes around the value; the stored variable has
    // neither.
    EXPECT_NE(backup.find("env: GREETING=hello world\n"), std::string::npos);
    EXPECT_NE(backup.find("env: HOME=" + root.path().string() + "\n"), std::string::npos);
    EXPECT_EQ(backup.find("env: SHELL"), std::string::npos);
    EXPECT_EQ(backup.find("env: MAILTO"), std::string::npos);

    const auto twice = showFields(runQvbatch({"show", std::to_string(made.at("sync.sh"))}).out);
    EXPECT_EQ(twice.at("times"), "07:00,19:00");
    // The field 1-5 names the days that run, while a job stores the days it skips, so the rest of
    // the week is expected.
    EXPECT_EQ(twice.at("skip"), "sat,sun");
    // "\%" is cron's literal %.
    EXPECT_EQ(showFields(runQvbatch({"show", std::to_string(made.at("date"))}).out).at("command"),
              "date +%F >> dates");
}

TEST_F(CrontabTest, ASecondImportMakesNoDuplicatesEvenOfAJobChangedSince) {
    ASSERT_EQ(runQvbatch({"import-crontab", crontab.string()}).status, 2);
    const auto first = jobs();
    ASSERT_EQ(first.size(), kMadeJobs.size());
    // The new name shows that an entry is not recognised by its job's name: one that was would be
    // imported again here.
    ASSERT_EQ(
        runQvbatch({"set", std::to_string(first.at("check-mail")), "--name", "mail check"}).status,
        0);
    // One entry added since: only it is made.
    std::ofstream(crontab, std::ios::app) << "# name: noon\n0 12 * * * echo noon\n";
    // Still 2, since the four entries that no job can express are skipped again.
    const auto again = runQvbatch({"import-crontab", crontab.string()});
    EXPECT_EQ(again.status, 2) << again.err;
    EXPECT_NE(again.out.find("line 10: already imported as job " +
                             std::to_string(first.at("check-mail"))),
              std::string::npos)
        << again.out;
    // The expected map is the first one with the renamed job under its old number and noon added.
    // Comparing whole maps catches a changed number as well as an additional job.
    auto expected = first;
    expected.emplace("mail check", expected.at("check-mail"));
    expected.erase("check-mail");
    const auto now = jobs();
    ASSERT_TRUE(now.contains("noon")) << again.out << again.err;
    expected.emplace("noon", now.at("noon"));
    EXPECT_EQ(now, expected);
}

TEST_F(CrontabTest, ADryRunShowsWhatItWouldMakeAndWritesNothing) {
    const auto dry = runQvbatch({"import-crontab", crontab.string(), "--dry-run"});
    EXPECT_EQ(dry.status, 2) << dry.err;
    EXPECT_NE(dry.out.find("line 9: would make \"nightly backup\": --command \"tar czf backup.tgz "
                           "projects\" --cron \"0 2 * * *\""),
              std::string::npos)
        << dry.out;
    EXPECT_NE(dry.err.find("line 14 skipped"), std::string::npos) << dry.err;
    // The dry run exits with 2 like the real import, so only the empty list shows that nothing was
    // written.
    EXPECT_TRUE(jobs().empty());
}

TEST_F(CrontabTest, ReadsStandardInputAndExitsZeroWhenEveryEntryIsMade) {
    const auto only = root.path() / "good";
    std::ofstream(only) << "# name: hourly\n0 * * * * true\n@weekly echo week\n";
    test::ProcessOptions options;
    // The shell makes the redirection. Both paths reach it as $0 and $1 instead of being pasted
    // into the script, so blanks in them do no harm.
    const auto piped =
        test::runProcess("/bin/sh",
                         {"-c", "\"$0\" import-crontab - < \"$1\"",
                          (test::binDirectory() / "qvbatch").string(), only.string()},
                         options);
    EXPECT_EQ(piped.status, 0) << piped.err;
    const auto made = jobs();
    EXPECT_TRUE(made.contains("hourly") && made.contains("echo") && made.size() == 2)
        << piped.out << piped.err;
}

TEST_F(CrontabTest, RefusesInputThatIsNoCrontabAndWritesNothing) {
    const auto fifo = root.path() / "fifo";
    // Nothing ever writes to this FIFO, so an import that opened it for blocking reads would hang
    // the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto longLine = root.path() / "long";
    std::ofstream(longLine) << "0 2 * * * true\n0 3 * * * echo " << std::string(5000, 'x') << "\n";
    const auto large = root.path() / "large";
    {
        std::ofstream out(large);
        // Each line has 43 bytes, so 40000 of them make 1,720,000 bytes, above the limit of
        // 1,048,576. No single line is too long, so only the size can be refused.
        for (int i = 0; i < 40000; ++i)
            out << "0 2 * * * echo a line of forty bytes or so\n";
    }
    const struct {
        const char* name;
        std::vector<std::string> arguments;
        const char* message;
    } rows[] = {
        {"a FIFO", {"import-crontab", fifo.string()}, "not a regular file"},
        {"a directory", {"import-crontab", root.path().string()}, "not a regular file"},
        {"a missing file", {"import-crontab", (root.path() / "none").string()}, "No such file"},
        {"a long line", {"import-crontab", longLine.string()}, "line 2 is longer than 4096"},
        {"over a MiB", {"import-crontab", large.string()}, "larger than 1024 KiB"},
        {"no file", {"import-crontab"}, "takes FILE"},
        {"two files", {"import-crontab", "a", "b"}, "takes FILE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto result = runQvbatch(row.arguments);
        EXPECT_EQ(result.status, 2);
        EXPECT_NE(result.err.find(row.message), std::string::npos) << result.err;
    }
    EXPECT_TRUE(jobs().empty());
}

} // namespace
} // namespace qv
