#include "tl_document/doctor_service.h"

#include "tl_document/document_session.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/database.h"
#include "tl_store/schedule_store.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace tl::document {
namespace {

QStringList plainFileNames(const QDir &folder)
{
    if (!folder.exists())
        return {};
    QStringList names;
    for (const QFileInfo &info :
        folder.entryInfoList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort))
        names << info.fileName();
    return names;
}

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
        const db::ScheduleLinesRead read = store.readScheduleLines(row);
        if (read.issue)
            held.append({row.id, *read.issue, read.formulas});
    }
    return held;
}

// The snapshot's parts that come from the database, read in one go.
DocumentSnapshot readSnapshot(db::AppDatabase &database, const QDir &attachmentsFolder, bool stashPending)
{
    db::TableRegistry &t = database.tables();
    DocumentSnapshot s;
    const auto setting = [&](const char *key) { return database.getSetting(QString::fromLatin1(key)); };
    s.importCopyKept = !stashPending && setting("legacy_import_payload_v1").has_value();
    s.attachmentFileNames = plainFileNames(attachmentsFolder);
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
    s.heldLineSchedules = heldLineSchedules(database, s.schedules);
    s.defaultCurrencyId = wholeNumber(setting("document.defaultCurrencyId"));
    s.lastDowngrade = db::AppDatabase::parseLastDowngradeValue(setting("doctor.lastDowngrade"));
    return s;
}

} // namespace

DoctorService::DoctorService(
    std::shared_ptr<DocumentSession> database, AttachmentService attachments, NumberMarks marks)
    : m_session(std::move(database))
    , m_attachments(std::move(attachments))
    , m_marks(std::move(marks))
{
}

QCoro::Task<DocumentSnapshot> DoctorService::buildSnapshot()
{
    const bool stashPending = m_session->importStashCleanupPending();
    // One transaction: an edit or a pull in between would otherwise show in
    // some lists and not in others, and the repairs would act on that.
    auto read = m_session->run([folder = m_attachments.directory(), stashPending](db::AppDatabase &database) {
        return database.transaction([&] { return readSnapshot(database, folder, stashPending); });
    });
    co_return co_await read;
}

QCoro::Task<AuditReport> DoctorService::runAudit()
{
    auto building = buildSnapshot();
    const DocumentSnapshot snapshot = co_await building;
    co_return auditDocument(snapshot, m_session->clock().now().toLocalTime(), m_marks);
}

QCoro::Task<void> publishDoctorNotice(DoctorService &service, std::function<void(int)> count)
{
    try {
        auto audit = service.runAudit();
        const AuditReport report = co_await audit;
        count(int(report.findings.size()));
    } catch (...) {
        // The notice is a courtesy; the doctor dialog shows real failures.
    }
}

} // namespace tl::document
