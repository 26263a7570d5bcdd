#pragma once
// The one source of "now". Code that needs the current time takes a Clock, so tests pick the
// moment.

#include <atomic>
#include <cstdint>

namespace qv {

// Seconds since 1970-01-01 00:00 UTC. Arithmetic is 64-bit; records store 32 bits.
using TimeValue = std::int64_t;

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimeValue now() const = 0;
};

// The wall clock.
const Clock& systemClock();

// A clock that stands still until told otherwise; safe to set from another thread.
class FixedClock : public Clock {
public:
    explicit FixedClock(TimeValue t = 0) : m_now(t) {}
    TimeValue now() const override { return m_now.load(); }
    void set(TimeValue t) { m_now.store(t); }
    void advance(TimeValue seconds) { m_now.fetch_add(seconds); }

private:
    std::atomic<TimeValue> m_now;
};

} // namespace qv
