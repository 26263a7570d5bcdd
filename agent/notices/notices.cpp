/*
 * Decides which ended runs get a desktop notice, words the notices and sends them without holding
 * up the code that reports the ends. NoticeQueue::add stores an end under a mutex and wakes the
 * queue's thread through an eventfd; it does not ask wanted itself. Once a batch is due, the
 * thread takes it whole, has composeNotices make single notices or one summary of it, and passes
 * each to the sender outside the lock. ShownOutputs stands apart from the queue: it ties notice
 * ids to output files and has no lock of its own.
 */
#include "agent/notices/notices.h"

#include "platform/session.h"
#include "platform/uniquefd.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace qv::notices {

bool failed(const RunRecord& run) {
    switch (run.result) {
    case RunResult::Exited:
        return run.code != 0;
    case RunResult::Signalled:
    case RunResult::TimedOut:
    case RunResult::CouldNotStart:
    case RunResult::RunnerLost:
        return true;
    case RunResult::Running:
    case RunResult::Stopped:
    case RunResult::Skipped:
        break;
    }
    return false;
}

bool wanted(std::string_view notify, const RunRecord& run) {
    if (!run.finalResult() || run.result == RunResult::Skipped ||
        run.result == RunResult::Stopped || notify == "never")
        return false;
    // A failure passes under any setting that gets this far, and "always" only adds the successes:
    // "sometimes" with exit 2 is wanted, with exit 0 it is not.
    return failed(run) || notify == "always";
}

namespace {

std::string jobText(const EndedRun& ended) {
    std::string text = "job " + std::to_string(ended.run.job);
    if (!ended.name.empty())
        text += " " + ended.name;
    return text;
}

std::string resultText(const RunRecord& run) {
    return runResultText(run, true) + runNotesText(run);
}

Notice singleNotice(const EndedRun& ended) {
    Notice notice;
    const bool failure = failed(ended.run);
    notice.summary = "qvbatch: " + jobText(ended) + (failure ? " failed" : " ended");
    notice.body = resultText(ended.run) + "\n" +
                  (ended.output ? ended.output->string() : std::string("no output file"));
    // Could not start is a failure too, so it has to be tested first or it would come out as
    // Normal.
    notice.urgency = ended.run.result == RunResult::CouldNotStart ? Urgency::Critical
                     : failure                                    ? Urgency::Normal
                                                                  : Urgency::Low;
    notice.icon = ended.icon;
    notice.output = ended.output;
    return notice;
}

// Needs at least one run, as it takes the icon of the first; composeNotices calls it only with
// more than kMostSingleNotices. The output stays unset, so a summary offers no action.
Notice summaryNotice(const std::vector<EndedRun>& runs) {
    Notice notice;
    const auto failures =
        std::count_if(runs.begin(), runs.end(), [](const EndedRun& e) { return failed(e.run); });
    const bool critical = std::any_of(runs.begin(), runs.end(), [](const EndedRun& e) {
        return e.run.result == RunResult::CouldNotStart;
    });
    notice.summary = static_cast<std::size_t>(failures) == runs.size()
                         ? "qvbatch: " + std::to_string(runs.size()) + " jobs failed"
                         : "qvbatch: " + std::to_string(runs.size()) + " runs ended, " +
                               std::to_string(failures) + " failed";
    for (std::size_t i = 0; i < runs.size() && i < kSummaryLines; ++i)
        notice.body += (i ? "\n" : "") + jobText(runs[i]) + ": " + resultText(runs[i].run);
    if (runs.size() > kSummaryLines)
        notice.body += "\nand " + std::to_string(runs.size() - kSummaryLines) +
                       " more: qvbatch history shows them all";
    notice.urgency = critical ? Urgency::Critical : failures > 0 ? Urgency::Normal : Urgency::Low;
    notice.icon = runs.front().icon;
    return notice;
}

} // namespace

std::vector<Notice> composeNotices(const std::vector<EndedRun>& runs) {
    if (runs.empty())
        return {};
    if (runs.size() > kMostSingleNotices)
        return {summaryNotice(runs)};
    std::vector<Notice> notices;
    for (const EndedRun& ended : runs)
        notices.push_back(singleNotice(ended));
    return notices;
}

std::string showOutput(const std::filesystem::path& file) {
    const SessionResult session = startSession(kOutputViewer, quoteParameter(file.string()));
    if (!session.started())
        return session.error;
    rememberStartedSession(session.pid);
    return {};
}

std::string bodyFor(const Notice& notice, bool markup) {
    if (!markup)
        return notice.body;
    std::string body;
    // Each character of the original is looked at once, so the '&' of an entity just written is
    // not escaped again: "<" gives "&lt;", not "&amp;lt;".
    for (const char c : notice.body) {
        switch (c) {
        case '&':
            body += "&amp;";
            break;
        case '<':
            body += "&lt;";
            break;
        case '>':
            body += "&gt;";
            break;
        default:
            body += c;
        }
    }
    return body;
}

void ShownOutputs::sent(std::uint32_t id, std::filesystem::path output) {
    // Drops an older entry under the same id, so that an id stands in m_outputs at most once and
    // invoked finds the newest file.
    closed(id);
    // The early answer is erased as it is used, so it opens the file once. The output is still
    // stored below, for a later answer to the same notice.
    if (const auto early = std::find(m_early.begin(), m_early.end(), id); early != m_early.end()) {
        m_early.erase(early);
        (void)showOutput(output);
    }
    if (m_outputs.size() >= kMostShownOutputs)
        m_outputs.pop_front();
    m_outputs.emplace_back(id, std::move(output));
}

void ShownOutputs::closed(std::uint32_t id) {
    std::erase_if(m_outputs, [id](const auto& shown) { return shown.first == id; });
}

