/*
 * Replaces the stored quoteProvider of securities with the provider id that its source name maps
 * to, and records in the settings that the document has been dealt with. run() checks the marker,
 * scans the investments, asks the callback for a backup, then scans again and writes inside one
 * transaction. The same scan therefore serves as a check before the backup and as the final list
 * after it. An exception ends as failed, with the stage reached and the error type kept in
 * m_failure.
 */
#include "tl_data_import/data_source_correction.h"

#include "short_lived.h"
#include "tl_models/legacy_import/data_sources.h"
#include "tl_store/app_database.h"
#include "tl_store/investment_store.h"
#include "tl_store/store_access.h"

#include <QStringList>

namespace tl {

namespace {

struct SourceFix {
    std::int64_t investmentId = 0;
    QString provider;
    bool inTrash = false;
};

QList<SourceFix> sourceFixesOf(const QList<db::Investment> &rows)
{
    QList<SourceFix> fixes;
    for (const db::Investment &row : rows) {
        const std::optional<QString> provider = providerIdOfSourceName(row.quoteProvider);
        // A name without a known provider id, or a row already holding that id, gives no fix, so
        // an empty list means there is nothing to write.
        if (provider && *provider != row.quoteProvider)
            fixes.append({row.id, *provider, row.deletedAt.has_value()});
    }
    return fixes;
}

QList<db::Investment> everyInvestment(db::AppDatabase &db)
{
    return db::selectRows(db.tables().investments(), QStringLiteral("ORDER BY id"));
}

// Trashed rows are corrected like the others and only listed apart. Fixes for 3, 7 (in the trash)
// and 9 give "corrected":[3,9],"inTrash":1,"inTrashIds":[7].
QString sourceReportJson(const QList<SourceFix> &fixes, const QDateTime &at)
{
    QStringList corrected, inTrash;
    for (const SourceFix &fix : fixes)
        (fix.inTrash ? inTrash : corrected) << QString::number(fix.investmentId);
    return QStringLiteral("{\"v\":1,\"at\":\"%1\",\"corrected\":[%2],\"inTrash\":%3,\"inTrashIds\":[%4]}")
        .arg(at.toUTC().toString(Qt::ISODateWithMs), corrected.join(QLatin1Char(',')))
        .arg(inTrash.size())
        .arg(inTrash.join(QLatin1Char(',')));
}

} // namespace

DataSourceCorrection::DataSourceCorrection(db::AppDatabase &db, std::function<bool()> backup)
    : m_db(db)
    , m_backup(std::move(backup))
{
}

DataSourceCorrectionResult DataSourceCorrection::run()
{
    const QString marker = QString::fromLatin1(kDataSourceMarkerKey);
    QString stage = QStringLiteral("wait");
    try {
        if (m_db.isClosed())
            return DataSourceCorrectionResult::closed;
        stage = QStringLiteral("marker");
        if (m_db.getSetting(marker) == QStringLiteral("done"))
            return DataSourceCorrectionResult::nothingToDo;
        stage = QStringLiteral("read");
        const QList<db::Investment> rows = everyInvestment(m_db);
        // A document without securities is looked at again next time.
        if (rows.isEmpty())
            return DataSourceCorrectionResult::nothingToDo;
        // With securities present but none to fix, the marker is set without a backup, and later
        // runs stop at the marker.
        if (sourceFixesOf(rows).isEmpty()) {
            m_db.setSetting(marker, QStringLiteral("done"));
            return DataSourceCorrectionResult::nothingToDo;
        }
        if (m_db.isClosed())
            return DataSourceCorrectionResult::closed;
        stage = QStringLiteral("backup");
        // A missing callback counts as a failed backup. The marker stays unset, so the next run
        // tries again.
        if (!m_backup || !m_backup())
            return DataSourceCorrectionResult::noBackup;
        stage = QStringLiteral("apply");
        // Corrections, report and marker share one transaction, so the done marker is committed
        // together with the changes it stands for.
        const bool changed = m_db.transaction([&] {
            // Read again: the rows may have changed while the backup ran.
            const QList<SourceFix> fixes = sourceFixesOf(everyInvestment(m_db));
            db::InvestmentStore investments(m_db);
            for (const SourceFix &fix : fixes) {
                db::InvestmentsCompanion values;
                values.quoteProvider = fix.provider;
                investments.updateInvestment(fix.investmentId, values);
            }
            // If the second scan finds nothing, no report is written, but the marker is still set.
            if (!fixes.isEmpty())
                m_db.setSetting(
                    QString::fromLatin1(kDataSourceReportKey), sourceReportJson(fixes, m_db.now()));
            m_db.setSetting(marker, QStringLiteral("done"));
            return !fixes.isEmpty();
        });
        m_failure.reset();
        return changed ? DataSourceCorrectionResult::corrected : DataSourceCorrectionResult::nothingToDo;
    } catch (const std::exception &error) {
        m_failure = stage + QStringLiteral(": ") + detail::errorTypeName(error);
    } catch (...) {
        m_failure = stage + QStringLiteral(": unknown");
    }
    return DataSourceCorrectionResult::failed;
}

} // namespace tl
