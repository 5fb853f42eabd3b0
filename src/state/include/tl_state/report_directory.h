#pragma once

#include "tl_core/money/decimal.h"

#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl {

namespace db {
class AppDatabase;
class WatchedTable;
} // namespace db

// What the reports read of a document besides its transactions: its live
// accounts with their grouping, the names of groups, banks, categories,
// payees and tags, the portfolios and the currency codes. Plain values.
struct ReportDirectory {
    struct Account {
        std::int64_t id = 0;
        QString name {};
        std::optional<std::int64_t> currencyId {};
        bool isClosed = false;
        std::int64_t portfolioId = 1;
        std::optional<std::int64_t> groupId {};
        std::optional<std::int64_t> bankId {};
        Decimal initialBalance {};
        friend bool operator==(const Account &, const Account &) = default;
    };
    struct Named {
        std::int64_t id = 0;
        QString name {};
        std::optional<std::int64_t> portfolioId {};
        bool active = true; // payees: in use; tags: not in the trash
        friend bool operator==(const Named &, const Named &) = default;
    };

    QList<Account> accounts {}; // stored order
    QHash<std::int64_t, QString> groupNames {};
    QHash<std::int64_t, QString> bankNames {};
    QList<Named> categories {}; // names are full paths
    QList<Named> payees {};
    QList<Named> tags {};
    QList<Named> portfolios {};
    QHash<std::int64_t, QString> currencyCodes {};

    friend bool operator==(const ReportDirectory &, const ReportDirectory &) = default;
};

namespace report_directory {
[[nodiscard]] QList<db::WatchedTable> tables();
[[nodiscard]] ReportDirectory read(db::AppDatabase &db);
} // namespace report_directory

} // namespace tl
