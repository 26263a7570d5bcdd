#pragma once
// The agent window's desktop notices: the freedesktop notification service on the session bus,
// reached through Qt D-Bus. The connection is made at the first notice, not before.

#include "agent/notices/notices.h"

#include <QObject>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

namespace qv {

// Hears the answers to the notices sent, on the thread it was made on (the window's).
class NoticeAnswers : public QObject {
    Q_OBJECT

public:
    void sent(std::uint32_t id, const std::filesystem::path& output);

public slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    std::mutex m_mutex;
    std::map<std::uint32_t, std::filesystem::path> m_outputs; // of the notices still shown
};

// A sender for notices::NoticeQueue, made on the window's thread and used on the queue's: a
// Notify call per notice, with "Show output" opening the run's output file.
class WindowNoticeSender : public notices::NoticeSender {
public:
    WindowNoticeSender();
    ~WindowNoticeSender() override;
    std::string send(const notices::Notice& notice) override;

private:
    std::unique_ptr<NoticeAnswers> m_answers;
    bool m_listening = false;
};

} // namespace qv
