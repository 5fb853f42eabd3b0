/*
 * Posts the occurrences of automatic schedules that are due up to today. ScheduleCatchUp waits
 * until the session has finished opening, gathers the postable schedules, expands them into dated
 * pairs and hands these to postPass, which books them in one transaction. When posting for a
 * schedule throws, the whole pass rolls back, that schedule is dropped and the rest are tried
 * again. Holds, kept as JSON in a database setting, keep schedules out of this until their type or
 * frequency changes.
 */
#include "tl_schedule/schedule_catch_up.h"

#include "tl_core/finance/schedule.h"
#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_session.h"
#include "tl_schedule/scheduled_amount.h"
#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/schedule_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cxxabi.h>
#include <typeinfo>

namespace tl::schedule {
namespace {

const QString holdsKey = QStringLiteral("catch_up.holds_v1");

// The failure's class name without its namespaces: what the crash report
// groups set-aside schedules by.
QString typeNameOf(const std::type_info &type)
{
    // The demangled text is allocated with malloc, hence std::free, which accepts null. A name
    // such as tl::db::StoreStateFailure comes out as StoreStateFailure.
    int status = 0;
    char *plain = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 && plain ? plain : type.name());
    std::free(plain);
    const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
    return colon < 0 ? name : name.mid(colon + 2);
}

// Rethrows the exception being handled to learn its type, so call it only inside a catch block:
// elsewhere a bare throw ends the program. typeid gives the class actually thrown, not the base it
// is caught as.
QString currentFailureName()
{
    try {
        throw;
    } catch (const std::exception &e) {
        return typeNameOf(typeid(e));
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

bool hasUid(const db::ScheduledTransaction &s)
{
    return s.uid && !s.uid->isEmpty();
}

ScheduleHold holdOf(const db::ScheduledTransaction &s, bool ended)
{
    return {static_cast<int>(s.type), static_cast<int>(s.frequencyCode), ended};
}

struct Pair {
    std::int64_t scheduleId;
    QDate date;
};

// Leaves the posting transaction so that it rolls back.
struct PaymentFailed {
    std::int64_t scheduleId;
    QString failure;
};

// At most one of the two failure fields is set, and then posted and notPosted stay at their
// defaults.
struct PassResult {
    int posted = 0;
    QList<ScheduleNotPosted> notPosted;
    std::optional<PaymentFailed> paymentFailed;
    std::optional<QString> otherFailure;
};

PassResult failedWith(const QString &failure)
{
    PassResult result;
    result.otherFailure = failure;
    return result;
}

QString labelOf(db::AppDatabase &database, const db::ScheduledTransaction &s)
{
    db::TableRegistry &t = database.tables();
    std::optional<QString> payee;
    if (s.payeeId)
        for (const db::Payee &p : db::selectRows(t.payees(), QStringLiteral("WHERE id = ?"), {*s.payeeId}))
            payee = p.name;
    std::optional<QString> account;
    for (const db::Account &a : db::selectRows(t.accounts(), QStringLiteral("WHERE id = ?"), {s.accountId}))
        account = a.name;
    return scheduleLabel(s, account, payee);
}

// Books the pairs in one transaction, in the order given. The caller sorts them by date, and
// passing over a stopped schedule's later dates relies on that.
PassResult postPass(db::AppDatabase &database, const std::vector<Pair> &pairs, QDateTime now)
{
    PassResult result;
    const ManualClock today(now);
    DocumentScheduleAmounts amounts(&today);
    db::ScheduleStore store(database, {.amounts = &amounts});
    const db::AmountSourceLoader loader
        = [&](const db::ScheduledTransaction &s) { return loadScheduleAmountSource(database, s, &today); };
    try {
        database.transaction([&] {
            // Once an occurrence cannot be booked, the later dates of that schedule are passed
            // over. If the 1st comes to zero, the 8th is not tried and only the 1st is reported.
            QSet<std::int64_t> stopped;
            for (const Pair &pair : pairs) {
                if (stopped.contains(pair.scheduleId))
                    continue;
                db::SchedulePostOutcome outcome;
                try {
                    outcome = store.postScheduledOccurrenceOutcome(
                        pair.scheduleId, pair.date, loader, db::ScheduleBookingMode::launch);
                } catch (...) {
                    // Replaces the original exception because the catch outside the transaction
                    // needs the schedule's id. The name is taken here, while the original is still
                    // being handled.
                    throw PaymentFailed {pair.scheduleId, currentFailureName()};
                }
                switch (outcome) {
                case db::SchedulePostOutcome::booked:
                    ++result.posted;
                    break;
                case db::SchedulePostOutcome::notPostedZero: {
                    const db::ScheduledTransaction row = store.getScheduledTransaction(pair.scheduleId);
                    result.notPosted.append({.scheduleId = pair.scheduleId,
                        .date = pair.date,
                        .reason = ScheduleNotPostedReason::comesToZero,
                        .label = labelOf(database, row)});
                    stopped.insert(pair.scheduleId);
                    break;
                }
                case db::SchedulePostOutcome::cannotWorkOut: {
                    // The outcome says only that there is no amount, so the amount is worked out
                    // once more to find the fault and its text for the report.
                    const db::ScheduledTransaction row = store.getScheduledTransaction(pair.scheduleId);
                    const auto source = loadScheduleAmountSource(database, row, &today);
                    const db::ScheduleWorkedOut worked = scheduleAmountOn(row, pair.date, source.get());
                    result.notPosted.append({.scheduleId = pair.scheduleId,
                        .date = pair.date,
                        .reason = ScheduleNotPostedReason::cannotWorkOut,
                        .fault = worked.fault.value_or(AmountExpressionFault::notCalculable),
                        .detail = worked.faultText.isEmpty() ? std::nullopt : std::optional(worked.faultText),
                        .label = labelOf(database, row)});
                    stopped.insert(pair.scheduleId);
                    break;
                }
                // Neither counted nor reported, and the schedule is not stopped: its later dates
                // still get their turn.
                case db::SchedulePostOutcome::advancedOnly:
                case db::SchedulePostOutcome::stale:
                    break;
                }
            }
        });
    } catch (const PaymentFailed &failed) {
        // A fresh result, since the old one may already count postings that the rollback has
        // undone.
        PassResult failedPass;
        failedPass.paymentFailed = failed;
        return failedPass;
    } catch (...) {
        return failedWith(currentFailureName());
    }
    return result;
}

} // namespace

// A missing setting, or text that is not a JSON object, gives an empty map. A malformed entry is
// dropped by itself while the others stay.
ScheduleHolds readScheduleHolds(db::AppDatabase &database)
{
    ScheduleHolds holds;
    const std::optional<QString> text = database.getSetting(holdsKey);
    if (!text)
        return holds;
    const QJsonDocument json = QJsonDocument::fromJson(text->toUtf8());
    if (!json.isObject())
        return holds;
    const QJsonObject all = json.object();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject o = it.value().toObject();
        const QJsonValue t = o.value(QStringLiteral("t"));
        const QJsonValue f = o.value(QStringLiteral("f"));
        // Accepts numbers without a fraction: 3 and 3.0 pass, while 2.5, a string or a missing key
        // fails and drops the entry.
        const auto whole
            = [](const QJsonValue &v) { return v.isDouble() && v.toDouble() == double(v.toInteger()); };
        if (!whole(t) || !whole(f))
            continue;
        holds[it.key()] = {static_cast<int>(t.toInteger()), static_cast<int>(f.toInteger()),
            o.value(QStringLiteral("e")) == QJsonValue(true)};
    }
    return holds;
}

void writeScheduleHolds(db::AppDatabase &database, const ScheduleHolds &holds)
{
    if (holds.empty()) {
        database.clearSetting(holdsKey);
        return;
    }
    // Written by hand: QJsonObject would sort the keys of each hold.
    QStringList entries;
    for (const auto &[uid, hold] : holds) {
        // A one-element array lets Qt do the quoting and escaping: ["ab"] loses its brackets and
        // leaves "ab". The arg() calls act on the literal alone, so a %1 inside a uid is not
        // filled in.
        const QString key = QString::fromUtf8(QJsonDocument(QJsonArray {uid}).toJson(QJsonDocument::Compact))
                                .mid(1)
                                .chopped(1);
        entries << key
                + QStringLiteral(":{\"t\":%1,\"f\":%2,\"e\":%3}")
                      .arg(hold.typeCode)
                      .arg(hold.frequencyCode)
                      .arg(hold.ended ? QStringLiteral("true") : QStringLiteral("false"));
    }
    database.setSetting(holdsKey, u'{' + entries.join(u',') + u'}');
}

// Returns the ids to keep out of catch-up. A stored hold applies while type and frequency still
// match; the marked lookup decides only for schedules with no stored entry. An ended hold stays as
// an entry, because without it the schedule would go back to that lookup and could be held again.
// With remember false nothing is written.
QSet<std::int64_t> heldScheduleIds(db::AppDatabase &database,
    const QList<db::ScheduledTransaction> &schedules, const MarkedLookup &marked, bool remember)
{
    ScheduleHolds holds = readScheduleHolds(database);
    QSet<std::int64_t> held;
    QList<const db::ScheduledTransaction *> unheld;
    bool changed = false;
    for (const db::ScheduledTransaction &s : schedules) {
        const auto hold = hasUid(s) ? holds.find(*s.uid) : holds.end();
        if (hold == holds.end()) {
            unheld.append(&s);
            continue;
        }
        if (hold->second.ended)
            continue;
        if (hold->second.typeCode == s.type && hold->second.frequencyCode == s.frequencyCode) {
            held.insert(s.id);
            continue;
        }
        // The user changed the type or the frequency: the hold is over.
        hold->second = holdOf(s, true);
        changed = true;
    }
    if (!unheld.isEmpty() && marked) {
        const QSet<std::int64_t> marks = marked(database);
        for (const db::ScheduledTransaction *s : unheld) {
            if (!marks.contains(s->id))
                continue;
            held.insert(s->id);
            // Without a uid the schedule is held this time but leaves no entry, so the next call
            // asks the lookup again.
            if (hasUid(*s)) {
                holds[*s->uid] = holdOf(*s, false);
                changed = true;
            }
        }
    }
    if (changed && remember)
        writeScheduleHolds(database, holds);
    return held;
}

// Keeps schedules that are automatic, touch no trashed account, book something, have usable split
// lines and are not held. The hold lookup comes last, so schedules that dropped out earlier are
// not put before it.
QList<db::ScheduledTransaction> catchUpPostable(
    db::AppDatabase &database, const QList<db::ScheduledTransaction> &due, const HeldLookup &held)
{
    QList<db::ScheduledTransaction> kept;
    for (const db::ScheduledTransaction &s : due)
        if (s.automatic)
            kept.append(s);
    if (kept.isEmpty())
        return kept;
    QSet<std::int64_t> trashed;
    for (const db::Account &a :
        db::selectRows(database.tables().accounts(), QStringLiteral("WHERE deleted_at IS NOT NULL")))
        trashed.insert(a.id);
    const auto inTrash = [&](const std::optional<std::int64_t> &id) { return id && trashed.contains(*id); };
    db::ScheduleStore store(database);
    QList<db::ScheduledTransaction> postable;
    for (const db::ScheduledTransaction &s : kept) {
        if (inTrash(s.accountId) || inTrash(s.transferAccountId) || scheduleBooksNothing(database, s))
            continue;
        // Split lines can transfer to accounts of their own, so they are checked besides the
        // schedule's main accounts.
        if (s.children && !s.children->isEmpty()) {
            const db::ScheduleLinesRead lines = store.readScheduleLines(s);
            if (lines.issue
                || std::any_of(lines.lines.begin(), lines.lines.end(),
                    [&](const db::SplitDraft &line) { return inTrash(line.transferAccountId); }))
                continue;
        }
        postable.append(s);
    }
    if (postable.isEmpty() || !held)
        return postable;
    const QSet<std::int64_t> heldIds = held(database, postable);
    QList<db::ScheduledTransaction> rest;
    for (const db::ScheduledTransaction &s : postable)
        if (!heldIds.contains(s.id))
            rest.append(s);
    return rest;
}

ScheduleCatchUp::ScheduleCatchUp(Inputs inputs)
    : m_inputs(std::move(inputs))
{
}

// Asked again after waits, because the document can be closed or replaced while the coroutine is
// suspended. Without an isCurrent callback only the session's own state counts.
bool ScheduleCatchUp::stillOpen() const
{
    return !m_inputs.session->isClosed() && (!m_inputs.isCurrent || m_inputs.isCurrent());
}

QCoro::Task<ScheduleCatchUpResult> ScheduleCatchUp::run(std::int64_t portfolioId)
{
    try {
        co_return co_await runUnguarded(portfolioId);
    } catch (...) {
        co_return ScheduleCatchUpResult {
            .outcome = ScheduleCatchUpOutcome::failed, .failure = currentFailureName()};
    }
}

QCoro::Task<ScheduleCatchUpResult> ScheduleCatchUp::runUnguarded(std::int64_t portfolioId)
{
    const ScheduleCatchUpResult notSettled {.outcome = ScheduleCatchUpOutcome::notSettled};
    document::DocumentSession &session = *m_inputs.session;
    // Nothing is read until the opening steps are done; pending ones, or a pending import stash
    // cleanup, end the run as notSettled.
    if (!co_await session.waitForOpenSteps() || session.isClosed() || session.importStashCleanupPending()
        || session.openStepsPending() || !stillOpen())
        co_return notSettled;
    if (m_inputs.waitUntilSettled && !co_await m_inputs.waitUntilSettled())
        co_return notSettled;
    if (!stillOpen())
        co_return notSettled;

    // Read once, after the waits, and used for the gathering and for repeated passes alike, so a
    // run that crosses midnight keeps one today.
    const QDateTime now = m_inputs.clock.now();
    const QDate today = localDay(now);
    HeldLookup held = m_inputs.heldIds;
    auto gather = session.run([portfolioId, today, held](db::AppDatabase &database) {
        const QList<db::ScheduledTransaction> due
            = db::ScheduleStore(database).dueScheduledTransactions(portfolioId, today);
        return catchUpPostable(database, due, held);
    });
    const QList<db::ScheduledTransaction> postable = co_await std::move(gather);
    if (postable.isEmpty())
        co_return ScheduleCatchUpResult {};

    std::vector<Pair> pairs;
    for (const db::ScheduledTransaction &s : postable) {
        std::optional<int> remaining;
        if (s.remainingPayments)
            remaining = static_cast<int>(*s.remainingPayments);
        for (const QDate &d : scheduledPostingDates(s.anchorDate,
                 fromCode<FrequencyType>(static_cast<int>(s.frequencyCode)), s.nextDate, today,
                 {.endDate = s.endDate, .limit = maxDatesPerSchedule, .remainingPayments = remaining}))
            pairs.push_back({s.id, d});
    }
    // Oldest first across schedules, with the id settling ties. If one schedule is due on the 1st
    // and 8th and another on the 3rd, they post as 1st, 3rd, 8th.
    std::sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) {
        return a.date != b.date ? a.date < b.date : a.scheduleId < b.scheduleId;
    });
    if (pairs.empty())
        co_return ScheduleCatchUpResult {};

    if (pairs.size() > std::size_t(backupThreshold)) {
        bool backedUp = false;
        try {
            // A missing callback, a false answer and a throw all mean no backup, and then nothing
            // is posted.
            backedUp = m_inputs.backup && co_await m_inputs.backup();
        } catch (...) {
            backedUp = false;
        }
        if (!backedUp)
            co_return ScheduleCatchUpResult {.outcome = ScheduleCatchUpOutcome::noBackup};
        if (!stillOpen())
            co_return notSettled;
    }

    QList<ScheduleSetAside> setAside;
    // Each turn either ends the run or removes the pairs of the schedule that failed, so there are
    // at most as many passes as schedules. With schedules 7 and 9, where 9 throws, the second pass
    // posts 7 from the start.
    while (true) {
        // Registered as background work, so a close waits for the pass.
        auto outcome = std::make_shared<OneShot<PassResult>>();
        auto waiting = outcome->wait();
        // The lambda takes its values as parameters, which are copied into the coroutine's frame;
        // captures would die with the temporary closure. pairs is copied because a later turn may
        // need it.
        session.addBackgroundWork(
            [](std::shared_ptr<document::DocumentSession> s, std::vector<Pair> work, QDateTime moment,
                std::shared_ptr<OneShot<PassResult>> done) -> QCoro::Task<void> {
                try {
                    auto pass = s->run([work = std::move(work), moment](db::AppDatabase &database) {
                        return postPass(database, work, moment);
                    });
                    done->set(co_await std::move(pass));
                } catch (...) {
                    // The waiter must receive a result on this path too, or the run would stay
                    // suspended for good.
                    done->set(failedWith(currentFailureName()));
                }
            }(m_inputs.session, pairs, now, outcome));
        const PassResult pass = co_await std::move(waiting);
        if (pass.otherFailure)
            co_return ScheduleCatchUpResult {.outcome = ScheduleCatchUpOutcome::failed,
                .failure = pass.otherFailure,
                .setAside = setAside};
        if (pass.paymentFailed) {
            setAside.append({pass.paymentFailed->failure});
            const std::int64_t id = pass.paymentFailed->scheduleId;
            std::erase_if(pairs, [id](const Pair &p) { return p.scheduleId == id; });
            if (pairs.empty())
                co_return ScheduleCatchUpResult {.outcome = ScheduleCatchUpOutcome::failed,
                    .failure = pass.paymentFailed->failure,
                    .setAside = setAside};
            continue;
        }
        // A pass that booked nothing reports nothingDue, even when notPosted lists occurrences
        // that could not be booked.
        co_return ScheduleCatchUpResult {
            .outcome = pass.posted > 0 ? ScheduleCatchUpOutcome::posted : ScheduleCatchUpOutcome::nothingDue,
            .postedCount = pass.posted,
            .setAside = setAside,
            .notPosted = pass.notPosted};
    }
}

} // namespace tl::schedule
