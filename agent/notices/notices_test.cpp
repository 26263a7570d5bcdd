// Which run ends get a desktop notice, what it says, and how the queue gathers ends that come
// together into one summary and says once that notices cannot be shown.
#include "agent/notices/notices.h"

#include "testsupport/process.h"
#include "testsupport/recordedsessions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using qv::RunRecord;
using qv::RunResult;
using qv::notices::EndedRun;
using qv::notices::Notice;
using qv::notices::Urgency;

// Builds a run from the fields these tests vary. The end time is the same fixed value for each,
// and the attempt fields keep their defaults unless a test sets them.
RunRecord ended(int job, RunResult result, int code = 0, std::string reason = {}) {
    RunRecord run;
    run.job = job;
    run.result = result;
    run.code = code;
    run.reason = std::move(reason);
    run.end = 1000;
    return run;
}

TEST(Notices, OnlyFinalEndsThatTheSettingAsksForGetOne) {
    // Differs from the "exit 1" case only in the retried mark, so its expected false can come only
    // from finalResult, not from the result or the setting.
    RunRecord retried = ended(1, RunResult::Exited, 1);
    retried.retried = true;
    struct Case {
        const char* name;
        const char* notify;
        RunRecord run;
        bool wanted;
    } cases[] = {
        {"exit 1", "failure", ended(1, RunResult::Exited, 1), true},
        {"signal", "failure", ended(1, RunResult::Signalled, 9), true},
        {"timed out", "failure", ended(1, RunResult::TimedOut), true},
        {"could not start", "failure", ended(1, RunResult::CouldNotStart, 0, "x"), true},
        {"runner lost", "failure", ended(1, RunResult::RunnerLost), true},
        {"ok under failure", "failure", ended(1, RunResult::Exited, 0), false},
        {"ok under always", "always", ended(1, RunResult::Exited, 0), true},
        {"exit 1 under always", "always", ended(1, RunResult::Exited, 1), true},
        {"exit 1 under never", "never", ended(1, RunResult::Exited, 1), false},
        {"stopped", "always", ended(1, RunResult::Stopped), false},
        {"skipped", "always", ended(1, RunResult::Skipped, 1, "previous run"), false},
        {"still running", "always", ended(1, RunResult::Running), false},
        {"an attempt retried", "failure", retried, false},
        {"an unknown setting counts as failure", "sometimes", ended(1, RunResult::Exited, 2), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qv::notices::wanted(c.notify, c.run), c.wanted);
    }
}

// Covers the parts of a notice that depend on the run: the attempt count in the result, the line
// that stands in for a missing output file, and a job without a name, whose summary must not keep
// a stray space before "ended".
TEST(Notices, OneRunSaysItsJobItsResultAndItsOutputFile) {
    RunRecord last = ended(7, RunResult::Exited, 3);
    last.attempt = 3;
    last.attempts = 3;
    struct Case {
        const char* name;
        EndedRun run;
        std::string summary;
        std::string body;
        Urgency urgency;
    } cases[] = {
        {"a failure",
         {last, "backup", "/r/output/7.a.log", "icon"},
         "qvbatch: job 7 backup failed",
         "exit 3, attempt 3 of 3\n/r/output/7.a.log",
         Urgency::Normal},
        {"could not start",
         {ended(2, RunResult::CouldNotStart, 0, "/gone: no such directory"), "n", std::nullopt, ""},
         "qvbatch: job 2 n failed",
         "could not start: /gone: no such directory\nno output file",
         Urgency::Critical},
        {"a success",
         {ended(4, RunResult::Exited, 0), "", "/o/4.log", ""},
         "qvbatch: job 4 ended",
         "ok\n/o/4.log",
         Urgency::Low},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto notices = qv::notices::composeNotices({c.run});
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].summary, c.summary);
        EXPECT_EQ(notices[0].body, c.body);
        EXPECT_EQ(notices[0].urgency, c.urgency);
        EXPECT_EQ(notices[0].icon, c.run.icon);
        EXPECT_EQ(notices[0].output, c.run.output);
    }
}

