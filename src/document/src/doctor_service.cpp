/*
 * Gathers everything the document audit needs and runs the audit as a job with progress.
 * buildSnapshot reads the database in a single transaction on the session, then parses the kept
 * import payload on a worker and runs the finders on the copied rows; startAudit passes the
 * finished snapshot to auditDocument. The free functions work straight on a database: one group
 * keeps the report on corrected dates and whether it was seen, another gives the schedules that
 * differ from their imported bill. Most stored settings are JSON or numbers in text form, and an
 * unreadable one counts as absent instead of failing the audit.
 */
#include "tl_document/doctor_service.h"

#include "tl_core/async/worker.h"
#include "tl_core/swallowed.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_session.h"
#include "tl_document/pending_pushes.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_sql/connection.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/schedule_store.h"

#include "tl_document/doctor_finders.h"
#include "tl_store/schedule_amounts.h"

#include <QDir>
#include <QLoggingCategory>

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace tl::document {

namespace {
Q_LOGGING_CATEGORY(lcDoctor, "DoctorService")
} // namespace
namespace {

QStringList plainFileNames(const QDir &folder)
{
    if (!folder.exists())
        return {};
    QStringList names;
    // Hidden and system files are asked for too, since the default filter could leave out files
    // that do lie in the folder. Subfolders are not entered.
    for (const QFileInfo &info :
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort))
        names << info.fileName();
    return names;
}

// Outer blanks are allowed, but the rest must be a whole number that fits 64 bits: " 42 " gives
// 42, while "4.5" or an overflowing number gives none.
std::optional<std::int64_t> wholeNumber(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 n = text->trimmed().toLongLong(&ok);
    return ok ? std::optional<std::int64_t>(n) : std::nullopt;
}

QList<HeldLineSchedule> heldLineSchedules(
    db::AppDatabase &database, const QList<db::ScheduledTransaction> &rows)
{
    QList<HeldLineSchedule> held;
    db::ScheduleStore store(database);
    for (const auto &row : rows) {
        if (row.deletedAt || !row.children || row.children->isEmpty())
            continue;
        // Only live schedules with stored lines are read; those whose lines read without an issue
        // are left out of the result.
        const db::ScheduleLinesRead read = store.readScheduleLines(row);
        if (read.issue)
            held.append({row.id, *read.issue, read.formulas});
    }
    return held;
}

// The four fields of the correction's marker the report reads; none for a
// marker that does not read (a count that is neither a number nor absent).
struct DatesMarker {
    QString at;
    int notTold = 0;
    int shownChanged = 0;
    int nowKept = 0;
};

std::optional<DatesMarker> parseDatesMarker(const std::optional<QString> &text)
{
    if (!text || text->isEmpty())
        return std::nullopt;
    const QJsonDocument json = QJsonDocument::fromJson(text->toUtf8());
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject o = json.object();
    // All six counts are checked although only three are used, so one bad count rejects the whole
    // marker. An absent key passes, but an explicit JSON null does not, because null is not
    // undefined.
    for (const char *key : {"rows", "notTold", "shownChanged", "dropped", "runs", "nowKept"}) {
        const QJsonValue v = o.value(QLatin1String(key));
        if (!v.isUndefined() && !v.isDouble())
            return std::nullopt;
    }
    // An absent key reads as 0 here, which is why the loop above may let it through.
    const auto count = [&](const char *key) { return int(o.value(QLatin1String(key)).toDouble()); };
    return DatesMarker {o.value(QStringLiteral("at")).toVariant().toString(), count("notTold"),
        count("shownChanged"), count("nowKept")};
}

// A missing, unreadable, zero or negative value counts as 0, so callers can add the result without
// checking it.
int settingCount(db::AppDatabase &database, const QString &key)
{
    const auto n = wholeNumber(database.getSetting(key));
    return n && *n > 0 ? int(*n) : 0;
}

bool hasRow(db::AppDatabase &database, const char *sql)
{
    auto statement = database.connection().prepare(sql);
    return statement.step();
}

// The snapshot's parts that come from the database, read in one go.
QMap<QString, ScheduleHold> scheduleHolds(const std::optional<QString> &text)
{
    QMap<QString, ScheduleHold> holds;
    if (!text)
        return holds;
    const QJsonDocument json = QJsonDocument::fromJson(text->toUtf8());
    if (!json.isObject())
        return holds;
    const QJsonObject all = json.object();
    // An entry that is not an object is skipped on its own; the other entries are still read.
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject o = it.value().toObject();
        // The range check comes before the cast because converting a double outside the int range
        // is undefined. 3000000000 therefore gives none, and 2.7 is cut to 2.
        const auto number = [&](const char *key) -> std::optional<int> {
            const QJsonValue v = o.value(QLatin1String(key));
            // A number beyond an int is no code of either.
            if (!v.isDouble() || !(std::abs(v.toDouble()) <= std::numeric_limits<int>::max()))
                return std::nullopt;
            return std::optional<int>(int(v.toDouble()));
        };
        holds.insert(it.key(), {o.value(QStringLiteral("e")).toBool(false), number("t"), number("f")});
    }
    return holds;
}

