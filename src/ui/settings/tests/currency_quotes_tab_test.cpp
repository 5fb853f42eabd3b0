// The Currency & Quotes tab over a real document: the download button and
// every outcome it words, the keys filled once and stored as typed, the
// sign-up links and the switches, all pressed through the real widgets.
#include "settings_fixture.h"

#include "tl_design/entry_fields.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/market_cells.h"
#include "tl_state/market_overrides.h"
#include "tl_net/http_client.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_testing/find_widget.h"
#include "tl_ui_settings/currency_quotes_tab.h"
#include "tl_ui_settings/rate_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>

namespace tl::ui {
namespace {

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace std::chrono_literals;
using test_support::spinUntil;

// The rate services: the keyless chart answers `price` for every pair, or
// fails with 503; a slow answer waits a second of the manual clock.
class TabMarket final : public net::HttpClient {
public:
    explicit TabMarket(Clock &clock)
        : m_clock(clock)
    {
    }
    // Counts the request before any wait, so asked includes requests still pending. The failing
    // flag is read after the wait, so a test can still change the answer of a request that is
    // under way.
    QCoro::Task<net::HttpResponse> send(net::HttpRequest request) override
    {
        ++asked;
        if (slow) {
            // The pause runs on the manual clock. The waiting loops below advance it by 300 ms a
            // pass, so the fourth pass, at 1200 ms, is the first to end it.
            auto pause = m_clock.sleep(1s);
            co_await std::move(pause);
        }
        // failing wins over the path check: with it set every request gets 503. Otherwise paths
        // outside /v8/ get 404 and the rest get the price 0.9.
        if (failing || !request.url.path().startsWith(QStringLiteral("/v8/")))
            co_return net::HttpResponse {failing ? 503 : 404, "{}"};
        co_return net::HttpResponse {200, R"({"chart":{"result":[{"meta":{"regularMarketPrice":0.9}}]}})"};
    }
    int asked = 0;
    bool slow = false;
    bool failing = false;

private:
    // Held by reference, so the clock must outlive this object. The clock here comes from the base
    // fixture, which is built before this class's members and destroyed after them.
    Clock &m_clock;
};

// Puts the settings page with real market cells over the fixture's document. A test opens a
// document first, because onDb() and showTab() both use its database, then prepares its rows, and
// only then shows the tab.
class CurrencyQuotesTabTest : public testing_support::SettingsFixture {
protected:
    // page holds a raw pointer to market and therefore has to go first. Without these resets
    // market, a member of this class, would be destroyed while the base fixture's page still used
    // it.
    ~CurrencyQuotesTabTest() override
    {
        page.reset();
        market.reset();
    }
    // Runs fn on the document's database and keeps the event loop turning until the result is
    // there. The wait is checked with EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    template<class F> auto onDb(F fn)
    {
        auto done = state->document().database().value()->run(std::move(fn));
        EXPECT_TRUE(spinUntil([&] { return done.isReady(); }, testing_support::patience()));
        return test_support::resultOf(done);
    }
    CurrencyQuotesTab &showTab()
    {
        // The cells must exist before the page, which takes their raw pointer. They get the
        // fixture's clock, HTTP client and key store, so a test controls time, answers and
        // storage.
        market = std::make_unique<MarketCells>(state->document().database(),
            MarketOverrides {.clock = &clock, .http = &http, .endpoints = std::nullopt, .keyStore = &keys});
        page = std::make_unique<SettingsPage>(SettingsContext {.area = state->settingsPages(),
            .clock = clock,
            .documents = manager.get(),
            .openLink = [this](QString address) { opened << address; },
            .market = market.get()});
        new design::SnackBarScope(snacks, page.get());
        page->resize(900, 1400);
        page->show();
        // The tab is made current before it is looked up, so that its widgets are visible when
        // tests send them mouse and key events.
        child<QTabWidget>(page, "settings-tabs")->setCurrentIndex(1);
        CurrencyQuotesTab *tab = child<CurrencyQuotesTab>(page, "SettingsTab.currencyQuotes");
        EXPECT_NE(tab, nullptr);
        return *tab;
    }
    // Presses the button with the mouse and waits for the tab's sentence.
    QString pressUpdate(CurrencyQuotesTab &tab)
    {
        QTest::mouseClick(child<QPushButton>(tab, "settings-update-rates"), Qt::LeftButton);
        // Moving the clock inside the loop lets a slow answer finish without a real wait of a
        // second. The label is read only once busy() is false, so its text belongs to the finished
        // download.
        EXPECT_TRUE(spinUntil([&] {
            clock.advance(300ms);
            return !tab.busy();
        }, testing_support::patience()));
        return child<QLabel>(tab, "settings-rates-message")->text();
    }

