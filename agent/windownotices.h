#pragma once
// The agent window's desktop notices: the freedesktop notification service on the session bus,
// reached through Qt D-Bus. The connection is made at the first notice, not before.

#include "agent/notices/notices.h"

#include <QObject>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace qv {

// Hears the answers to the notices sent, on the thread it was made on (the window's).
class NoticeAnswers : public QObject {
    Q_OBJECT

public:
    void sent(std::uint32_t id, const std::filesystem::path& output);
    void clear();

public slots:
    void actionInvoked(uint id, const QString& key);
    void notificationClosed(uint id, uint reason);

private:
    std::mutex m_mutex;
    notices::ShownOutputs m_outputs; // of the notices still shown
};

// A sender for notices::NoticeQueue, made on the window's thread and used on the queue's: a
// Notify call per notice, with "Show output" opening the run's output file. Its connection to the
// session bus is its own, so that a bus that went away is connected to again at the next notice.
class WindowNoticeSender : public notices::NoticeSender {
public:
    WindowNoticeSender();
    ~WindowNoticeSender() override;
    std::string send(const notices::Notice& notice, std::chrono::milliseconds timeout) override;

private:
    // Empty when connected (and listening for the answers), else why not.
    std::string connect(std::chrono::milliseconds timeout);
    void disconnect();
    std::string sendOnce(const notices::Notice& notice, std::chrono::milliseconds timeout);

    std::unique_ptr<NoticeAnswers> m_answers;
    bool m_connected = false;
    bool m_markup = false; // the server reads bodies as markup
};

} // namespace qv
