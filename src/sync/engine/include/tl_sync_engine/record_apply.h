#pragma once

#include "tl_core/json/json.h"
#include "tl_core/message.h"

#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tl::db {
class AppDatabase;
struct ApplyOutcome;
} // namespace tl::db

namespace tl::sync {

class IncomingDays;

// Why an incoming record waits in sync_pending_apply.
namespace park {
inline const QString malformed = QStringLiteral("malformed");
inline const QString unknownType = QStringLiteral("unknownType");
inline const QString olderFormat = QStringLiteral("olderFormat");
inline const QString constraint = QStringLiteral("constraint");
inline const QString missingRequiredRef = QStringLiteral("missingRequiredRef");
inline const QString missingParent = QStringLiteral("missingParent");
inline const QString parentGone = QStringLiteral("parentGone");
inline const QString tombstoneOfNothing = QStringLiteral("tombstoneOfNothing");
// The document's schema gives a column a default that is not a plain
// literal: it is never evaluated.
inline const QString unsupportedDefault = QStringLiteral("unsupported default");
} // namespace park

// "ApplyOutcome(ApplyKind.noop, NoopReason.lwwLost)"
[[nodiscard]] QString toString(const db::ApplyOutcome &outcome);

// The stamp to queue a resend under: the outcome's own, else the incoming
// millis taken up to whole seconds.
[[nodiscard]] std::int64_t resendStampOf(const db::ApplyOutcome &outcome, std::int64_t stampMillis);

// One decoded incoming record, its row as the record's opening read it.
struct IncomingRecord {
    QString recordType;
    QString recordUid;
    json::Object row;
    std::int64_t stampMillis = 0;
    bool deleted = false;
};

// A local row to queue for push again.
struct ResendEntry {
    bool deleted = false;
    QString recordType;
    QString recordUid;
    std::int64_t stampSeconds = 0;
    friend bool operator==(const ResendEntry &, const ResendEntry &) = default;
};

struct AppliedRecord {
    QString recordType;
    QString recordUid;
    std::int64_t stampSeconds = 0;
    friend bool operator==(const AppliedRecord &, const AppliedRecord &) = default;
};

// What a retry of the parked records wrote and asked to resend, in order.
struct RetryResult {
    QList<AppliedRecord> applied;
    QList<ResendEntry> resends;
};

// (record uid, local stamp seconds): the local row is the echo of a pull.
using EchoMarkCheck = std::function<bool(const QString &recordUid, std::int64_t stampSeconds)>;

// Writes incoming records into one open document by last-writer-wins on
// whole seconds, parking what cannot be written yet. Made for one pull and
// used inside its transaction on the database thread: every record runs in
// a savepoint of its own, so a constraint failure undoes only that record,
// which is parked; any other database failure propagates. Column names of
// a record reach SQL only when they are safe identifiers and live columns
// of the table; values are always bound.
class RecordApplier {
public:
    RecordApplier(
        db::AppDatabase &db, IncomingDays &days, QString documentUid, EchoMarkCheck hasEchoMark = {});
    ~RecordApplier();
    RecordApplier(const RecordApplier &) = delete;
    RecordApplier &operator=(const RecordApplier &) = delete;

    db::ApplyOutcome apply(const IncomingRecord &record);
    // Passes over the parked records (tombstones of nothing aside) until a
    // pass settles none.
    RetryResult retryParked();
    // One pass in slices, so a long backlog need not be retried in one
    // transaction: the uids in retry order, then each slice of them; a slice
    // made progress when it settled any of them.
    QStringList parkedRetryOrder();
    RetryResult retryParkedSlice(const QStringList &uids, bool &progress);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// Counts over sync_pending_apply.
struct ParkedSummary {
    std::int64_t longWaiting = 0; // missingParent, 3 or more attempts
    std::int64_t other = 0;
    std::int64_t gone = 0; // parentGone
    friend bool operator==(const ParkedSummary &, const ParkedSummary &) = default;
};

// Once at the start of every pull.
void bumpParkedAttempts(db::AppDatabase &db);
// How many passes a retry of the parked records may take: each pass that
// makes progress settles at least one.
[[nodiscard]] std::int64_t parkedRetryPassBound(db::AppDatabase &db);
[[nodiscard]] ParkedSummary parkedSummary(db::AppDatabase &db);
// Parked transactions and schedules that still wait to be written.
[[nodiscard]] std::int64_t parkedPostingRecordCount(db::AppDatabase &db);

// What the summary tells the user; none when nothing it counts waits.
[[nodiscard]] std::optional<Message> pullParkedStatusText(const ParkedSummary &parked);
[[nodiscard]] Message syncResultLine(std::int64_t pushed, std::int64_t fetched, std::int64_t applied,
    std::int64_t needsNewerKeyVersion, const ParkedSummary &parked);

} // namespace tl::sync