    // http and keys are declared before market because market holds their addresses: members are
    // destroyed in reverse order, so it goes before them.
    TabMarket http {clock};
    MemoryKeyValueStore keys;
    std::unique_ptr<MarketCells> market;
    // Collects the addresses the page asks to open, so that no browser is started and a test can
    // compare them.
    QStringList opened;
};

// One tab goes through its outcomes in sequence, each step building on the rows of the step
// before: nothing to convert, one rate updated, a manual rate kept, and a service that does not
// answer.
TEST_F(CurrencyQuotesTabTest, EveryOutcomeIsWordedUnderTheButton)
{
    openNewDocument();
    // Creates USD and makes it the document's default currency. The setting holds the id as text,
    // hence QString::number.
    const std::int64_t usd = onDb([](db::AppDatabase &d) {
        db::CurrencyStore currencies(d);
        const std::int64_t id = currencies.findOrCreateCurrency(QStringLiteral("USD"));
        d.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(id));
        return id;
    });
    CurrencyQuotesTab &tab = showTab();
    ASSERT_TRUE(spinUntil(
        [&] {
            return child<QLabel>(tab, "settings-rates-last-updated")->text()
                == QStringLiteral("Never downloaded");
        },
        testing_support::patience()));
    EXPECT_EQ(pressUpdate(tab),
        QStringLiteral("Every account is in USD, so there is nothing to convert yet. Rates are fetched for the currencies your accounts use."));

    // An account in EUR gives the document a second currency in use. The next download therefore
    // has exactly one rate to fetch, which is the 1 of 1 expected below.
    const std::int64_t eur = onDb([](db::AppDatabase &d) {
        const std::int64_t id = db::CurrencyStore(d).findOrCreateCurrency(QStringLiteral("EUR"));
        (void)db::AccountStore(d).addAccount(Decimal(0), QStringLiteral("Euro"), {.currencyId = id});
        return id;
    });
    // Busy while it downloads: the button cannot be pressed twice.
    http.slow = true;
    QTest::mouseClick(child<QPushButton>(tab, "settings-update-rates"), Qt::LeftButton);
    // The answer waits on the manual clock, and nothing has advanced it yet, so the tab is still
    // busy at this point however fast the machine is.
    EXPECT_TRUE(tab.busy());
    EXPECT_FALSE(child<QPushButton>(tab, "settings-update-rates")->isEnabled());
    // Taken while the first download is pending. The second press meets a disabled button and must
    // send nothing, so the count may not move.
    const int askedBefore = http.asked;
    QTest::mouseClick(child<QPushButton>(tab, "settings-update-rates"), Qt::LeftButton);
    EXPECT_EQ(http.asked, askedBefore);
    ASSERT_TRUE(spinUntil([&] {
        clock.advance(300ms);
        return !tab.busy();
    }, testing_support::patience()));
    EXPECT_TRUE(child<QPushButton>(tab, "settings-update-rates")->isEnabled());
    // Formatted with the document's own date format, so the expected sentence follows that setting
    // instead of repeating a fixed date text.
    const QString today = state->settings().atelioDateFormat().value().shortText(clock.now().date());
    EXPECT_EQ(child<QLabel>(tab, "settings-rates-message")->text(),
        QStringLiteral("Updated 1 of 1 rate(s) as of %1.").arg(today));
    ASSERT_TRUE(spinUntil(
        [&] {
            return child<QLabel>(tab, "settings-rates-last-updated")->text()
                == QStringLiteral("Last updated %1").arg(today);
        },
        testing_support::patience()));

    http.slow = false;
    // Enters a rate of 2 by hand for today between the two currencies. The download must leave it
    // alone, so the sentence counts 0 of 1 updated and names the one that was kept.
    onDb([&](db::AppDatabase &d) {
        (void)db::CurrencyStore(d).saveManualRate(usd, clock.now().date(), usd, Decimal(2), eur);
    });
    EXPECT_EQ(pressUpdate(tab),
        QStringLiteral("Updated 0 of 1 rate(s) as of %1. Kept 1 rate you entered by hand.").arg(today));

