#pragma once

#include "tl_core/failure.h"

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tl::db {

class AppDatabase;

enum class NoopReason {
    lwwLost,
    identical,
    tieKeptLocal,
    fixedRecordIgnored,
    tombstoneOfNothing,
    tombstoneAlreadyApplied
};

// The result of applying one incoming sync record.
struct ApplyOutcome {
    enum class Kind { applied, noop, parked };
    Kind kind = Kind::applied;
    std::optional<std::int64_t> stampSeconds = std::nullopt; // applied
    std::optional<NoopReason> reason = std::nullopt; // noop
    std::optional<QString> parkReason = std::nullopt; // parked
    bool deleted = false; // with resend: queue a tombstone
    bool resend = false; // the local row must be pushed again
    std::optional<std::int64_t> resendStampSeconds = std::nullopt; // with resend, when not the incoming one
    friend bool operator==(const ApplyOutcome &, const ApplyOutcome &) = default;
};

// An incoming fixed record whose payload field does not read; the sync
// engine parks it as malformed.
class FixedRecordMalformed : public Failure {
public:
    explicit FixedRecordMalformed(QString field);
    [[nodiscard]] const QString &field() const noexcept { return m_field; }

private:
    QString m_field;
};

// Listeners told after a base currency from another device was adopted.
// Owned by whoever holds the open document; lives with it.
class BaseCurrencyChanges {
public:
    void listen(std::function<void()> listener) { m_listeners.push_back(std::move(listener)); }
    void notify() const
    {
        for (const auto &listener : m_listeners)
            listener();
    }

private:
    std::vector<std::function<void()>> m_listeners;
};

// The document's base currency: the user's explicit choice with its time,
// settled between devices by the later choice. On the database's thread.
class BaseCurrencyChoice {
public:
    static inline const QString recordUid = QStringLiteral("d4ebf478d00bdeb1b7c349b8e680de8f");
    static inline const QString recordType = QStringLiteral("BaseCurrency");

    explicit BaseCurrencyChoice(AppDatabase &db, BaseCurrencyChanges *changes = nullptr)
        : m_db(db)
        , m_changes(changes)
    {
    }

    // Always later than the previous choice on this device, even when the
    // clock went back; queues the record.
    void chooseBaseCurrency(std::int64_t currencyId);
    void queueBaseCurrencyAt(std::int64_t stampSeconds);
    [[nodiscard]] std::optional<std::int64_t> explicitBaseCurrencyStamp();
    void adoptBaseCurrency(std::int64_t currencyId, std::int64_t stampSeconds);
    // Through the store's one currency insert (the code normalised there).
    std::int64_t addCurrencyRow(
        const QString &code, int decimals, const QString &name, const QString &symbol);

    // The payload to push; none while the base currency was never chosen.
    [[nodiscard]] std::optional<QJsonObject> readRow();
    // Throws FixedRecordMalformed naming "code", "name" or "decimals".
    ApplyOutcome apply(const QString &uid, const QJsonObject &payload, std::int64_t incomingMillis);

private:
    AppDatabase &m_db;
    BaseCurrencyChanges *m_changes;
};

} // namespace tl::db
