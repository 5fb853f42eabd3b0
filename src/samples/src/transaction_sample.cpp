/*
 * Seeds a small two-currency document and returns the ids a caller needs to open its accounts and
 * its split row. The database rows are written in one transaction, but the picture is an ordinary
 * file on disk, so a rollback would not remove it.
 */
#include "tl_samples/transaction_sample.h"

#include "tl_core/money/decimal.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/attachment_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/payee_store.h"
#include "tl_store/tag_store.h"
#include "tl_store/transaction_store.h"

#include <QColor>
#include <QDir>
#include <QImage>

namespace tl::gallery {

TransactionSample seedTransactionSample(db::AppDatabase &d, const QString &folder)
{
    // The lambda's result is passed out through the transaction call, so the ids reach the caller
    // only if the work goes through.
    return d.transaction([&] {
        TransactionSample ids;
        db::CurrencyStore currencies(d);
        const std::int64_t usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
        const std::int64_t eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
        db::ExchangeRatesCompanion rate;
        // The rate is stored in one direction: 100 USD at 0.9 is 90 EUR.
        rate.fromCurrencyId = usd;
        rate.toCurrencyId = eur;
        rate.date = QDate(2026, 11, 1);
        rate.rate = Decimal::parse(std::string_view("0.9"));
        currencies.upsertExchangeRate(rate);
        db::AccountStore accounts(d);
        ids.checking = accounts.addAccount(Decimal(1200), QStringLiteral("Checking"), {.currencyId = usd});
        ids.euro = accounts.addAccount(Decimal(0), QStringLiteral("Euro savings"), {.currencyId = eur});
        db::PayeeStore payees(d);
        const std::int64_t grocer = payees.getOrCreatePayee(QStringLiteral("Corner Grocer"));
        db::TagStore tags(d);
        const std::int64_t food = tags.addTag(QStringLiteral("Food"), 0x0000FF);
        tags.addTag(QStringLiteral("Holiday"), 0xFF2E7D32);
        tags.addTag(QStringLiteral("Reimbursable"), 0);
        db::TransactionStore store(d);
        // Rows fall on even days from 2 to 12 November with numbers 101 to 106. The third and
        // sixth are deposits, of 51 and 102; odd rows are cleared.
        for (int i = 1; i <= 6; ++i)
            store.addTransaction({.accountId = ids.checking,
                .date = QDate(2026, 11, i * 2),
                .type = i % 3 == 0 ? TransactionType::deposit : TransactionType::withdrawal,
                .amount = Decimal(i * 17),
                .payeeId = grocer,
                .number = QString::number(100 + i),
                .state = i % 2 ? TransactionState::cleared : TransactionState::uncleared});
        // Follows on from the loop as number 107 on the 14th. Type and state are left at their
        // defaults.
        ids.split = store.addTransaction({.accountId = ids.checking,
            .date = QDate(2026, 11, 14),
            .amount = Decimal(100),
            .payeeId = grocer,
            .number = QStringLiteral("107"),
            .comment = QStringLiteral("Weekly shop")});
        // The two parts, 60 and 40, add up to the row's 100.
        store.replaceSplits(ids.split, {{.amount = Decimal(60)}, {.amount = Decimal(40)}});
        store.replaceTransactionTags(ids.split, {food});
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(QColor(0x4C, 0x8B, 0xF5));
        // Saving an image does not create missing folders, so the folder is made first.
        QDir().mkpath(folder);
        picture.save(QDir(folder).filePath(QStringLiteral("receipt.png")));
        // Has to name the file just saved, and needs the split row's id, so it comes last.
        db::AttachmentStore(d).addAttachment(
            QStringLiteral("receipt.png"), QStringLiteral("image/png"), QStringLiteral("receipt.png"), ids.split);
        return ids;
    });
}

} // namespace tl::gallery
