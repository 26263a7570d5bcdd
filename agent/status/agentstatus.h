#pragma once
// What a running agent tells about itself: it keeps the text in its lock file (<root>/agent.lock),
// which it holds locked for its whole life, and rewrites it after every scan. Any program can read
// it without taking the lock, so that asking never keeps an agent from starting.

#include "platform/clock.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>

namespace qv {

struct AgentStatus {
    pid_t pid = 0;
    TimeValue since = 0;    // when it began scanning
    int interval = 0;       // seconds between scans
    TimeValue lastScan = 0; // when its last scan ended; 0 before the first has
    friend bool operator==(const AgentStatus&, const AgentStatus&) = default;
};

// <system root>/agent.lock
std::filesystem::path agentLockPath();

// Replaces the text of the lock file open at fd with status. False with errno when it cannot.
// previous, when given, is what the file holds now: when only the end of the last scan moved on,
// the text is kept and the file's modification time, which readAgentStatus takes for a later end,
// says it, so a scan that changes nothing else costs no rewrite.
[[nodiscard]] bool writeAgentStatus(int fd, const AgentStatus& status,
                                    const AgentStatus* previous = nullptr);

// The status of the agent that holds this root's lock. nullopt when no agent holds it (*error
// empty), or when that cannot be told (the reason in *error).
std::optional<AgentStatus> readAgentStatus(std::string* error = nullptr);

} // namespace qv
