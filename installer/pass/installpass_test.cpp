// The installation pass on a temporary root, from the build's real installation set, with a
// user interface that records every box and status line and answers the questions it is given.
// Then the installed programs themselves, run as a user would run them after the installation.
#include "installer/pass/installpass.h"

#include "installer/launchers/launchers.h"
#include "platform/bootenv.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "shared/desktop/desktop.h"
#include "shared/jobrecord/jobrecord.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"
#include "shared/recordstore/recordstore.h"
#include "testsupport/process.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qv::test::readFile;
using qv::test::writeFile;

// The build passes this path in as a macro, so it is fixed at compile time. It serves both as the
// current directory the pass copies from and as the reference the installed files are compared
// with.
const fs::path kInstallSet = QVBATCH_TEST_INSTALL_SET;

struct Box {
    std::string kind; // "error", "notice" or "question"
    std::string caption;
    std::string text;
};

// Box callbacks only append to boxes, so a test can check their order as well as their wording.
// Status lines are different: a later text overwrites the earlier one, and only the last is left
// to check after the pass.
class RecordingUi : public qv::InstallerUi {
public:
    void showErrorBox(std::string_view caption, std::string_view text) override {
        boxes.push_back({"error", std::string(caption), std::string(text)});
    }
    void showNoticeBox(std::string_view caption, std::string_view text) override {
        boxes.push_back({"notice", std::string(caption), std::string(text)});
    }
    bool askYesNo(std::string_view caption, std::string_view text) override {
        boxes.push_back({"question", std::string(caption), std::string(text)});
        // A test must queue one answer for each question it expects. An extra question fails the
        // test but still gets an answer, No, so the pass can return instead of throwing out of the
        // callback.
        if (answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << text;
            return false;
        }
        const bool yes = answers.front();
        answers.pop_front();
        return yes;
    }
    void setStatusLine(int line, std::string_view text) override {
        status[line] = std::string(text);
    }
    void showStatusLine(int line, bool visible) override { shown[line] = visible; }
    void showWaitPointer() override { waitPointer = true; }
    bool startProgramSession(std::string_view title, std::string_view program,
                             std::string_view parameters) override {
        // This starts a real process, because the tests go on to look at the log file that the log
        // writer makes. Note the argument order: startSession takes the title last, while this
        // callback gets it first.
        const qv::SessionResult session = qv::startSession(program, parameters, title);
        // The session is recorded before the result is returned, so one that failed to start also
        // appears in sessions. A test that expects an empty list therefore proves that no start
        // was even tried.
        sessions.push_back(
            {std::string(title), std::string(program), std::string(parameters), session.pid});
        return session.started();
    }
    // Every session started has ended (the installer itself never waits for one).
    void waitForSessions() {
        for (const Session& session : sessions) {
            // Only a real process can be waited for, so entries without a positive pid are passed
            // over. Each of the others must end with status 0 within 30 seconds.
            if (session.pid > 0) {
                EXPECT_EQ(qv::test::waitBounded(session.pid, 30s), 0) << session.program;
            }
        }
    }

    struct Session {
        std::string title, program, parameters;
        pid_t pid = -1;
    };
    std::vector<Box> boxes;
    std::deque<bool> answers;
    std::string status[3];
    bool shown[3] = {};
    bool waitPointer = false;
    std::vector<Session> sessions;
};

class InstallPassTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing installation set
        // is reported once, with its remedy, and not as a string of failed comparisons.
        ASSERT_TRUE(fs::exists(kInstallSet / "batch.dll")) << "build the installset target";
        std::string error;
        ASSERT_TRUE(qv::ensureBootFiles(&error)) << error;
        // Both files are read before any installation, because the pass rewrites them in place.
        // The saved copies in the target are later compared with these strings.
        m_originalConfigSys = readFile(qv::configSysPath());
        m_originalAutoexecBat = readFile(qv::autoexecBatPath());
    }

    // Runs the pass with source as the current directory, which is where the pass takes its files
    // from, and restores the old directory on return. The drive is fixed to C; directory is the
    // text a user would type in the dialog.
    qv::PassResult install(RecordingUi& ui, const std::string& directory = "BATCH",
                           const fs::path& source = kInstallSet) {
        const qv::test::ScopedCurrentDirectory inSource(source);
        const qv::PassResult result = qv::runInstallationPass(ui, {"C", directory});
        // The pass does not wait for the log writer. Without this wait a test could look at
        // batchlog.dat while it is still being written, and the temporary root could be removed
        // under a running process.
        ui.waitForSessions();
        return result;
    }
    // The host path of the target, for use with the file system functions. The pass itself speaks
    // of the same place as C:\BATCH in its boxes and setup strings.
    fs::path target(const std::string& directory = "BATCH") const {
        return qv::driveDirectory('C') / directory;
    }

    // The order of these members matters. m_home must come before the two environment settings,
    // whose initializers use its path; destruction runs in reverse, so the variables are restored
    // before the directories they point into are removed.
    qv::test::ScopedRoot m_root;
    qv::test::TempDir m_home;
    qv::test::ScopedEnv m_data{"XDG_DATA_HOME", (m_home.path() / "data").string()};
    qv::test::ScopedEnv m_config{"XDG_CONFIG_HOME", (m_home.path() / "config").string()};
    std::string m_originalConfigSys;
    std::string m_originalAutoexecBat;
};

