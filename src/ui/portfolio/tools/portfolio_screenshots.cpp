// Writes a PNG of the portfolio page (empty; holdings with gains and losses
// in three currencies, one valued at cost for want of a rate, a watched
// security; with the sold-out rows; the transactions), wide and compact, of
// the trade dialog (same currency, across currencies with and without a
// rate) and of the investment form adding with matches and editing, light
// and dark: portfolio_screenshots <folder>.
#include "tl_ui_portfolio/portfolio_page.h"

#include "tl_core/enums.h"
#include "tl_core/time/clock.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTabBar>
#include <QTest>

#include <utility>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// Builds a made-up portfolio in a world with a hand-moved clock and photographs the real page and
// its dialogs over it. drawPictures takes the empty page first, then has fillPortfolio write
// accounts, securities, trades, prices and one exchange rate through the stores, and from there on
// drives the widgets by object name. Each picture waits until the page shows an expected number of
// rows, so the counts awaited in drawPictures must change together with the data in fillPortfolio.
// dec turns literals into decimals from text, so amounts such as 4.95 never pass through a double.
Decimal dec(const char *text)
{
    return Decimal::parse(QString::fromLatin1(text));
}

// Currencies and accounts are written first because the later rows refer to their ids. The result
// is six securities and eight transactions. One security, TLT, is bought and sold in full, and
// another, TSLA, has a price but no trade, so five tiles show while sold-out rows are hidden and
// six once they are not.
void fillPortfolio(db::AppDatabase &d)
{
    db::CurrencyStore currencies(d);
    const std::int64_t usd = currencies.findOrCreateCurrency(QStringLiteral("USD"));
    const std::int64_t eur = currencies.findOrCreateCurrency(QStringLiteral("EUR"));
    const std::int64_t gbp = currencies.findOrCreateCurrency(QStringLiteral("GBP"));
    db::AccountStore accounts(d);
    const std::int64_t broker = accounts.addAccount(
        Decimal(25000), QStringLiteral("Brokerage"), {.accountType = AccountType::investment, .currencyId = usd});
    const std::int64_t retirement = accounts.addAccount(
        Decimal(10000), QStringLiteral("Retirement"), {.accountType = AccountType::investment, .currencyId = usd});
    db::InvestmentStore store(d);
    // Adds one security and returns its id for the trades and prices below. A currency of nullopt
    // leaves the field unset; only SAP and BP name one, which makes them the cross-currency cases
    // against the two dollar accounts.
    const auto security = [&store](const char *symbol, const char *name, InvestmentType type,
                              std::optional<std::int64_t> currency, const char *exchange) {
        db::InvestmentsCompanion values;
        values.symbol = QString::fromLatin1(symbol);
        values.name = QString::fromUtf8(name);
        values.type = code(type);
        values.currencyId = currency;
        values.quoteProvider = QStringLiteral("yahoo");
        values.exchange = QString::fromLatin1(exchange);
        return store.addInvestment(values);
    };
    const std::int64_t aapl = security("AAPL", "Apple Inc.", InvestmentType::stock, std::nullopt, "NASDAQ");
    const std::int64_t vti = security("VTI", "Vanguard Total Stock Market ETF", InvestmentType::indexFund, std::nullopt, "NYSE");
    const std::int64_t sap = security("SAP", "SAP SE", InvestmentType::internationalStock, eur, "XETRA");
    const std::int64_t bp = security("BP", "BP p.l.c.", InvestmentType::internationalStock, gbp, "LSE");
    const std::int64_t bond = security("TLT", "iShares 20+ Year Treasury Bond ETF", InvestmentType::bond, std::nullopt, "NASDAQ");
    const std::int64_t tsla = security("TSLA", "Tesla, Inc.", InvestmentType::stock, std::nullopt, "NASDAQ");
    // The commission of 4.95 goes on every row, the dividend included. The dividend and comment
    // parameters default to zero and empty, so plain buys and sells can leave them out.
    const auto trade = [&](std::int64_t investment, std::int64_t account, InvestmentTransactionType type,
                           const char *count, const char *price, QDate day, const char *dividend = "0",
                           const char *comment = "") {
        db::InvestmentTransactionsCompanion t;
        t.investmentId = investment;
        t.accountId = account;
        t.date = day;
        t.type = code(type);
        t.count = dec(count);
        t.price = dec(price);
        t.commission = dec("4.95");
        t.dividend = dec(dividend);
        t.comment = QString::fromUtf8(comment);
        store.addInvestmentTransactionRaw(t);
    };
    using T = InvestmentTransactionType;
    trade(aapl, broker, T::buy, "25", "150", QDate(2025, 6, 2));
    trade(aapl, broker, T::buy, "10", "172.5", QDate(2026, 2, 10));
    trade(vti, retirement, T::buy, "40", "265.2", QDate(2026, 1, 5));
    // A dividend moves no shares: count and price are zero and the amount, 38.40, travels in its
    // own field.
    trade(vti, retirement, T::dividend, "0", "0", QDate(2026, 9, 30), "38.40", "Quarterly dividend");
    trade(sap, broker, T::buy, "12", "180", QDate(2026, 3, 14));
    trade(bp, broker, T::buy, "300", "4.8", QDate(2026, 4, 1));
    trade(bond, retirement, T::buy, "20", "95", QDate(2025, 11, 3));
    // Selling all 20 shares brings the TLT position to zero. At 91.25 against 95 it loses 75
    // before the two commissions, so the sold-out row has a loss to show.
    trade(bond, retirement, T::sell, "20", "91.25", QDate(2026, 8, 19));
    const auto price = [&store](std::int64_t investment, const char *value, const char *change, QDate day) {
        db::InvestmentPricesCompanion p;
        p.investmentId = investment;
        p.date = day;
        p.price = dec(value);
        p.change = dec(change);
        store.upsertInvestmentPrice(p);
    };
    // Must stay the same day as the clock set in drawPictures, or the prices would appear older or
    // newer than the page's present.
    const QDate today(2026, 11, 20);
    price(aapl, "189.95", "1.25", today);
    price(vti, "251.4", "-2.1", today);
    price(sap, "205.5", "3.5", today);
    // Three days behind the others, on 17 November, so one holding has an older price.
    price(bp, "4.62", "-0.05", today.addDays(-3));
    price(tsla, "242.1", "-4.3", today);
    price(bond, "90.4", "0.2", today);
    db::ExchangeRatesCompanion rate;
    rate.fromCurrencyId = eur;
    rate.toCurrencyId = usd;
    rate.date = QDate(2026, 11, 18);
    // One euro is 1.0842 dollars, so 12 SAP shares at 205.5 make 2466 euros or about 2673.64
    // dollars. No rate is written for pounds; adding one would take away the case of BP without a
    // rate.
    rate.rate = dec("1.0842");
    currencies.upsertExchangeRate(rate);
}

