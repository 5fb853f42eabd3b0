#pragma once

// What the categories, payees, tags and banks pages show and answer, as plain
// values filled from the document's rows, and the budget figures' sums.

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_core/async/stream.h"
#include "tl_core/finance/budget_figures.h"
#include "tl_core/finance/budget_period.h"
#include "tl_core/finance/currency_identity.h"
#include "tl_core/message.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/clock.h"
#include "tl_state/document_reads.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace tl {

// ---- what the list pages show, filled from the document's rows ---------------

struct CategoryItem {
    std::int64_t id = 0;
    QString name = {}; // the full path, levels joined by ":"
    std::optional<std::int64_t> portfolioId = {};
    Decimal budgetLimit = {}; // negative: spending, positive: income, zero: none
    BudgetPeriod period = BudgetPeriod::oneMonth;
    // The stored code when it names no period the editor offers by default.
    std::optional<int> storedPeriodCode = {};
    QString notes = {};
    QString code = {};
    friend bool operator==(const CategoryItem &, const CategoryItem &) = default;
};

// The categories offered in a portfolio with the budget figure of every path.
struct CategoryListing {
    QList<CategoryItem> categories = {};
    std::vector<BudgetFigure> figures = {};
    // How the base currency writes budget amounts.
    QString baseSymbol = QStringLiteral("$");
    int basePlaces = 2;
    // The codes of the currencies the figures count at face value.
    QHash<std::int64_t, QString> unratedCodes = {};
    friend bool operator==(const CategoryListing &, const CategoryListing &) = default;
};

struct MonthlyAmount {
    std::int64_t id = 0;
    std::int64_t categoryId = 0;
    QDate month = {};
    Decimal limit = {};
    friend bool operator==(const MonthlyAmount &, const MonthlyAmount &) = default;
};

struct PayeeDetailsText {
    QString street = {};
    QString city = {};
    QString state = {};
    QString zip = {};
    QString country = {};
    QString homePhone = {};
    QString workPhone = {};
    QString mobilePhone = {};
    QString email = {};
    QString website = {};
    QString notes = {};
    friend bool operator==(const PayeeDetailsText &, const PayeeDetailsText &) = default;
};

struct PayeeItem {
    std::int64_t id = 0;
    QString name = {};
    std::optional<std::int64_t> portfolioId = {};
    bool active = true;
    std::optional<std::int64_t> defaultCategoryId = {};
    bool usedByTransactions = false;
    PayeeDetailsText details = {};
    friend bool operator==(const PayeeItem &, const PayeeItem &) = default;
};

// The payees shown and the category names they may take as default.
struct PayeeListing {
    QList<PayeeItem> payees = {};
    QList<std::pair<std::int64_t, QString>> categories = {}; // of the portfolio, by name
    friend bool operator==(const PayeeListing &, const PayeeListing &) = default;
};

struct TagItem {
    std::int64_t id = 0;
    QString name = {};
    std::int64_t storedColor = 0;
    friend bool operator==(const TagItem &, const TagItem &) = default;
};

struct BankFields {
    QString name = {};
    QString country = {};
    QString address = {};
    QString phone = {};
    QString website = {};
    QString comment = {};
    QString bankNumber = {};
    QString swiftCode = {};
    QString transferCode = {};
    friend bool operator==(const BankFields &, const BankFields &) = default;
};

struct BankItem {
    std::int64_t id = 0;
    BankFields fields = {};
    friend bool operator==(const BankItem &, const BankItem &) = default;
};

struct DeletedItem {
    std::int64_t id = 0;
    QString name = {};
    friend bool operator==(const DeletedItem &, const DeletedItem &) = default;
};
// The read of a list's trash.
using DeletedItemsRead = DocumentRead<QList<DeletedItem>>;

// The shown colour of a stored tag colour, as 0xAARRGGBB: grey for 0, the
// older 0x00BBGGRR order turned round for 1 to 0xFFFFFF, else the low 32 bits.
[[nodiscard]] std::uint32_t shownTagColor(std::int64_t stored);

// The figures of the categories in the window of each figure that holds
// `now`; actuals from the transactions of the given accounts.
struct BudgetTransaction {
    std::int64_t id = 0;
    std::int64_t accountId = 0;
    QDate date = {};
    int typeCode = 0; // deposit 1, withdrawal 2, transfer 3
    std::optional<std::int64_t> categoryId = {};
    Decimal amount = {};
};
struct BudgetSplitLine {
    std::int64_t transactionId = 0;
    std::optional<std::int64_t> categoryId = {};
    std::optional<std::int64_t> transferAccountId = {};
    Decimal amount = {};
};
// How amounts of accounts in another currency reach the base currency: at
// the document's latest rate, else at face value, the figure marked.
struct BudgetConversion {
    std::optional<std::int64_t> baseCurrencyId = {};
    QHash<std::int64_t, std::int64_t> accountCurrencies = {}; // an account without one is in the base
    QList<FxRate> rates = {};
    SameCurrencyMap sameCurrencyIds = {};
    friend bool operator==(const BudgetConversion &, const BudgetConversion &) = default;
};
// What the figures of a portfolio's categories need besides the
// transactions: small tables, read whole.
struct BudgetInputs {
    QList<CategoryItem> categories = {};
    QList<MonthlyAmount> records = {};
    QList<std::int64_t> accountIds = {};
    BudgetConversion conversion = {};
    QHash<std::int64_t, QString> currencyCodes = {};
    friend bool operator==(const BudgetInputs &, const BudgetInputs &) = default;
};
[[nodiscard]] std::vector<BudgetFigure> budgetFiguresFor(const QList<std::int64_t> &accountIds,
    const QList<CategoryItem> &categories, const QList<MonthlyAmount> &monthRecords, const QDateTime &now,
    const QList<BudgetSplitLine> &splits, const QList<BudgetTransaction> &transactions,
    const BudgetConversion &conversion = {}, const LocalZone &zone = thisComputer());
// The rows of the home budget card: the top-level figures (no colon, or one
// in front) with a budget, by path ignoring case, equal ones by the path
// itself; at most `limit`.
[[nodiscard]] std::vector<BudgetFigure> homeBudgetRows(
    const std::vector<BudgetFigure> &figures, int limit = 6);

// ---- outcomes the pages word ------------------------------------------------------

// A merge that was done, with the way back.
struct MergeDone {
    QString sourceName = {}; // empty for a merge of several payees
    int sourceCount = 1;
    QString targetName = {};
    std::int64_t replacements = 0;
    std::function<QCoro::Task<void>()> undo = {};
};
enum class MergeRefusalCode { notDistinct, sourceHasSubcategories, targetInsideSource };
using MergeAnswer = std::variant<MergeDone, MergeRefusalCode>;

// Removed for good, or refused because live accounts use the bank.
struct BankDeleteRefused {
    QStringList accountNames = {}; // sorted ignoring case
};

// The category editor's answer, written in one transaction.
struct CategoryEdit {
    std::int64_t id = 0;
    QString name = {}; // trimmed
    Decimal limit = {}; // signed
    BudgetPeriod period = BudgetPeriod::oneMonth;
    QString notes = {}; // trimmed
    QString code = {}; // trimmed
};

} // namespace tl