// The ids keep the order in which objectsOfClass returns them. Callers that compare whole vectors
// therefore check the order of the objects too, not just their presence.
std::vector<std::string> objectIds(qv::Desktop& desktop, const char* className) {
    std::vector<std::string> ids;
    for (const qv::DesktopObject& object : qv::objectsOfClass(desktop, className))
        ids.push_back(object.objectId);
    return ids;
}

// A record as an older layout stored it: its first 600 bytes.
void writeShortRecord(int number) {
    // Being a void function, it can use fatal assertions, but they leave only this helper. The
    // calling test carries on after a failure here.
    const auto profile = qv::Profile::openUserProfile();
    ASSERT_TRUE(profile);
    qv::JobRecord record;
    qv::initJobRecord(record);
    record.setTitleText("old job");
    record.setWindowEnd(0); // lies past byte 600: the upgrade must bring the default back
    ASSERT_TRUE(profile->writeData(qv::kJobRecordApplication, qv::jobRecordKey(number),
                                   record.bytes().data(), 600));
}

TEST_F(InstallPassTest, TheWholePassInstallsFromTheInstallationSet) {
    // The short record has to be in the profile before the pass runs, since the pass brings along
    // the records it finds there. It is checked again at the end of the test.
    writeShortRecord(1);
    RecordingUi ui;
    // No answers are queued: the target does not exist yet, so a question about an existing
    // directory would be a failure.
    const qv::PassResult result = install(ui);
    ASSERT_EQ(result.end, qv::PassEnd::Completed);

    // Every file of the set, and nothing else but what the pass itself writes there.
    for (const auto& entry : fs::directory_iterator(kInstallSet)) {
        SCOPED_TRACE(entry.path().filename().string());
        EXPECT_EQ(readFile(target() / entry.path().filename()), readFile(entry.path()));
    }
    // Comparing contents does not show whether the copy can be run, so the owner's execute bit is
    // checked on one of the programs.
    EXPECT_EQ(fs::status(target() / "timekeep").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    // The start-up files: the originals saved, the rewritten ones kept and put in their place.
    EXPECT_EQ(readFile(target() / "config.sys"), m_originalConfigSys);
    EXPECT_EQ(readFile(target() / "autoexec.bat"), m_originalAutoexecBat);
    // The rewritten text must be in two places at once: config.qvi in the target keeps a copy, and
    // the boot drive's config.sys has the same bytes.
    const std::string configSys = readFile(qv::configSysPath());
    EXPECT_EQ(configSys, readFile(target() / "config.qvi"));
    EXPECT_EQ(readFile(qv::autoexecBatPath()), readFile(target() / "autoexec.qvi"));
    // Each search string ends with the semicolon after the target, so it matches only where the
    // target is the first entry of its list. A target appended at the end would not be found.
    for (const char* statement : {"LIBPATH=C:\\BATCH;", "SET PATH=C:\\BATCH;",
                                  "SET DPATH=C:\\BATCH;", "SET BOOKSHELF=C:\\BATCH;"})
        EXPECT_NE(configSys.find(statement), std::string::npos) << statement << "\n" << configSys;
    EXPECT_NE(readFile(qv::autoexecBatPath()).find("PATH=C:\\BATCH;"), std::string::npos);

    // The class from the target, the folder, its four program objects and the template.
    const auto desktop = qv::Desktop::openSystemDesktop();
    ASSERT_TRUE(desktop);
    EXPECT_EQ(qv::registeredClassLibrary(*desktop, "Batch"), target() / "batch.dll");
    EXPECT_EQ(objectIds(*desktop, "WPFolder"), std::vector<std::string>{"<QV_FOLDER>"});
    // Braces around the list are not enough inside the macro: the preprocessor would split it at
    // its commas, hence the extra parentheses.
    EXPECT_EQ(objectIds(*desktop, "WPProgram"),
              (std::vector<std::string>{"<QV_AGENT>", "<QV_LOG>", "<QV_SETUP>", "<QV_HELP>"}));
    EXPECT_EQ(objectIds(*desktop, "Batch"), std::vector<std::string>{"<QV_TEMPLATE>"});
    const auto viewLog = qv::queryObjectInfo(*desktop, qv::WinQueryObject(*desktop, "<QV_LOG>"));
    ASSERT_TRUE(viewLog);
    EXPECT_EQ(viewLog->title, "View Log");
    EXPECT_EQ(viewLog->location, "<QV_FOLDER>");
    EXPECT_EQ(viewLog->setup,
              "OBJECTID=<QV_LOG>;progtype=seperatewin;exename=C:\\BATCH\\qv_view.exe;"
              "iconfile=C:\\BATCH\\scroll.ico");
    const auto help = qv::queryObjectInfo(*desktop, qv::WinQueryObject(*desktop, "<QV_HELP>"));
    ASSERT_TRUE(help);
    EXPECT_EQ(help->setup, "OBJECTID=<QV_HELP>;progtype=seperatewin;exename=view.exe;"
                           "iconfile=C:\\BATCH\\book1.ico;parameters=qvbatch");
    const auto templ = qv::queryObjectInfo(*desktop, qv::WinQueryObject(*desktop, "<QV_TEMPLATE>"));
    ASSERT_TRUE(templ);
    EXPECT_EQ(templ->title, "YYYY/MM/DD\r\nHH/MM/SS\r\nBatch");
    EXPECT_EQ(templ->setup, "OBJECTID=<QV_TEMPLATE>;TEMPLATE=YES");
    // ... and the same programs on the Linux desktop's menu.
    for (const char* id : {"qvbatch-timekeep.desktop", "qvbatch-qv_view.desktop",
                           "qvbatch-workplan.desktop", "qvbatch-qv_help.desktop"})
        EXPECT_TRUE(fs::exists(m_home.path() / "data" / "applications" / id)) << id;

    // The log writer laid out the log, started the way the old session manager would.
    ASSERT_EQ(ui.sessions.size(), 1u);
    EXPECT_EQ(ui.sessions[0].title, "Initialize log file");
    EXPECT_EQ(ui.sessions[0].program, "log.exe");
    // The parameter string is split back into arguments before the comparison, so the test checks
    // what the log writer receives and not how the string was quoted.
    EXPECT_EQ(qv::splitParameters(ui.sessions[0].parameters),
              std::vector<std::string>{"/IC:\\BATCH\\batchlog.dat"});
    EXPECT_EQ(fs::file_size(target() / "batchlog.dat"), 402201u);

    // The old record has the current layout, its own bytes kept.
    const auto profile = qv::Profile::openUserProfile();
    ASSERT_TRUE(profile);
    std::size_t stored = 0;
    qv::JobRecord upgraded;
    // length goes in as the room in the buffer, while stored brings back the size of the record in
    // the profile. The two are kept apart so that a record still at its old 600 bytes would show.
    std::size_t length = qv::kJobRecordSize;
    ASSERT_EQ(profile->queryData(qv::kJobRecordApplication, "1", upgraded.bytes().data(), length,
                                 &stored),
              qv::Lookup::Found);
    // The record was seeded with 600 bytes, so the upgrade added 72.
    EXPECT_EQ(stored, 672u);
    EXPECT_EQ(upgraded.titleText(), "old job");
    // The helper set this field to 0, but only in the part that was cut off before storing.
    // Reading 1440 shows that the added bytes hold defaults; a plain fill with zeros would give 0.
    EXPECT_EQ(upgraded.windowEnd(), 1440);

    // What the user saw: the status lines in turn, one final notice and no other box.
    EXPECT_TRUE(ui.waitPointer);
    EXPECT_EQ(ui.status[1], "Installation Complete");
    EXPECT_EQ(ui.status[2], " ");
    EXPECT_FALSE(ui.shown[2]);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "Installation Complete");
    EXPECT_EQ(ui.boxes[0].text,
              "Installation complete, Please shutdown OS/2 and Re-boot your computer");
}

