#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_core/row_list.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::reports {

// The rows the reports work on: live transactions, their split lines and
// tags, as the report feed reads them. Plain values, cheap to copy.

template<class Row> using Rows = db::RowList<Row>;

struct ReportTransaction {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    QDate date {};
    int type = code(TransactionType::withdrawal); // the stored code
    int state = 0;
    std::optional<std::int64_t> payeeId {};
    std::optional<std::int64_t> categoryId {};
    Decimal amount {}; // as entered
    QString number {};
    QString comment {};
    std::optional<std::int64_t> transferAccountId {};
    std::optional<Decimal> transferAmount {};
    // The cash entry of a live buy, sale or reinvestment: money moved into or
    // out of holdings, so neither spending nor income.
    bool tradeCash = false;

    // A code that names no type reads as a withdrawal.
    [[nodiscard]] TransactionType kind() const { return fromCode<TransactionType>(type); }
    friend bool operator==(const ReportTransaction &, const ReportTransaction &) = default;
};

struct ReportSplit {
    std::int64_t id = 0;
    std::int64_t transactionId = 0;
    std::optional<std::int64_t> categoryId {};
    std::optional<std::int64_t> transferAccountId {};
    Decimal amount {}; // signed, in the transaction's account currency
    QString comment {};

    friend bool operator==(const ReportSplit &, const ReportSplit &) = default;
};

} // namespace tl::reports

// Moved by their bytes when a list of a whole document's rows grows.
Q_DECLARE_TYPEINFO(tl::reports::ReportTransaction, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(tl::reports::ReportSplit, Q_RELOCATABLE_TYPE);

namespace tl::reports {

struct ReportTransactionTag {
    std::int64_t id = 0;
    std::int64_t transactionId = 0;
    std::int64_t tagId = 0;

    friend bool operator==(const ReportTransactionTag &, const ReportTransactionTag &) = default;
};

// An account as conversions and the account filter read it.
struct ReportAccount {
    std::int64_t id = 0;
    QString name {};
    std::optional<std::int64_t> currencyId {}; // none: the account has no currency of its own
    bool isClosed = false;

    friend bool operator==(const ReportAccount &, const ReportAccount &) = default;
};

// Split lines by transaction id, each list in input order; only ids that
// have lines appear.
using SplitsByTransaction = QHash<std::int64_t, QList<ReportSplit>>;
using TagsByTransaction = QHash<std::int64_t, QSet<std::int64_t>>;

[[nodiscard]] SplitsByTransaction groupSplits(const Rows<ReportSplit> &splits);
[[nodiscard]] TagsByTransaction groupTags(const Rows<ReportTransactionTag> &tags);

} // namespace tl::reports
