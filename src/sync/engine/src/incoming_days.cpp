#include "tl_sync_engine/incoming_days.h"

#include "tl_data_services/readings_store.h"

#include <QHash>

#include <optional>

namespace tl::sync {

const QStringList &dayColumnsOf(const QString &table)
{
    static const QHash<QString, QStringList> columns {
        {QStringLiteral("transactions"), {QStringLiteral("date")}},
        {QStringLiteral("transaction_attachments"), {QStringLiteral("capture_date")}},
        {QStringLiteral("scheduled_transactions"),
            {QStringLiteral("anchor_date"), QStringLiteral("next_date"), QStringLiteral("end_date"),
                QStringLiteral("last_posted_date")}},
        {QStringLiteral("reconciliations"), {QStringLiteral("date")}},
        {QStringLiteral("exchange_rates"), {QStringLiteral("date")}},
        {QStringLiteral("investment_prices"), {QStringLiteral("date")}},
        {QStringLiteral("investment_transactions"), {QStringLiteral("date")}},
        {QStringLiteral("budget_limit_history"), {QStringLiteral("month")}},
        {QStringLiteral("goals"), {QStringLiteral("target_date")}},
        {QStringLiteral("balance_checkpoints"), {QStringLiteral("as_of_date")}},
        {QStringLiteral("mileage_rates"), {QStringLiteral("effective_from")}},
    };
    static const QStringList none;
    const auto found = columns.constFind(table);
    return found == columns.constEnd() ? none : *found;
}

void sendDaysAsTheyArrived(db::AppDatabase &db, const QString &table, const QString &uid, QJsonObject &row)
{
    std::optional<db::ReadingsStore> readings;
    for (const QString &column : dayColumnsOf(table)) {
        const QJsonValue value = row.value(column);
        if (!value.isDouble())
            continue;
        const qint64 outgoing = value.toInteger();
        if (static_cast<double>(outgoing) != value.toDouble())
            continue;
        if (!readings)
            readings.emplace(db);
        const std::optional<db::Reading> reading = readings->get(table, uid, column);
        if (!reading)
            continue;
        if (reading->written == outgoing)
            row.insert(column, static_cast<qint64>(reading->raw));
        else
            readings->remove(table, uid, column);
    }
    if (readings)
        readings->flush();
}

} // namespace tl::sync
