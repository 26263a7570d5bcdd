#pragma once
// Sessions that the code under test starts, recorded in place of being started.

#include "platform/session.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

// For its scope every session start succeeds without starting anything, and is recorded as
// "program|parameters|title".
class RecordedSessions {
public:
    RecordedSessions() {
        setSessionStarterForTesting(
            [this](std::string_view program, std::string_view parameters, std::string_view title) {
                m_started.push_back(std::string(program) + "|" + std::string(parameters) + "|" +
                                    std::string(title));
                return SessionResult{};
            });
    }
    ~RecordedSessions() { setSessionStarterForTesting(nullptr); }
    RecordedSessions(const RecordedSessions&) = delete;
    RecordedSessions& operator=(const RecordedSessions&) = delete;

    const std::vector<std::string>& started() const { return m_started; }

private:
    std::vector<std::string> m_started;
};

} // namespace qv::test
