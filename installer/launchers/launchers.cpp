/*
 * Turns a fixed table of programs into desktop launchers and one menu file that gathers them. A
 * row's file id both names its .desktop file on disk and is listed in the menu, so the two sides
 * agree. Before anything is written, the program directory is checked for control characters,
 * which the escaping helpers do not handle. Directories come next, then the launchers, and the
 * menu last, once each launcher it names is in place.
 */
#include "installer/launchers/launchers.h"

#include "platform/atomicfile.h"
#include "platform/root.h"

#include <array>
#include <string_view>
#include <system_error>

namespace qv {

namespace {

struct Launcher {
    std::string_view fileId;
    std::string_view title;
    std::string_view program;
    std::string_view argument; // empty: none
    std::string_view icon;     // the icon file's name without its extension
};

constexpr std::array<Launcher, 4> kBatchFolder{{
    {"qvbatch-timekeep.desktop", "Batch Agent", "timekeep", "", "timekeep"},
    {"qvbatch-qv_view.desktop", "View Log", "qv_view", "", "scroll"},
    {"qvbatch-workplan.desktop", "Plandor Setup", "workplan", "", "workplan"},
    {"qvbatch-qv_help.desktop", "Help", "qv_help", "qvbatch", "book1"},
}};

constexpr std::string_view kMenuFile = "qvbatch-batch-folder.menu";

// A value of the desktop entry's string type (control characters are refused before): its
// backslashes escaped.
std::string desktopString(std::string_view text) {
    std::string escaped;
    for (const char c : text) {
        if (c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return escaped;
}

// One argument of an Exec line: quoted whole, the characters the quoting reserves escaped, '%'
// doubled so that it is no field code. (The string escaping then doubles every backslash.)
std::string execArgument(std::string_view argument) {
    // The argument a$b becomes "a\$b" with its quotes, and desktopString later makes that "a\\$b";
    // 50% becomes "50%%".
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
        if (c == '%')
            quoted += '%';
    }
    return quoted + '"';
}

// The icon file of name in the directory: a PNG before the old icon format; empty when neither
// is there.
std::filesystem::path iconFile(const std::filesystem::path& directory, std::string_view name) {
    std::error_code ec;
    for (const char* extension : {".png", ".ico"}) {
        std::filesystem::path file = directory / std::string(name).append(extension);
        // With the error code overload a failed lookup counts as no icon here instead of throwing,
        // and the next extension is tried.
        if (std::filesystem::is_regular_file(file, ec))
            return file;
    }
    return {};
}

std::string desktopEntry(const Launcher& launcher, const std::filesystem::path& programDirectory) {
    // Each argument is quoted by itself, while desktopString runs once over the finished command
    // below. In the reverse order the backslashes added by the quoting would stay single and be
    // lost when the entry's string is read.
    std::string exec = execArgument((programDirectory / launcher.program).string());
    // An empty argument must be skipped, since execArgument would turn it into a pair of quotes
    // and the program would receive an empty parameter.
    if (!launcher.argument.empty())
        exec.append(" ").append(execArgument(launcher.argument));
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Version=1.0\n";
    entry.append("Name=").append(launcher.title).append("\n");
    entry.append("Exec=").append(desktopString(exec)).append("\n");
    if (const std::filesystem::path icon = iconFile(programDirectory, launcher.icon); !icon.empty())
        entry.append("Icon=").append(desktopString(icon.string())).append("\n");
    entry.append("Terminal=false\n"
                 "Categories=Utility;\n");
    return entry;
}

std::string batchFolderMenu() {
    std::string menu = "<!DOCTYPE Menu PUBLIC \"-//freedesktop//DTD Menu 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/menu-spec/1.0/menu.dtd\">\n"
                       "<Menu>\n"
                       "  <Name>Applications</Name>\n"
                       "  <Menu>\n"
                       "    <Name>Batch Folder</Name>\n"
                       "    <Include>\n";
    for (const Launcher& launcher : kBatchFolder)
        menu.append("      <Filename>").append(launcher.fileId).append("</Filename>\n");
    menu.append("    </Include>\n"
                "  </Menu>\n"
                "</Menu>\n");
    return menu;
}

bool makeDirectory(const std::filesystem::path& directory, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    // A directory that already exists leaves ec clear, so a repeated run passes. When ec is still
    // clear at the failure below, the path exists as something else, and the message says so.
    if (!ec && std::filesystem::is_directory(directory, ec))
        return true;
    if (error)
        *error = "cannot create " + directory.string() +
                 (ec ? ": " + ec.message() : std::string(": not a directory"));
    return false;
}

} // namespace

LauncherDirectories userLauncherDirectories() {
    return {xdgDataHome() / "applications", xdgConfigHome() / "menus"};
}

bool writeBatchFolderLaunchers(const LauncherDirectories& directories,
                               const std::filesystem::path& programDirectory, std::string* error) {
    // A line break or another control character cannot stand in a launcher's command line.
    for (const char c : programDirectory.string()) {
        // Plain char may be signed: without the cast, bytes of 0x80 and above, as in UTF-8 names,
        // would be negative, fall below 0x20 and be refused.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            if (error)
                *error = "a launcher cannot name a directory with a control character in its name";
            return false;
        }
    }
    const std::filesystem::path mergedMenus = directories.menus / "applications-merged";
    if (!makeDirectory(directories.applications, error) || !makeDirectory(mergedMenus, error))
        return false;
    for (const Launcher& launcher : kBatchFolder) {
        // The first failure ends the run; launchers written before it stay, and the menu file is
        // not touched.
        if (!writeFileWhole(directories.applications / launcher.fileId,
                            desktopEntry(launcher, programDirectory), error))
            return false;
    }
    return writeFileWhole(mergedMenus / kMenuFile, batchFolderMenu(), error);
}

} // namespace qv
