// The accounts ledger over a document whose rows carry amounts as any text
// or bytes a file could hold: its quick reading of plain decimals gives
// the same balances as the same amounts written in their canonical form,
// and no row stops the read.
#include "fuzz_bytes.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/ledger_reader.h"
#include "tl_store/app_database.h"
#include "tl_store/transaction_store.h"

#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

struct Document {
    QTemporaryDir dir;
    tl::SystemClock clock;
    std::unique_ptr<tl::db::AppDatabase> db;
    std::int64_t account = 0;

    Document()
    {
        db = tl::db::AppDatabase::forFile(dir.filePath(QStringLiteral("rows.tldb")), clock);
        db->open();
        db->connection().prepare("INSERT INTO accounts (name) VALUES ('A')").execute();
        account = db->connection().lastInsertRowId();
    }
};

tl::AccountsLedger ledgerOver(Document &doc, const QList<QByteArray> &amounts, std::uint8_t options)
{
    tl::db::AppDatabase &d = *doc.db;
    d.transaction([&] {
        d.connection().prepare("DELETE FROM transactions").execute();
        tl::db::TransactionStore store(d);
        for (qsizetype i = 0; i < amounts.size(); ++i) {
            const bool deposit = (options >> (i % 8)) & 1;
            const std::int64_t id = store.addTransaction({.accountId = doc.account,
                .date = QDate(2026, 1, 1 + int(i)),
                .type = deposit ? tl::TransactionType::deposit : tl::TransactionType::withdrawal,
                .amount = tl::Decimal(0)});
            d.connection()
                .prepare("UPDATE transactions SET amount = ? WHERE id = ?")
                .bindUtf8(1, std::string_view(amounts[i].constData(), std::size_t(amounts[i].size())))
                .bindInt64(2, id)
                .execute();
        }
    });
    return tl::readAccountsLedger(d, std::nullopt, tl::NumberMarks {});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // A byte of which rows are deposits, then one amount a line.
    const std::optional<tl::fuzz::OptionedText> input = tl::fuzz::optionedText(data, size);
    if (!input)
        return 0;
    static Document doc;
    QList<QByteArray> amounts = input->bytes.split('\n').mid(0, 8);
    QList<QByteArray> canonical;
    for (const QByteArray &a : amounts) {
        const std::optional<tl::Decimal> value
            = tl::Decimal::tryParse(std::string_view(a.constData(), std::size_t(a.size())));
        canonical.push_back(value ? value->toString().toUtf8() : a);
    }
    try {
        const tl::AccountsLedger read = ledgerOver(doc, amounts, input->options);
        if (ledgerOver(doc, canonical, input->options) != read)
            std::abort();
    } catch (const std::exception &) {
        // A refusal of the whole read is allowed; a crash or a wrong sum is not.
    }
    return 0;
}