// Schedules whose formula cannot be worked out on their next date, with the
// figures of each portfolio loaded once.
QList<UnworkableFormula> unworkableFormulas(
    db::AppDatabase &database, db::ScheduleAmounts &amounts, const QList<db::ScheduledTransaction> &rows)
{
    QList<UnworkableFormula> found;
    // Owns the loaded figures until the function returns; scheduleAmountOn is only lent a raw
    // pointer to them.
    std::map<std::int64_t, std::unique_ptr<db::ScheduleAmountContext>> contexts;
    for (const auto &row : rows) {
        if (row.deletedAt || !db::scheduleHasFormula(row))
            continue;
        auto it = contexts.find(row.portfolioId);
        // The first formula schedule of a portfolio triggers the load, and later rows with the
        // same portfolio id reuse it.
        if (it == contexts.end())
            it = contexts.emplace(row.portfolioId, amounts.loadScheduleAmountSource(database, row)).first;
        const db::ScheduleWorkedOut worked = amounts.scheduleAmountOn(row, row.nextDate, it->second.get());
        // A result without an amount is what makes a formula unworkable. A missing fault is
        // reported as notCalculable, and an empty fault text becomes no text at all.
        if (!worked.amount)
            found.append({row.id, valueNameText(worked.fault.value_or(AmountExpressionFault::notCalculable)),
                worked.faultText.isEmpty() ? std::nullopt : std::optional<QString>(worked.faultText)});
    }
    return found;
}

// The ids of a correction report not yet marked seen: none without a report,
// for an unreadable one, or once its time stamp was marked seen. Ids are
// numbers, or objects carrying "id".
QSet<std::int64_t> unseenCorrectedIds(
    const std::optional<QString> &report, const std::optional<QString> &seen, bool withTrash)
{
    if (!report)
        return {};
    const QJsonDocument json = QJsonDocument::fromJson(report->toUtf8());
    if (!json.isObject())
        return {};
    const QJsonObject o = json.object();
    // The stamp of the seen report is compared as text, so a later report with a new "at" shows up
    // again without the old mark being cleared.
    if (seen && o.value(QStringLiteral("at")).toVariant().toString() == *seen)
        return {};
    QSet<std::int64_t> ids;
    const auto collect = [&](const QJsonValue &list) {
        for (const QJsonValue &item : list.toArray()) {
            // toInteger returns its argument when the number is not a whole 64-bit one. Asking
            // with 0 and with 1 exposes that: 7 gives 7 twice and is kept, 7.5 gives 0 and 1 and
            // is dropped.
            const QJsonValue id = item.isObject() ? item.toObject().value(QStringLiteral("id")) : item;
            // Ids are whole 64-bit numbers; another number names no row.
            if (id.isDouble() && id.toInteger(0) == id.toInteger(1))
                ids.insert(id.toInteger());
        }
    };
    collect(o.value(QStringLiteral("corrected")));
    if (withTrash)
        collect(o.value(QStringLiteral("inTrashIds")));
    return ids;
}

// Carries the snapshot together with two values that only buildSnapshot needs to choose its
// finders, so they stay out of what the audit receives.
struct SnapshotRead {
    DocumentSnapshot snapshot;
    // The kept import payload, for the finders that compare with its bills.
    std::optional<QString> payload;
    bool readerVersionSet = false;
};

