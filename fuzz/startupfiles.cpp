// The installer's rewrite of the start-up files: config.sys or autoexec.bat of any content and any
// target path. Input: one byte (even: config.sys, odd: autoexec.bat), a target path (a length
// byte, then the path), then the file.
#include "installer/startupfiles/startupfiles.h"
#include "fuzz/fuzzinput.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace {

using qv::fuzz::check;

// Matches may overlap, since the search resumes one character after each hit: "==" is counted
// twice in "===". The counts serve as upper bounds below, so they may be too high but not too low.
std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t count = 0;
    for (std::size_t at = text.find(word); at != std::string_view::npos;
         at = text.find(word, at + 1))
        ++count;
    return count;
}

// Counts '\n' only, so a last line without one adds nothing: "a\nb" gives 1.
std::size_t lineEnds(std::string_view text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Searched for in exactly this case, and anywhere in a line.
constexpr std::array<std::string_view, 5> kConfigSysKeywords{
    "LIBPATH=", "SET DPATH=", "SET PATH=", "SET BOOKSHELF=", "SET RESTARTOBJECTS=NO"};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qv::fuzz::FuzzInput input(data, size);
    const bool autoexec = (input.byte() & 1) != 0;
    const std::string target = input.text(64);
    const std::string file = input.rest();

    if (autoexec) {
        const std::string rewritten = qv::rewriteAutoexecBat(file, target);
        const std::size_t before = lineEnds(file);
        const std::size_t after = lineEnds(rewritten);
        // The target is fuzz text and may hold newlines itself, so each PATH may bring in the
        // target's own. With 3 line ends in the file, 1 in the target and 2 PATHs, 3 to 5 are
        // accepted.
        check(after >= before && after <= before + lineEnds(target) * occurrences(file, "PATH"),
              "every line of autoexec.bat stays one line");
        check(file.find("PATH") != std::string::npos || rewritten == file,
              "a file without a path statement is copied unchanged");
        return 0;
    }
    const qv::ConfigSysRewrite rewritten = qv::rewriteConfigSys(file, target);
    const auto notices = static_cast<std::size_t>(rewritten.restartObjectsNotices);
    check(notices <= occurrences(file, "SET RESTARTOBJECTS=NO"),
          "a notice only for a restartobjects statement");
    const std::size_t before = lineEnds(file);
    const std::size_t after = lineEnds(rewritten.text);
    // Each '=' is taken as a place where the target could go in once, which allows for several
    // statements on one line.
    const std::size_t inserted = lineEnds(target) * occurrences(file, "=");
    check(after >= before && after <= before + notices + inserted,
          "every line of config.sys stays one line, a restartobjects piece gains at most its own");
    // Holds one way only: a file with a keyword may still come back unchanged.
    check(std::any_of(
              kConfigSysKeywords.begin(), kConfigSysKeywords.end(),
              [&](std::string_view keyword) { return file.find(keyword) != std::string::npos; }) ||
              rewritten.text == file,
          "a file without a keyword is copied unchanged");
    return 0;
}
