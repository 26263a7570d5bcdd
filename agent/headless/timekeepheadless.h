#pragma once
// The agent without a window, for servers and systemd user services: the same worker, its
// status and failures on standard error one line each, SIGTERM and SIGINT end it cleanly.

#include <optional>

namespace qv::timekeep {

struct HeadlessOptions {
    // Seconds between passes for this run; the profile's "GSleepTime" when not given.
    std::optional<int> interval;
};

// Takes the agent lock, runs the worker until SIGTERM or SIGINT and returns the exit code:
// 0 after a clean stop, kAlreadyRunningExitCode when another agent holds the root, 1 when the
// root, the profile or the worker cannot be had.
int runHeadless(const HeadlessOptions& options);

} // namespace qv::timekeep