// Makes many separate reads that must agree with each other, so it has to be called inside a
// transaction. `amounts` may be null; unworkable formulas are then not looked for.
SnapshotRead readSnapshot(
    db::AppDatabase &database, const QDir &attachmentsFolder, bool stashPending, db::ScheduleAmounts *amounts)
{
    db::TableRegistry &t = database.tables();
    SnapshotRead read;
    DocumentSnapshot &s = read.snapshot;
    const auto setting = [&](const char *key) { return database.getSetting(QString::fromLatin1(key)); };
    // During a pending clean-up the copy is reported as not kept, even if its setting is still
    // there.
    s.importCopyKept = !stashPending && setting("legacy_import_payload_v1").has_value();
    const DatesReport dates = unseenDatesReport(database);
    s.datesNotTold = dates.notTold;
    s.datesCorrected = dates.corrected;
    s.datesNowKept = dates.nowKept;
    s.attachmentFileNames = plainFileNames(attachmentsFolder);
    // These tables are read without a filter on deleted rows, so whoever uses the lists has to
    // test deletedAt. Only the exchange rates further down are filtered in the query.
    s.accounts = db::selectRows(t.accounts());
    s.transactions = db::selectRows(t.transactions());
    s.splits = db::selectRows(t.transactionSplits());
    s.transactionTags = db::selectRows(t.transactionTags());
    s.tags = db::selectRows(t.tags());
    s.attachments = db::selectRows(t.transactionAttachments());
    s.categories = db::selectRows(t.categories());
    s.payees = db::selectRows(t.payees());
    s.schedules = db::selectRows(t.scheduledTransactions());
    s.currencies = db::selectRows(t.currencies());
    s.investments = db::selectRows(t.investments());
    s.investmentTransactions = db::selectRows(t.investmentTransactions());
    s.exchangeRates = db::selectRows(t.exchangeRates(), QStringLiteral("WHERE deleted_at IS NULL"));
    // The list may be absent, and entries that are not strings are passed over.
    if (const auto keys = db::CurrencyStore(database).manualRateKeysList())
        for (const auto &key : *keys)
            if (key.isString())
                s.manualRateKeys.insert(key.toString());
    // Only this report also counts the ids listed as being in the trash; the split report below
    // does not.
    s.correctedSourceIds = unseenCorrectedIds(
        setting("data_source_correction_report_v1"), setting("data_source_correction_seen_v1"), true);
    s.correctedSplitIds = unseenCorrectedIds(
        setting("split_sign_correction_report_v1"), setting("split_sign_correction_seen_v1"), false);
    s.heldLineSchedules = heldLineSchedules(database, s.schedules);
    if (amounts)
        s.unworkableFormulas = unworkableFormulas(database, *amounts, s.schedules);
    s.scheduleHolds = scheduleHolds(setting("catch_up.holds_v1"));
    s.defaultCurrencyId = wholeNumber(setting("document.defaultCurrencyId"));
    s.lastDowngrade = db::AppDatabase::parseLastDowngradeValue(setting("doctor.lastDowngrade"));
    read.payload = setting("legacy_import_payload_v1");
    read.readerVersionSet = setting("legacy_import_reader_v").has_value();
    return read;
}

} // namespace

// Gives the ids findMisimportedSchedules reports, without building a whole snapshot. The cheap
// checks come first, so accounts and transactions are loaded only when there are bills to compare.
// An empty set means that nothing could be compared or that nothing differed.
QSet<std::int64_t> markedScheduleIds(db::AppDatabase &database, const DoctorService::OriginalsReader &originalsOf)
{
    QSet<std::int64_t> marked;
    // Once the reader version is set, the comparison is skipped, the same condition buildSnapshot
    // uses for this finder.
    if (!originalsOf || database.getSetting(QStringLiteral("legacy_import_reader_v")).has_value())
        return marked;
    const std::optional<QString> payload = database.getSetting(QStringLiteral("legacy_import_payload_v1"));
    // Only a payload that begins like a JSON object is handed to the reader.
    if (!payload || !payload->trimmed().startsWith(QLatin1Char('{')))
        return marked;
    db::TableRegistry &t = database.tables();
    const QList<db::ScheduledTransaction> schedules = db::selectRows(t.scheduledTransactions());
    if (std::none_of(schedules.begin(), schedules.end(), [](const auto &s) { return !s.deletedAt; }))
        return marked;
    QList<OriginalSchedule> bills;
    try {
        bills = originalsOf(*payload);
    } catch (...) {
        // An unreadable payload marks nothing, as in the doctor's own read.
        logSwallowed(lcDoctor(), "reading the kept payload's bills for the catch-up's holds");
        return marked;
    }
    if (bills.isEmpty())
        return marked;
    const auto found = findMisimportedSchedules(
        db::selectRows(t.accounts()), bills, schedules, db::selectRows(t.transactions()));
    for (const MisimportedSchedule &item : found)
        marked.insert(item.scheduleId);
    return marked;
}

