#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_state/prefs/formats.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

namespace tl {

namespace db {
class AppDatabase;
}

// What global search looks through, read from the open document in one go
// and prepared once per change of the data, so a keystroke only compares:
// names and texts are lower-cased, ids are turned into dense slots whose
// match is worked out once per query, amounts are kept without their sign.
struct SearchCorpus {
    struct Named {
        std::int64_t id = 0;
        QString name;
        QString lower;
    };
    struct Entity {
        std::int64_t id = 0;
        QString name;
        QString lower;
        bool active = true;
    };
    struct Holding {
        std::int64_t id = 0;
        QString symbol;
        QString name;
        QString lower; // symbol and name, each lower-cased, a line feed between
    };
    struct Money {
        QString symbol = QStringLiteral("$");
        int decimalPlaces = 2;
    };
    // One live transaction, in the document's order.
    struct Row {
        std::int64_t id = 0;
        std::int64_t accountId = 0;
        std::int64_t transferAccountId = 0; // 0: none
        std::int32_t payeeSlot = -1;
        std::int32_t categorySlot = -1;
        std::int32_t daySlot = -1;
        std::int32_t splitBegin = 0; // into splitCategorySlots
        std::int32_t splitEnd = 0;
        bool hasSplits = false;
        bool transfer = false;
        std::int64_t state = 0;
        QDate date;
        Decimal amount;
        Decimal amountAbs;
        QString comment;
        QString commentLower;
        QString numberLower;
    };

    std::vector<Row> rows;
    std::vector<std::int32_t> splitCategorySlots;
    std::vector<Named> payeeSlots;
    std::vector<Named> categorySlots;
    std::vector<QDate> days;
    // The entities found by name; the accounts are the live ones of the
    // portfolio, whose transactions are searched.
    QList<Entity> accounts;
    QSet<std::int64_t> accountIds;
    QList<Entity> payees;
    QList<Holding> holdings;
    // Every account's name and money style, by id, trash included.
    QHash<std::int64_t, QString> accountNames;
    QHash<std::int64_t, Money> accountMoney;
    // Live transactions left out because a stored value does not read (a
    // day out of range, an amount that is no number).
    int unreadableRows = 0;
};

// Reads and prepares the corpus of a portfolio; on the database's thread.
[[nodiscard]] SearchCorpus readSearchCorpus(db::AppDatabase &db, std::int64_t portfolioId);

struct TransactionSearch {
    QList<qsizetype> hits; // indexes into SearchCorpus::rows
    int total = 0;
};

// The transactions of the accounts given (by their account or transfer
// account) whose payee, category, comment, number or split category contains
// the query, whose date contains it as ISO text or, unless the user writes
// dates year first, as the short date in the user's order, or whose amount
// equals the query read as an amount, both without sign. At most `limit`
// hits; `total` counts every match. `query` is already lower-cased and trimmed.
[[nodiscard]] TransactionSearch searchTransactions(const SearchCorpus &corpus, const QString &query, int limit,
    const QSet<std::int64_t> &accountIds, const AtelioDateFormat &dateFormat, const NumberMarks &marks);

} // namespace tl
