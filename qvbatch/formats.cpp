// The texts qvbatch's commands print: values on one line, amounts, durations and results.
#include "qvbatch/command.h"

#include "platform/journalline.h"
#include "platform/localtime.h"
#include "platform/timetext.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace qv::cli {

// The backslash is doubled so that a real line feed, shown as \n, differs from a backslash
// followed by an n, shown as \\n.
std::string escaped(std::string_view text) {
    std::string result;
    for (const char c : text) {
        if (c == '\n')
            result += "\\n";
        else if (c == '\t')
            result += "\\t";
        else if (c == '\\')
            result += "\\\\";
        else
            result += c;
    }
    return result;
}

std::string amountText(double amount) {
    // The bound keeps the cast within long long's range. 5.0 gives "5" and 2.5 gives "2.5"; larger
    // amounts, infinity and NaN go through the stream, which keeps six significant digits.
    if (std::trunc(amount) == amount && std::fabs(amount) < 1e15)
        return std::to_string(static_cast<long long>(amount));
    std::ostringstream text;
    text << amount;
    return text.str();
}

// Hands status back so that a caller can report and leave in one statement.
int fail(const std::string& message, int status) {
    writeJournalLine("qvbatch: " + message);
    return status;
}

bool skippedSinceLastRun(const RunHistory::LastRuns& last) {
    // Ids tell the order: skip 9 after run 7 counts, skip 5 does not. A skip with no run at all
    // counts too.
    return last.skip && (!last.run || last.skip->id > last.run->id);
}

bool waitingToRetry(const RunRecord& run) {
    // A retry is recorded as Running with a start still to come.
    return run.result == RunResult::Running && run.start > systemClock().now();
}

std::string lastResultText(RunHistory& history, int number) {
    const auto running = history.runningRuns(number);
    // Asked only if the first query worked, so lastError() belongs to the query that failed.
    const auto lastRuns = running ? history.lastRuns() : std::nullopt;
    if (!lastRuns)
        return "unknown (" + unusableHistoryText(history.lastError()) + ")";
    if (!running->empty())
        return waitingToRetry(running->front())
                   ? "waiting to retry" + runNotesText(running->front())
                   : std::string("running");
    const auto last = lastRuns->find(number);
    if (last == lastRuns->end())
        return "none";
    std::string text =
        last->second.run ? runResultText(*last->second.run, true) + runNotesText(*last->second.run)
                         : "none";
    // showJob searches for this "\nlast skip: " to split the text into two JSON members, so the
    // two must change together.
    if (skippedSinceLastRun(last->second))
        text += "\nlast skip: " + localTimeText(last->second.skip->end) + ": " +
                runResultText(*last->second.skip, true);
    return text;
}

void addClusterPlace(Json& entry, const RunRecord& run) {
    // Without a cluster job the entry is left as it was, with no empty members.
    if (run.clusterJob <= 0)
        return;
    entry["slurm_job"] = run.clusterJob;
    entry["slurm_state"] = run.clusterState;
    if (run.runnerGone)
        entry["runner_gone"] = true;
}

std::string durationText(const RunRecord& run) {
    if (run.result == RunResult::Running)
        return "running";
    // An end before the start, as after a clock set back, counts as 0 seconds. 75 gives "1m15s"
    // and 3725 gives "1h02m", its seconds dropped.
    const TimeValue seconds = std::max<TimeValue>(run.end - run.start, 0);
    char text[32];
    if (seconds < 60)
        std::snprintf(text, sizeof text, "%llds", static_cast<long long>(seconds));
    else if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lldm%02llds", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lldh%02lldm", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds % 3600 / 60));
    return text;
}

std::string jsonKey(std::string key) {
    std::replace(key.begin(), key.end(), ' ', '_');
    return key;
}

Json jsonTime(TimeValue t) {
    const std::string text = isoTimeText(t);
    // A time without a text becomes JSON null rather than an empty string.
    return text.empty() ? Json() : Json(text);
}

std::string counted(int count, const std::string& thing) {
    // Only a plain "s" is added, and 0 takes it too: "0 runs", "1 run".
    return std::to_string(count) + " " + thing + (count == 1 ? "" : "s");
}

} // namespace qv::cli