TEST_F(InstallPassTest, ASecondRunReplacesTheObjectsAndKeepsTheLog) {
    RecordingUi first;
    ASSERT_EQ(install(first).end, qv::PassEnd::Completed);
    const fs::path log = target() / "batchlog.dat";
    // An entry of its own marks this log. If the second run laid the file out afresh, the entry
    // would be lost and the comparison with withEntry would fail.
    ASSERT_TRUE(qv::appendLogEntry(log, "job", "kept", qv::systemClock()));
    const std::string withEntry = readFile(log);

    RecordingUi second;
    // One answer is enough for the whole run: any further question would find the queue empty and
    // fail the test.
    second.answers = {true}; // the target exists: go on
    ASSERT_EQ(install(second).end, qv::PassEnd::Completed);
    EXPECT_EQ(second.boxes.front().caption, "Create Target Directory");
    EXPECT_TRUE(second.sessions.empty()); // the log writer is not started over a log
    EXPECT_EQ(readFile(log), withEntry);

    const auto desktop = qv::Desktop::openSystemDesktop();
    ASSERT_TRUE(desktop);
    // The counts equal those after a single run, so objects with the same id were replaced and not
    // added a second time. The menu entries of the Linux desktop are counted for the same reason.
    EXPECT_EQ(objectIds(*desktop, "WPFolder").size(), 1u);
    EXPECT_EQ(objectIds(*desktop, "WPProgram").size(), 4u);
    EXPECT_EQ(objectIds(*desktop, "Batch").size(), 1u);
    EXPECT_EQ(qv::test::entryNames(m_home.path() / "data" / "applications").size(), 4u);
    // Each run puts the target in front again; the saved copies are the first run's result.
    EXPECT_NE(readFile(qv::configSysPath()).find("SET PATH=C:\\BATCH;C:\\BATCH;"),
              std::string::npos);
    // The second run saved the file as it found it, with one C:\BATCH in front, over the copy
    // saved by the first. After two runs the target no longer holds the config.sys from before the
    // installation.
    const std::string saved = readFile(target() / "config.sys");
    EXPECT_NE(saved.find("SET PATH=C:\\BATCH;"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("SET PATH=C:\\BATCH;C:\\BATCH;"), std::string::npos) << saved;
}

TEST_F(InstallPassTest, ABlankInTheTargetIsOneArgumentOfTheLogWriter) {
    RecordingUi ui;
    ASSERT_EQ(install(ui, "MY BATCH").end, qv::PassEnd::Completed);
    ASSERT_EQ(ui.sessions.size(), 1u);
    // Splitting at the blank would give two arguments, /IC:\MY and BATCH\batchlog.dat. A single
    // element shows that the pass quotes the path; the size check then confirms that the log
    // writer really used it.
    EXPECT_EQ(qv::splitParameters(ui.sessions[0].parameters),
              std::vector<std::string>{"/IC:\\MY BATCH\\batchlog.dat"});
    EXPECT_EQ(fs::file_size(target("MY BATCH") / "batchlog.dat"), 402201u);
    EXPECT_NE(readFile(qv::configSysPath()).find("SET PATH=C:\\MY BATCH;"), std::string::npos);
}

TEST_F(InstallPassTest, WithoutBatchDllTheProgramEndsWithOne) {
    qv::test::TempDir source;
    // The source is the complete set less one file, so the copy step itself succeeds and the
    // missing library comes to light only when the class is registered.
    for (const auto& entry : fs::directory_iterator(kInstallSet)) {
        if (entry.path().filename() != "batch.dll")
            fs::copy_file(entry.path(), source.path() / entry.path().filename());
    }
    RecordingUi ui;
    const qv::PassResult result = install(ui, "BATCH", source.path());
    EXPECT_EQ(result.end, qv::PassEnd::EndProgram);
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_FALSE(ui.boxes.empty());
    EXPECT_EQ(ui.boxes.back().kind, "error");
    EXPECT_EQ(ui.boxes.back().caption, "Error!");
    EXPECT_EQ(ui.boxes.back().text, "Batch.dll could not be registerd");
    // Copying comes before registration, and the files already copied stay in the target when the
    // program ends here.
    EXPECT_TRUE(fs::exists(target() / "qvbatch.inf"));
}

TEST_F(InstallPassTest, WithoutACurrentDirectoryTheProgramEndsWithOne) {
    // Held by pointer so that the directory can be deleted while the process stands in it. On
    // Linux the process then has a current directory without a name, and asking for its path
    // fails.
    auto gone = std::make_unique<qv::test::TempDir>();
    const qv::test::ScopedCurrentDirectory inGone(gone->path());
    gone.reset();
    RecordingUi ui;
    // The pass is called directly because install() would first change to a valid source directory
    // and hide the condition under test.
    const qv::PassResult result = qv::runInstallationPass(ui, {"C", "BATCH"});
    EXPECT_EQ(result.end, qv::PassEnd::EndProgram);
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].kind, "notice");
    EXPECT_EQ(ui.boxes[0].caption, "Invalid Source Path");
    EXPECT_EQ(ui.boxes[0].text, "Source path incorrect");
    EXPECT_FALSE(fs::exists(target()));
}

