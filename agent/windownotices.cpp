#include "agent/windownotices.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace qv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
constexpr int kCallTimeoutMs = 5000;

} // namespace

void NoticeAnswers::sent(std::uint32_t id, const std::filesystem::path& output) {
    const std::lock_guard lock(m_mutex);
    m_outputs[id] = output;
}

void NoticeAnswers::actionInvoked(uint id, const QString& key) {
    if (key != QLatin1String(notices::kShowOutputKey))
        return;
    std::filesystem::path output;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_outputs.find(id);
        if (found == m_outputs.end())
            return;
        output = found->second;
    }
    (void)notices::showOutput(output);
}

void NoticeAnswers::notificationClosed(uint id, uint) {
    const std::lock_guard lock(m_mutex);
    m_outputs.erase(id);
}

WindowNoticeSender::WindowNoticeSender() : m_answers(std::make_unique<NoticeAnswers>()) {}

WindowNoticeSender::~WindowNoticeSender() = default;

std::string WindowNoticeSender::send(const notices::Notice& notice) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return "no session bus (" + bus.lastError().message().toStdString() + ")";
    if (!m_listening) {
        m_listening = bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"),
                                  m_answers.get(), SLOT(actionInvoked(uint, QString))) &&
                      bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                                  m_answers.get(), SLOT(notificationClosed(uint, uint)));
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QStringList actions;
    if (notice.output)
        actions << QString::fromLatin1(notices::kShowOutputKey)
                << QString::fromLatin1(notices::kShowOutputLabel);
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    call << QStringLiteral("qvbatch") << 0u << QString::fromStdString(notice.icon)
         << QString::fromStdString(notice.summary) << QString::fromStdString(notice.body) << actions
         << hints << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, kCallTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return "the notification service did not take it: " + reply.errorMessage().toStdString();
    if (notice.output && !reply.arguments().isEmpty())
        m_answers->sent(reply.arguments().constFirst().toUInt(), *notice.output);
    return {};
}

} // namespace qv
