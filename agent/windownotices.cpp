/*
 * Delivers each notice as a blocking Notify call over a session bus connection of its own and
 * listens for what the user does with it. send() goes through sendOnce(), which connects if
 * needed, makes the call and files the returned id with the run's output path in NoticeAnswers.
 * The service's signals later look that id up. Sending and answering happen on different threads,
 * so the table of outputs is reached only under the mutex.
 */
#include "agent/windownotices.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace qv {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kConnectionName = QStringLiteral("qvbatch-notices");

// At least 1, because Qt D-Bus takes -1 as its own default timeout: 250 ms stays 250, while 0 or
// less becomes 1.
int milliseconds(std::chrono::milliseconds timeout) {
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(timeout.count(), 1));
}

} // namespace

void NoticeAnswers::sent(std::uint32_t id, const std::filesystem::path& output) {
    const std::lock_guard lock(m_mutex);
    m_outputs.sent(id, output);
}

// Needed when the connection is dropped: a restarted service may hand out the same ids again for
// other notices.
void NoticeAnswers::clear() {
    const std::lock_guard lock(m_mutex);
    m_outputs.clear();
}

void NoticeAnswers::actionInvoked(uint id, const QString& key) {
    const std::lock_guard lock(m_mutex);
    m_outputs.invoked(id, key.toStdString());
}

void NoticeAnswers::notificationClosed(uint id, uint) {
    const std::lock_guard lock(m_mutex);
    m_outputs.closed(id);
}

WindowNoticeSender::WindowNoticeSender() : m_answers(std::make_unique<NoticeAnswers>()) {}

// Runs before m_answers is destroyed, so the connection is closed while its receiver still exists.
WindowNoticeSender::~WindowNoticeSender() {
    if (m_connected)
        QDBusConnection::disconnectFromBus(kConnectionName);
}

// The timeout bounds the capabilities query only. A live connection returns at once, without
// asking again.
std::string WindowNoticeSender::connect(std::chrono::milliseconds timeout) {
    QDBusConnection bus = QDBusConnection(kConnectionName);
    if (m_connected && bus.isConnected())
        return {};
    // A connection that went away stays away: it is dropped for a new one.
    disconnect();
    // Qt would return the existing connection if the name were still registered, so the old one
    // must be gone by now.
    bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
    if (!bus.isConnected()) {
        const std::string reason = bus.lastError().message().toStdString();
        // A failed attempt leaves the name registered too. disconnect() would do nothing here, as
        // m_connected is still false.
        QDBusConnection::disconnectFromBus(kConnectionName);
        return "no session bus (" + reason + ")";
    }
    // Set before the signals are subscribed, so that disconnect() really closes the connection if
    // that fails.
    m_connected = true;
    if (!bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), m_answers.get(),
                     SLOT(actionInvoked(uint, QString))) ||
        !bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"),
                     m_answers.get(), SLOT(notificationClosed(uint, uint)))) {
        const std::string reason = bus.lastError().message().toStdString();
        disconnect();
        return "no session bus (" + reason + ")";
    }
    // A failed or empty reply is no connection error; bodies are then built without markup.
    const QDBusMessage capabilities =
        bus.call(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                QStringLiteral("GetCapabilities")),
                 QDBus::Block, milliseconds(timeout));
    m_markup = capabilities.type() == QDBusMessage::ReplyMessage &&
               !capabilities.arguments().isEmpty() &&
               capabilities.arguments().constFirst().toStringList().contains(
                   QLatin1String(notices::kBodyMarkupCapability));
    return {};
}

void WindowNoticeSender::disconnect() {
    if (!m_connected)
        return;
    QDBusConnection::disconnectFromBus(kConnectionName);
    m_connected = false;
    m_answers->clear();
}

// Tries again only if there was a connection before and none is left after the failure. A refusal
// on a live bus is returned as it is. The timeout holds for each D-Bus call, so a send with a
// retry can take several times as long.
std::string WindowNoticeSender::send(const notices::Notice& notice,
                                     std::chrono::milliseconds timeout) {
    const bool wasConnected = m_connected;
    std::string failure = sendOnce(notice, timeout);
    // A bus that went away since the last notice (the session's bus restarted): once more on a
    // new connection.
    if (!failure.empty() && wasConnected && !m_connected)
        failure = sendOnce(notice, timeout);
    return failure;
}

std::string WindowNoticeSender::sendOnce(const notices::Notice& notice,
                                         std::chrono::milliseconds timeout) {
    if (const std::string failure = connect(timeout); !failure.empty())
        return failure;
    QDBusConnection bus(kConnectionName);
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QStringList actions;
    // Actions travel as one flat list of key and label pairs; the key comes back in ActionInvoked.
    if (notice.output)
        actions << QString::fromLatin1(notices::kShowOutputKey)
                << QString::fromLatin1(notices::kShowOutputLabel);
    QVariantMap hints;
    // The urgency hint must go out as a D-Bus byte, which Qt makes of uchar but not of int.
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(static_cast<uchar>(notice.urgency)));
    // Order and types must match Notify's signature: 0u replaces no earlier notice and has to be
    // unsigned, -1 leaves the expiry to the service.
    call << QStringLiteral("qvbatch") << 0u << QString::fromStdString(notice.icon)
         << QString::fromStdString(notice.summary)
         << QString::fromStdString(notices::bodyFor(notice, m_markup)) << actions << hints << -1;
    const QDBusMessage reply = bus.call(call, QDBus::Block, milliseconds(timeout));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        const std::string failure =
            "the notification service did not take it: " + reply.errorMessage().toStdString();
        // Only a lost bus drops the connection, and send() reads that as its cue to retry.
        if (!bus.isConnected())
            disconnect();
        return failure;
    }
    if (notice.output && !reply.arguments().isEmpty())
        m_answers->sent(reply.arguments().constFirst().toUInt(), *notice.output);
    return {};
}

} // namespace qv
