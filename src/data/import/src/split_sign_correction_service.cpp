/*
 * Corrects the signs of stored split lines once per database and records the outcome as JSON in
 * the settings. run() first looks in the settings and tables for a reason to stop, then reads the
 * kept splits from the stored payload if that begins with a brace, classifies the stored splits
 * against them and asks for a backup before it changes lines. Fixes, report and marker are then
 * written in one transaction, after classifying again inside it. The marker value "done" makes
 * later runs return early.
 */
#include "tl_data_import/split_sign_correction_service.h"

#include "short_lived.h"
#include "tl_data_import/legacy_import_service.h"
#include "tl_models/legacy_import/legacy_document.h"
#include "tl_store/app_database.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"

#include <QMap>

namespace tl {

namespace {

const QString kSplitMarker = QString::fromLatin1(kSplitSignMarkerKey);

// The two flags are read together: if some splits do not add up and none of those is found in the
// export, run() stops with noMatch.
struct Classified {
    QList<std::pair<SplitVerdict, bool>> verdicts; // with in-trash
    bool someDidNotAddUp = false;
    bool someFound = false;
};

// Without kept splits, classifySplit gets an empty list and a third argument of true. With them, a
// header key missing from the hash also yields an empty list, but without that argument, so "no
// export" and "not in the export" stay distinct.
Classified classifyAll(
    const QList<StoredSplitRow> &rows, const std::optional<QHash<QString, QList<KeptSplit>>> &kept)
{
    Classified out;
    for (const StoredSplitRow &row : rows) {
        const StoredSplit &s = row.split;
        const SplitVerdict verdict = kept
            ? classifySplit(s, kept->value(splitHeaderKey(s.amount, s.comment, s.date, s.number, s.type)))
            : classifySplit(s, {}, true);
        out.someDidNotAddUp = out.someDidNotAddUp || verdict.didNotAddUp;
        // A match counts only for a split that does not add up, so a split that is already right
        // cannot lift the noMatch stop.
        out.someFound = out.someFound || (verdict.didNotAddUp && verdict.foundInExport);
        out.verdicts.append({verdict, row.inTrash});
    }
    return out;
}

bool anyCorrected(const Classified &c)
{
    for (const auto &[verdict, trash] : c.verdicts)
        if (verdict.outcome == SplitOutcome::corrected)
            return true;
    return false;
}

QString reportJson(const Classified &c, const QDateTime &at)
{
    QStringList corrected, left;
    int alreadyRight = 0;
    int leftInTrash = 0;
    QList<std::int64_t> correctedIds;
    for (const auto &[verdict, trash] : c.verdicts) {
        switch (verdict.outcome) {
        case SplitOutcome::corrected:
            correctedIds.append(verdict.id);
            break;
        case SplitOutcome::alreadyRight:
            ++alreadyRight;
            break;
        case SplitOutcome::left:
            // Trashed rows are counted without their id, so the left list names rows outside the
            // trash.
            if (trash)
                ++leftInTrash;
            else
                left << QStringLiteral("{\"id\":%1,\"reason\":\"%2\"}")
                            .arg(verdict.id)
                            .arg(splitLeftReasonName(verdict.reason.value_or(SplitLeftReason::doNotAddUp)));
            break;
        }
    }
    // Sorting happens on the numbers, before they become text, so 9 comes before 10.
    std::sort(correctedIds.begin(), correctedIds.end());
    for (const std::int64_t id : correctedIds)
        corrected << QString::number(id);
    // The two-string arg() fills %1 and %2 in one pass, and each later call takes the lowest place
    // left: %3, %4, then %5. Corrected ids 3 and 7 give "corrected":[3,7].
    return QStringLiteral("{\"v\":1,\"at\":\"%1\",\"corrected\":[%2],\"alreadyRight\":%3,\"left\":[%4],"
                          "\"leftInTrash\":%5}")
        .arg(at.toUTC().toString(Qt::ISODateWithMs), corrected.join(QLatin1Char(',')))
        .arg(alreadyRight)
        .arg(left.join(QLatin1Char(',')))
        .arg(leftInTrash);
}

} // namespace

QList<StoredSplitRow> readStoredSplits(db::AppDatabase &db)
{
    db::TableRegistry &t = db.tables();
    QHash<std::int64_t, QString> categories, accounts;
    for (const db::Category &c : db::selectRows(t.categories()))
        categories.insert(c.id, c.name);
    for (const db::Account &a : db::selectRows(t.accounts()))
        accounts.insert(a.id, a.name);
    // A null id stays empty, while an id with no row becomes a question mark and the number, such
    // as ?42, so a lost name is not mistaken for no name.
    const auto nameOf = [](const QHash<std::int64_t, QString> &names, const std::optional<std::int64_t> &id) {
        if (!id)
            return std::optional<QString>();
        const auto it = names.constFind(*id);
        return std::optional<QString>(it == names.cend() ? QStringLiteral("?") + QString::number(*id) : *it);
    };
    QMap<std::int64_t, QList<StoredSplitLine>> lines;
    for (const db::TransactionSplit &s : db::selectRows(t.transactionSplits(), QStringLiteral("ORDER BY id")))
        lines[s.transactionId].append({.id = s.id,
            .amount = s.amount,
            .categoryName = nameOf(categories, s.categoryId),
            .transferAccountName = nameOf(accounts, s.transferAccountId),
            .comment = s.comment});
    QList<StoredSplitRow> rows;
    // Trashed transactions are read too, with deletedAt turned into the inTrash flag; the subquery
    // leaves out those without split lines.
    for (const db::Transaction &x : db::selectRows(t.transactions(),
             QStringLiteral("WHERE id IN (SELECT transaction_id FROM transaction_splits) ORDER BY id"))) {
        rows.append({.split = {.id = x.id,
                         .date = x.date,
                         .type = int(x.type),
                         .amount = x.amount,
                         .comment = x.comment,
                         .number = x.number,
                         .lines = lines.value(x.id)},
            .inTrash = x.deletedAt.has_value()});
    }
    return rows;
}

SplitSignCorrection::SplitSignCorrection(db::AppDatabase &db, std::function<bool()> backup)
    : m_db(db)
    , m_backup(std::move(backup))
{
}

// Exceptions do not leave this method: step names the phase reached, and the catch blocks keep it
// in m_failure with the error's type, not its message.
SplitCorrectionResult SplitSignCorrection::run()
{
    QString step = QStringLiteral("wait");
    try {
        if (m_db.isClosed())
            return SplitCorrectionResult::closed;
        if (m_db.getSetting(kSplitMarker) == QStringLiteral("done"))
            return SplitCorrectionResult::nothingToDo;

        step = QStringLiteral("probe");
        const auto markDone = [&] {
            m_db.setSetting(kSplitMarker, QStringLiteral("done"));
            return SplitCorrectionResult::nothingToDo;
        };
        if (m_db.getSetting(QString::fromLatin1(kLegacyReaderVersionKey)))
            return markDone();
        if (!db::detail::selectInt(m_db, QStringLiteral("SELECT 1 FROM transaction_splits LIMIT 1")))
            return markDone();
        const std::optional<QString> payload = m_db.getSetting(QString::fromLatin1(kLegacyPayloadKey));
        if (!payload && !m_db.getSetting(QString::fromLatin1(kLegacyReportKey)))
            return markDone();
        // Returning without the marker lets the next run look again, unlike the markDone() exits
        // above.
        if (payload && legacyTextBeginsWith(*payload, QLatin1Char('<')))
            return SplitCorrectionResult::notYet;

        step = QStringLiteral("read");
        // A payload that starts with neither character leaves this empty, and classification goes
        // on without an export; a payload that keptSplitsOf cannot read ends the run instead.
        std::optional<QHash<QString, QList<KeptSplit>>> kept;
        if (payload && legacyTextBeginsWith(*payload, QLatin1Char('{'))) {
            kept = detail::onShortLivedThread([text = *payload] { return keptSplitsOf(text); });
            if (!kept)
                return SplitCorrectionResult::unreadable;
        }

        step = QStringLiteral("classify");
        const Classified first = classifyAll(readStoredSplits(m_db), kept);
        if (kept && first.someDidNotAddUp && !first.someFound)
            return SplitCorrectionResult::noMatch;

        // The backup comes before the write and is asked for only if the first pass found a
        // correction. A missing callback counts as a failed backup.
        if (anyCorrected(first)) {
            step = QStringLiteral("backup");
            if (m_db.isClosed())
                return SplitCorrectionResult::closed;
            if (!m_backup || !m_backup())
                return SplitCorrectionResult::noBackup;
        }

        step = QStringLiteral("apply");
        // The marker is written together with the fixes, so a failure in here leaves it unset and
        // a later run tries again. The report is written even when there are no fixes.
        const Classified applied = m_db.transaction([&] {
            // Read again under the write: an edit since the first pass wins.
            Classified again = classifyAll(readStoredSplits(m_db), kept);
            QList<db::SplitLineFix> fixes;
            for (const auto &[verdict, trash] : again.verdicts)
                fixes += verdict.fixes;
            if (!fixes.isEmpty())
                db::TransactionStore(m_db).applySplitSignCorrection(fixes);
            m_db.setSetting(QString::fromLatin1(kSplitSignReportKey), reportJson(again, m_db.now()));
            m_db.setSetting(kSplitMarker, QStringLiteral("done"));
            return again;
        });
        m_failure.reset();
        // The result follows the second pass, the one that was written; corrected rows in the
        // trash count as well.
        if (anyCorrected(applied))
            return SplitCorrectionResult::corrected;
        for (const auto &[verdict, trash] : applied.verdicts)
            if (verdict.outcome == SplitOutcome::left)
                return SplitCorrectionResult::onlyListed;
        return SplitCorrectionResult::nothingToDo;
    } catch (const std::exception &error) {
        m_failure = step + QStringLiteral(": ") + detail::errorTypeName(error);
    } catch (...) {
        m_failure = step + QStringLiteral(": unknown");
    }
    return SplitCorrectionResult::failed;
}

} // namespace tl
