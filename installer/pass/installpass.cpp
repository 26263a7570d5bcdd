/*
 * Carries out one installation from the current directory into the chosen target. The run method
 * copies the software, takes the start-up files through saving, rewriting and replacing, then
 * registers the object class and builds the desktop objects, launchers, log and job records. Steps
 * up to the start-up files return false to stop the pass, after showing their own box or getting
 * No for an answer. A class that cannot be registered ends the program with status 1; failures
 * after that only show a notice, and the pass still completes. The target is kept in drive-letter
 * form for messages and setup strings, and translatePath turns it into a Linux path where one is
 * needed.
 */
#include "installer/pass/installpass.h"

#include "installer/filecopy/filecopy.h"
#include "installer/launchers/launchers.h"
#include "installer/recordupgrade/recordupgrade.h"
#include "installer/startupfiles/startupfiles.h"
#include "platform/ascii.h"
#include "platform/atomicfile.h"
#include "platform/bootenv.h"
#include "platform/paths.h"
#include "platform/session.h"
#include "shared/batchobject/batchobject.h"
#include "shared/desktop/desktop.h"
#include "shared/logfile/logfile.h"
#include "shared/profile/profile.h"

#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace qv {

namespace {

constexpr const char* kCreateTargetCaption = "Create Target Directory";
constexpr const char* kCopyFailedCaption = "Copy Failed";
constexpr const char* kErrorMessageCaption = "Error Message";
constexpr const char* kInstallationMessageCaption = "Installation Message";

// The parts one after the other (appended: a literal plus a std::string trips a false g++
// warning).
template <typename... Parts> std::string concat(const Parts&... parts) {
    // Each part is turned into a string_view, so numbers have to go through std::to_string first
    // and a null pointer must not be passed. The parts are appended from left to right.
    std::string text;
    (text.append(std::string_view(parts)), ...);
    return text;
}

std::string copyFailedText(std::string_view from, std::string_view to) {
    return concat("Copy of file(s) from ", from, " to ", to,
                  " could not be completed, Please call for Technical Support");
}

std::string joined(std::string_view directory, std::string_view name) {
    return concat(directory, "\\", name);
}

struct StartupFile {
    std::filesystem::path file; // on the boot drive
    const char* name;
    const char* rewritten; // the rewritten copy in the target directory
};

// The order matters: rewriteStartupFiles pairs its new texts with these entries by index.
std::array<StartupFile, 2> startupFiles() {
    return {{{configSysPath(), "config.sys", "config.qvi"},
             {autoexecBatPath(), "autoexec.bat", "autoexec.qvi"}}};
}

// Gives nullopt when the file cannot be opened. An empty file is no failure and gives an empty
// string: inserting nothing marks only the output stream as failed, and that state is not looked
// at.
std::optional<std::string> readWholeFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return text.str();
}

// The pass's steps share what they work on; each returns false when the pass stops there.
class InstallationPass {
public:
    // The braces around the boot drive make a string of two characters. With parentheses the
    // letter would be taken as a count, and 'C' would give 67 colons.
    InstallationPass(InstallerUi& ui, const InstallTarget& target)
        : m_ui(ui), m_target(targetPath(target)), m_bootDrive{bootDriveLetter(), ':'} {}

    PassResult run();

private:
    bool createTargetDirectory();
    bool copySoftware();
    bool saveStartupFiles();
    bool rewriteStartupFiles();
    bool replaceStartupFiles();
    // Empty means the pass goes on; a value is the result the pass ends with.
    std::optional<PassResult> buildDesktopFolder();
    void createLauncherMenu();
    void initializeLog();
    void upgradeRecords();

    InstallerUi& m_ui;
    const std::string m_target;    // "C:\BATCH"
    // Used in messages only; the start-up files themselves are reached through the paths in
    // StartupFile.
    const std::string m_bootDrive; // "C:"
    // Filled in by run before the first step, so that a current directory that cannot be read is
    // reported through the dialog.
    std::filesystem::path m_source;
    std::string m_sourceText; // the source directory with its closing separator
};

PassResult InstallationPass::run() {
    std::error_code error;
    m_source = std::filesystem::current_path(error);
    if (error) {
        m_ui.showNoticeBox("Invalid Source Path", "Source path incorrect");
        return {PassEnd::EndProgram, 1};
    }
    m_sourceText = m_source.string();
    if (!m_sourceText.ends_with('/'))
        m_sourceText += '/';
    m_ui.showWaitPointer();

    // The chain stops at the first step that returns false. Its order protects the user's start-up
    // files: the originals are saved in the target first, then both new versions are written
    // there, and only then are the files on the boot drive replaced. The caller gets Stopped with
    // status 0, and the dialog stays open for another try.
    if (!createTargetDirectory() || !copySoftware() || !saveStartupFiles() ||
        !rewriteStartupFiles() || !replaceStartupFiles())
        return {PassEnd::Stopped, 0};
    if (std::optional<PassResult> ended = buildDesktopFolder())
        return *ended;
    // From here on the software and start-up files are in place, so these steps return nothing and
    // a problem in one does not keep the next from running.
    createLauncherMenu();
    initializeLog();
    upgradeRecords();

    m_ui.setStatusLine(1, "Installation Complete");
    m_ui.showNoticeBox("Installation Complete",
                       "Installation complete, Please shutdown OS/2 and Re-boot your computer");
    return {PassEnd::Completed, 0};
}

