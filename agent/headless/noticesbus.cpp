// notices-bus.so: the headless agent's notices on the session bus, through sd-bus. Only its
// entry leaves the module.
#include "agent/headless/noticesbus.h"
#include "agent/notices/notices.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <type_traits>

namespace qv::timekeep {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

std::string errnoText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

// sd-bus reads a timeout of 0 as its own default, so anything below 1 ms is raised to 1 ms: 0
// gives 1000, and 5000 ms gives 5000000.
std::uint64_t microseconds(std::chrono::milliseconds timeout) {
    return static_cast<std::uint64_t>(
               std::max<std::chrono::milliseconds::rep>(timeout.count(), 1)) *
           1000;
}

// One connection at a time, with a null m_bus meaning not connected. connect makes it and learns
// the server's body format; disconnect drops it and tells the agent that its ids are void.
class SessionBus : public NoticesBus {
public:
    explicit SessionBus(BusAnswers& answers) : m_answers(answers) {}
    ~SessionBus() override { sd_bus_flush_close_unref(m_bus); }

    std::string notify(const BusNotice& notice, std::chrono::milliseconds timeout,
                       std::uint32_t& id) override {
        // Noted before sending, because sendOnce may connect or disconnect. Only a connection that
        // existed before and was dropped by the failure earns a second try; a failed first
        // connection, or a refusal on a bus still open, is reported at once.
        const bool wasConnected = m_bus != nullptr;
        std::string failure = sendOnce(notice, timeout, id);
        // A bus that went away since the last notice (the session's bus restarted): once more on a
        // new connection.
        if (!failure.empty() && wasConnected && !m_bus)
            failure = sendOnce(notice, timeout, id);
        return failure;
    }

    int descriptor() override { return m_bus ? sd_bus_get_fd(m_bus) : -1; }

    void takeAnswers() override {
        // sd_bus_process handles at most one message a call and returns 0 when none waits, so it
        // is repeated until then or until an error.
        while (m_bus && sd_bus_process(m_bus, nullptr) > 0) {
        }
        // Dropping a closed connection turns descriptor to -1 and lets the next notify connect
        // afresh.
        if (m_bus && !sd_bus_is_open(m_bus))
            disconnect();
    }

private:
    std::string sendOnce(const BusNotice& notice, std::chrono::milliseconds timeout,
                         std::uint32_t& id) {
        if (const std::string failure = connect(timeout); !failure.empty())
            return failure;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        id = 0;
        // Chosen after connect, which sets m_markup.
        const std::string& body = m_markup ? notice.markupBody : notice.body;
        // Each step below runs only if r is still not negative, so the first error skips the rest
        // and is the one reported. The appends must keep the order of Notify's arguments. The 0
        // after the program name says that no earlier notice is replaced.
        int r = sd_bus_message_new_method_call(m_bus, &call, kService, kPath, kInterface, "Notify");
        if (r >= 0)
            r = sd_bus_message_append(call, "susss", "qvbatch", std::uint32_t{0},
                                      notice.icon.c_str(), notice.summary.c_str(), body.c_str());
        // The number counts strings, not actions: 2 is one key with its label, and 0 sends an
        // empty list.
        if (r >= 0)
            r = notice.showOutput ? sd_bus_message_append(call, "as", 2, notices::kShowOutputKey,
                                                          notices::kShowOutputLabel)
                                  : sd_bus_message_append(call, "as", 0);
        if (r >= 0)
            r = sd_bus_message_append(call, "a{sv}", 1, "urgency", "y", notice.urgency);
        // -1 leaves it to the server how long the notice stays.
        if (r >= 0)
            r = sd_bus_message_append(call, "i", -1);
        std::string failure;
        if (r < 0) {
            failure = "the notice could not be made: " + errnoText(r);
        } else if ((r = sd_bus_call(m_bus, call, microseconds(timeout), &error, &reply)) < 0) {
            failure = std::string("the notification service did not take it: ") +
                      (error.message ? error.message : errnoText(r));
        } else if (sd_bus_message_read(reply, "u", &id) < 0) {
            // The server took the notice even if its id cannot be read, so this is not reported as
            // a failure.
            id = 0;
        }
        // Freed only now, as failure was copied from error.message above. The messages may still
        // be null, which unref accepts.
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        // A refusal or a timeout on an open bus keeps the connection, and with it the ids of
        // notices already shown.
        if (!failure.empty() && !sd_bus_is_open(m_bus))
            disconnect();
        return failure;
    }