    // Every request now gets 503, which the tab words as a service it could not reach.
    http.failing = true;
    EXPECT_EQ(pressUpdate(tab), QStringLiteral("Could not reach the exchange-rate service. Try again later."));
}

// The rates panel of the tab works on the document: a rate typed in its
// dialog is stored as typed, shown on the tile, and deleted from the tile.
TEST_F(CurrencyQuotesTabTest, TheRatesPanelTypesAndDeletesTheDocumentsRates)
{
    openNewDocument();
    const auto ids = onDb([](db::AppDatabase &d) {
        db::CurrencyStore currencies(d);
        const std::int64_t base = currencies.findOrCreateCurrency(QStringLiteral("USD"));
        d.setSetting(QStringLiteral("document.defaultCurrencyId"), QString::number(base));
        return std::pair(base, currencies.findOrCreateCurrency(QStringLiteral("EUR")));
    });
    // Plain variables, not bindings: the lambdas below capture them.
    const std::int64_t usd = ids.first;
    const std::int64_t eur = ids.second;
    CurrencyQuotesTab &tab = showTab();
    QPushButton *add = nullptr;
    // findChild returns null until the panel has built its EUR section, whose widgets carry the
    // currency's id in their object names.
    ASSERT_TRUE(spinUntil([&] {
        add = tab.findChild<QPushButton *>(QStringLiteral("rates-%1-add").arg(eur));
        return add != nullptr;
    }, testing_support::patience()));
    auto *header = tab.findChild<QPushButton *>(QStringLiteral("rates-%1-header").arg(eur));
    ASSERT_NE(header, nullptr);
    header->setFocus();
    QTest::keyClick(header, Qt::Key_Space);
    // Looked up again because the key press on the header may have made the panel rebuild its
    // widgets, and the earlier pointer could then be stale.
    add = tab.findChild<QPushButton *>(QStringLiteral("rates-%1-add").arg(eur));
    QTest::mouseClick(add, Qt::LeftButton);
    auto *dialog = tab.findChild<RateDialog *>();
    ASSERT_NE(dialog, nullptr);
    child<QLineEdit>(dialog, "rateField")->setFocus();
    // Selecting everything first makes the typed 1.25 replace whatever the field already holds
    // instead of being added to it.
    child<QLineEdit>(dialog, "rateField")->selectAll();
    QTest::keyClicks(child<QLineEdit>(dialog, "rateField"), QStringLiteral("1.25"));
    QTest::mouseClick(child<QPushButton>(dialog, "saveButton"), Qt::LeftButton);

    // Picks the rates marked as typed out of the current snapshot and leaves the others aside. The
    // list is also empty while the cell has no data, so callers wait for the size they expect.
    const auto typedRates = [&] {
        QList<RateInfo> out;
        // The value is a copy: kept while its rates are read.
        const auto rates = market->rates().value();
        if (const RatesSnapshot *snapshot = rates.dataOrNull())
            for (const RateInfo &r : snapshot->rates)
                if (r.typed)
                    out << r;
        return out;
    };
    ASSERT_TRUE(spinUntil([&] { return typedRates().size() == 1; }, testing_support::patience()));
    const RateInfo stored = typedRates().front();
    EXPECT_EQ(stored.date, clock.now().date());
    // Stored one way or the other, the pair says 1 EUR = 1.25 USD.
    const bool eurToUsd = stored.fromCurrencyId == eur && stored.toCurrencyId == usd;
    EXPECT_TRUE(eurToUsd || (stored.fromCurrencyId == usd && stored.toCurrencyId == eur));
    // Stored from USD to EUR, the rate would be the inverse, 0.8, and 1 / 0.8 gives 1.25 again.
    // Both directions can thus be compared with the typed value.
    EXPECT_EQ(eurToUsd ? stored.rate : Decimal(1).dividedBy(stored.rate, 10), Decimal::parse(u"1.25"));
    // The header is found anew on each pass, since it may be replaced when the stored rate
    // arrives.
    ASSERT_TRUE(spinUntil([&] {
        auto *h = tab.findChild<QPushButton *>(QStringLiteral("rates-%1-header").arg(eur));
        return h && h->accessibleDescription().startsWith(QStringLiteral("1 EUR = 1.25 USD"));
    }, testing_support::patience()));

    QToolButton *remove = nullptr;
    // The delete button is named after the rate's id. It has to be visible as well as present,
    // because the test clicks it with the mouse.
    ASSERT_TRUE(spinUntil([&] {
        remove = tab.findChild<QToolButton *>(QStringLiteral("rate-%1-delete").arg(stored.id));
        return remove && remove->isVisible();
    }, testing_support::patience()));
    QTest::mouseClick(remove, Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return typedRates().isEmpty(); }, testing_support::patience()));
    // The cells no longer list the rate; the database is asked too, to show that the rate is gone
    // from storage and not just from view.
    EXPECT_TRUE(onDb([](db::AppDatabase &d) { return db::CurrencyStore(d).liveRates().isEmpty(); }));
}