// Checks both sides of the limit: exactly kMostSingleNotices runs still give a notice each, while
// 50 give one summary.
TEST(Notices, ManyRunsAtOnceMakeOneSummary) {
    std::vector<EndedRun> runs;
    for (int job = 1; job <= static_cast<int>(qv::notices::kMostSingleNotices); ++job)
        runs.push_back({ended(job, RunResult::Exited, 1), "j", "/o", ""});
    EXPECT_EQ(qv::notices::composeNotices(runs).size(), qv::notices::kMostSingleNotices);

    runs.clear();
    for (int job = 1; job <= 50; ++job)
        runs.push_back({ended(job, RunResult::Exited, 1), "j" + std::to_string(job), "/o", ""});
    auto notices = qv::notices::composeNotices(runs);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "qvbatch: 50 jobs failed");
    // The start and the end of the body together pin the cut: jobs 1 to 10 have a line each, and
    // the other 50 - 10 = 40 are only counted.
    EXPECT_TRUE(notices[0].body.starts_with("job 1 j1: exit 1\njob 2 j2: exit 1\n"))
        << notices[0].body;
    EXPECT_TRUE(notices[0].body.ends_with("\njob 10 j10: exit 1\nand 40 more: qvbatch history "
                                          "shows them all"))
        << notices[0].body;
    EXPECT_EQ(notices[0].urgency, Urgency::Normal);
    EXPECT_FALSE(notices[0].output);

    // Four runs are the fewest that make a summary. Job 2 now succeeded, which switches the
    // wording from "jobs failed" to "runs ended, 3 failed", and the one job that could not start
    // makes the whole summary critical although the other failures are of normal urgency.
    runs.resize(4);
    runs[1].run = ended(2, RunResult::Exited, 0);
    runs[2].run = ended(3, RunResult::CouldNotStart, 0, "why");
    notices = qv::notices::composeNotices(runs);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].summary, "qvbatch: 4 runs ended, 3 failed");
    EXPECT_EQ(notices[0].urgency, Urgency::Critical);
}

// Records what it is asked to show; fails while told to.
class RecordingSender : public qv::notices::NoticeSender {
public:
    // What the sender recorded, kept outside it because the queue owns the sender. A test declares
    // it before its queue, so that it outlives the queue's thread, which writes to it in send
    // while the test reads.
    struct Shared {
        std::mutex mutex;
        std::vector<Notice> shown;
        std::string failure;
        // Counts the failed sends too, so that a test can wait for a send that shows nothing;
        // shown grows only on success.
        std::size_t attempts = 0;
        std::vector<std::chrono::milliseconds> timeouts;
        std::size_t tries() {
            const std::lock_guard lock(mutex);
            return attempts;
        }
        std::size_t count() {
            const std::lock_guard lock(mutex);
            return shown.size();
        }
    };
    explicit RecordingSender(Shared& shared) : m_shared(shared) {}
    std::string send(const Notice& notice, std::chrono::milliseconds timeout) override {
        const std::lock_guard lock(m_shared.mutex);
        ++m_shared.attempts;
        m_shared.timeouts.push_back(timeout);
        if (!m_shared.failure.empty())
            return m_shared.failure;
        m_shared.shown.push_back(notice);
        return {};
    }

private:
    Shared& m_shared;
};

