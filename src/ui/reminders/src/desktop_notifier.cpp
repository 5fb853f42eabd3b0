/*
 * Shows reminders through the session bus's notification service, or as tray messages when no
 * service answers. checkAvailability picks the way and show uses that choice without checking
 * again, so initialize and then a check must come before the first notice. Showing reports a
 * notice as unconfirmed at best; a click, or on the bus a dismissal too, comes back later through
 * the confirmed callback. A failed send on the bus drops the choice, and show then fails until
 * another check.
 */
#include "tl_ui_reminders/desktop_notifier.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>
#include <QSystemTrayIcon>
#include <QVariantMap>

Q_LOGGING_CATEGORY(lcDesktopNotifier, "DesktopNotifier")

namespace tl::ui {

namespace {

using Capability = schedule::ReminderNotificationCapability;
using ShowResult = schedule::ReminderShowResult;

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");
// A service that does not answer within this is taken as absent.
constexpr int answerLimitMs = 3000;
// The reason of a notice the user dismissed.
constexpr uint dismissedByUser = 2;

// The call is taken by value so that it lives in the coroutine while it waits. A timeout or bus
// error comes back as an error message, so callers must look at the reply's type.
QCoro::Task<QDBusMessage> ask(QDBusMessage call)
{
    QDBusPendingCallWatcher watcher(QDBusConnection::sessionBus().asyncCall(call, answerLimitMs));
    if (!watcher.isFinished())
        co_await qCoro(&watcher, &QDBusPendingCallWatcher::finished);
    co_return watcher.reply();
}

} // namespace

DesktopReminderNotifier::DesktopReminderNotifier(QObject *parent)
    : QObject(parent)
{
}

// Defined here, where QSystemTrayIcon is a complete type; the header only declares it, and the
// unique_ptr needs the full type to delete it.
DesktopReminderNotifier::~DesktopReminderNotifier() = default;

QCoro::Task<void> DesktopReminderNotifier::initialize()
{
    m_initialized = true;
    co_return;
}

QCoro::Task<bool> DesktopReminderNotifier::busAnswers()
{
    if (!QDBusConnection::sessionBus().isConnected())
        co_return false;
    // This call only asks who the service is, so probing puts no notice on the screen.
    auto asking = ask(
        QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetServerInformation")));
    const QDBusMessage reply = co_await asking;
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<Capability> DesktopReminderNotifier::checkAvailability()
{
    if (!m_initialized)
        co_return Capability::unavailable;
    // Only the bus choice is kept. With the tray chosen, each check asks the bus again, so a
    // service that starts later takes over.
    if (m_arm == Arm::bus)
        co_return Capability::available;
    auto answering = busAnswers();
    if (co_await answering) {
        m_arm = Arm::bus;
        co_return Capability::available;
    }
    if (QSystemTrayIcon::isSystemTrayAvailable() && QSystemTrayIcon::supportsMessages()) {
        m_arm = Arm::tray;
        co_return Capability::available;
    }
    m_arm = Arm::none;
    co_return Capability::unavailable;
}

QCoro::Task<Capability> DesktopReminderNotifier::requestPermission()
{
    auto checking = checkAvailability();
    co_return co_await checking;
}

QCoro::Task<ShowResult> DesktopReminderNotifier::show(QString body, std::int32_t id, QString title)
{
    if (m_arm == Arm::tray) {
        if (!m_tray) {
            m_tray = std::make_unique<QSystemTrayIcon>(QApplication::windowIcon());
            // Connected once, when the icon is made; connecting on each show would confirm one
            // click several times. The exchange clears the id first, so a second click reports
            // nothing.
            connect(m_tray.get(), &QSystemTrayIcon::messageClicked, this, [this] {
                if (m_trayShown >= 0 && confirmed)
                    confirmed(std::exchange(m_trayShown, -1));
            });
        }
        m_tray->show();
        m_tray->showMessage(title, body, QSystemTrayIcon::Information);
        // Only the latest message is remembered: after ids 4 and 7, a click confirms 7.
        m_trayShown = id;
        co_return ShowResult::unconfirmed;
    }
    if (m_arm != Arm::bus)
        co_return ShowResult::failed;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The signals are connected before the notice is sent, so that an early click is not missed.
    if (!m_listening) {
        m_listening = bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                          SLOT(actionInvoked(uint, QString)))
            && bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(notificationClosed(uint, uint)));
    }
    // The id the service gave last time makes it replace that notice; 0 asks for a new one. The
    // closing -1 leaves the display time to the service.
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The "default" action is a click on the notice itself.
    call << QStringLiteral("Tillora Atelio") << m_serverIds.value(id, 0u) << QString() << title << body
         << QStringList {QStringLiteral("default"), QString()} << QVariantMap() << -1;
    auto asking = ask(call);
    const QDBusMessage reply = co_await asking;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        m_arm = Arm::none; // asked again at the next check
        qCDebug(lcDesktopNotifier).noquote() << QStringLiteral("show: failed — ") + reply.errorName()
                + QStringLiteral(". Treated as failed, not delivered; the next check retries it.");
        co_return ShowResult::failed;
    }
    m_serverIds.insert(id, reply.arguments().constFirst().toUInt());
    co_return ShowResult::unconfirmed;
}

void DesktopReminderNotifier::actionInvoked(uint serverId, const QString &)
{
    confirm(serverId);
}

void DesktopReminderNotifier::notificationClosed(uint serverId, uint reason)
{
    // Other reasons, such as expiry, leave the entry in place, so the next notice still replaces
    // by the old id.
    if (reason == dismissedByUser)
        confirm(serverId);
}

void DesktopReminderNotifier::confirm(uint serverId)
{
    for (auto it = m_serverIds.begin(); it != m_serverIds.end(); ++it)
        if (it.value() == serverId) {
            // The key is copied out because erasing invalidates the iterator, which is also why
            // the loop ends here. The entry goes before the callback runs, so a close that follows
            // a click does not confirm twice. An id not in the map is ignored.
            const std::int32_t id = it.key();
            m_serverIds.erase(it);
            if (confirmed)
                confirmed(id);
            return;
        }
}

} // namespace tl::ui
