#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_report_grid/report_grid.h"
#include "tl_state/accounts_ledger.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::ui {

// One exported account.
struct AccountListRow {
    QString name;
    QString number; // empty unless numbers are included
    bool closed = false;
    QString groupName;
    Decimal balance;
    QString currencyCode; // "USD" without a currency, empty for an unknown one
    std::optional<int> places;
    std::optional<QString> sectionName; // none in the "all" section
    Decimal equivalent;
    QString sectionKey;
    std::optional<QString> sectionCurrencyCode; // none when mixed
    std::optional<int> sectionPlaces;
    bool sectionMixed = false;
    std::optional<Decimal> available;
    friend bool operator==(const AccountListRow &, const AccountListRow &) = default;
};

struct AccountListTotals {
    QString currencyCode;
    int places = 2;
    bool mixed = false;
};

// Every account of every section, hidden ones too, in order.
[[nodiscard]] QList<AccountListRow> accountListRows(
    const AccountsLedger &ledger, const QList<AccountSection> &sections, bool includeNumbers);
[[nodiscard]] AccountListTotals accountListTotals(const AccountsLedger &ledger);

[[nodiscard]] QString accountListToTxt(const QList<AccountListRow> &rows, bool showAvailable,
    const std::optional<NumberMarks> &marks, const std::optional<AccountListTotals> &totals);
[[nodiscard]] QString accountListToCsv(
    const QList<AccountListRow> &rows, bool showAvailable, const std::optional<AccountListTotals> &totals);
[[nodiscard]] QString accountListToQif(const QList<AccountListRow> &rows);
[[nodiscard]] QString accountListToXml(
    const QList<AccountListRow> &rows, const std::optional<AccountListTotals> &totals);
[[nodiscard]] QString accountListToJson(
    const QList<AccountListRow> &rows, const std::optional<AccountListTotals> &totals);
// The table of the text formats and the print.
[[nodiscard]] reports::ReportGrid accountListGrid(const QList<AccountListRow> &rows,
    const std::optional<AccountListTotals> &totals, const std::optional<NumberMarks> &marks,
    bool showAvailable);
// The file's text for one of "txt", "csv", "qif", "xml", "json"; none for any other.
[[nodiscard]] std::optional<QString> accountListText(const QString &format, const QList<AccountListRow> &rows,
    const std::optional<AccountListTotals> &totals, bool showAvailable, const NumberMarks &marks);

} // namespace tl::ui
