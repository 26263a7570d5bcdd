#pragma once
// The desktop notices of runs that ended: which ends get one (a job's "notify" setting), what a
// notice says, and a queue that gathers the ends coming close together, so that many failures at
// once make one summary notice rather than one each. How a notice reaches the desktop is the
// sender's business (the agents' session bus halves); this module knows no bus.

#include "shared/runhistory/runhistory.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv::notices {

// A run's end as a notice needs it.
struct EndedRun {
    RunRecord run;
    std::string name;                            // the job's name; empty when unknown
    std::optional<std::filesystem::path> output; // the run's output file, when it has one
    std::string icon;                            // a file path or an icon theme name
};

// Whether the run ended in a way the job's retries and on-failure command answer too: an exit
// status other than 0, a signal, a timeout, could not start, runner lost.
bool failed(const RunRecord& run);
// Whether run gets a notice under notify ("failure", "always", "never"; anything else counts as
// "failure"): only a row that holds its run's final result, never a skip or a stop.
bool wanted(std::string_view notify, const RunRecord& run);

enum class Urgency { Low = 0, Normal = 1, Critical = 2 };

// The action a notice of one run offers when the run has an output file.
inline constexpr const char* kShowOutputKey = "show-output";
inline constexpr const char* kShowOutputLabel = "Show output";
// What the action starts with the output file as its argument: the desktop's own viewer.
inline constexpr const char* kOutputViewer = "xdg-open";

struct Notice {
    std::string summary;
    std::string body;
    Urgency urgency = Urgency::Normal;
    std::string icon;
    std::optional<std::filesystem::path> output; // opened by kShowOutputLabel; none: no action
};

// More ends than this gathered at once make one summary notice.
inline constexpr std::size_t kMostSingleNotices = 3;
// The lines of a summary notice's body, one run each; the rest are counted.
inline constexpr std::size_t kSummaryLines = 10;

// One notice per run: "qvbatch: job N NAME failed" (or "... ended" after a success), the result
// as history shows it and the output file's path, normal urgency (critical for could not start,
// low for a success). More than kMostSingleNotices runs: one notice "qvbatch: N jobs failed" (or
// "qvbatch: N runs ended, M failed") naming each run on a line of its own.
std::vector<Notice> composeNotices(const std::vector<EndedRun>& runs);

// The capability a notification server names when it reads a notice's body as markup.
inline constexpr const char* kBodyMarkupCapability = "body-markup";
// notice's body as a server shows it: with markup, '&', '<' and '>' stand as entities, so that a
// job's name or a path holding them is shown as it is.
std::string bodyFor(const Notice& notice, bool markup);

// Shows notices on the desktop.
class NoticeSender {
public:
    virtual ~NoticeSender() = default;
    // Shows notice, waiting at most timeout for each answer of the server: empty when it was
    // shown, else why not (no session bus, no answer).
    virtual std::string send(const Notice& notice, std::chrono::milliseconds timeout) = 0;
    // The descriptor that becomes readable when the desktop answers a notice (its action was
    // invoked); -1 while there is nothing to listen to. Asked again after every send and answer.
    virtual int answerDescriptor() { return -1; }
    // Takes the answers waiting on answerDescriptor (never blocks).
    virtual void takeAnswers() {}
};

// Starts kOutputViewer on file in a session of its own, reaped by the agent's worker as the
// sessions it starts are. Empty when it started, else why not.
std::string showOutput(const std::filesystem::path& file);

// The output files of the notices shown, by the id the server gave each, for their "Show output".
// Only the newest kMostShownOutputs are kept: a server that never says its notices closed does not
// make an agent that runs for months grow.
class ShownOutputs {
public:
    static constexpr std::size_t kMostShownOutputs = 64;

    // Notice id was shown for output; opened at once when its action came before its id did.
    void sent(std::uint32_t id, std::filesystem::path output);
    void closed(std::uint32_t id);
    // The server says the action key of notice id was invoked: kShowOutputKey opens its output
    // file with showOutput. An answer can overtake the reply that names its notice (the sender
    // learns the id only from that reply): an id not sent yet is kept for sent, the newest
    // kMostEarlyAnswers of them.
    void invoked(std::uint32_t id, std::string_view key);
    bool empty() const { return m_outputs.empty(); }
    std::size_t size() const { return m_outputs.size(); }
    void clear() {
        m_outputs.clear();
        m_early.clear();
    }

    static constexpr std::size_t kMostEarlyAnswers = 8;

private:
    std::deque<std::pair<std::uint32_t, std::filesystem::path>> m_outputs; // the oldest first
    std::deque<std::uint32_t> m_early; // shown-output answers for ids not sent yet
};

struct Gathering {
    // An end waits this long for more to come before the notices go.
    std::chrono::milliseconds quiet{1000};
    // ... but no longer than this after the first end of the notices it goes with.
    std::chrono::milliseconds most{5000};
    // How long a sender waits for the notification server's answer: a slow server delays the
    // notices only, never a pass or the window, as the queue sends on a thread of its own.
    std::chrono::milliseconds answer{5000};
    // At the agent's stop, what is gathered still goes within this, however slow the server.
    std::chrono::milliseconds atStop{2000};
};

// Gathers the ends added and hands their notices to the sender on a thread of its own, started
// at the first end (an agent whose jobs do not end keeps none). The sender is used on that thread
// only. A sender that cannot show a notice is said through say once ("desktop notices are off:
// REASON"), and again only after one was shown meanwhile; the agent goes on either way.
class NoticeQueue {
public:
    NoticeQueue(std::unique_ptr<NoticeSender> sender, std::function<void(const std::string&)> say,
                Gathering gathering = {});
    ~NoticeQueue(); // sends what is gathered within Gathering::atStop, then ends the thread
    NoticeQueue(const NoticeQueue&) = delete;
    NoticeQueue& operator=(const NoticeQueue&) = delete;

    void add(EndedRun run);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace qv::notices
