/*
 * Serves the current time from std::time through one shared clock object, built on first use.
 */
#include "platform/clock.h"

#include <ctime>

namespace qv {

namespace {

class SystemClock final : public Clock {
public:
    TimeValue now() const override { return static_cast<TimeValue>(std::time(nullptr)); }
};

} // namespace

const Clock& systemClock() {
    static const SystemClock clock;
    return clock;
}

} // namespace qv
