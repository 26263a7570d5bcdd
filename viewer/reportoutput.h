#pragma once
// The report of `qv_view --list --pdf FILE` and `--list --print [--queue NAME]`: what File, Print
// would print of the same shown list, in the window's font, written without a window. Needs a
// QGuiApplication, on any platform (offscreen will do).

#include "viewer/loglist.h"

#include <QFont>

#include <cstdio>
#include <span>

namespace qv {

class Clock;
struct LogEntry;

// The exit code: 0 when written (or when there is nothing to report: then a line on err says
// so), 1 when not, with one line on err.
[[nodiscard]] int writeLogListReport(std::span<const LogEntry> shown, const LogListReport& report,
                                     const QFont& font, const Clock& clock, std::FILE* err);

} // namespace qv
