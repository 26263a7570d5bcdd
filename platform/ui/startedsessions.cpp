/*
 * Starts programs in their own sessions and uses a timer to collect the ended ones. The timer runs
 * only from a successful start until a reap reports 0, so an idle window is not woken every two
 * seconds.
 */
#include "platform/ui/startedsessions.h"

#include "platform/session.h"

#include <QTimer>

namespace qv::ui {

namespace {

constexpr int kReapIntervalMs = 2000;

} // namespace

StartedSessions::StartedSessions(QObject* parent) : QObject(parent), m_reapTimer(new QTimer(this)) {
    m_reapTimer->setInterval(kReapIntervalMs);
    connect(m_reapTimer, &QTimer::timeout, this, &StartedSessions::reap);
}

StartedSessions::~StartedSessions() {
    reapStartedSessions();
}

bool StartedSessions::start(std::string_view program, std::string_view parameters,
                            std::string_view title) {
    const SessionResult session = startSession(program, parameters, title);
    if (!session.started())
        return false;
    rememberStartedSession(session.pid);
    // Starting a running timer begins its interval anew, so each new program puts the next reap
    // off to a full interval from now.
    m_reapTimer->start();
    return true;
}

void StartedSessions::reap() {
    if (reapStartedSessions() == 0)
        m_reapTimer->stop();
}

} // namespace qv::ui
