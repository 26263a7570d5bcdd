#pragma once
// The installer's rewrite of the boot drive's start-up files: the target directory goes in front
// of every search path that config.sys and autoexec.bat set. Text in, text out; the files are read
// and replaced by the caller (platform/atomicfile.h writes them whole).
//
// Both files are read in pieces of at most 511 characters (a CR LF or LF line end counts as one)
// and each piece is handled as a line of its own, keeping its line end. Only a piece whose
// statement begins with a keyword, after blanks, is rewritten (platform/startupline.h); keywords
// are compared with their case. Each run inserts the target again. A line longer than
// kMaxStartupLineLength (platform/startupline.h), which the boot does not use, is copied unchanged.

#include "platform/startupline.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

// The longest piece of a line handled as one line.
inline constexpr std::size_t kStartupLinePiece = 511;

struct ConfigSysRewrite {
    std::string text;
    // One for each "SET RESTARTOBJECTS=NO" statement, rewritten to
    // "SET RESTARTOBJECTS=STARTUPFOLDERSONLY": the installer shows a notice for each.
    int restartObjectsNotices = 0;
};

// config.sys: "LIBPATH=", "SET DPATH=", "SET PATH=" and "SET BOOKSHELF=" statements become the
// keyword, targetPath, ';' and the rest of the line. targetPath is the DOS form ("C:\BATCH").
ConfigSysRewrite rewriteConfigSys(std::string_view text, std::string_view targetPath);

// autoexec.bat: a "PATH=list", "SET PATH=list" or "PATH list" statement becomes
// "PATH=" targetPath ";" list; a bare "PATH" becomes "PATH=" targetPath.
std::string rewriteAutoexecBat(std::string_view text, std::string_view targetPath);

} // namespace qv
