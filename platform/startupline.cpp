/*
 * Finds where the statement in a startup line begins and takes a leading keyword off it. All
 * functions work on views into the caller's text and copy nothing.
 */
#include "platform/startupline.h"

#include "platform/ascii.h"

namespace qv {

std::string_view withoutLeadingBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? text.substr(text.size()) : text.substr(first);
}

std::string_view startupStatement(std::string_view line) {
    line = withoutLeadingBlanks(line);
    // Only one '@' is dropped: " @ PATH=x" becomes "PATH=x".
    if (!line.empty() && line.front() == '@')
        line = withoutLeadingBlanks(line.substr(1));
    return line;
}

bool consumeStatementKeyword(std::string_view& statement, std::string_view keyword,
                             KeywordCase keywordCase) {
    if (statement.size() < keyword.size())
        return false;
    const std::string_view head = statement.substr(0, keyword.size());
    if (keywordCase == KeywordCase::Exact ? head != keyword
                                          : !equalsIgnoringAsciiCase(head, keyword))
        return false;
    // With the keyword PATH, "PATH=C:\" leaves "=C:\", separator included, while "PATHEXT=x" fails
    // on the E and statement stays unchanged.
    const std::string_view rest = statement.substr(keyword.size());
    if (!keyword.empty() && isAsciiLetter(keyword.back()) && !rest.empty() &&
        std::string_view(" \t=\r\n").find(rest.front()) == std::string_view::npos)
        return false;
    statement = rest;
    return true;
}

} // namespace qv
