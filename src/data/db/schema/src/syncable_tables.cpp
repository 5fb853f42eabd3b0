/*
 * Holds one ordered list that pairs each syncable record type with its SQL table, and derives
 * everything else from it. The plain list of table names and the inverted list are computed from
 * that list on first use, so a pair added there reaches them without further edits. The two
 * lookups scan the lists and give nullopt for a name that is not listed. The cursor key is plain
 * text joining and does not consult the lists.
 */
#include "tl_schema/syncable_tables.h"

namespace tl::db {

const QList<std::pair<QString, QString>> &syncableRecordTypeToTable()
{
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference. Keep both sides of the list unique: the lookups stop at the first match.
    static const QList<std::pair<QString, QString>> map = {
        {QStringLiteral("Account"), QStringLiteral("accounts")},
        {QStringLiteral("Category"), QStringLiteral("categories")},
        {QStringLiteral("Payee"), QStringLiteral("payees")},
        {QStringLiteral("CategoryLearningRule"), QStringLiteral("category_learning_rules")},
        {QStringLiteral("Tag"), QStringLiteral("tags")},
        {QStringLiteral("Transaction"), QStringLiteral("transactions")},
        {QStringLiteral("TransactionAttachment"), QStringLiteral("transaction_attachments")},
        {QStringLiteral("ScheduledTransaction"), QStringLiteral("scheduled_transactions")},
        {QStringLiteral("Investment"), QStringLiteral("investments")},
        {QStringLiteral("InvestmentTransaction"), QStringLiteral("investment_transactions")},
        {QStringLiteral("SplitRecord"), QStringLiteral("split_records")},
        {QStringLiteral("Vehicle"), QStringLiteral("vehicles")},
        {QStringLiteral("ClassificationRule"), QStringLiteral("classification_rules")},
        {QStringLiteral("Trip"), QStringLiteral("trips")},
        {QStringLiteral("BalanceCheckpoint"), QStringLiteral("balance_checkpoints")},
        {QStringLiteral("Goal"), QStringLiteral("goals")},
        {QStringLiteral("Portfolio"), QStringLiteral("portfolios")},
        {QStringLiteral("AccountGroup"), QStringLiteral("account_groups")},
        {QStringLiteral("Bank"), QStringLiteral("banks")},
        {QStringLiteral("MileageRate"), QStringLiteral("mileage_rates")},
        {QStringLiteral("BankFeedLink"), QStringLiteral("bank_feed_links")},
        {QStringLiteral("DocumentProtection"), QStringLiteral("document_protections")},
        {QStringLiteral("BudgetLimitHistory"), QStringLiteral("budget_limit_history")},
        {QStringLiteral("Reconciliation"), QStringLiteral("reconciliations")},
        {QStringLiteral("InvestmentPrice"), QStringLiteral("investment_prices")},
        {QStringLiteral("ExchangeRate"), QStringLiteral("exchange_rates")},
    };
    return map;
}

const QList<QString> &syncableTableNames()
{
    // The lambda runs once, on the first call, and keeps the order of the pairs.
    static const QList<QString> names = [] {
        QList<QString> out;
        for (const auto &[type, table] : syncableRecordTypeToTable())
            out.append(table);
        return out;
    }();
    return names;
}

const QList<std::pair<QString, QString>> &syncableTableToRecordType()
{
    // Same pairs in the same order, with the table first.
    static const QList<std::pair<QString, QString>> inverse = [] {
        QList<std::pair<QString, QString>> out;
        for (const auto &[type, table] : syncableRecordTypeToTable())
            out.append({table, type});
        return out;
    }();
    return inverse;
}

std::optional<QString> recordTypeOfTable(QStringView table)
{
    // The comparison is exact, case included: "goals" gives "Goal", while "Goals" gives nullopt.
    for (const auto &[name, type] : syncableTableToRecordType()) {
        if (name == table)
            return type;
    }
    return std::nullopt;
}

std::optional<QString> tableOfRecordType(QStringView recordType)
{
    // Goes from type to table: "Bank" gives "banks".
    for (const auto &[type, table] : syncableRecordTypeToTable()) {
        if (type == recordType)
            return table;
    }
    return std::nullopt;
}

QString syncCursorSettingKey(QStringView table)
{
    // The name is not checked against the list. For "accounts" the key is "sync.cursor.accounts".
    return QStringLiteral("sync.cursor.") + table.toString();
}

} // namespace tl::db