int drawPictures(const QString &out)
{
    // A fixed moment keeps anything dated by this clock the same from one run to the next.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    AppState &state = world.state();
    const PortfolioOptions options {.area = state.portfolioPage(),
        .clock = clock,
        .searchSymbols = [](QString) -> QCoro::Task<QList<market::SymbolMatch>> {
            // Answers with the same three matches whatever is typed, so no network is needed. The
            // last has no exchange and another source, to show how such a row looks.
            co_return QList<market::SymbolMatch> {
                {.symbol = QStringLiteral("AMZN"), .name = QStringLiteral("Amazon.com, Inc."),
                    .exchange = QStringLiteral("NASDAQ"), .type = {}, .source = QStringLiteral("yahoo")},
                {.symbol = QStringLiteral("AMD"), .name = QStringLiteral("Advanced Micro Devices, Inc."),
                    .exchange = QStringLiteral("NASDAQ"), .type = {}, .source = QStringLiteral("yahoo")},
                {.symbol = QStringLiteral("AMAT"), .name = QStringLiteral("Applied Materials, Inc."), .exchange = {},
                    .type = {}, .source = QStringLiteral("twelvedata")},
            };
        }};

    // Lives outside the callback so that it lasts across both brightness passes. Filling the
    // database a second time would record the trades again, and the waits for 5, 6 and 8 rows
    // would no longer fit.
    bool first = true;
    gallery::inBothBrightnesses(out, QSize(1000, 760), [&](const gallery::Shots &shots, QWidget &window) {
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(250);
            shots.save(widget, name);
        };
        // Returns a page that has finished loading. The window is its parent, but the caller
        // deletes it, so that pages don't pile up on top of each other.
        const auto pageOf = [&](QSize size) {
            window.resize(size);
            auto *page = new PortfolioPage(options, &window);
            page->setGeometry(QRect(QPoint(0, 0), size));
            page->show();
            gallery::spinUntil([&] { return page->shown() != PortfolioPage::Shown::loading; });
            return page;
        };
        if (std::exchange(first, false)) {
            auto *empty = pageOf(QSize(1000, 760));
            save(*empty, QStringLiteral("portfolio_empty"));
            delete empty;
            // The fill has to be complete before the next page is built, since the waits below
            // count its rows.
            gallery::finish(state.document().database().value()->run([](db::AppDatabase &d) { fillPortfolio(d); }));
        }
        for (const auto &[size, form] : {std::pair {QSize(1000, 760), QStringLiteral("wide")},
                 std::pair {QSize(420, 860), QStringLiteral("compact")}}) {
            auto *page = pageOf(size);
            gallery::spinUntil([&] { return child<HoldingsTab>(page, "holdings-tab")->tiles().size() == 5; });
            // The check guards front(), which is undefined on an empty list, in case the wait
            // ended without tiles.
            if (!child<HoldingsTab>(page, "holdings-tab")->tiles().isEmpty())
                child<HoldingsTab>(page, "holdings-tab")->tiles().front()->setFocus();
            save(*page, QStringLiteral("portfolio_holdings_") + form);
            // Unticking the box brings in TLT, which takes the tiles from 5 to 6. The wait for 5
            // above relies on a new page starting with sold-out rows hidden.
            child<QCheckBox>(child<HoldingsTab>(page, "holdings-tab"), "holdings-hide-sold-out")->click();
            gallery::spinUntil([&] { return child<HoldingsTab>(page, "holdings-tab")->tiles().size() == 6; });
            save(*page, QStringLiteral("portfolio_holdings_sold_out_") + form);
            child<QTabBar>(page, "portfolio-tabs")->setCurrentIndex(1);
            gallery::spinUntil(
                [&] { return child<TransactionsTab>(page, "transactions-tab")->shownIds().size() == 8; });
            save(*page, QStringLiteral("portfolio_transactions_") + form);
            delete page;
        }
        window.resize(1000, 760);
        auto *page = pageOf(QSize(1000, 760));
        gallery::spinUntil([&] { return child<HoldingsTab>(page, "holdings-tab")->tiles().size() == 5; });
        // Looks the id up in the page's loaded snapshot, so it is only useful after the wait
        // above. An unknown symbol gives 0.
        const auto idOf = [&](const QString &symbol) {
            for (const InvestmentInfo &i : page->snapshot().investments)
                if (i.symbol == symbol)
                    return i.id;
            return std::int64_t(0);
        };
        const auto trade = [&](const QString &symbol, const char *shares, const char *priceText, const QString &name) {
            auto *dialog = qobject_cast<TradeDialog *>(page->showTransactionDialog(idOf(symbol)));
            // Both accounts are in dollars, so the first entry gives the same currency case
            // whichever account it is.
            child<QComboBox>(dialog, "trade-account")->setCurrentIndex(0);
            child<QLineEdit>(dialog, "trade-shares")->setText(QString::fromLatin1(shares));
            child<QLineEdit>(dialog, "trade-price")->setText(QString::fromLatin1(priceText));
            child<QLineEdit>(dialog, "trade-commission")->setText(QStringLiteral("4.95"));
            child<QLineEdit>(dialog, "trade-shares")->setFocus();
            shots.dialog(*dialog, name);
            // The cash section stands below the amounts: the same dialog scrolled to it.
            if (child<QWidget>(dialog, "trade-cash-section")->isVisible()) {
                if (auto *reveal = dialog->findChild<design::ScrollableReveal *>()) {
                    // Without animation the scroll is at its end at once, and the picture can't
                    // catch it halfway.
                    reveal->setAnimated(false);
                    reveal->scrollDown();
                    reveal->scrollDown();
                }
                child<QLineEdit>(dialog, "trade-cash")->setFocus();
                shots.dialog(*dialog, name + QStringLiteral("_cash"), false);
            }
            // Closes with the value of QDialog::Rejected, so the form is left without being
            // accepted.
            dialog->done(0);
        };
        trade(QStringLiteral("AAPL"), "5", "189.95", QStringLiteral("trade_dialog_same_currency"));
        // Four shares at 205.5 are 822 euros, which the stored rate turns into about 891.21
        // dollars before commission.
        trade(QStringLiteral("SAP"), "4", "205.5", QStringLiteral("trade_dialog_cross_rate"));
        trade(QStringLiteral("BP"), "100", "4.62", QStringLiteral("trade_dialog_cross_no_rate"));

        auto *add = qobject_cast<InvestmentFormDialog *>(page->showInvestmentDialog(std::nullopt));
        // Key events make the line edit emit textEdited as real typing does; setText would emit
        // only textChanged.
        QTest::keyClicks(child<QLineEdit>(add, "investment-symbol"), QStringLiteral("am"));
        // This clock moves only when told to, so a delay measured on it after the typing would
        // never run out by itself.
        clock.advance(std::chrono::milliseconds(400));
        gallery::spinUntil([&] { return child<QListWidget>(add, "investment-matches")->count() == 3; });
        shots.dialog(*add, QStringLiteral("investment_form_add"));
        add->done(0);
        // An id opens the form on an existing security, where nullopt above opened it for a new
        // one.
        auto *edit = qobject_cast<InvestmentFormDialog *>(page->showInvestmentDialog(idOf(QStringLiteral("SAP"))));
        shots.dialog(*edit, QStringLiteral("investment_form_edit"));
        edit->done(0);
        delete page;
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/portfolio"), drawPictures);
}