// With the currencies table emptied before the tab opens there is no base to convert to. The
// button stays enabled, and pressing it gives a sentence that says what to do first.
TEST_F(CurrencyQuotesTabTest, NoBaseAsksForOneFirst)
{
    openNewDocument();
    onDb([](db::AppDatabase &d) {
        d.connection().prepare("DELETE FROM currencies").execute();
    });
    CurrencyQuotesTab &tab = showTab();
    EXPECT_TRUE(child<QPushButton>(tab, "settings-update-rates")->isEnabled());
    EXPECT_EQ(pressUpdate(tab), QStringLiteral("Choose a base currency first."));
    EXPECT_EQ(child<QComboBox>(tab, "settings-base-currency")->currentText(), QString());
}

// Field 0 writes the finnhub key and field 5 the Alpaca secret. The test follows both from the
// first filling through typing, clearing, a store that refuses, and its recovery.
TEST_F(CurrencyQuotesTabTest, KeysAreFilledOnceAndStoredAsTyped)
{
    openNewDocument();
    const QString uid = onDb([](db::AppDatabase &d) {
        // The secret starts in the document's settings, not in the key store, and before the tab
        // is shown. The first filling of field 5 has to pick it up from there.
        d.setSetting(QStringLiteral("investments.alpacaSecret"), QStringLiteral("SECRET"));
        return d.documentUid().value_or(QString());
    });
    CurrencyQuotesTab &tab = showTab();
    ASSERT_TRUE(spinUntil([&] { return tab.keyField(5)->text() == QStringLiteral("SECRET"); }, testing_support::patience()));
    EXPECT_TRUE(tab.keyField(0)->text().isEmpty());
    EXPECT_TRUE(tab.keyField(5)->isObscured());
    // No free-tier line under the Alpaca secret; one under the others.
    EXPECT_EQ(tab.keyQuota(5), nullptr);
    ASSERT_NE(tab.keyQuota(0), nullptr);
    EXPECT_EQ(tab.keyQuota(0)->text(), QStringLiteral("Free tier: ~60 calls/min"));
    EXPECT_EQ(child<QLabel>(tab, "settings-key-store")->text(),
        QStringLiteral("Keys are kept only until the application closes."));

    tab.keyField(0)->setFocus();
    QTest::keyClicks(tab.keyField(0), QStringLiteral("FH1"));
    // The entry's name contains the document's uid, so the keys of different documents do not
    // share an entry.
    ASSERT_TRUE(spinUntil([&] {
        return keys.entries().value(QStringLiteral("tillora-atelio/market/%1/finnhub").arg(uid)) == QStringLiteral("FH1");
    }, testing_support::patience()));
    EXPECT_EQ(market->apiKeys().value().finnhub, QStringLiteral("FH1"));
    // Cleared by hand, the fields are not filled again.
    tab.keyField(5)->selectAll();
    tab.keyField(5)->setFocus();
    QTest::keyClick(tab.keyField(5), Qt::Key_Backspace);
    // Once the empty value has reached the cells, the field must still be empty: the secret that
    // filled it at the start may not come back.
    ASSERT_TRUE(spinUntil([&] { return market->apiKeys().value().alpacaSecret.isEmpty(); }, testing_support::patience()));
    EXPECT_TRUE(tab.keyField(5)->text().isEmpty());

    // A store that refuses is reported once.
    keys.failing = true;
    // The field now reads FH123, while the store still holds FH1 because it refused the change.
    QTest::keyClicks(tab.keyField(0), QStringLiteral("23"));
    ASSERT_TRUE(spinUntil([&] { return snacks.current() != nullptr; }, testing_support::patience()));
    EXPECT_EQ(snacks.current()->text, QStringLiteral("Could not store this key in the credential store."));
    // The line says the store cannot be reached, and nothing was kept anywhere else.
    EXPECT_EQ(child<QLabel>(tab, "settings-key-store")->text(),
        QStringLiteral(
            "This computer's credential store can't be reached, so keys can't be saved or read. Unlock or "
            "start your system's keyring, then open this tab again."));
    EXPECT_EQ(keys.entries().value(QStringLiteral("tillora-atelio/market/%1/finnhub").arg(uid)), QStringLiteral("FH1"));
    keys.failing = false;
    // With the store working again, one more key saves the whole field, FH1234, so the 2 and 3
    // typed during the failure are included.
    QTest::keyClick(tab.keyField(0), Qt::Key_4);
    ASSERT_TRUE(spinUntil(
        [&] {
            return child<QLabel>(tab, "settings-key-store")->text()
                == QStringLiteral("Keys are kept only until the application closes.");
        },
        testing_support::patience()));
    EXPECT_EQ(keys.entries().value(QStringLiteral("tillora-atelio/market/%1/finnhub").arg(uid)), QStringLiteral("FH1234"));

    // A link goes through the openLink callback given to the page, which appends the address to
    // opened.
    QTest::mouseClick(tab.keyLink(0), Qt::LeftButton);
    QTest::mouseClick(tab.keyLink(9), Qt::LeftButton);
    EXPECT_EQ(opened, QStringList({QStringLiteral("https://finnhub.io/register"), QStringLiteral("https://marketstack.com/signup/free")}));
}

