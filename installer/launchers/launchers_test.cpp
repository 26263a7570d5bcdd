/*
 * Checks the launcher writer by running it on a temporary directory tree and reading back the
 * files it leaves. The fixture builds a target directory with icons and small shell scripts as
 * programs, so one test can have a launcher really started and look for the file its program
 * writes. Other tests cover a second run over the first, a refused path, and the choice of
 * directories from the environment. The fixture's data and menu directories are only named, not
 * created, which leaves their creation to the writer.
 */
#include "installer/launchers/launchers.h"

#include "testsupport/process.h"
#include "testsupport/skip.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace qv {
namespace {

namespace fs = std::filesystem;

// Compared as a whole with what entryNames returns, so a new launcher has to be added here in the
// position that listing gives it. The menu test walks the same list.
const std::vector<std::string> kLauncherIds{"qvbatch-qv_help.desktop", "qvbatch-qv_view.desktop",
                                            "qvbatch-timekeep.desktop", "qvbatch-workplan.desktop"};

// Gives the path of a command, or nullopt when the shell does not find it. The name is pasted into
// the shell text without quoting, so pass plain command names only.
std::optional<fs::path> toolOnPath(std::string_view name) {
    const test::ProcessResult found =
        test::runProcess("/bin/sh", {"-c", "command -v " + std::string(name)});
    if (found.status != 0)
        return std::nullopt;
    // Keeps the first line alone. Without a newline in the output, find gives npos and substr
    // takes the whole text.
    return fs::path(found.out.substr(0, found.out.find('\n')));
}

// An installation's target directory with the icons and stand-ins for the programs, each of which
// notes its arguments in a file beside it when started.
class LaunchersTest : public testing::Test {
protected:
    void SetUp() override {
        m_directories = {m_dir.path() / "data" / "applications", m_dir.path() / "config" / "menus"};
        makeTarget(m_target);
    }

    static void makeTarget(const fs::path& target) {
        // There is deliberately no icon for workplan among these, which is what the check for a
        // missing Icon line relies on.
        for (const char* icon : {"timekeep.ico", "scroll.ico", "book1.ico"})
            test::writeFile(target / icon, "icon");
        for (const char* program : {"timekeep", "qv_view", "workplan", "qv_help"}) {
            const fs::path file = target / program;
            // $0 is the path the script was started by, so qv_help started with the argument
            // qvbatch leaves "qvbatch" and a newline in qv_help.started in the same directory.
            test::writeFile(file, "#!/bin/sh\necho \"$@\" > \"$0.started\"\n");
            // Adds to the permissions the file already has; without the execute bit the launcher
            // could not start the script.
            fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
        }
    }

    fs::path launcher(std::string_view id) const { return m_directories.applications / id; }

