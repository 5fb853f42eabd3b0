#pragma once

#include "tl_core/money/decimal.h"
#include "tl_schema/companions.h"
#include "tl_schema/rows.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

class AppDatabase;

// Securities, their dated prices and the trades and income events. On the
// database's thread.
class InvestmentStore {
public:
    explicit InvestmentStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // Each read leaves out a row that does not map and adds it to
    // `unreadable` when given.
    // Live, by symbol.
    [[nodiscard]] QList<Investment> investments(int *unreadable = nullptr);
    // Live, newest day first.
    [[nodiscard]] QList<InvestmentPrice> allInvestmentPrices(int *unreadable = nullptr);
    // Live, oldest day first.
    [[nodiscard]] QList<InvestmentTransaction> allInvestmentTransactions(int *unreadable = nullptr);

    std::int64_t addInvestment(const InvestmentsCompanion &values);
    void updateInvestment(std::int64_t id, const InvestmentsCompanion &values);
    void deleteInvestment(std::int64_t id);
    void restoreInvestment(std::int64_t id);

    // One price per security and day: an existing row of that day (a
    // trashed one revived) is overwritten in place and keeps its id and
    // uid; otherwise a new row. std::invalid_argument without investmentId
    // or date.
    void upsertInvestmentPrice(const InvestmentPricesCompanion &values);

    // Trade id to the absolute amount of its live cash transaction; trades
    // without one are left out.
    [[nodiscard]] QHash<std::int64_t, Decimal> investmentCashAmounts();
    std::int64_t addInvestmentTransactionRaw(const InvestmentTransactionsCompanion &values);
    // The trade and its cash transaction to the trash together;
    // StoreStateFailure when no trade has the id.
    void deleteInvestmentTransaction(std::int64_t id);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