// The quiet time of 300 ms decides here, as the longest wait of 30 s is far off: the 50 ends are
// added much faster than that and so gather into one batch.
TEST(NoticeQueue, EndsAddedTogetherGoAsOneSummaryAndLaterOnesOnTheirOwn) {
    RecordingSender::Shared shared;
    qv::notices::NoticeQueue queue(std::make_unique<RecordingSender>(shared), nullptr,
                                   {std::chrono::milliseconds(300), std::chrono::seconds(30)});
    for (int job = 1; job <= 50; ++job)
        queue.add({ended(job, RunResult::Exited, 1), "j", "/o", ""});
    ASSERT_TRUE(qv::test::waitFor([&] { return shared.count() == 1; }, 10s));
    // Read without the mutex: count has just seen the entry under it, and the queue's thread does
    // not send again before another end is added.
    EXPECT_EQ(shared.shown[0].summary, "qvbatch: 50 jobs failed");

    // The first batch has gone, so this end starts a new one; alone in it, it gets a notice of its
    // own with its name.
    queue.add({ended(51, RunResult::Exited, 2), "late", "/o/51.log", ""});
    ASSERT_TRUE(qv::test::waitFor([&] { return shared.count() == 2; }, 10s));
    EXPECT_EQ(shared.shown[1].summary, "qvbatch: job 51 late failed");
}

TEST(NoticeQueue, EndsKeepComingButTheGatheredGoAfterTheLongestWait) {
    RecordingSender::Shared shared;
    // The limits are swapped against the test before: quiet lasts 30 s and the longest wait 300
    // ms. The earlier of the two counts, so the notice must come well within the 10 s; if only the
    // quiet time counted, the wait below would run out.
    qv::notices::NoticeQueue queue(std::make_unique<RecordingSender>(shared), nullptr,
                                   {std::chrono::seconds(30), std::chrono::milliseconds(300)});
    queue.add({ended(1, RunResult::Exited, 1), "j", "/o", ""});
    EXPECT_TRUE(qv::test::waitFor([&] { return shared.count() == 1; }, 10s));
}

TEST(NoticeQueue, ASenderThatCannotShowIsSaidOnceUntilOneIsShown) {
    RecordingSender::Shared shared;
    shared.failure = "no session bus";
    std::mutex saidMutex;
    std::vector<std::string> said;
    const auto saidCount = [&] {
        const std::lock_guard lock(saidMutex);
        return said.size();
    };
    const auto setFailure = [&](std::string failure) {
        const std::lock_guard lock(shared.mutex);
        shared.failure = std::move(failure);
    };
    // The callback runs on the queue's thread and uses said and saidMutex, so both are declared
    // before the queue and outlive it.
    qv::notices::NoticeQueue queue(std::make_unique<RecordingSender>(shared),
                                   [&](const std::string& line) {
                                       const std::lock_guard lock(saidMutex);
                                       said.push_back(line);
                                   },
                                   {std::chrono::milliseconds(20), std::chrono::milliseconds(50)});
    queue.add({ended(1, RunResult::Exited, 1), "a", "/o", ""});
    // Waiting for each try before adding the next end keeps the ends in separate batches, so that
    // the silence checked below holds from one batch to the next and not just within one.
    ASSERT_TRUE(qv::test::waitFor([&] { return shared.tries() == 1; }, 10s));
    queue.add({ended(2, RunResult::Exited, 1), "b", "/o", ""});
    ASSERT_TRUE(qv::test::waitFor([&] { return shared.tries() == 2; }, 10s));
    // The queue's thread says the first failure before it begins the second try, so that line is
    // surely counted by now.
    EXPECT_EQ(saidCount(), 1u);
    // One notice that is shown ends the silence: the thread clears its mark after that send and
    // before it takes another batch, so the failure of the fourth end is said again.
    setFailure({});
    queue.add({ended(3, RunResult::Exited, 1), "c", "/o", ""});
    ASSERT_TRUE(qv::test::waitFor([&] { return shared.count() == 1; }, 10s));
    setFailure("no session bus");
    queue.add({ended(4, RunResult::Exited, 1), "d", "/o", ""});
    ASSERT_TRUE(qv::test::waitFor([&] { return saidCount() == 2; }, 10s));
    // The queue is still alive here, so said is read under its mutex.
    const std::lock_guard lock(saidMutex);
    EXPECT_EQ(said[0], "desktop notices are off: no session bus");
}

