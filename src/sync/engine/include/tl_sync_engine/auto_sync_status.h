#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/message.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <optional>

namespace tl::sync {

// The warning about the last push: a ready-made notice and the changes cut.
struct AutoSyncLine {
    std::optional<Message> notice = {};
    int tooLarge = 0;
    int childrenDropped = 0;

    friend bool operator==(const AutoSyncLine &, const AutoSyncLine &) = default;
};

// What automatic sync is doing, as the screens show it. One for the whole
// application, whichever document is open; never stored.
struct AutoSyncStatus {
    std::optional<QDateTime> lastSyncedAt = {}; // local time of the last completed cycle
    int waiting = 0; // rows in the pending-change queue
    bool waitingForConnection = false; // the last failure was an offline one
    bool needsAttention = false; // held back, unretryable, or waiting too long
    std::optional<AutoSyncLine> line = {};

    // Each given value replaces its field; clearLine drops the line whatever
    // `line` says. lastSyncedAt goes back to none only through clear().
    struct Changes {
        bool clearLine = false;
        std::optional<QDateTime> lastSyncedAt = {};
        std::optional<AutoSyncLine> line = {};
        std::optional<bool> needsAttention = {};
        std::optional<int> waiting = {};
        std::optional<bool> waitingForConnection = {};
    };
    [[nodiscard]] AutoSyncStatus copyWith(const Changes &changes) const;

    friend bool operator==(const AutoSyncStatus &, const AutoSyncStatus &) = default;
};

// Holds the status; the live sync controller writes it, the screens read it.
class AutoSyncStatusNotifier : public Cell<AutoSyncStatus> {
public:
    explicit AutoSyncStatusNotifier(AutoSyncStatus initial = {})
        : Cell<AutoSyncStatus>(initial)
        , m_initial(std::move(initial))
    {
    }
    AutoSyncStatus update(const std::function<AutoSyncStatus(const AutoSyncStatus &)> &change);
    AutoSyncStatus clear();

private:
    AutoSyncStatus m_initial;
};

// The sentences of a line, in the order they are joined with single spaces:
// the notice, the too-large count, the children count; each only when it
// applies.
[[nodiscard]] QList<Message> syncLineWithTooLarge(
    const std::optional<Message> &notice, int tooLarge, int childrenDropped);
[[nodiscard]] inline QList<Message> lineTexts(const AutoSyncLine &line)
{
    return syncLineWithTooLarge(line.notice, line.tooLarge, line.childrenDropped);
}

// The hour and minute of a time as the locale writes them, without the date
// ("3:07 PM" in English).
[[nodiscard]] QString syncTimeText(const QTime &time, const QLocale &locale);

// The status block's sentences, one a line: the last sync, the waiting
// count, and the wait for a connection while changes wait.
[[nodiscard]] QList<Message> autoSyncStatusLines(const AutoSyncStatus &status, const QLocale &locale);

} // namespace tl::sync