// What stands in the way of the target, in the user's words: the path's own part at fault.
std::string targetProblemText(const TargetPathCheck& check) {
    // The caller asks for a text only when the check has failed, so None falls through to the
    // empty string at the end.
    switch (check.problem) {
    case TargetPathProblem::None:
        break;
    case TargetPathProblem::File:
        return concat(check.part, " is a file, not a directory");
    case TargetPathProblem::NotADirectory:
        return concat(check.part, " is not a directory");
    case TargetPathProblem::DanglingLink:
        return concat(check.part, " is a link to ", check.detail, ", which does not exist");
    case TargetPathProblem::CannotEnter:
        return concat(check.part, " cannot be entered (", check.detail, ")");
    case TargetPathProblem::NotWritable:
        // With created set, the message names both the directory that would have to be made and
        // the existing part that refuses it. Otherwise the part itself is where the software would
        // go.
        if (!check.created.empty())
            return concat(check.created, " cannot be created: ", check.part, " is not writable (",
                          check.detail, ")");
        return concat(check.part, " is not writable (", check.detail,
                      "), so the software cannot be copied into it");
    case TargetPathProblem::CannotBeChecked:
        return concat(check.part, " cannot be checked (", check.detail, ")");
    }
    return {};
}

// True means the pass may copy into the target, either because it was made now or because the user
// agreed to use what is there.
bool InstallationPass::createTargetDirectory() {
    // Without a drive letter the path would name a folder below the current directory.
    if (!isAsciiLetter(m_target[0])) {
        m_ui.showErrorBox(kCreateTargetCaption,
                          "Directory could not be created, invalid path specified");
        return false;
    }
    // Before anything is made: a file, a link to nothing or a locked directory on the way would
    // otherwise read as an existing target and then as a class library held open.
    if (const TargetPathCheck check = checkTargetPath(m_target); !check) {
        m_ui.showErrorBox(kCreateTargetCaption, targetProblemText(check));
        return false;
    }
    // Created goes straight on, and Failed leaves the switch for the question below, which is how
    // an existing directory is met.
    switch (createDirectory(m_target)) {
    case DirectoryCreation::Created:
        return true;
    case DirectoryCreation::MissingParent:
        // Reached for a target such as C:\APPS\QV when C:\APPS is not there yet: the single-level
        // creation cannot make it, so the whole path is tried.
        if (CreateDirectoryPath(m_target))
            return true;
        m_ui.showErrorBox(kCreateTargetCaption,
                          "Directory could not be created, invalid path specified");
        return false;
    case DirectoryCreation::Failed:
        break;
    }
    // The answer becomes the step's result. No stops the pass before a file is copied, and the
    // user can correct the directory in the dialog.
    return m_ui.askYesNo(kCreateTargetCaption,
                         "Target directory already exists, Select YES! to continue or Select N0! "
                         "to correct target directory");
}

bool InstallationPass::copySoftware() {
    m_ui.showWaitPointer();
    m_ui.setStatusLine(1, concat("Now Copying software to - ", m_target, "   Please wait ..."));
    m_ui.showStatusLine(1, true);

    // The one file the desktop may hold open goes first, on its own.
    if (!CopyMatchingFiles(m_source, m_target, kBatchLibraryName)) {
        // Nothing else has been copied at this point, so an installation already in the target
        // keeps its other files. The status line is hidden again because the copy it announces did
        // not take place.
        m_ui.showErrorBox("ERROR!", "Batch.dll is opened by the Desktop and the new file can not "
                                    "be copied . You must install this to another subdirectory");
        m_ui.showStatusLine(1, false);
        return false;
    }
    // Finding no file counts as success for CopyMatchingFiles, so an empty source gets past both
    // copies and shows up only when the class library cannot be registered.
    if (!CopyMatchingFiles(m_source, m_target, "*.*")) {
        m_ui.showErrorBox(kCopyFailedCaption,
                          copyFailedText(concat(m_sourceText, "*.*"), m_target));
        return false;
    }
    return true;
}

