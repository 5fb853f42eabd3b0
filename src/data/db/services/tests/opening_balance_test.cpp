#include "services_fixture.h"
#include "tl_data_services/opening_balance.h"
#include "tl_store/store_failure.h"

using namespace tl;
using namespace tl::db;

namespace {

class OpeningBalanceTest : public ServicesFixture {
protected:
    OpeningBalanceTest()
    {
        a = addAccount(QStringLiteral("A"));
        b = addAccount(QStringLiteral("B"));
        exec(QStringLiteral("UPDATE accounts SET initial_balance = '100' WHERE id = ?"), {a});
        // Mar 3: 50 out of A into B. Mar 5: B spends 40, 15 of it into A.
        addTx({.account = a,
            .type = 3,
            .amount = QStringLiteral("50"),
            .transferAccount = b,
            .date = QDate(2025, 3, 3)});
        const std::int64_t split
            = addTx({.account = b, .amount = QStringLiteral("40"), .date = QDate(2025, 3, 5)});
        addSplit(split, QStringLiteral("25"));
        addSplit(split, QStringLiteral("15"), a);
        const std::int64_t trashed
            = addTx({.account = a, .amount = QStringLiteral("7"), .date = QDate(2025, 3, 1)});
        exec(QStringLiteral("UPDATE transactions SET deleted_at = 1 WHERE id = ?"), {trashed});
    }
    std::int64_t a = 0;
    std::int64_t b = 0;
};

} // namespace

TEST_F(OpeningBalanceTest, CountsWhatLiesBeforeTheDayFromBothSides)
{
    struct Case {
        std::int64_t account;
        QDate day;
        const char *balance;
    };
    const Case cases[] = {
        {a, QDate(2025, 3, 1), "100"}, // before anything: the initial balance
        {a, QDate(2025, 3, 3), "100"}, // a row on the day itself is not in it
        {a, QDate(2025, 3, 4), "50"}, // the transfer out
        {a, QDate(2025, 3, 6), "65"}, // and the split line in
        {b, QDate(2025, 3, 4), "50"}, // the transfer seen from its receiving side
        {b, QDate(2025, 3, 6), "10"}, // the split transaction's whole amount
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.day.toString(Qt::ISODate).toStdString() + " of account " + std::to_string(c.account));
        EXPECT_EQ(computeOpeningBalance(db, c.account, c.day), Decimal::parse(std::string_view(c.balance)));
    }
}

TEST_F(OpeningBalanceTest, AnAccountThatDoesNotExistFails)
{
    EXPECT_THROW((void)computeOpeningBalance(db, 999, QDate(2025, 3, 1)), StoreStateFailure);
}
