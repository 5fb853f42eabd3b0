/*
 * Tests set the answers first and read the recorded calls and stored values afterwards. The
 * notifier notes each reminder before it may wait at the gate; the preferences keep lists and
 * texts in separate maps but count writes to both together.
 */
#pragma once

// A notifier and reminder preferences in memory, for the tests of the
// reminders and of the screens that show them.
#include "tl_core/async/async.h"
#include "tl_schedule/schedule_reminders.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tl::schedule {

using Capability = ReminderNotificationCapability;

class FakeNotifier final : public ReminderNotifier {
public:
    // Answers both the check and the permission request, so asking changes nothing unless the test
    // sets another value.
    Capability capability = Capability::available;
    ReminderShowResult answer = ReminderShowResult::unconfirmed;
    int availabilityAsked = 0;
    struct Shown {
        QString body;
        std::int32_t id;
        QString title;
    };
    QList<Shown> shown;
    // Set: show() waits for it.
    std::shared_ptr<OneShot<>> gate;

    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<Capability> checkAvailability() override
    {
        ++availabilityAsked;
        co_return capability;
    }
    int permissionAsked = 0;
    QCoro::Task<Capability> requestPermission() override
    {
        ++permissionAsked;
        co_return capability;
    }
    QCoro::Task<ReminderShowResult> show(QString body, std::int32_t id, QString title) override
    {
        shown.append({body, id, title});
        // The local copy keeps the gate alive if the test resets or replaces `gate` during the
        // wait.
        if (const auto waiting = gate)
            co_await waiting->wait();
        // Read after the wait, so it can be changed while the call is held.
        co_return answer;
    }
};

class MemoryPreferences final : public ReminderPreferences {
public:
    QHash<QString, QStringList> lists;
    QHash<QString, QString> texts;
    int writes = 0;

    QCoro::Task<std::optional<QStringList>> stringList(QString key) override
    {
        // A missing key gives nullopt, while a stored empty list comes back as an empty list.
        co_return lists.contains(key) ? std::optional(lists.value(key)) : std::nullopt;
    }
    QCoro::Task<std::optional<QString>> text(QString key) override
    {
        co_return texts.contains(key) ? std::optional(texts.value(key)) : std::nullopt;
    }
    QCoro::Task<void> setStringList(QString key, QStringList value) override
    {
        // Counts calls, not changes: storing the same list twice adds 2.
        ++writes;
        lists.insert(key, value);
        co_return;
    }
    QCoro::Task<void> setText(QString key, QString value) override
    {
        ++writes;
        texts.insert(key, value);
        co_return;
    }
    [[nodiscard]] QStringList markerKeys(const QString &nameSpace) const
    {
        // Missing or malformed text parses to an empty object and so gives no keys; otherwise they
        // come sorted, {"b":1,"a":2} giving a, b.
        return QJsonDocument::fromJson(texts.value(unconfirmedShownPrefix + nameSpace).toUtf8())
            .object()
            .keys();
    }
};

} // namespace tl::schedule
