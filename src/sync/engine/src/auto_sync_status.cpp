/*
 * Keeps the state shown for automatic sync and turns it into messages: copyWith derives a changed
 * copy, the notifier publishes it, and the free functions pick the lines to show. Counts of zero
 * produce no line.
 */
#include "tl_sync_engine/auto_sync_status.h"

#include "tl_core/message_ids.h"

namespace tl::sync {

// An absent field means keep the old value, so a change cannot empty an optional by leaving it
// out; the line has its own switch for that.
AutoSyncStatus AutoSyncStatus::copyWith(const Changes &changes) const
{
    AutoSyncStatus next = *this;
    if (changes.lastSyncedAt)
        next.lastSyncedAt = changes.lastSyncedAt;
    if (changes.waiting)
        next.waiting = *changes.waiting;
    if (changes.waitingForConnection)
        next.waitingForConnection = *changes.waitingForConnection;
    if (changes.needsAttention)
        next.needsAttention = *changes.needsAttention;
    if (changes.line)
        next.line = changes.line;
    // Comes last, so it wins when the same change also carries a new line.
    if (changes.clearLine)
        next.line.reset();
    return next;
}

// The change is worked out from the current value, and what is returned is exactly what was
// published.
AutoSyncStatus AutoSyncStatusNotifier::update(
    const std::function<AutoSyncStatus(const AutoSyncStatus &)> &change)
{
    AutoSyncStatus next = change(value());
    publish(next);
    return next;
}

AutoSyncStatus AutoSyncStatusNotifier::clear()
{
    publish(m_initial);
    return m_initial;
}

QList<Message> syncLineWithTooLarge(const std::optional<Message> &notice, int tooLarge, int childrenDropped)
{
    QList<Message> parts;
    if (notice)
        parts.append(*notice);
    if (tooLarge > 0)
        parts.append(msg::syncChangesTooLarge(tooLarge));
    if (childrenDropped > 0)
        parts.append(msg::syncChildrenTooLarge(childrenDropped));
    return parts;
}

QString syncTimeText(const QTime &time, const QLocale &locale)
{
    // The locale's short pattern may carry seconds or a narrow space; English
    // is written the way people read a clock: 3:07 PM.
    if (locale.language() == QLocale::English || locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates).toString(time, QStringLiteral("h:mm AP"));
    return locale.toString(time, QLocale::ShortFormat);
}

QList<Message> autoSyncStatusLines(const AutoSyncStatus &status, const QLocale &locale)
{
    QList<Message> lines;
    if (status.lastSyncedAt)
        lines.append(msg::syncAutoLastSynced(syncTimeText(status.lastSyncedAt->time(), locale)));
    if (status.waiting > 0) {
        lines.append(msg::syncAutoWaiting(status.waiting));
        // The missing connection is mentioned only when something waits for it.
        if (status.waitingForConnection)
            lines.append(msg::syncAutoWaitingForConnection());
    }
    return lines;
}

} // namespace tl::sync
