// A household document for the register's pictures: a long list with splits,
// transfers both ways, tags, reconciled and uncleared rows and a bill.
#include "tl_samples/register_sample.h"

#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/schedule_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <QStringList>

namespace tl {

// Everything is written inside one transaction, so a failure part way does not leave a half-filled
// register. The rows follow from the loop index with no randomness, which gives the same register
// on every run.
void seedRegisterSample(db::AppDatabase &db)
{
        db.transaction([&] {
        db::AccountStore accounts(db);
        const std::int64_t checking = accounts.addAccount(Decimal(2500), QStringLiteral("Everyday checking"));
        const std::int64_t savings = accounts.addAccount(Decimal(8000), QStringLiteral("Savings"));
        db::PayeeStore payees(db);
        db::CategoryStore categories(db);
        db::TagStore tags(db);
        // The three tags differ in how their colour is given: without a high byte, with 0xFF in
        // it, and not at all.
        const std::int64_t work = tags.addTag(QStringLiteral("Work"), 0x2E7D32);
        const std::int64_t trip = tags.addTag(QStringLiteral("Trip"), 0xFF1565C0LL);
        const std::int64_t plain = tags.addTag(QStringLiteral("Receipt"));
        // Read in parallel with the list of kinds by the same index, so both need the same length
        // and order: City Power is always booked under Utilities.
        const QStringList shops {QStringLiteral("Green Grocer"), QStringLiteral("City Power"),
            QStringLiteral("Corner Café"), QStringLiteral("Book Nook"), QStringLiteral("Fuel Stop")};
        const QStringList kinds {QStringLiteral("Groceries"), QStringLiteral("Utilities"),
            QStringLiteral("Dining"), QStringLiteral("Books"), QStringLiteral("Car")};
        db::TransactionStore store(db);
        for (int i = 0; i < 60; ++i) {
            // Whole-number division makes the gaps alternate between one and two days: offsets 0,
            // 1, 3, 4, 6. The last row, i = 59, lands 88 days on, on 28 November, before the
            // December rows below.
            const QDate day = QDate(2026, 9, 1).addDays(i * 3 / 2);
            // Amounts stay between 12 and 191; i = 5 gives 12 + 185 % 180 = 17. The oldest 30 rows
            // are reconciled, the next 15 cleared and the last 15 uncleared. Every ninth row has a
            // number, from 1000 on.
            const std::int64_t id = store.addTransaction({.accountId = checking,
                .date = day,
                .type = TransactionType::withdrawal,
                .amount = Decimal(12 + (i * 37) % 180),
                .payeeId = payees.getOrCreatePayee(shops.at(i % shops.size())),
                .categoryId = categories.getOrCreateCategory(kinds.at(i % kinds.size())),
                .number = i % 9 == 0 ? QString::number(1000 + i) : QString(),
                .comment = i % 4 == 0 ? QStringLiteral("weekly") : QString(),
                .state = i < 30 ? TransactionState::reconciled
                    : i < 45    ? TransactionState::cleared
                                : TransactionState::uncleared});
            if (i % 6 == 1)
                store.replaceTransactionTags(id, {i % 12 == 1 ? work : trip});
            // Comes after the single tag on purpose of order: rows 13 and 43 meet both conditions
            // and end with this pair.
            if (i % 10 == 3)
                store.replaceTransactionTags(id, {plain, work});
            // The parts must add up to the row's amount, so its expression is repeated here and
            // has to change with it. Row 5 splits 17 into 10 and 7; the minimum of 12 keeps the
            // second part above zero.
            if (i % 11 == 5)
                store.replaceSplits(id,
                    {{.categoryId = categories.getOrCreateCategory(QStringLiteral("Groceries")),
                         .amount = Decimal(10)},
                        {.categoryId = categories.getOrCreateCategory(QStringLiteral("Household")),
                            .amount = Decimal(12 + (i * 37) % 180) - Decimal(10)}});
        }
        store.addTransaction({.accountId = checking, .date = QDate(2026, 12, 1), .type = TransactionType::deposit,
            .amount = Decimal(3200), .payeeId = payees.getOrCreatePayee(QStringLiteral("Employer Ltd"))});
        // One transfer leaves checking and the other comes back, so its register shows both
        // directions: 500 out, 150 in.
        store.addTransaction({.accountId = checking, .date = QDate(2026, 12, 3), .type = TransactionType::transfer,
            .amount = Decimal(500), .transferAccountId = savings});
        store.addTransaction({.accountId = savings, .date = QDate(2026, 12, 9), .type = TransactionType::transfer,
            .amount = Decimal(150), .transferAccountId = checking});
        db::ScheduledTransactionsCompanion rent;
        rent.accountId = checking;
        rent.type = std::int64_t(2);
        rent.amount = Decimal(1450);
        rent.payeeId = payees.getOrCreatePayee(QStringLiteral("Landlord"));
        rent.frequencyCode = std::int64_t(4);
        // Anchor and next date are equal, so the bill still stands at its first occurrence, later
        // than the rows booked above.
        rent.anchorDate = QDate(2026, 12, 28);
        rent.nextDate = QDate(2026, 12, 28);
        db::ScheduleStore(db).addScheduledTransaction(rent);
        db.setSetting(QStringLiteral("register.futureBills.months"), QStringLiteral("3"));
    });
}

} // namespace tl