bool InstallationPass::saveStartupFiles() {
    for (const StartupFile& startup : startupFiles()) {
        // The copy keeps the file's own name in the target. A missing config.sys or autoexec.bat
        // therefore already stops the pass here, with the copy failure box.
        if (!copyFileIntoPlace(startup.file, translatePath(joined(m_target, startup.name)))) {
            m_ui.showErrorBox(kCopyFailedCaption,
                              copyFailedText(joined(m_bootDrive, startup.name), m_target));
            return false;
        }
    }
    return true;
}

bool InstallationPass::rewriteStartupFiles() {
    m_ui.showWaitPointer();
    // Reads the file on the boot drive, not the copy just saved in the target.
    const std::optional<std::string> configSys = readWholeFile(configSysPath());
    if (!configSys) {
        m_ui.showErrorBox(kErrorMessageCaption, "Config sys not found");
        return false;
    }
    m_ui.setStatusLine(1, "Now Updating your Config.sys, the original being saved");
    m_ui.setStatusLine(2, concat(" in the target directory ", m_target));
    m_ui.showStatusLine(2, true);
    const ConfigSysRewrite config = rewriteConfigSys(*configSys, m_target);
    // The rewrite reports how many notices are due and the box appears that many times; a count of
    // zero shows none.
    for (int notice = 0; notice < config.restartObjectsNotices; ++notice)
        m_ui.showNoticeBox(kInstallationMessageCaption,
                           "Your Config.sys contains SET RESTARTOBJECTS=NO, Please refer to "
                           "Installation Procedures for additional information");

    const std::optional<std::string> autoexecBat = readWholeFile(autoexecBatPath());
    if (!autoexecBat) {
        m_ui.showErrorBox(kErrorMessageCaption, "Autoexec.bat not found");
        return false;
    }
    // Kept in the order of startupFiles(): index 0 goes to config.qvi and index 1 to autoexec.qvi.
    // A third start-up file would need an entry in both places, since the loop's bound comes from
    // startupFiles().
    const std::string rewritten[] = {config.text, rewriteAutoexecBat(*autoexecBat, m_target)};
    // Both are written before either start-up file is replaced: a rewrite that cannot be kept
    // stops the pass with the start-up files as they were.
    for (std::size_t i = 0; i < startupFiles().size(); ++i) {
        const std::string file = joined(m_target, startupFiles()[i].rewritten);
        std::string error;
        if (!writeFileWhole(translatePath(file), rewritten[i], &error)) {
            m_ui.showErrorBox(kErrorMessageCaption,
                              concat(file, " could not be written (", error,
                                     "); your Config.sys and Autoexec.bat were not changed"));
            return false;
        }
    }
    return true;
}

bool InstallationPass::replaceStartupFiles() {
    for (const StartupFile& startup : startupFiles()) {
        // The direction is the reverse of saveStartupFiles: config.qvi in the target is copied
        // over config.sys on the boot drive, and autoexec.qvi over autoexec.bat.
        const std::string from = joined(m_target, startup.rewritten);
        if (!copyFileIntoPlace(translatePath(from), startup.file)) {
            m_ui.showErrorBox(kCopyFailedCaption,
                              copyFailedText(from, joined(m_bootDrive, startup.name)));
            return false;
        }
    }
    return true;
}

// Registration has to come first, because the last object in the table is of the class being
// registered. If the desktop cannot be opened or the class is refused, the program ends with
// status 1, although the start-up files have already been replaced.
std::optional<PassResult> InstallationPass::buildDesktopFolder() {
    m_ui.setStatusLine(1, "Now Building Batch Folder on Desktop");
    m_ui.setStatusLine(2, " ");
    m_ui.showStatusLine(2, false);

    std::string error;
    const std::unique_ptr<Desktop> desktop = Desktop::openSystemDesktop(&error);
    const std::string library = joined(m_target, kBatchLibraryName);
    // The null test has to stay on the left, since the call on the right dereferences desktop.
    if (!desktop || !WinRegisterObjectClass(*desktop, kBatchClassName, library)) {
        m_ui.showErrorBox("Error!", "Batch.dll could not be registerd");
        return PassResult{PassEnd::EndProgram, 1};
    }

    struct ObjectTemplate {
        const char* className;
        const char* title;
        std::string setup;
        const char* location;
    };
    // Starts with a semicolon and ends in "exename=", so it fits directly between an object id and
    // a program path.
    const std::string_view program = ";progtype=seperatewin;exename=";
    // The folder is first because the rows after it are placed in kBatchFolderId; only the folder
    // itself goes on the desktop.
    const ObjectTemplate objects[] = {
        {"WPFolder", "Batch Folder", "OBJECTID=<QV_FOLDER>", kDesktopObjectId},
        {"WPProgram", "Batch Agent",
         concat("OBJECTID=<QV_AGENT>", program, joined(m_target, "timekeep.exe")), kBatchFolderId},
        {"WPProgram", "View Log",
         concat("OBJECTID=<QV_LOG>", program, joined(m_target, "qv_view.exe"),
                ";iconfile=", joined(m_target, "scroll.ico")),
         kBatchFolderId},
        {"WPProgram", "Plandor Setup",
         concat("OBJECTID=<QV_SETUP>", program, joined(m_target, "workplan.exe")), kBatchFolderId},
        {"WPProgram", "Help",
         concat("OBJECTID=<QV_HELP>", program, "view.exe;iconfile=", joined(m_target, "book1.ico"),
                ";parameters=qvbatch"),
         kBatchFolderId},
        {kBatchClassName, "YYYY/MM/DD\r\nHH/MM/SS\r\nBatch", "OBJECTID=<QV_TEMPLATE>;TEMPLATE=YES",
         kBatchFolderId},
    };
    for (const ObjectTemplate& object : objects) {
        // CO_REPLACEIFEXISTS lets a repeated installation renew its objects under the same ids. A
        // result of 0 means the object was not created; the user is told, and the remaining ones
        // are still tried.
        if (WinCreateObject(*desktop, object.className, object.title, object.setup, object.location,
                            CO_REPLACEIFEXISTS) == 0) {
            m_ui.showNoticeBox("Object Creation Failed",
                               concat("Unable to create object for ", object.title,
                                      " ,Please call for Technical Support."));
        }
    }
    return std::nullopt;
}