// Each way the pass stops before the desktop: the box, and what was left as it was.
TEST_F(InstallPassTest, APassStopsWithItsBoxAndTheDialogStaysOpen) {
    struct Row {
        const char* name;
        std::string directory;
        std::function<void(const fs::path& target)> prepare;
        std::deque<bool> answers;
        std::string kind, caption, text;
        bool startupFilesKept; // false where the row itself removes them
    };
    // The box shows the source as the system reports the current directory, with links resolved.
    // The build's path may run through a link, so it is made canonical before it goes into the
    // expected text.
    const std::string copyFailed = "Copy of file(s) from " + fs::canonical(kInstallSet).string() +
                                   "/*.* to C:\\BATCH could not be completed, Please call for "
                                   "Technical Support";
    // Several rows put a directory where the pass wants to write a file. That blocks the write for
    // root as well, which removing permissions would not. Rows whose prepare step creates the
    // target need an answer for the existing directory question; those that leave it missing queue
    // none.
    const Row rows[] = {
        {"the existing target is to be corrected",
         "BATCH",
         [](const fs::path& t) { fs::create_directories(t); },
         {false},
         "question",
         "Create Target Directory",
         "Target directory already exists, Select YES! to continue or Select N0! to correct "
         "target directory",
         true},
        {"an invalid drive",
         "BATCH",
         [](const fs::path&) { fs::remove_all(qv::driveDirectory('C')); },
         {},
         "error",
         "Create Target Directory",
         "Directory could not be created, invalid path specified",
         false},
        {"batch.dll cannot be replaced",
         "BATCH",
         [](const fs::path& t) { fs::create_directories(t / "batch.dll"); },
         {true},
         "error",
         "ERROR!",
         "Batch.dll is opened by the Desktop and the new file can not be copied . You must "
         "install this to another subdirectory",
         true},
        {"another file cannot be replaced",
         "BATCH",
         [](const fs::path& t) { fs::create_directories(t / "qvbatch.inf"); },
         {true},
         "error",
         "Copy Failed",
         copyFailed,
         true},
        {"config.qvi cannot be written",
         "BATCH",
         [](const fs::path& t) { fs::create_directories(t / "config.qvi" / "x"); },
         {true},
         "error",
         "Error Message",
         "C:\\BATCH\\config.qvi could not be written (",
         true},
        {"autoexec.bat is missing",
         "BATCH",
         [](const fs::path&) { fs::remove(qv::autoexecBatPath()); },
         {},
         "error",
         "Copy Failed",
         "Copy of file(s) from C:\\autoexec.bat to C:\\BATCH could not be completed, Please "
         "call for Technical Support",
         true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a root of its own, nested in the fixture's, so that what one row leaves
        // behind cannot affect the next. The boot files must be made again for it.
        const qv::test::ScopedRoot root;
        std::string error;
        ASSERT_TRUE(qv::ensureBootFiles(&error)) << error;
        const std::string configSys = readFile(qv::configSysPath());
        // target() is evaluated here, after the new root is in force, so the row prepares this
        // root and not the fixture's.
        row.prepare(target(row.directory));
        RecordingUi ui;
        ui.answers = row.answers;
        EXPECT_EQ(install(ui, row.directory).end, qv::PassEnd::Stopped);
        ASSERT_FALSE(ui.boxes.empty());
        EXPECT_EQ(ui.boxes.back().kind, row.kind);
        EXPECT_EQ(ui.boxes.back().caption, row.caption);
        // Only the beginning is compared, because the row for config.qvi ends at the opening
        // bracket and leaves out the reason that follows it.
        EXPECT_TRUE(ui.boxes.back().text.starts_with(row.text)) << ui.boxes.back().text;
        // The row for an invalid drive deletes the whole drive directory, start-up files included,
        // so there is nothing left to compare.
        if (row.startupFilesKept) {
            EXPECT_EQ(readFile(qv::configSysPath()), configSys);
        }
        EXPECT_TRUE(ui.sessions.empty());
        // This caption in capitals belongs only to the row where batch.dll cannot be replaced.
        // That stop also leaves the first status line hidden.
        if (row.caption == "ERROR!") {
            EXPECT_FALSE(ui.shown[1]);
        }
    }
}

// Every entry under dir, links not followed: its kind, permission bits and size.
std::vector<std::string> treeState(const fs::path& dir) {
    std::vector<std::string> state;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        // The entry's own status is taken, not that of what it points to. Some trees compared here
        // hold dangling links and a link to itself, which following would turn into missing files
        // or errors.
        const fs::file_status status = entry.symlink_status();
        std::string line = entry.path().lexically_relative(dir).string();
        line += " " + std::to_string(static_cast<int>(status.type())) + " " +
                std::to_string(static_cast<unsigned>(status.permissions()));
        // Only regular files have a size that is meaningful here; asking for that of a directory
        // or a pipe is an error or depends on the system.
        if (status.type() == fs::file_type::regular)
            line += " " + std::to_string(entry.file_size());
        state.push_back(line);
    }
    // Directory iteration has no defined order, so the lines are sorted to let two snapshots be
    // compared as vectors.
    std::sort(state.begin(), state.end());
    return state;
}

