#pragma once
// What passes between the headless agent and notices-bus.so, the module that holds its sd-bus
// half: the agent loads it at its first notice, so that an idle agent maps neither libsystemd nor
// the libraries that come with it. The module keeps nothing of the agent's own: the notice comes
// composed, with its body for either kind of server, and the answers go back to the agent, which
// opens the output files (the sessions it starts are the agent's to reap).

#include <chrono>
#include <cstdint>
#include <string>

namespace qv::timekeep {

// The module's file, found as libraryFilePath finds it.
inline constexpr const char* kNoticesBusLibrary = "notices-bus.so";
// Its one exported function, a MakeNoticesBus.
inline constexpr const char* kNoticesBusEntry = "qvbatch_make_notices_bus";

// A notice as the bus carries it.
struct BusNotice {
    std::string summary;
    std::string body;       // for a server that shows bodies as they are
    std::string markupBody; // for one that reads them as markup
    std::string icon;
    bool showOutput = false; // offers the action notices::kShowOutputKey
    std::uint8_t urgency = 1;
};

// The agent's side: what the desktop answered to the notices sent.
class BusAnswers {
public:
    virtual void invoked(std::uint32_t id, const std::string& key) = 0;
    virtual void closed(std::uint32_t id) = 0;
    // The connection ended: the ids given on it name no notice any more.
    virtual void lost() = 0;

protected:
    ~BusAnswers() = default;
};

// The module's side: the session bus, connected at the first notify.
class NoticesBus {
public:
    virtual ~NoticesBus() = default;
    // Shows notice, waiting at most timeout for each answer of the server, once more on a new
    // connection when the bus went away since the last notice: empty and the server's id for it
    // in id, else why not (no session bus, no answer).
    virtual std::string notify(const BusNotice& notice, std::chrono::milliseconds timeout,
                               std::uint32_t& id) = 0;
    // The connection's descriptor, readable when an answer waits; -1 while not connected.
    virtual int descriptor() = 0;
    // Hands the answers waiting to BusAnswers (never blocks).
    virtual void takeAnswers() = 0;
};

// Answers outlives the bus made.
using MakeNoticesBus = NoticesBus* (*)(BusAnswers* answers);

} // namespace qv::timekeep
