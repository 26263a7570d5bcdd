#pragma once
// Programs a window starts in sessions of their own (the help viewer, the log viewer): started
// without waiting, and reaped now and then on the window's thread once they end, so that none
// is left a zombie while the window runs.

#include <QObject>

#include <string_view>

class QTimer;

namespace qv::ui {

class StartedSessions : public QObject {
public:
    explicit StartedSessions(QObject* parent = nullptr);
    ~StartedSessions() override;

    // Starts program with its parameter text in a new session with the given title (see
    // platform/session.h). False when it could not be started; the caller decides whether to
    // tell anyone.
    bool start(std::string_view program, std::string_view parameters, std::string_view title = {});

private:
    void reap();

    QTimer* m_reapTimer;
};

} // namespace qv::ui