// Runs the pass in a child process as a user whom permission bits bind (root is bound by
// none: the tree is handed to "nobody" first), and brings back its boxes and how it ended.
struct ChildPass {
    // 0 means that the pass stopped. The child returns 3 when it could not change its user, 4 when
    // it could not send its report and 5 when the pass ended in another way; -1 stays if no child
    // was run.
    int exitStatus = -1;
    std::vector<Box> boxes;
    std::vector<std::string> sessions;
};
ChildPass installAsUser(const fs::path& root, const std::string& directory) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    // An ordinary user is already bound by permission bits and keeps its own ids. Only root has to
    // hand the tree over and run the child under another user.
    if (uid == 0) {
        const passwd* nobody = getpwnam("nobody");
        uid = nobody != nullptr ? nobody->pw_uid : 65534;
        gid = nobody != nullptr ? nobody->pw_gid : 65534;
        // lchown changes a link itself. chown would follow it and fail on the dangling links that
        // some rows create.
        EXPECT_EQ(::lchown(root.c_str(), uid, gid), 0);
        for (const auto& entry : fs::recursive_directory_iterator(root))
            EXPECT_EQ(::lchown(entry.path().c_str(), uid, gid), 0) << entry.path();
    }
    int channel[2];
    if (::pipe(channel) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    ChildPass result;
    // The pass has to run in a child because giving up root cannot be undone in the test process.
    // The child's RecordingUi is lost with it, so the boxes and sessions come back as text through
    // the pipe.
    result.exitStatus = qv::test::runChildren(1, [&](int) {
        ::close(channel[0]);
        // The order is fixed: groups first, the user last. Once setuid has given up root, the
        // process may no longer change its groups.
        if (geteuid() != uid &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            return 3;
        RecordingUi ui;
        const qv::PassResult pass = qv::runInstallationPass(ui, {"C", directory});
        // One line for each item, fields separated by tabs: a box has three, kind, caption and
        // text, and a session two. The reader tells them apart by that count, so captions and
        // texts must contain no tab or line break, and a text must not be empty.
        std::string report;
        for (const Box& box : ui.boxes)
            report += box.kind + '\t' + box.caption + '\t' + box.text + '\n';
        for (const RecordingUi::Session& session : ui.sessions)
            report += "session\t" + session.program + '\n';
        // write may take only part of the data, so the loop carries on from the first byte not yet
        // sent.
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t put = ::write(channel[1], report.data() + done, report.size() - done);
            if (put <= 0)
                return 4;
            done += static_cast<std::size_t>(put);
        }
        return pass.end == qv::PassEnd::Stopped ? 0 : 5;
    })[0];
    ::close(channel[1]);
    std::string report;
    char buffer[4096];
    // Reading ends at end of file, which comes only when every write end is closed. The parent has
    // to close its own before this loop, or it would wait forever.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(got));
    ::close(channel[0]);
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            fields.push_back(field);
        if (fields.size() == 3)
            result.boxes.push_back({fields[0], fields[1], fields[2]});
        else if (fields.size() == 2)
            result.sessions.push_back(fields[1]);
    }
    return result;
}