bool documentNeverConnectedToSync(db::AppDatabase &database)
{
    // The slash is the character right after the dot, so this range holds exactly the keys that
    // begin with "sync.". A single row in any of the three tables is enough to say the document
    // was connected.
    return !hasRow(database, "SELECT 1 FROM settings WHERE key >= 'sync.' AND key < 'sync/' LIMIT 1")
        && !hasRow(database, "SELECT 1 FROM sync_pending_apply LIMIT 1")
        && !hasRow(database, "SELECT 1 FROM pending_changes LIMIT 1");
}

DatesReport readDatesReport(db::AppDatabase &database)
{
    const auto marker = parseDatesMarker(database.getSetting(QStringLiteral("dates.correction")));
    DatesReport report;
    // Two sources are added: the marker left by the correction and a counter kept in a setting of
    // its own. With 2 in the marker and 3 in the counter the report says 5.
    report.notTold
        = (marker ? marker->notTold : 0) + settingCount(database, QStringLiteral("dates.ingestedNotTold"));
    report.corrected = marker ? marker->shownChanged : 0;
    report.nowKept
        = (marker ? marker->nowKept : 0) + settingCount(database, QStringLiteral("dates.ingestedNow"));
    // The kept count is told only if something shown was corrected or the document has traces of
    // sync. With 3 kept, none corrected and no such trace it drops to 0.
    if (report.nowKept < 1 || (report.corrected < 1 && documentNeverConnectedToSync(database)))
        report.nowKept = 0;
    if (report.isEmpty())
        return {};
    // The key holds the time stamp and all three figures, such as "T1|2|1|0". If any of them
    // changes later, the key no longer equals the stored one and the report counts as unseen
    // again.
    report.key = QStringList {marker ? marker->at : QString(), QString::number(report.notTold),
        QString::number(report.corrected), QString::number(report.nowKept)}
                     .join(QLatin1Char('|'));
    return report;
}

// The key is worked out afresh from the database, so what gets marked is the report as it stands
// at this call.
void markDatesReportSeen(db::AppDatabase &database)
{
    const DatesReport report = readDatesReport(database);
    if (!report.isEmpty())
        database.setSetting(QStringLiteral("dates.reportSeen"), report.key);
}

DatesReport unseenDatesReport(db::AppDatabase &database)
{
    DatesReport report = readDatesReport(database);
    if (report.isEmpty())
        return report;
    // A setting that was never written is an empty optional and equals no key, so a first report
    // is always returned.
    if (database.getSetting(QStringLiteral("dates.reportSeen")) == report.key)
        return {};
    return report;
}

// Packs the reader and the amounts into Services and leaves the rest to the other constructor.
DoctorService::DoctorService(std::shared_ptr<DocumentSession> database, AttachmentService attachments,
    NumberMarks marks, OriginalsReader originalsOf, db::ScheduleAmounts *amounts)
    : DoctorService(std::move(database), std::move(attachments), std::move(marks),
        Services {.originalsOf = std::move(originalsOf), .amounts = amounts})
{
}

DoctorService::DoctorService(std::shared_ptr<DocumentSession> database, AttachmentService attachments,
    NumberMarks marks, Services services)
    : m_session(std::move(database))
    , m_attachments(std::move(attachments))
    , m_marks(std::move(marks))
    , m_services(std::move(services))
{
}

