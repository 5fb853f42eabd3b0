#pragma once

#include "tl_core/money/decimal.h"
#include "tl_store/transaction_store.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

// Documents imported by releases that dropped the split lines' signs: the
// pure half of their correction, which tells from the kept export which
// category lines lost their minus sign.

enum class SplitOutcome { alreadyRight, corrected, left };

enum class SplitLeftReason {
    noKeptExport,
    notInTheExport,
    lineCountDiffers,
    lineDiffers,
    ambiguous,
    movesAnotherAccount,
    doNotAddUp,
};
[[nodiscard]] QString splitLeftReasonName(SplitLeftReason reason);

// How one run of the correction ended.
enum class SplitCorrectionResult {
    closed,
    corrected,
    failed,
    noBackup,
    noMatch,
    notYet,
    nothingToDo,
    onlyListed,
    unreadable,
};

struct StoredSplitLine {
    std::int64_t id = 0;
    Decimal amount;
    std::optional<QString> categoryName; // "?" and the id when the row is gone
    std::optional<QString> transferAccountName;
    QString comment;
};

struct StoredSplit {
    std::int64_t id = 0;
    QDate date;
    int type = 0;
    Decimal amount;
    QString comment;
    QString number;
    QList<StoredSplitLine> lines; // ascending line id
};

struct KeptSplitLine {
    Decimal amount; // negative goes against the transaction
    std::optional<QString> categoryName;
    std::optional<QString> transferAccountName;
    QString comment;
};

struct KeptSplit {
    QList<KeptSplitLine> lines;
};

struct SplitVerdict {
    std::int64_t id = 0;
    SplitOutcome outcome = SplitOutcome::alreadyRight;
    std::optional<SplitLeftReason> reason = {}; // only when left
    QList<db::SplitLineFix> fixes = {}; // only when corrected
    bool didNotAddUp = false;
    bool foundInExport = false;
};

// The text that pairs a stored split with the export's: 2021-3-7|2|12.5|Lunch|101.
[[nodiscard]] QString splitHeaderKey(
    const Decimal &amount, const QString &comment, QDate date, const QString &number, int type);

[[nodiscard]] SplitVerdict classifySplit(
    const StoredSplit &split, const QList<KeptSplit> &candidates, bool exportMissing = false);

// The export's split transactions by header, as the mapper imports them
// today; none when the payload is not a readable JSON export. Pure.
[[nodiscard]] std::optional<QHash<QString, QList<KeptSplit>>> keptSplitsOf(const QString &payload);

} // namespace tl