// With no key stored, the first keystroke's store echo must not refill the
// field the person is typing in (it once moved the first letter to the end).
TEST_F(CurrencyQuotesTabTest, AKeyTypedKeyByKeyIsStoredAsTyped)
{
    openNewDocument();
    const QString uid = onDb([](db::AppDatabase &d) {
        d.setSetting(QStringLiteral("fx.autoUpdate"), QStringLiteral("true"));
        return d.documentUid().value_or(QString());
    });
    CurrencyQuotesTab &tab = showTab();
    const QString typed = QStringLiteral("FINNHUB-KEY-XYZ");
    tab.keyField(0)->setFocus();
    // Types one character and waits until the cells hold exactly the same prefix, such as FIN for
    // n = 3, before typing the next. If an echo refilled the field and moved the cursor, a later
    // character would land in the wrong place and the prefixes would differ.
    for (int n = 1; n <= typed.size(); ++n) {
        QTest::keyClicks(tab.keyField(0), typed.mid(n - 1, 1));
        ASSERT_TRUE(spinUntil(
            [&] { return market->apiKeys().value().finnhub == typed.left(n); }, testing_support::patience()))
            << "after " << n << " keys the field reads " << tab.keyField(0)->text().toStdString();
    }
    EXPECT_EQ(tab.keyField(0)->text(), typed);
    const QString entry = QStringLiteral("tillora-atelio/market/%1/finnhub").arg(uid);
    // The cells can be ahead of the key store, so the stored entry is waited for separately. On a
    // timeout the message prints what the store holds.
    EXPECT_TRUE(spinUntil([&] { return keys.entries().value(entry) == typed; }, testing_support::patience()))
        << keys.entries().keys().join(QLatin1Char(' ')).toStdString() << " = "
        << keys.entries().values().join(QLatin1Char(' ')).toStdString();
}

TEST_F(CurrencyQuotesTabTest, SwitchesAndTheLinkSiteAreStored)
{
    openNewDocument();
    CurrencyQuotesTab &tab = showTab();
    EXPECT_TRUE(child<QCheckBox>(tab, "fx-auto-update-switch")->isChecked());
    // Clicks 8 pixels from the left edge, at mid-height, where the check mark is. The default is
    // the widget's centre, which in a wide check box may lie beyond the text and do nothing.
    QTest::mouseClick(child<QCheckBox>(tab, "fx-auto-update-switch"), Qt::LeftButton, {},
        QPoint(8, child<QCheckBox>(tab, "fx-auto-update-switch")->height() / 2));
    ASSERT_TRUE(spinUntil([&] {
        return onDb([](db::AppDatabase &d) { return d.getSetting(QStringLiteral("fx.autoUpdate")); }) == QStringLiteral("false");
    }, testing_support::patience()));
    EXPECT_FALSE(child<QCheckBox>(tab, "fx-auto-update-switch")->isChecked());

    QComboBox *site = child<QComboBox>(tab, "settings-link-site");
    EXPECT_EQ(site->currentData().toString(), QStringLiteral("yahoo"));
    EXPECT_EQ(site->count(), 8);
    site->setFocus();
    // One step down from yahoo selects google. The choice has to reach the document's settings
    // first and is then compared with the market cells as well.
    QTest::keyClick(site, Qt::Key_Down);
    ASSERT_TRUE(spinUntil([&] {
        return onDb([](db::AppDatabase &d) { return d.getSetting(QStringLiteral("investments.defaultLinkSite")); })
            == QStringLiteral("google");
    }, testing_support::patience()));
    EXPECT_EQ(market->defaultLinkSite().value(), QStringLiteral("google"));
}

} // namespace
} // namespace tl::ui