// The folder's program objects as the Linux desktop's menu shows them.
void InstallationPass::createLauncherMenu() {
    std::string error;
    // The launchers hold Linux paths, so the target is translated here, unlike in the setup
    // strings of the desktop objects.
    if (!writeBatchFolderLaunchers(userLauncherDirectories(), translatePath(m_target), &error))
        m_ui.showNoticeBox(
            "Object Creation Failed",
            concat("Unable to create the menu entries of the Batch Folder: ", error));
}

void InstallationPass::initializeLog() {
    m_ui.setStatusLine(1, "Now initializing log file");
    const std::string log = joined(m_target, kLogFileName);
    // A log that is there already keeps its entries; what is no log is not the installer's to
    // empty.
    const LogFileCheck existing = checkLogFile(translatePath(log));
    // Only a missing or empty file goes on to log.exe. An existing log is kept without a word, and
    // a file of another kind is kept with a notice.
    switch (existing.state) {
    case LogFileState::Log:
        return;
    case LogFileState::NotALog: {
        m_ui.showNoticeBox(kInstallationMessageCaption,
                           concat("The file ", log, " is not a log file (", existing.detail,
                                  ") and was left as it is. Move it away and run: log /I", log));
        return;
    }
    case LogFileState::Missing:
    case LogFileState::Empty:
        break;
    }
    // One argument, blanks in the target included.
    if (!m_ui.startProgramSession("Initialize log file", "log.exe",
                                  quoteParameter(concat("/I", log))))
        m_ui.showNoticeBox(
            kInstallationMessageCaption,
            concat("log.exe could not be started, so ", log, " was not created. Run: log /I", log));
}

// Every failure ends in one notice at the foot, with problem giving the reason; when it stays
// empty, nothing is shown.
void InstallationPass::upgradeRecords() {
    m_ui.setStatusLine(1, "Looking for Old objects");
    std::string error;
    const std::unique_ptr<Profile> profile = Profile::openUserProfile(&error);
    std::string problem;
    if (!profile) {
        problem = concat("the user profile cannot be opened: ", error);
    } else {
        const RecordUpgrade upgrade = upgradeJobRecords(*profile);
        // The listing is checked first, as a count of failed records says nothing when the records
        // could not be listed.
        if (!upgrade.listed)
            problem = "the job records cannot be listed";
        else if (upgrade.failed > 0)
            problem =
                concat(std::to_string(upgrade.failed), " job record(s) could not be written back");
    }
    if (!problem.empty())
        m_ui.showNoticeBox(
            kInstallationMessageCaption,
            concat("The job records were not all brought to the current layout: ", problem));
}

} // namespace

// Only the first character of the drive is used: "C" and "BATCH" give C:\BATCH. An empty drive
// gives :\BATCH, which createTargetDirectory turns down because it does not start with a letter.
std::string targetPath(const InstallTarget& target) {
    return concat(std::string_view(target.drive).substr(0, 1), ":\\", target.directory);
}

// Each call builds a new pass, so nothing from a stopped attempt is carried over in memory. The ui
// object is held by reference and has to outlive the call.
PassResult runInstallationPass(InstallerUi& ui, const InstallTarget& target) {
    return InstallationPass(ui, target).run();
}

} // namespace qv
