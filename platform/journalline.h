#pragma once
// A line on standard error in one write: an agent and the runners it starts share one journal,
// and lines written in pieces would interleave there mid-line.

#include <string_view>

namespace qv {

// Writes text and a line end to standard error with one write (more only if the pipe takes less).
void writeJournalLine(std::string_view text);

} // namespace qv
