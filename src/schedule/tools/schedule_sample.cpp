/*
 * Writes a fixed set of accounts and schedules into a document. The task hands one function to the
 * document's run and waits for it. That function inserts the accounts first, because the schedules
 * need their ids, then turns each table row into one insert. It does not look for rows from an
 * earlier call.
 */
#include "schedule_sample.h"

#include "tl_core/enums.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/companions.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/payee_store.h"
#include "tl_store/store_access.h"

using namespace tl;

namespace {

void fill(db::AppDatabase &d)
{
    db::AccountsCompanion a;
    a.name = QStringLiteral("Checking");
    const auto checking = d.tables().accounts().insert(a);
    // The companion is reused; only its name was set, so nothing else carries over.
    a.name = QStringLiteral("Savings");
    const auto savings = d.tables().accounts().insert(a);
    struct Row {
        const char *payee;
        TransactionType type;
        const char *amount;
        FrequencyType frequency;
        QDate next;
        std::optional<QString> formula;
        bool transfer = false;
    };
    const Row rows[] = {
        {"Landlord", TransactionType::withdrawal, "1250", FrequencyType::oneMonth, QDate(2026, 11, 1), {}},
        {"City Power", TransactionType::withdrawal, "84.3", FrequencyType::oneMonth, QDate(2026, 11, 20), {}},
        {"Employer", TransactionType::deposit, "3100", FrequencyType::twoWeeks, QDate(2026, 11, 27), {}},
        {"", TransactionType::transfer, "200", FrequencyType::oneMonth, QDate(2026, 12, 1), {}, true},
        {"Card interest", TransactionType::withdrawal, "0", FrequencyType::oneMonth, QDate(2026, 12, 5),
            QStringLiteral("Interest(\"Savings\")")},
        {"Insurance", TransactionType::withdrawal, "640", FrequencyType::once, QDate(2026, 12, 14), {}},
    };
    for (const Row &r : rows) {
        db::ScheduledTransactionsCompanion c;
        c.accountId = checking;
        c.type = code(r.type);
        // Amounts stay text until here, so 84.3 never passes through a binary double.
        c.amount = Decimal::parse(std::string_view(r.amount));
        c.frequencyCode = code(r.frequency);
        // Both dates start equal: City Power gets 20 November 2026 twice.
        c.anchorDate = r.next;
        c.nextDate = r.next;
        c.amountExpression = db::detail::present(r.formula);
        if (r.transfer)
            c.transferAccountId = savings;
        // The transfer row has an empty payee, so no payee is looked up or created for it.
        if (*r.payee)
            c.payeeId = db::PayeeStore(d).getOrCreatePayee(QString::fromUtf8(r.payee));
        // Only Employer matches, so the other schedules carry no payment count.
        if (r.frequency == FrequencyType::twoWeeks)
            c.remainingPayments = 12;
        d.tables().scheduledTransactions().insert(c);
    }
}

} // namespace

QCoro::Task<void> writeScheduleSample(DocumentDatabase &database)
{
    auto writing = database.run([](db::AppDatabase &d) { fill(d); });
    co_await std::move(writing);
}
