/*
 * Sends desktop notices through a module that is loaded on demand. A send loads it if needed,
 * passes it the notice composed in advance, and files the run's output under the id the server
 * gave. The module reports clicks and closings back by that id through the private BusAnswers
 * side, but only while takeAnswers runs, so whoever holds the sender must wait on answerDescriptor
 * and then call takeAnswers.
 */
#include "agent/headless/busnotices.h"
#include "agent/headless/noticesbus.h"

#include "platform/loadablemodule.h"

#include <memory>
#include <string>

namespace qv::timekeep {

namespace {

// Loads notices-bus.so at the first notice: until then, nothing to listen to.
class LazySessionBusSender : public notices::NoticeSender, private BusAnswers {
public:
    std::string send(const notices::Notice& notice, std::chrono::milliseconds timeout) override {
        if (const std::string failure = load(); !failure.empty())
            return failure;
        // Both bodies are composed here because only the module learns, once connected, which kind
        // the server reads.
        BusNotice busNotice{notice.summary,
                            notices::bodyFor(notice, false),
                            notices::bodyFor(notice, true),
                            notice.icon,
                            notice.output.has_value(),
                            static_cast<std::uint8_t>(notice.urgency)};
        std::uint32_t id = 0;
        const std::string failure = m_bus->notify(busNotice, timeout, id);
        if (failure.empty() && notice.output)
            m_outputs.sent(id, *notice.output);
        return failure;
    }

    int answerDescriptor() override {
        // Also -1 on a live connection when no shown notice has an output left to open, so that
        // nobody is woken for signals without use.
        return m_bus && !m_outputs.empty() ? m_bus->descriptor() : -1;
    }

    void takeAnswers() override {
        if (m_bus)
            m_bus->takeAnswers();
    }

private:
    // Empty when the module is loaded, else "cannot load FILE: REASON".
    std::string load() {
        if (m_bus)
            return {};
        const auto loaded =
            loadModuleFunction<MakeNoticesBus>(kNoticesBusLibrary, kNoticesBusEntry, "notices");
        // Either failure leaves m_bus null, so the next send tries the load again.
        if (loaded.function == nullptr)
            return loaded.error;
        m_bus.reset(loaded.function(this));
        if (!m_bus)
            return moduleFailureText(loaded.file, "not the notices module");
        return {};
    }

    void invoked(std::uint32_t id, const std::string& key) override { m_outputs.invoked(id, key); }
    void closed(std::uint32_t id) override { m_outputs.closed(id); }
    void lost() override { m_outputs.clear(); }

    notices::ShownOutputs m_outputs; // of the notices still shown
    // Declared after m_outputs and so destroyed before it, as the bus calls back into code that
    // uses m_outputs.
    std::unique_ptr<NoticesBus> m_bus;
};

} // namespace

std::unique_ptr<notices::NoticeSender> makeSessionBusNoticeSender() {
    return std::make_unique<LazySessionBusSender>();
}

} // namespace qv::timekeep