// Works in two stages: the database is read first, then the finders run on the copied rows,
// outside the transaction. Every early return hands back a valid snapshot in which the lists of
// the later finders are still empty.
QCoro::Task<DocumentSnapshot> DoctorService::buildSnapshot()
{
    // The doctor never waits for a clean-up in progress: the payload finders
    // then find nothing.
    const bool stashPending = m_session->importStashCleanupPending();
    // One transaction: an edit or a pull in between would otherwise show in
    // some lists and not in others, and the repairs would act on that.
    static const NoPendingPushes nothingPending;
    // The fallback reader is static, so the pointer stays valid when the session runs the lambda
    // later.
    const PendingPushReader *pushes = m_services.pendingPushes ? m_services.pendingPushes : &nothingPending;
    // Folder, flag and pointers are captured by value, so the reading does not reach back into the
    // service.
    auto reading = m_session->run([folder = m_attachments.directory(), stashPending,
                                      amounts = m_services.amounts, pushes](db::AppDatabase &database) {
        return database.transaction([&] {
            SnapshotRead read = readSnapshot(database, folder, stashPending, amounts);
            read.snapshot.oversizeSyncRecords = findOversizeSyncRecords(database, *pushes);
            return read;
        });
    });
    SnapshotRead read = co_await reading;
    DocumentSnapshot &s = read.snapshot;
    // Stops before all the schedule finders, including the one for zero amounts, which could run
    // without bills.
    if (stashPending)
        co_return s;

    const auto live = [](const db::ScheduledTransaction &x) { return !x.deletedAt; };
    const bool anyLive = std::any_of(s.schedules.begin(), s.schedules.end(), live);
    // Tells whether the formula and zero-amount finders are worth running: some live schedule
    // without a formula must have a zero amount or a transfer account.
    const bool anyZeroOrTransfer = std::any_of(s.schedules.begin(), s.schedules.end(), [&](const auto &x) {
        return live(x)
            && ((!db::scheduleHasFormula(x) && x.amount.isZero())
                || (x.transferAccountId && !db::scheduleHasFormula(x)));
    });
    if (!anyLive)
        co_return s;

    // A payload kept as the XML export holds no bills the finders can read.
    std::optional<QList<OriginalSchedule>> bills;
    if (read.payload && read.payload->trimmed().startsWith(QLatin1Char('{')) && m_services.originalsOf) {
        try {
            auto parsing = readOriginalsInBackground(*read.payload);
            bills = co_await parsing;
        } catch (...) {
            // A payload that cannot be read does not fail the audit. The finders that need bills
            // are skipped, and the zero-amount finder runs with an empty list.
            bills.reset();
        }
    }
    if (bills) {
        // Without any bill that has lines or tags the finder could report nothing, so the matching
        // is saved.
        if (std::any_of(bills->begin(), bills->end(),
                [](const auto &b) { return b.lineCount > 0 || b.tagCount > 0; }))
            s.splitBillSchedules = findSplitBillSchedules(s.accounts, *bills, s.schedules);
        if (!read.readerVersionSet)
            s.misimportedSchedules
                = findMisimportedSchedules(s.accounts, *bills, s.schedules, s.transactions);
    }
    if (anyZeroOrTransfer) {
        const QList<OriginalSchedule> none;
        if (bills)
            s.formulaOffers = findFormulaOffers(s.accounts, *bills, s.schedules, s.transactions);
        // The offers must be complete at this point; a schedule missing from this set could be
        // listed again as a plain zero amount.
        QSet<std::int64_t> offered;
        for (const auto &offer : s.formulaOffers)
            offered.insert(offer.scheduleId);
        s.zeroAmountSchedules = findZeroAmountSchedules(
            s.accounts, offered, bills ? *bills : none, s.schedules, s.transactions);
    }
    co_return s;
}

// The payload is taken by value and copied into the lambda together with the reader, so the worker
// uses neither the service nor the caller's text.
QCoro::Task<QList<OriginalSchedule>> DoctorService::readOriginalsInBackground(QString payload)
{
    // One worker per call, given the text and giving back the bills.
    auto reading = onWorker([reader = m_services.originalsOf, payload] { return reader(payload); });
    co_return co_await reading;
}

// For callers that want only the result; progress and control come with startAudit.
QCoro::Task<AuditReport> DoctorService::runAudit()
{
    co_return co_await valueOf(startAudit());
}

Job<AuditReport> DoctorService::startAudit()
{
    // The job captures `this`, so the service must outlive it. Progress has two steps: 1 of 2 once
    // the snapshot is built, 2 of 2 once the audit is done.
    return Job<AuditReport>::start([this](JobControl &control) -> QCoro::Task<AuditReport> {
        control.report({.done = 0, .total = 2});
        auto building = buildSnapshot();
        const DocumentSnapshot snapshot = co_await building;
        control.report({.done = 1, .total = 2});
        // The audit gets the session clock's time converted to local time, not the system time
        // read directly.
        AuditReport report = auditDocument(snapshot, m_session->clock().now().toLocalTime(), m_marks);
        control.report({.done = 2, .total = 2});
        co_return report;
    });
}

// `service` is a reference used by the running job, so it must live until the task ends; `count`
// is held by the task itself.
QCoro::Task<void> publishDoctorNotice(DoctorService &service, std::function<void(int)> count)
{
    try {
        auto audit = valueOf(service.startAudit());
        const AuditReport report = co_await audit;
        // Called only after a successful audit, also with 0 when there are no findings. After a
        // failure it is not called, so the caller keeps whatever number it had.
        count(int(report.findings.size()));
    } catch (...) {
        // The notice is a courtesy; the doctor dialog shows real failures.
        logSwallowed(lcDoctor(), "counting the doctor's findings for its notice");
    }
}

} // namespace tl::document