// What stands in the way of the target is named before anything is made, in its own box: never
// as an existing target, never as a class library held open.
TEST_F(InstallPassTest, ATargetPathThatCannotBeATargetIsNamedBeforeAnythingIsMade) {
    struct Row {
        const char* name;
        std::string directory;
        std::function<void(const fs::path& drive)> prepare;
        std::string text;
    };
    // One row gives a path below APPS, which nothing has made before, so this relies on writeFile
    // to create the parent directories.
    const auto file = [](const fs::path& at) { writeFile(at, "not a directory\n"); };
    // The permissions replace the old bits completely and are set after the directory exists, so
    // the umask has no part in the result.
    const auto locked = [](const fs::path& at, fs::perms perms) {
        fs::create_directories(at);
        fs::permissions(at, perms);
    };
    // The boxes name the first part of the path that is in the way, spelled as typed:
    // APPS\file\SUB meets a file called FILE on disk, and the text says C:\APPS\file. Names are
    // thus matched without regard to case.
    const Row rows[] = {
        {"a file on the way", "FILE\\SUB", [&](const fs::path& c) { file(c / "FILE"); },
         "C:\\FILE is a file, not a directory"},
        {"a file deeper on the way, typed in another case", "APPS\\file\\SUB",
         [&](const fs::path& c) { file(c / "APPS" / "FILE"); },
         "C:\\APPS\\file is a file, not a directory"},
        {"the target itself is a file", "FILE", [&](const fs::path& c) { file(c / "FILE"); },
         "C:\\FILE is a file, not a directory"},
        {"a pipe on the way", "PIPE\\SUB",
         [](const fs::path& c) { ASSERT_EQ(::mkfifo((c / "PIPE").c_str(), 0600), 0); },
         "C:\\PIPE is not a directory"},
        {"a link to a file on the way", "LINK\\SUB",
         [&](const fs::path& c) {
             file(c / "FILE");
             fs::create_symlink(c / "FILE", c / "LINK");
         },
         "C:\\LINK is a file, not a directory"},
        {"a dangling link on the way", "LINK\\SUB",
         [](const fs::path& c) { fs::create_symlink("nowhere", c / "LINK"); },
         "C:\\LINK is a link to nowhere, which does not exist"},
        {"the target itself is a dangling link", "LINK",
         [](const fs::path& c) { fs::create_symlink("nowhere", c / "LINK"); },
         "C:\\LINK is a link to nowhere, which does not exist"},
        {"a link that leads to itself", "LOOP\\SUB",
         [](const fs::path& c) { fs::create_symlink(c / "LOOP", c / "LOOP"); },
         "C:\\LOOP cannot be checked (Too many levels of symbolic links)"},
        {"a directory on the way that cannot be entered", "LOCKED\\SUB",
         [&](const fs::path& c) {
             // Read and write without execute: the directory's names could be listed, but nothing
             // below it can be reached. This is what separates "cannot be entered" from "not
             // writable".
             locked(c / "LOCKED", fs::perms::owner_read | fs::perms::owner_write);
         },
         "C:\\LOCKED cannot be entered (Permission denied)"},
        {"a directory that the rest cannot be made in", "APPS\\RO\\NEW\\SUB",
         [&](const fs::path& c) {
             // Read and execute without write: RO can be entered, but nothing can be made in it.
             // For APPS\RO\NEW\SUB the box therefore names NEW, the first missing part, and RO,
             // the directory that refuses it.
             locked(c / "APPS" / "RO", fs::perms::owner_read | fs::perms::owner_exec);
         },
         "C:\\APPS\\RO\\NEW cannot be created: C:\\APPS\\RO is not writable (Permission denied)"},
        {"the drive's own folder cannot be written", "BATCH",
         [&](const fs::path& c) {
             fs::permissions(c, fs::perms::owner_read | fs::perms::owner_exec);
         },
         "C:\\BATCH cannot be created: C:\\ is not writable (Permission denied)"},
        {"an existing target that cannot be written", "BATCH",
         [&](const fs::path& c) {
             // The target exists here, yet the only box expected is the error. The check for
             // writing thus comes before the question whether to go on with an existing directory.
             locked(c / "BATCH", fs::perms::owner_read | fs::perms::owner_exec);
         },
         "C:\\BATCH is not writable (Permission denied), so the software cannot be copied into it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const qv::test::ScopedRoot root;
        std::string error;
        ASSERT_TRUE(qv::ensureBootFiles(&error)) << error;
        const fs::path drive = qv::driveDirectory('C');
        row.prepare(drive);
        // Taken after the row's preparation and before the tree may be handed to another user.
        // Owners are not part of the snapshot, so that change does not count as a difference.
        const std::vector<std::string> before = treeState(root.path());
        // The child inherits the current directory, so it is set here and the pass finds its
        // source there.
        const qv::test::ScopedCurrentDirectory inSource(kInstallSet);
        const ChildPass pass = installAsUser(root.path(), row.directory);
        EXPECT_EQ(pass.exitStatus, 0); // stopped, the dialog open to correct the fields
        std::string texts;
        for (const Box& box : pass.boxes)
            texts += box.caption + ": " + box.text + "\n";
        ASSERT_EQ(pass.boxes.size(), 1u) << texts;
        EXPECT_EQ(pass.boxes[0].kind, "error");
        EXPECT_EQ(pass.boxes[0].caption, "Create Target Directory");
        EXPECT_EQ(pass.boxes[0].text, row.text);
        EXPECT_TRUE(pass.sessions.empty());
        // Nothing made, copied or rewritten: the start-up files and the desktop included.
        EXPECT_EQ(treeState(root.path()), before);
    }
}

TEST_F(InstallPassTest, ADamagedLogIsNamedAndLeftAlone) {
    // The name is in capitals while the pass asks for batchlog.dat, so the file is found only if
    // case is ignored. Writing it also creates the target, which is why one Yes is queued below.
    writeFile(target() / "BATCHLOG.DAT", "my notes\n");
    RecordingUi ui;
    ui.answers = {true};
    ASSERT_EQ(install(ui).end, qv::PassEnd::Completed);
    EXPECT_TRUE(ui.sessions.empty());
    EXPECT_EQ(readFile(target() / "BATCHLOG.DAT"), "my notes\n");
    // The three boxes are the question about the existing target, the notice about the file and
    // the final notice. A damaged log does not keep the pass from completing.
    ASSERT_EQ(ui.boxes.size(), 3u);
    EXPECT_EQ(ui.boxes[1].kind, "notice");
    EXPECT_TRUE(ui.boxes[1].text.starts_with("The file C:\\BATCH\\batchlog.dat is not a log file"))
        << ui.boxes[1].text;
}

TEST_F(InstallPassTest, EveryRestartObjectsLineBringsItsOwnNotice) {
    // This replaces the whole config.sys with three lines, so the exact result can be compared at
    // the end. It contains no path statements, and the expected text shows that none are added.
    writeFile(qv::configSysPath(), "SET RESTARTOBJECTS=NO\r\nREM x\r\nSET RESTARTOBJECTS=NO\r\n");
    RecordingUi ui;
    ASSERT_EQ(install(ui).end, qv::PassEnd::Completed);
    int notices = 0;
    for (const Box& box : ui.boxes) {
        if (box.caption == "Installation Message" &&
            box.text == "Your Config.sys contains SET RESTARTOBJECTS=NO, Please refer to "
                        "Installation Procedures for additional information")
            ++notices;
    }
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(readFile(qv::configSysPath()), "SET RESTARTOBJECTS=STARTUPFOLDERSONLY\r\nREM x\r\n"
                                             "SET RESTARTOBJECTS=STARTUPFOLDERSONLY\r\n");
}

// The environment of a user's shell after the installation: the build's folders unknown, so
// every program finds its own beside itself.
std::vector<std::string> userEnvironment() {
    std::vector<std::string> environment =
        qv::test::environmentWithout({"QVBATCH_BIN_DIR", "QVBATCH_DATA_DIR", "PATH"});
    environment.emplace_back("PATH=/usr/bin:/bin");
    return environment;
}

TEST_F(InstallPassTest, TheInstalledProgramsFindTheLogThroughTheBootEnvironment) {
    RecordingUi ui;
    ASSERT_EQ(install(ui).end, qv::PassEnd::Completed);
    qv::test::ProcessOptions options;
    options.environment = userEnvironment();
    // The log lies in the target, not here, so a program that looked for batchlog.dat in its
    // current directory would not find it.
    options.workingDirectory = qv::driveDirectory('C'); // the target's parent

    const qv::test::ProcessResult logged =
        qv::test::runProcess(target() / "log", {"JOB", "MESSAGE"}, options);
    ASSERT_EQ(logged.status, 0) << logged.out << logged.err;
    const qv::test::ProcessResult listed =
        qv::test::runProcess(target() / "qv_view", {"--list", "--job", "JOB"}, options);
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_NE(listed.out.find("MESSAGE"), std::string::npos) << listed.out;
    // Its report comes from the viewer's window part copied beside it.
    const fs::path pdf = qv::driveDirectory('C') / "report.pdf";
    const qv::test::ProcessResult reported =
        qv::test::runProcess(target() / "qv_view", {"--list", "--pdf", pdf.string()}, options);
    ASSERT_EQ(reported.status, 0) << reported.err;
    EXPECT_EQ(readFile(pdf).substr(0, 5), "%PDF-");

    const qv::test::ProcessResult created =
        qv::test::runProcess(target() / "qvbatch",
                             {"new", "--name", "hello", "--command", "log hello \"said hello\"",
                              "--dir", qv::driveDirectory('C').string()},
                             options);
    ASSERT_EQ(created.status, 0) << created.out << created.err;
    qv::test::ChildProcess agent(target() / "timekeep", {"--headless", "--interval", "1"}, options);
    ASSERT_TRUE(agent.started()) << agent.startError();
    // The file is read afresh at each call, because other processes add to it while the test
    // waits.
    const auto logHolds = [&](const char* text) {
        return readFile(target() / "batchlog.dat").find(text) != std::string::npos;
    };
    EXPECT_TRUE(qv::test::waitFor([&] { return logHolds("said hello"); }, 30s)) << agent.errors();
    // The runner's own entry comes from the installed qvbatch beside the class library.
    EXPECT_TRUE(qv::test::waitFor([&] { return logHolds("ended, exit status 0"); }, 30s))
        << agent.errors();
    // The agent runs until it is told to stop. SIGTERM must lead to an orderly end with status 0,
    // where a process killed by the signal would not give that.
    agent.signal(SIGTERM);
    EXPECT_EQ(agent.exitCode(10s), 0) << agent.errors();
}

// The installed agent's window comes from the window part copied beside it.
TEST_F(InstallPassTest, TheInstalledAgentShowsItsWindowFromTheTarget) {
    RecordingUi ui;
    ASSERT_EQ(install(ui).end, qv::PassEnd::Completed);
    qv::test::ProcessOptions options;
    options.environment = userEnvironment();
    // Qt's offscreen platform draws without a display, so the window part can run on a machine
    // that has none.
    options.environment->emplace_back("QT_QPA_PLATFORM=offscreen");
    qv::test::ChildProcess agent(target() / "timekeep", {}, options);
    ASSERT_TRUE(agent.started()) << agent.startError();
    // It scans as the root's agent in the process started as timekeep.
    std::string status;
    // The wait also ends early when the agent has died, so that a crash does not cost the full 30
    // seconds. A true result alone does not prove that it runs; the check of status afterwards
    // decides.
    EXPECT_TRUE(qv::test::waitFor(
        [&] {
            // An agent that ended will not run.
            if (agent.wait(0s).has_value())
                return true;
            status = qv::test::runProcess(target() / "qvbatch", {"status"}, options).out;
            // The comma after the number completes the match: without it, process 123 would also
            // be accepted where the status names process 1234.
            return status.starts_with("agent: running, process " + std::to_string(agent.pid()) +
                                      ", ");
        },
        30s));
    EXPECT_TRUE(status.starts_with("agent: running, process " + std::to_string(agent.pid())))
        << status << agent.errors();
    // The error code keeps read_symlink from throwing if the process is already gone. The path is
    // then empty and the comparison fails in the usual way.
    std::error_code ec;
    // The process id is still the one started as timekeep, but its executable is now
    // timekeep-window. The program has thus replaced itself in the same process and not started
    // the window part as a child.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(agent.pid()) + "/exe", ec),
              target() / "timekeep-window");
}

} // namespace