    // The session bus, the answers to the notices sent on it, and whether the server reads
    // markup in bodies; empty when connected.
    std::string connect(std::chrono::milliseconds timeout) {
        if (m_bus)
            return {};
        int r = sd_bus_open_user(&m_bus);
        if (r < 0) {
            m_bus = nullptr;
            return "no session bus (" + errnoText(r) + ")";
        }
        const std::string match = std::string("type='signal',interface='") + kInterface + "'";
        // Added before any Notify is sent, so that no answer is missed. With no slot asked for,
        // the match lives as long as the connection, and this is handed to onSignal as self.
        r = sd_bus_add_match(m_bus, nullptr, match.c_str(), &SessionBus::onSignal, this);
        if (r < 0) {
            disconnect();
            return "no session bus (" + errnoText(r) + ")";
        }
        // Asked anew on each connection, as another server may answer. If the question fails,
        // bodies go out plain and the connection still counts as made.
        m_markup = false;
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        if (sd_bus_message_new_method_call(m_bus, &call, kService, kPath, kInterface,
                                           "GetCapabilities") >= 0 &&
            sd_bus_call(m_bus, call, microseconds(timeout), nullptr, &reply) >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "s") >= 0) {
            const char* capability = nullptr;
            while (sd_bus_message_read(reply, "s", &capability) > 0)
                m_markup = m_markup || std::strcmp(capability, notices::kBodyMarkupCapability) == 0;
        }
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return {};
    }

    void disconnect() {
        // The call returns null, so m_bus is already cleared when lost runs.
        m_bus = sd_bus_flush_close_unref(m_bus);
        m_answers.lost();
    }

    // Runs inside sd_bus_process, hence from takeAnswers. The match names no sender or id, so ids
    // of other programs' notices can be passed on too.
    static int onSignal(sd_bus_message* message, void* self, sd_bus_error*) {
        BusAnswers& answers = static_cast<SessionBus*>(self)->m_answers;
        std::uint32_t id = 0;
        if (sd_bus_message_is_signal(message, kInterface, "ActionInvoked")) {
            const char* key = nullptr;
            if (sd_bus_message_read(message, "us", &id, &key) >= 0)
                answers.invoked(id, key);
        } else if (sd_bus_message_is_signal(message, kInterface, "NotificationClosed")) {
            if (sd_bus_message_read(message, "u", &id) >= 0)
                answers.closed(id);
        }
        return 0;
    }

    // Must outlive this object, which does not own it.
    BusAnswers& m_answers;
    sd_bus* m_bus = nullptr;
    bool m_markup = false; // the server reads bodies as markup
};

} // namespace

} // namespace qv::timekeep

// C linkage keeps the name unmangled, so that it can be found as kNoticesBusEntry. The caller owns
// the result; null, for no answers or no memory, is reported there as a failed load.
extern "C" __attribute__((visibility("default"))) qv::timekeep::NoticesBus*
qvbatch_make_notices_bus(qv::timekeep::BusAnswers* answers) {
    if (answers == nullptr)
        return nullptr;
    return new (std::nothrow) qv::timekeep::SessionBus(*answers);
}

// A lookup by name checks no types, so a changed signature has to be caught here, at compile time.
static_assert(std::is_same_v<decltype(&qvbatch_make_notices_bus), qv::timekeep::MakeNoticesBus>);
