#include "installer/startupfiles/startupfiles.h"

#include "platform/bootenv.h"
#include "testsupport/testenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace qv {
namespace {

// The DOS form, with the backslash escaped for C++. The boot test at the end expects the same
// directory as drives/c/BATCH under the root.
constexpr std::string_view kTarget = "C:\\BATCH";

// Shared by both tables. A row whose expected text equals its input states that the pieces are
// copied byte for byte.
struct RewriteRow {
    const char* name;
    std::string input;
    std::string expected;
    int notices = 0; // config.sys only
};

// In the restartobjects row only three of the four statements count, since NOT is more than the
// keyword. Blanks after a matched statement are dropped, and the last one gains a CR LF it did not
// have, whereas a path statement without a line end stays without one.
TEST(ConfigSysRewrite, Statements) {
    const RewriteRow rows[] = {
        {"libpath keeps its line end", "LIBPATH=.;C:\\OS2\\DLL;\r\n",
         "LIBPATH=C:\\BATCH;.;C:\\OS2\\DLL;\r\n"},
        {"each path keyword, LF and no line end",
         "SET DPATH=C:\\OS2;\nSET PATH=C:\\OS2\r\n"
         "SET BOOKSHELF=C:\\OS2\\BOOK",
         "SET DPATH=C:\\BATCH;C:\\OS2;\nSET PATH=C:\\BATCH;C:\\OS2\r\n"
         "SET BOOKSHELF=C:\\BATCH;C:\\OS2\\BOOK"},
        {"blanks before the keyword are not written again", " \tSET PATH=C:\\OS2\r\n",
         "SET PATH=C:\\BATCH;C:\\OS2\r\n"},
        {"an empty value gains the target", "SET PATH=\r\n", "SET PATH=C:\\BATCH;\r\n"},
        {"lower case is no keyword", "set path=c:\\os2\r\nLibPath=.\r\n",
         "set path=c:\\os2\r\nLibPath=.\r\n"},
        {"no keyword, no change", "BUFFERS=90\r\nIFS=C:\\OS2\\HPFS.IFS /CACHE:64\r\n\r\n",
         "BUFFERS=90\r\nIFS=C:\\OS2\\HPFS.IFS /CACHE:64\r\n\r\n"},
        {"keywords after other text are no statements",
         "REM SET PATH=C:\\OLD\r\nSET MYLIBPATH=X\r\nDEVICE=X.SYS /SET PATH=Y\r\n"
         "SET XSET PATH=Z\r\n",
         "REM SET PATH=C:\\OLD\r\nSET MYLIBPATH=X\r\nDEVICE=X.SYS /SET PATH=Y\r\n"
         "SET XSET PATH=Z\r\n"},
        {"each restartobjects line brings its own notice",
         "SET RESTARTOBJECTS=NO\r\nSET PATH=C:\\OS2\r\n  SET RESTARTOBJECTS=NO  \r\n"
         "SET RESTARTOBJECTS=NOT\r\nSET RESTARTOBJECTS=NO",
         "SET RESTARTOBJECTS=STARTUPFOLDERSONLY\r\nSET PATH=C:\\BATCH;C:\\OS2\r\n"
         "SET RESTARTOBJECTS=STARTUPFOLDERSONLY\r\nSET RESTARTOBJECTS=NOT\r\n"
         "SET RESTARTOBJECTS=STARTUPFOLDERSONLY\r\n",
         3},
        {"empty file", "", ""},
    };
    for (const RewriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        const ConfigSysRewrite rewritten = rewriteConfigSys(row.input, kTarget);
        EXPECT_EQ(rewritten.text, row.expected);
        EXPECT_EQ(rewritten.restartObjectsNotices, row.notices);
    }
}

// The output is "PATH=" in each rewritten row, so a leading SET disappears. A bare PATH gets no
// ';' because there is no list to put after it.
TEST(AutoexecBatRewrite, Statements) {
    const RewriteRow rows[] = {
        {"path command", "PATH C:\\DOS\r\n", "PATH=C:\\BATCH;C:\\DOS\r\n"},
        {"set path", "SET PATH=C:\\DOS\r\n", "PATH=C:\\BATCH;C:\\DOS\r\n"},
        {"path assignment, blanks before", "  PATH=C:\\DOS;C:\\OS2\n",
         "PATH=C:\\BATCH;C:\\DOS;C:\\OS2\n"},
        {"bare path", "PATH\r\nPATH   \r\nPATH",
         "PATH=C:\\BATCH\r\nPATH=C:\\BATCH\r\nPATH=C:\\BATCH"},
        {"an unechoed line stays unechoed", "@PATH C:\\DOS\r\n", "@PATH=C:\\BATCH;C:\\DOS\r\n"},
        {"keywords after other text are no statements",
         "REM PATH C:\\OLD\r\nSET MYPATH=X\r\nSET PATHEXT=.COM\r\nDRIVER /PATH:ON\r\n"
         "ECHO PATH=%PATH%\r\n",
         "REM PATH C:\\OLD\r\nSET MYPATH=X\r\nSET PATHEXT=.COM\r\nDRIVER /PATH:ON\r\n"
         "ECHO PATH=%PATH%\r\n"},
        {"lower case and a bare set path are kept", "path c:\\dos\r\nSet PATH=X\r\nSET PATH\r\n",
         "path c:\\dos\r\nSet PATH=X\r\nSET PATH\r\n"},
        {"no keyword, no change", "@ECHO OFF\r\nPROMPT $P$G\r\n", "@ECHO OFF\r\nPROMPT $P$G\r\n"},
    };
    for (const RewriteRow& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(rewriteAutoexecBat(row.input, kTarget), row.expected);
    }
}

// A long line is read in pieces and each piece stands as a line of its own: the first is
// rewritten, the rest copied, and a piece that happens to begin with a keyword is rewritten too.
TEST(StartupRewrite, LongLinesAreHandledInPieces) {
    // "SET PATH=" takes 9 characters, so the line is 600 long before its CR LF. The first piece
    // holds the keyword and 502 of the x's and is written without a line end; the other 89 are
    // copied straight after it, so the value comes out unbroken.
    const std::string value(600 - 9, 'x');
    EXPECT_EQ(rewriteConfigSys("SET PATH=" + value + "\r\n", kTarget).text,
              "SET PATH=C:\\BATCH;" + value + "\r\n");

    const std::string filler(kStartupLinePiece, 'y');
    EXPECT_EQ(rewriteAutoexecBat(filler + "PATH C:\\DOS\r\n", kTarget),
              filler + "PATH=C:\\BATCH;C:\\DOS\r\n");
    // A line end counts as one character of its piece: with 510 characters before it, it stays
    // with them; after 511 it is a piece of its own, and the line written instead of a
    // restartobjects statement brings its own.
    const auto restartObjectsLine = [](std::size_t length) {
        // The statement is 21 characters long, so length must be at least 21: the subtraction is
        // unsigned and would wrap below that.
        std::string line = "SET RESTARTOBJECTS=NO";
        return line.append(length - line.size(), ' ').append("\r\n");
    };
    EXPECT_EQ(rewriteConfigSys(restartObjectsLine(510), kTarget).text,
              "SET RESTARTOBJECTS=STARTUPFOLDERSONLY\r\n");
    EXPECT_EQ(rewriteConfigSys(restartObjectsLine(511), kTarget).text,
              "SET RESTARTOBJECTS=STARTUPFOLDERSONLY\r\n\r\n");
}

// A line too long for the boot to use is copied byte for byte, whatever its pieces begin with
// (a piece rewritten in its middle would cut it, or put the target inside a folder's name); the
// lines around it, and a line of the limit's length, are rewritten as ever.
TEST(StartupRewrite, ALineTooLongForTheBootIsCopiedUnchanged) {
    // A statement at the start of every piece of the line.
    std::string tooLong = "SET PATH=C:\\A;";
    while (tooLong.size() <= kMaxStartupLineLength) {
        const std::string_view next =
            (tooLong.size() / kStartupLinePiece) % 2 ? "SET RESTARTOBJECTS=NO" : "LIBPATH=";
        tooLong.append(kStartupLinePiece - tooLong.size() % kStartupLinePiece - next.size(), 'x');
        tooLong.append(next);
    }
    ASSERT_GT(tooLong.size(), kMaxStartupLineLength);
    std::string atLimit = "SET DPATH=C:\\D;";
    atLimit.append(kMaxStartupLineLength - atLimit.size(), 'd');

    const ConfigSysRewrite config =
        rewriteConfigSys("LIBPATH=.;\r\n" + tooLong + "\r\n" + atLimit + "\r\n" + tooLong, kTarget);
    EXPECT_EQ(config.restartObjectsNotices, 0);
    EXPECT_TRUE(config.text == "LIBPATH=C:\\BATCH;.;\r\n" + tooLong + "\r\n" +
                                   "SET DPATH=C:\\BATCH;" + atLimit.substr(10) + "\r\n" + tooLong)
        << "a line changed";
    const std::string dosLine = "PATH " + std::string(kMaxStartupLineLength, 'p');
    EXPECT_TRUE(rewriteAutoexecBat(dosLine + "\nPATH C:\\DOS\n", kTarget) ==
                dosLine + "\nPATH=C:\\BATCH;C:\\DOS\n")
        << "a line changed";
}

TEST(StartupRewrite, EachRunInsertsTheTargetAgain) {
    // The rewrite does not look for a target that is already there, so a caller that runs it twice
    // gets the directory twice.
    const ConfigSysRewrite once = rewriteConfigSys("LIBPATH=.;\r\n", kTarget);
    EXPECT_EQ(rewriteConfigSys(once.text, kTarget).text, "LIBPATH=C:\\BATCH;C:\\BATCH;.;\r\n");
    EXPECT_EQ(rewriteAutoexecBat(rewriteAutoexecBat("PATH C:\\DOS\r\n", kTarget), kTarget),
              "PATH=C:\\BATCH;C:\\BATCH;C:\\DOS\r\n");
}

// What the rewrite writes is what the boot reads: the target comes first on every search path.
TEST(StartupRewrite, TheBootPutsTheTargetFirst) {
    const test::ScopedRoot root;
    std::string error;
    ASSERT_TRUE(ensureBootFiles(&error)) << error;
    const std::string configSys = test::readFile(configSysPath());
    const std::string autoexecBat = test::readFile(autoexecBatPath());
    test::writeFile(configSysPath(), rewriteConfigSys(configSys, kTarget).text);
    test::writeFile(autoexecBatPath(), rewriteAutoexecBat(autoexecBat, kTarget));
    const std::string target = (root.path() / "drives" / "c" / "BATCH").string();

    // With /usr/bin as the starting value, a variable that the boot leaves alone fails the check
    // below.
    const test::ScopedEnv path("PATH", "/usr/bin");
    const test::ScopedEnv dpath("DPATH", "/usr/bin");
    const test::ScopedEnv bookshelf("BOOKSHELF", "/usr/bin");
    // An empty result means that the boot environment had nothing to report; the log program
    // prints any other text as a warning.
    EXPECT_EQ(applyBootEnvironment(BootShell::Desktop), "");
    for (const char* variable : {"PATH", "DPATH", "BOOKSHELF"}) {
        SCOPED_TRACE(variable);
        EXPECT_TRUE(std::string_view(std::getenv(variable)).starts_with(target + ":"))
            << std::getenv(variable);
    }
    // The first boot has already put the target in front. Without this reset the check after the
    // second boot could pass on the first one's work.
    setenv("PATH", "/usr/bin", 1);
    EXPECT_EQ(applyBootEnvironment(BootShell::Dos), "");
    EXPECT_TRUE(std::string_view(std::getenv("PATH")).starts_with(target + ":"))
        << std::getenv("PATH");
}

} // namespace
} // namespace qv