// Ends still gathered when the agent stops go before the queue ends.
TEST(NoticeQueue, WhatIsGatheredAtTheStopStillGoes) {
    RecordingSender::Shared shared;
    {
        // Both waits are far longer than the test, so only the queue's destructor can make the
        // notice go.
        qv::notices::NoticeQueue queue(std::make_unique<RecordingSender>(shared), nullptr,
                                       {std::chrono::seconds(30), std::chrono::seconds(60)});
        queue.add({ended(1, RunResult::Exited, 1), "last", "/o/1.log", ""});
    }
    // No waiting is needed: the destructor has joined the thread, so whatever it sent is already
    // recorded.
    ASSERT_EQ(shared.count(), 1u);
    EXPECT_EQ(shared.shown[0].summary, "qvbatch: job 1 last failed");
    // Within the stop's bound, not the usual wait for an answer.
    EXPECT_LE(shared.timeouts[0], std::chrono::milliseconds(2000));
    // At the stop the timeout is the smaller of the 5000 ms answer time and what is left of the
    // default 2000 ms, so a little under 2000. The lower limit leaves room for a slow machine and
    // still shows that the notice got most of the bound.
    EXPECT_GT(shared.timeouts[0], std::chrono::milliseconds(1000));
}

// A server that never answers: each call waits as long as it is given, as a bus call does.
class UnansweredSender : public qv::notices::NoticeSender {
public:
    explicit UnansweredSender(std::vector<std::chrono::milliseconds>& timeouts)
        : m_timeouts(timeouts) {}
    std::string send(const Notice&, std::chrono::milliseconds timeout) override {
        m_timeouts.push_back(timeout);
        // Uses up the whole timeout, so that every send brings the queue nearer to its stop bound
        // by as much as it was given.
        std::this_thread::sleep_for(timeout);
        return "no answer";
    }

private:
    std::vector<std::chrono::milliseconds>& m_timeouts; // read once the queue has ended
};

// At the stop, notices to a server that does not answer take no longer than the bound in all,
// however many are gathered; the agent's stop never hangs on the bus.
TEST(NoticeQueue, AServerThatDoesNotAnswerHoldsTheStopNoLongerThanItsBound) {
    std::vector<std::chrono::milliseconds> timeouts;
    const auto before = std::chrono::steady_clock::now();
    {
        qv::notices::Gathering gathering;
        gathering.quiet = std::chrono::seconds(30);
        gathering.most = std::chrono::seconds(60);
        // Without the stop bound, three notices would wait 30 s each, 90 s in all.
        gathering.answer = std::chrono::seconds(30);
        gathering.atStop = std::chrono::milliseconds(300);
        qv::notices::NoticeQueue queue(std::make_unique<UnansweredSender>(timeouts), nullptr,
                                       gathering);
        // Three ends are still within kMostSingleNotices, so they make three notices to send; a
        // fourth would turn them into one summary and there would be no sum of waits to check.
        for (int job = 1; job <= 3; ++job)
            queue.add({ended(job, RunResult::Exited, 1), "j", "/o", ""});
    }
    const auto took = std::chrono::steady_clock::now() - before;
    // Leaves ample room for a loaded machine, yet lies well below even one full answer time of 30
    // s.
    EXPECT_LT(took, 10s);
    ASSERT_FALSE(timeouts.empty());
    // The sum is what shows that the bound is shared. Each send sleeps at least as long as its
    // timeout, and the next gets only what is left of the 300 ms, so the timeouts cannot add up to
    // more; 300 ms for each notice would give 900.
    std::chrono::milliseconds total{0};
    for (const auto timeout : timeouts)
        total += timeout;
    EXPECT_LE(total, std::chrono::milliseconds(300));
}

