#pragma once

#include "tl_core/enums.h"
#include "tl_core/formula/amount_function.h"
#include "tl_schema/rows.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tl {
class Clock;
namespace db {
class AppDatabase;
}
namespace document {
class DocumentSession;
}
} // namespace tl

namespace tl::schedule {

// What keeps a schedule the doctor found imported wrongly from posting by
// itself, until its type or frequency changes.
struct ScheduleHold {
    int typeCode = 0;
    int frequencyCode = 0;
    bool ended = false; // for good: never held again
    friend bool operator==(const ScheduleHold &, const ScheduleHold &) = default;
};
using ScheduleHolds = std::map<QString, ScheduleHold>; // by schedule uid

// Unreadable or absent holds read as none.
[[nodiscard]] ScheduleHolds readScheduleHolds(db::AppDatabase &database);
// No holds clear the setting.
void writeScheduleHolds(db::AppDatabase &database, const ScheduleHolds &holds);

// The ids of the schedules the doctor marks as imported wrongly.
using MarkedLookup = std::function<QSet<std::int64_t>(db::AppDatabase &)>;
// The ids of the held schedules among these; starts and ends holds, and
// stores them when `remember`.
[[nodiscard]] QSet<std::int64_t> heldScheduleIds(db::AppDatabase &database,
    const QList<db::ScheduledTransaction> &schedules, const MarkedLookup &marked, bool remember = true);

using HeldLookup
    = std::function<QSet<std::int64_t>(db::AppDatabase &, const QList<db::ScheduledTransaction> &)>;
// The due schedules that may post by themselves, in the given order.
[[nodiscard]] QList<db::ScheduledTransaction> catchUpPostable(
    db::AppDatabase &database, const QList<db::ScheduledTransaction> &due, const HeldLookup &held);

enum class ScheduleCatchUpOutcome { nothingDue, posted, noBackup, failed, notSettled };
enum class ScheduleNotPostedReason { comesToZero, cannotWorkOut };

struct ScheduleSetAside {
    QString failure; // the failure's kind
    friend bool operator==(const ScheduleSetAside &, const ScheduleSetAside &) = default;
};

struct ScheduleNotPosted {
    std::int64_t scheduleId = 0;
    QDate date;
    ScheduleNotPostedReason reason = ScheduleNotPostedReason::comesToZero;
    std::optional<AmountExpressionFault> fault = std::nullopt;
    std::optional<QString> detail = std::nullopt;
    // The words the report names the schedule by: payee, comment, account.
    QString label = {};
    friend bool operator==(const ScheduleNotPosted &, const ScheduleNotPosted &) = default;
};

struct ScheduleCatchUpResult {
    ScheduleCatchUpOutcome outcome = ScheduleCatchUpOutcome::nothingDue;
    int postedCount = 0;
    std::optional<QString> failure = std::nullopt;
    QList<ScheduleSetAside> setAside = {};
    QList<ScheduleNotPosted> notPosted = {};
};

// Posts the due occurrences of a portfolio's automatic schedules once the
// document has settled: oldest first, in one transaction, after a backup
// when more than 25 are due. Never throws. Built for one run.
class ScheduleCatchUp {
public:
    static constexpr int maxDatesPerSchedule = 5000;
    static constexpr int backupThreshold = 25;

    struct Inputs {
        std::shared_ptr<document::DocumentSession> session;
        // Takes the "pre-catch-up" backup; true when one was made.
        std::function<QCoro::Task<bool>()> backup;
        // The caller still shows this document.
        std::function<bool()> isCurrent;
        HeldLookup heldIds;
        // True when the document may post (a synced one after its first pull).
        std::function<QCoro::Task<bool>()> waitUntilSettled;
        const Clock &clock;
    };
    explicit ScheduleCatchUp(Inputs inputs);

    [[nodiscard]] QCoro::Task<ScheduleCatchUpResult> run(std::int64_t portfolioId);

private:
    QCoro::Task<ScheduleCatchUpResult> runUnguarded(std::int64_t portfolioId);
    [[nodiscard]] bool stillOpen() const;

    Inputs m_inputs;
};

} // namespace tl::schedule

template<> struct tl::CodedEnum<tl::schedule::ScheduleCatchUpOutcome> {
    using E = tl::schedule::ScheduleCatchUpOutcome;
    static constexpr std::string_view name = "ScheduleCatchUpOutcome";
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::nothingDue, "nothingDue", 0},
        {E::posted, "posted", 1},
        {E::noBackup, "noBackup", 2},
        {E::failed, "failed", 3},
        {E::notSettled, "notSettled", 4},
    }};
};

template<> struct tl::CodedEnum<tl::schedule::ScheduleNotPostedReason> {
    using E = tl::schedule::ScheduleNotPostedReason;
    static constexpr std::string_view name = "ScheduleNotPostedReason";
    static constexpr std::array<CodedValue<E>, 2> values {{
        {E::comesToZero, "comesToZero", 0},
        {E::cannotWorkOut, "cannotWorkOut", 1},
    }};
};
