#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/time/period.h"
#include "tl_reports/base_converter.h"
#include "tl_reports/report_rows.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tl::reports {

// The names that stand in where a row has none.
[[nodiscard]] QString unassignedName(); // "(Unassigned)"
[[nodiscard]] QString noPayeeName(); // "(No payee)"

using NamesById = QHash<std::int64_t, QString>;

struct CategoryTotal {
    QString name {};
    Decimal income {};
    Decimal expense {};
    int count = 0;

    [[nodiscard]] Decimal net() const { return income - expense; }
    friend bool operator==(const CategoryTotal &, const CategoryTotal &) = default;
};

struct PayeeTotal {
    QString name {};
    Decimal income {};
    Decimal expense {};

    [[nodiscard]] Decimal net() const { return income - expense; }
    friend bool operator==(const PayeeTotal &, const PayeeTotal &) = default;
};

struct CategoryMonthRow {
    QString name {};
    QList<Decimal> amounts {}; // one per month, inflows positive
    Decimal total {};
    Decimal average {};

    friend bool operator==(const CategoryMonthRow &, const CategoryMonthRow &) = default;
};

struct CategoryByMonth {
    QList<QDate> months {}; // first days, in order
    QList<CategoryMonthRow> rows {};
    QList<Decimal> monthTotals {};
    Decimal averageTotal {};
    int averageMonths = 0;

    friend bool operator==(const CategoryByMonth &, const CategoryByMonth &) = default;
};

// One line of the transaction list; amounts in the row account's own currency.
struct TxnRow {
    std::int64_t transactionId = 0;
    QDate date {};
    QString account {};
    QString payee {};
    QString category {};
    Decimal withdrawal {};
    Decimal deposit {};
    std::int64_t accountId = 0;

    friend bool operator==(const TxnRow &, const TxnRow &) = default;
};

// By the size of the net, largest first.
[[nodiscard]] QList<CategoryTotal> categoryTotals(const Rows<ReportTransaction> &transactions,
    const Rows<ReportSplit> &splits, const NamesById &categoryNames, BaseConverter &converter,
    const TransferSides *sides = nullptr);
[[nodiscard]] QList<CategoryTotal> rolledUp(const QList<CategoryTotal> &totals);
// "(Unassigned)" stays whole; any other name becomes its top level.
[[nodiscard]] QString rolledName(const QString &name);
// Transfers take no part; pieces without category are left out. In the
// order the categories were first met.
[[nodiscard]] std::vector<std::pair<std::int64_t, Decimal>> categoryNetById(
    const Rows<ReportTransaction> &transactions, const Rows<ReportSplit> &splits, BaseConverter &converter);
[[nodiscard]] QList<PayeeTotal> payeeTotals(const Rows<ReportTransaction> &transactions,
    const Rows<ReportSplit> &splits, const NamesById &payeeNames, BaseConverter &converter,
    const TransferSides *sides = nullptr);

namespace detail {
struct Allocation;
} // namespace detail

// The totals by category or payee name of a list of transactions in id
// order, kept with what a later version of the list needs to be totalled
// from its changed rows alone: where each name was first met and how many
// pieces of money it holds.
class KeptTotals {
public:
    enum class Key { category, payee };

    // As `categoryTotals` (`payeeTotals`) counts them; `splits` grouped by
    // transaction. With `months` (first days, in order) also each name's sum
    // per month, as the by-month reports add them.
    [[nodiscard]] static KeptTotals of(Key key, const Rows<ReportTransaction> &transactions,
        const SplitsByTransaction &splits, const NamesById &names, BaseConverter &converter,
        const TransferSides *sides = nullptr, std::optional<QList<QDate>> months = std::nullopt);
    // These totals over the list with the rows `gone` taken out and the rows
    // `came` put in, read with the same splits, names, converter inputs and
    // sides as before. None when that cannot be known exactly from those
    // rows alone: a name lost the row it was first met in and no row that
    // came puts it back as early, a currency is passed without a rate, or
    // the list was not in id order.
    [[nodiscard]] std::optional<KeptTotals> patched(std::span<const ReportTransaction> gone,
        std::span<const ReportTransaction> came, const SplitsByTransaction &splits, const NamesById &names,
        const BaseConverter &converter, const TransferSides *sides = nullptr) const;

    [[nodiscard]] Key key() const { return m_key; }
    [[nodiscard]] const std::optional<QList<QDate>> &months() const { return m_months; }
    // By the size of the net, largest first; equal sizes in the order first met.
    [[nodiscard]] QList<CategoryTotal> totals() const;
    // As `categoryByMonth` (`payeeByMonth`) gives it; only for totals kept by month.
    [[nodiscard]] CategoryByMonth byMonth(std::optional<int> averageMonths, int averagePlaces) const;
    [[nodiscard]] const QSet<std::int64_t> &convertedWithoutRate() const { return m_unrated; }

private:
    // A piece of money's place in the pass: its transaction and its rank there.
    using Place = std::pair<std::int64_t, int>;
    struct Group {
        QString name {};
        Decimal income {};
        Decimal expense {};
        int count = 0;
        qsizetype pieces = 0; // none: a name no row holds any more
        Place first {};
        std::vector<Decimal> byMonth {}; // inflows added, outflows taken away
    };
    void add(Group &g, const detail::Allocation &a, bool in) const;
    // The groups with pieces, largest first by `size`, equal sizes in the order first met.
    template<class Size> [[nodiscard]] std::vector<std::size_t> order(Size size) const;

    Key m_key = Key::category;
    std::optional<QList<QDate>> m_months;
    int m_firstMonth = 0; // year * 12 + month - 1 of the first
    std::vector<Group> m_groups;
    QHash<QString, qsizetype> m_byName;
    bool m_patchable = true;
    QSet<std::int64_t> m_unrated;
};

// Transfers never enter it. Averages divide by `averageMonths`, or by the
// number of months when none is given, rounded to `averagePlaces`.
[[nodiscard]] CategoryByMonth categoryByMonth(const Rows<ReportTransaction> &transactions,
    const Rows<ReportSplit> &splits, const NamesById &categoryNames, const DateRange &range,
    std::optional<int> averageMonths, int averagePlaces, BaseConverter &converter);
[[nodiscard]] CategoryByMonth payeeByMonth(const Rows<ReportTransaction> &transactions,
    const Rows<ReportSplit> &splits, const NamesById &payeeNames, const DateRange &range,
    std::optional<int> averageMonths, int averagePlaces, BaseConverter &converter,
    const TransferSides *sides = nullptr);
[[nodiscard]] CategoryByMonth rolledUpByMonth(const CategoryByMonth &report, int averagePlaces);

struct TransactionListInputs {
    NamesById accountNames {};
    NamesById categoryNames {};
    // The lines the category filter keeps, by transaction; absent with it off.
    std::optional<SplitsByTransaction> keptSplits {};
    NamesById payeeNames {};
    SplitsByTransaction allSplits {};
    QSet<std::int64_t> withSplits {};
    // "Transfer from X" and "Transfer to X" of the other account's name.
    std::function<QString(const QString &)> incomingText {};
    std::function<QString(const QString &)> outgoingText {};
    const TransferSides *sides = nullptr; // not owned
};

[[nodiscard]] QList<TxnRow> transactionsList(
    const Rows<ReportTransaction> &transactions, const TransactionListInputs &inputs);

// Only days with a transaction appear.
[[nodiscard]] QMap<QDate, int> transactionCountsByDay(const Rows<ReportTransaction> &transactions,
    const DateRange &range, const TransferSides *sides = nullptr);

} // namespace tl::reports