// A server that reads bodies as markup gets '&', '<' and '>' as entities; one that does not gets
// the text as it is.
TEST(Notices, ABodyForMarkupHasItsMarkupCharactersEscaped) {
    Notice notice;
    // The '&' stands right after a '>' here, so a body escaped in several passes in the wrong
    // order would show up as a doubled entity.
    notice.body = "job 4 a<b>&c: exit 1\n/home/u/R&D <1>.log";
    EXPECT_EQ(qv::notices::bodyFor(notice, false), notice.body);
    EXPECT_EQ(qv::notices::bodyFor(notice, true),
              "job 4 a&lt;b&gt;&amp;c: exit 1\n/home/u/R&amp;D &lt;1&gt;.log");
}

// Show output opens the output of the notice it came from, with the desktop's viewer; a notice
// closed, another action or an id never given opens nothing.
TEST(ShownOutputs, ShowOutputOpensTheFileOfItsNotice) {
    const qv::test::RecordedSessions sessions;
    qv::notices::ShownOutputs shown;
    shown.sent(7, "/o/7.log");
    shown.sent(8, "/o/8 b.log");
    shown.closed(7);
    shown.invoked(7, qv::notices::kShowOutputKey);
    shown.invoked(8, "default");
    shown.invoked(9, qv::notices::kShowOutputKey);
    EXPECT_TRUE(sessions.started().empty());
    shown.invoked(8, qv::notices::kShowOutputKey);
    ASSERT_EQ(sessions.started().size(), 1u);
    // The quotes keep a path with a space in it together as one argument for the viewer.
    EXPECT_EQ(sessions.started()[0], "xdg-open|\"/o/8 b.log\"|");
}

// A server that answers at once can have its ActionInvoked overtake the Notify reply that names
// the notice: the answer waits for the id and opens the file when it comes, once.
TEST(ShownOutputs, AnAnswerBeforeItsNoticesIdOpensTheFileWhenTheIdComes) {
    const qv::test::RecordedSessions sessions;
    qv::notices::ShownOutputs shown;
    shown.invoked(5, qv::notices::kShowOutputKey);
    // Another action's key is dropped before the id is looked at, so 6 is not kept as an early
    // answer, while 5 is.
    shown.invoked(6, "default");
    EXPECT_TRUE(sessions.started().empty());
    shown.sent(6, "/o/6.log");
    EXPECT_TRUE(sessions.started().empty()) << "only the show-output action opens";
    shown.sent(5, "/o/5.log");
    ASSERT_EQ(sessions.started().size(), 1u);
    EXPECT_EQ(sessions.started()[0], "xdg-open|\"/o/5.log\"|");
    // The early answer was used up by the first sent, so the same id coming again only replaces
    // its stored file.
    shown.sent(5, "/o/5.log");
    EXPECT_EQ(sessions.started().size(), 1u) << "an early answer opens once";
}

// Over months of notices that the server never says closed, only the newest are kept.
TEST(ShownOutputs, OnlyTheNewestAreKept) {
    const qv::test::RecordedSessions sessions;
    qv::notices::ShownOutputs shown;
    const std::uint32_t many = 10000;
    for (std::uint32_t id = 1; id <= many; ++id)
        shown.sent(id, "/o/" + std::to_string(id) + ".log");
    EXPECT_EQ(shown.size(), qv::notices::ShownOutputs::kMostShownOutputs);
    // With ids 1 to 10000 sent and 64 kept, 9937 is the oldest left. Id 1 was dropped long ago, so
    // its action finds no file to open, while the newest still does.
    shown.invoked(1, qv::notices::kShowOutputKey);
    EXPECT_TRUE(sessions.started().empty());
    shown.invoked(many, qv::notices::kShowOutputKey);
    ASSERT_EQ(sessions.started().size(), 1u);
    EXPECT_EQ(sessions.started()[0], "xdg-open|\"/o/10000.log\"|");
}

} // namespace
