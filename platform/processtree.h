#pragma once
// The processes of this machine as /proc shows them now, for ending a whole tree of processes:
// who is whose child, what a process was started with in its environment, one signal to a set.
// Nothing is cached: a process may end, and its id be given anew, between two calls.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One process as its /proc/PID/stat line gives it.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t session = 0;
    char state = '?'; // 'Z': ended and not reaped yet, 'X': being removed
    bool living() const { return state != 'Z' && state != 'X'; }
};

// The entry in a /proc/PID/stat line, "PID (NAME) STATE PPID PGRP SESSION ...", where NAME may
// hold blanks and parentheses; nullopt when the line is not one.
std::optional<ProcessEntry> parseProcessStat(std::string_view line);

// Every process in /proc now; one that ends while the table is read is left out.
std::vector<ProcessEntry> listProcesses();

// The living processes below ancestor in table (ancestor itself not among them), each before its
// own children. An ended process has no children: what it left went to a reaper.
std::vector<pid_t> descendantsOf(pid_t ancestor, const std::vector<ProcessEntry>& table);

// The value of name in an environment block of "NAME=value" entries each ended by a NUL, as
// /proc/PID/environ holds it; nullopt when name is not set.
std::optional<std::string> environmentValue(std::string_view block, std::string_view name);

// The value of name in the environment process pid was started with; nullopt when it is not set
// or cannot be read (the process is gone, has ended, or is another user's).
std::optional<std::string> processEnvironmentValue(pid_t pid, std::string_view name);

// Makes this process the reaper of the orphans below it (on) or gives that up, so that a process
// whose parent dies is re-parented here rather than to process 1. The setting it had before.
bool setChildSubreaper(bool on);

// Sends signal to every process in pids; how many took it (one that is gone does not).
int signalProcesses(const std::vector<pid_t>& pids, int signal);

} // namespace qv