void ShownOutputs::invoked(std::uint32_t id, std::string_view key) {
    if (key != kShowOutputKey)
        return;
    const auto found = std::find_if(m_outputs.begin(), m_outputs.end(),
                                    [id](const auto& shown) { return shown.first == id; });
    if (found != m_outputs.end()) {
        (void)showOutput(found->second);
        return;
    }
    if (m_early.size() >= kMostEarlyAnswers)
        m_early.pop_front();
    m_early.push_back(id);
}

struct NoticeQueue::Impl {
    using SteadyClock = std::chrono::steady_clock;

    std::unique_ptr<NoticeSender> sender;
    std::function<void(const std::string&)> say;
    Gathering gathering;

    std::mutex mutex;
    std::vector<EndedRun> gathered;     // under mutex
    SteadyClock::time_point firstAdded; // under mutex, of the first in gathered
    SteadyClock::time_point lastAdded;  // under mutex
    bool stopping = false;              // under mutex
    UniqueFd wake;                      // an eventfd: an end added, or stopping
    std::thread thread;
    bool saidOff = false; // the thread's

    // Called by add with the mutex held. The eventfd must exist before the thread does, as run
    // polls it; run's first lock then waits until add has stored its end.
    void start() {
        wake = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        thread = std::thread([this] { run(); });
    }

    // Signals sent before the thread wakes add up in one counter and wake it once. Nothing is lost
    // by that, as run looks at the state under the mutex and not at the count.
    void signal() const {
        const std::uint64_t one = 1;
        (void)!::write(wake.get(), &one, sizeof one);
    }

    // Sets the counter back to zero; left unread, it would make every later poll return at once.
    void drainWake() const {
        std::uint64_t count = 0;
        (void)!::read(wake.get(), &count, sizeof count);
    }

    // stopBy: the agent is stopping, and what is not sent by then is not sent.
    void send(const std::vector<EndedRun>& runs,
              std::optional<SteadyClock::time_point> stopBy = std::nullopt) {
        for (const Notice& notice : composeNotices(runs)) {
            auto timeout = gathering.answer;
            if (stopBy) {
                // The time left is worked out anew for each notice, so that the bound holds for
                // all of them together. With 300 ms at the stop and a first send that uses them
                // up, the second notice finds nothing left and the rest are dropped.
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    *stopBy - SteadyClock::now());
                if (left <= std::chrono::milliseconds::zero())
                    return;
                timeout = std::min(timeout, left);
            }
            const std::string failure = sender->send(notice, timeout);
            if (failure.empty()) {
                saidOff = false;
            } else if (!saidOff) {
                saidOff = true;
                if (say)
                    say("desktop notices are off: " + failure);
            }
        }
    }

    void run() {
        std::optional<SteadyClock::time_point> stopBy;
        for (;;) {
            std::vector<EndedRun> due;
            int timeout = -1;
            bool stop = false;
            {
                const std::lock_guard lock(mutex);
                stop = stopping;
                if (!gathered.empty()) {
                    // Each new end pushes the quiet limit on, but not the other. With the
                    // defaults, ends at 0 and 800 ms go at 1800 ms; ends that keep coming every
                    // 800 ms go at 5000 ms.
                    const auto deadline =
                        std::min(lastAdded + gathering.quiet, firstAdded + gathering.most);
                    const auto now = SteadyClock::now();
                    if (stop || now >= deadline) {
                        due = std::exchange(gathered, {});
                    } else {
                        // Rounded up: a remainder of 0.4 ms cut to 0 would make poll return at
                        // once, over and over, until the deadline.
                        timeout = static_cast<int>(
                            std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
                    }
                }
            }
            if (stop && !stopBy)
                stopBy = SteadyClock::now() + gathering.atStop;
            if (!due.empty()) {
                send(due, stopBy);
                // Answers that came with the server's replies are read at once, not at the next.
                sender->takeAnswers();
                // Looks at the state again before sleeping, as ends may have been added during the
                // send. At a stop the next turn finds nothing due and returns.
                continue;
            }
            if (stop)
                return;
            pollfd fds[2] = {{wake.get(), POLLIN, 0}, {sender->answerDescriptor(), POLLIN, 0}};
            const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
            // A timeout or an interrupted poll does nothing here; the next turn works out the
            // deadline afresh.
            if (::poll(fds, count, timeout) > 0) {
                if (fds[0].revents != 0)
                    drainWake();
                if (count == 2 && fds[1].revents != 0)
                    sender->takeAnswers();
            }
        }
    }
};

NoticeQueue::NoticeQueue(std::unique_ptr<NoticeSender> sender,
                         std::function<void(const std::string&)> say, Gathering gathering)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->sender = std::move(sender);
    m_impl->say = std::move(say);
    m_impl->gathering = gathering;
}

NoticeQueue::~NoticeQueue() {
    // Without a thread no end was ever added, so there is nothing to send and no eventfd to
    // signal.
    if (!m_impl->thread.joinable())
        return;
    {
        const std::lock_guard lock(m_impl->mutex);
        m_impl->stopping = true;
    }
    m_impl->signal();
    m_impl->thread.join();
}

void NoticeQueue::add(EndedRun run) {
    {
        const std::lock_guard lock(m_impl->mutex);
        const auto now = Impl::SteadyClock::now();
        if (m_impl->gathered.empty())
            m_impl->firstAdded = now;
        m_impl->lastAdded = now;
        m_impl->gathered.push_back(std::move(run));
        // Checked under the mutex, so that two callers adding at once cannot both start a thread.
        if (!m_impl->thread.joinable())
            m_impl->start();
    }
    m_impl->signal();
}

} // namespace qv::notices
