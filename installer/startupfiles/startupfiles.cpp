#include "installer/startupfiles/startupfiles.h"

#include "platform/startupline.h"

#include <array>

namespace qv {

namespace {

// One piece of a line as the old line reader handed it over: at most kStartupLinePiece
// characters, a line end counting as one and staying with its piece.
struct LinePiece {
    std::string_view body;
    std::string_view lineEnd; // "\r\n", "\n", or empty for a cut line or the file's last one
};

// The length of the line text begins with, its line end included, when the line is longer than a
// start-up line may be (platform/startupline.h); 0 otherwise.
std::size_t tooLongLine(std::string_view text) {
    const std::size_t end = text.find('\n');
    const std::size_t withEnd = end == std::string_view::npos ? text.size() : end + 1;
    std::size_t length = end == std::string_view::npos ? text.size() : end;
    if (end != std::string_view::npos && end > 0 && text[end - 1] == '\r')
        --length;
    return length > kMaxStartupLineLength ? withEnd : 0;
}

// A line too long for the boot to use is copied as it is, whatever its pieces hold: rewriting a
// piece in its middle would cut it or put the target inside a directory's name, and the boot would
// not take the target from it anyway.
template <typename Rewrite> std::string rewritePieces(std::string_view text, Rewrite rewrite) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    bool lineStart = true;
    while (!text.empty()) {
        if (const std::size_t whole = lineStart ? tooLongLine(text) : 0; whole > 0) {
            out.append(text.substr(0, whole));
            text.remove_prefix(whole);
            continue;
        }
        std::size_t length = 0;
        std::size_t lineEndLength = 0;
        while (length < text.size() && length < kStartupLinePiece) {
            if (text[length] == '\n') {
                lineEndLength = 1;
                break;
            }
            if (text.substr(length).starts_with("\r\n")) {
                lineEndLength = 2;
                break;
            }
            ++length;
        }
        rewrite(LinePiece{text.substr(0, length), text.substr(length, lineEndLength)}, out);
        text.remove_prefix(length + lineEndLength);
        lineStart = lineEndLength > 0;
    }
    return out;
}

// The statement of a piece, and what of the text before it is written again: the blanks are
// not, a batch line's '@' is, so that the line stays unechoed.
std::string_view statementOf(std::string_view body, std::string& prefix) {
    const std::string_view statement = startupStatement(body);
    if (body.substr(0, body.size() - statement.size()).find('@') != std::string_view::npos)
        prefix += '@';
    return statement;
}

constexpr std::array<std::string_view, 4> kConfigSysPathKeywords{
    "LIBPATH=", "SET DPATH=", "SET PATH=", "SET BOOKSHELF="};
constexpr std::string_view kRestartObjectsNo = "SET RESTARTOBJECTS=NO";
constexpr std::string_view kRestartObjectsStartupFolders = "SET RESTARTOBJECTS=STARTUPFOLDERSONLY";

} // namespace

ConfigSysRewrite rewriteConfigSys(std::string_view text, std::string_view targetPath) {
    ConfigSysRewrite result;
    result.text = rewritePieces(text, [&](const LinePiece& piece, std::string& out) {
        std::string prefix;
        std::string_view statement = statementOf(piece.body, prefix);
        if (consumeStatementKeyword(statement, kRestartObjectsNo, KeywordCase::Exact)) {
            ++result.restartObjectsNotices;
            out.append(prefix).append(kRestartObjectsStartupFolders);
            out.append(piece.lineEnd.empty() ? std::string_view("\r\n") : piece.lineEnd);
            return;
        }
        for (std::string_view keyword : kConfigSysPathKeywords) {
            if (consumeStatementKeyword(statement, keyword, KeywordCase::Exact)) {
                out.append(prefix).append(keyword).append(targetPath).append(";");
                out.append(statement).append(piece.lineEnd);
                return;
            }
        }
        out.append(piece.body).append(piece.lineEnd);
    });
    return result;
}

std::string rewriteAutoexecBat(std::string_view text, std::string_view targetPath) {
    return rewritePieces(text, [&](const LinePiece& piece, std::string& out) {
        std::string prefix;
        std::string_view statement = statementOf(piece.body, prefix);
        std::string_view rest = statement;
        const bool set = consumeStatementKeyword(rest, "SET", KeywordCase::Exact);
        if (set)
            rest = withoutLeadingBlanks(rest);
        if (!consumeStatementKeyword(rest, "PATH", KeywordCase::Exact)) {
            out.append(piece.body).append(piece.lineEnd);
            return;
        }
        const std::string_view afterBlanks = withoutLeadingBlanks(rest);
        std::string_view list;
        if (afterBlanks.starts_with('='))
            list = afterBlanks.substr(1);
        else if (set) {
            // "SET PATH" without a value shows the path; it sets nothing.
            out.append(piece.body).append(piece.lineEnd);
            return;
        } else if (!afterBlanks.empty())
            list = rest.substr(1); // after the word and one separator
        out.append(prefix).append("PATH=").append(targetPath);
        if (!afterBlanks.empty())
            out.append(";").append(list);
        out.append(piece.lineEnd);
    });
}

} // namespace qv
