#pragma once
// The desktop folder's program objects on the freedesktop desktop: one launcher (.desktop file)
// for each of "Batch Agent", "View Log", "Plandor Setup" and "Help", shown under a "Batch Folder"
// menu. The launchers' file ids are those of the packaged launchers, so the user's copies override
// them; a second run replaces each file whole.

#include <filesystem>
#include <string>

namespace qv {

struct LauncherDirectories {
    std::filesystem::path applications; // the launchers
    std::filesystem::path menus;        // the menu file goes in its applications-merged/
};

// ${XDG_DATA_HOME:-~/.local/share}/applications and ${XDG_CONFIG_HOME:-~/.config}/menus; a
// relative XDG value is ignored, as the freedesktop base directories ask.
LauncherDirectories userLauncherDirectories();

// Writes the four launchers for the programs in programDirectory (the Linux directory of the
// installation's target) and the menu file, each whole, creating the directories. False, with the
// reason in *error, at the first file that cannot be written.
[[nodiscard]] bool writeBatchFolderLaunchers(const LauncherDirectories& directories,
                                             const std::filesystem::path& programDirectory,
                                             std::string* error = nullptr);

} // namespace qv