    // Must stay declared ahead of m_target, whose initializer calls m_dir.path(); members are
    // initialized in the order of their declaration.
    test::TempDir m_dir;
    LauncherDirectories m_directories;
    // A blank, a dollar and a quote: each needs the command line's quoting.
    fs::path m_target = m_dir.path() / "Batch Target$1\"";
};

TEST_F(LaunchersTest, FourLaunchersUnderTheBatchFolderMenu) {
    std::string error;
    ASSERT_TRUE(writeBatchFolderLaunchers(m_directories, m_target, &error)) << error;
    EXPECT_EQ(test::entryNames(m_directories.applications), kLauncherIds);
    EXPECT_EQ(test::entryNames(m_directories.menus / "applications-merged"),
              std::vector<std::string>{"qvbatch-batch-folder.menu"});

    // The Icon line is expected to hold this path as it is, while Exec holds the escaped form. The
    // directory name ends in $1" on disk, becomes \$1\" inside the quoted argument, and \\$1\\"
    // once the backslashes are doubled for the file.
    const std::string target = m_target.string();
    // '$' and '"' escaped for the quoting, then each backslash for the string.
    const std::string escaped = (m_dir.path() / "Batch Target").string() + "\\\\$1\\\\\"";
    // The whole text is compared here, so a changed order of keys or an added key fails the test.
    // The other launchers are checked only for the lines that differ.
    EXPECT_EQ(test::readFile(launcher("qvbatch-qv_help.desktop")),
              "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Help\n"
              "Exec=\"" +
                  escaped +
                  "/qv_help\" \"qvbatch\"\n"
                  "Icon=" +
                  target + "/book1.ico\nTerminal=false\nCategories=Utility;\n");
    const std::string agent = test::readFile(launcher("qvbatch-timekeep.desktop"));
    EXPECT_NE(agent.find("\nName=Batch Agent\n"), std::string::npos) << agent;
    // The newline on each side pins the complete line; a longer path that merely contains this one
    // would not match.
    EXPECT_NE(agent.find("\nIcon=" + target + "/timekeep.ico\n"), std::string::npos) << agent;
    EXPECT_NE(test::readFile(launcher("qvbatch-qv_view.desktop")).find("/scroll.ico\n"),
              std::string::npos);
    // No icon of its own in the installation: no Icon line pointing at nothing.
    const std::string setup = test::readFile(launcher("qvbatch-workplan.desktop"));
    EXPECT_NE(setup.find("\nName=Plandor Setup\n"), std::string::npos) << setup;
    EXPECT_EQ(setup.find("Icon="), std::string::npos) << setup;

    const std::string menu =
        test::readFile(m_directories.menus / "applications-merged" / "qvbatch-batch-folder.menu");
    EXPECT_NE(menu.find("<Name>Batch Folder</Name>"), std::string::npos) << menu;
    for (const std::string& id : kLauncherIds)
        EXPECT_NE(menu.find("<Filename>" + id + "</Filename>"), std::string::npos) << id;
}

TEST_F(LaunchersTest, ASecondRunReplacesTheLaunchers) {
    ASSERT_TRUE(writeBatchFolderLaunchers(m_directories, m_target));
    const fs::path other = m_dir.path() / "other";
    makeTarget(other);
    // With scroll.ico gone and scroll.png in its place, the viewer's launcher has to fall back to
    // the PNG file.
    fs::remove(other / "scroll.ico");
    test::writeFile(other / "scroll.png", "png");
    std::string error;
    ASSERT_TRUE(writeBatchFolderLaunchers(m_directories, other, &error)) << error;
    // Same ids as after the first run: the files were replaced, with no second set beside them.
    EXPECT_EQ(test::entryNames(m_directories.applications), kLauncherIds);
    EXPECT_EQ(test::entryNames(m_directories.menus / "applications-merged").size(), 1u);
    const std::string viewer = test::readFile(launcher("qvbatch-qv_view.desktop"));
    // This target has no character that needs escaping, so the plain path between quotes is the
    // expected command.
    EXPECT_NE(viewer.find("Exec=\"" + (other / "qv_view").string() + "\"\n"), std::string::npos)
        << viewer;
    EXPECT_NE(viewer.find("Icon=" + (other / "scroll.png").string() + "\n"), std::string::npos)
        << viewer;
}

// A desktop file is made of lines, so a newline in the path would break the Exec line in two.
TEST_F(LaunchersTest, ADirectoryWithAControlCharacterIsRefused) {
    std::string error;
    EXPECT_FALSE(writeBatchFolderLaunchers(m_directories, m_dir.path() / "a\nb", &error));
    EXPECT_NE(error.find("control character"), std::string::npos) << error;
    // The refusal comes before anything is created, so not even the applications directory is
    // there.
    EXPECT_FALSE(fs::exists(m_directories.applications));
}

TEST_F(LaunchersTest, TheDesktopToolsAcceptAndStartThem) {
    const std::optional<fs::path> validate = toolOnPath("desktop-file-validate");
    const std::optional<fs::path> gio = toolOnPath("gio");
    if (!validate || !gio)
        QV_SKIP_OUTSIDE_CI("desktop-file-validate or gio missing (scripts/install-deps.sh)");
    ASSERT_TRUE(writeBatchFolderLaunchers(m_directories, m_target));
    for (const std::string& id : kLauncherIds) {
        SCOPED_TRACE(id);
        const test::ProcessResult checked = test::runProcess(*validate, {launcher(id).string()});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        // Output counts as a failure too, which catches warnings the validator prints while still
        // ending with status 0.
        EXPECT_EQ(checked.out, "");
    }
    // The quoted command finds the program in a directory with a blank, a '$' and a quote.
    // (With a home of its own: the launcher keeps notes on what it started.)
    test::ProcessOptions options;
    options.environment = {"HOME=" + (m_dir.path() / "home").string(), "PATH=/usr/bin:/bin"};
    const test::ProcessResult started =
        test::runProcess(*gio, {"launch", launcher("qvbatch-qv_help.desktop").string()}, options);
    EXPECT_EQ(started.status, 0) << started.err;
    const fs::path mark = m_target / "qv_help.started";
    // The launched script writes its file in its own time, so the test polls for it. The content
    // also proves that the parameter arrived as a single word without its quotes.
    EXPECT_TRUE(test::waitFor([&] { return test::readFile(mark) == "qvbatch\n"; }))
        << test::readFile(mark);
}

// The first half has both variables absolute and expects them to be used. After the inner block,
// one is unset and the other relative, and both must fall back to directories below HOME.
TEST(LauncherDirectories, FollowTheBaseDirectories) {
    const test::ScopedEnv home("HOME", "/home/someone");
    {
        const test::ScopedEnv data("XDG_DATA_HOME", "/xdg/data");
        const test::ScopedEnv config("XDG_CONFIG_HOME", "/xdg/config");
        const LauncherDirectories directories = userLauncherDirectories();
        EXPECT_EQ(directories.applications, "/xdg/data/applications");
        EXPECT_EQ(directories.menus, "/xdg/config/menus");
    }
    const test::ScopedEnv data("XDG_DATA_HOME", std::nullopt);
    const test::ScopedEnv config("XDG_CONFIG_HOME", "relative/ignored");
    const LauncherDirectories directories = userLauncherDirectories();
    EXPECT_EQ(directories.applications, "/home/someone/.local/share/applications");
    EXPECT_EQ(directories.menus, "/home/someone/.config/menus");
}

} // namespace
} // namespace qv
