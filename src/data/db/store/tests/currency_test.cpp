// Currencies, exchange rates with typed-rate keys, and the merge of
// duplicate currency rows.
#include "entity_fixture.h"

#include "tl_schema/converters.h"
#include "tl_store/currency_merge.h"
#include "tl_store/currency_store.h"
#include "tl_store/store_failure.h"

using namespace tl::db;

namespace {

// Fixture that seeds currencies and exchange_rates with raw SQL and then drives CurrencyStore over
// the same database. Rows can thus start in states a test needs, such as duplicate codes, several
// live rates for one day, or rows already deleted.
class CurrencyTest : public EntityFixture {
protected:
    // The hook captures this and reads naturalUid each time it is called, so a test can set the
    // value long after construction. The member is constructed after the base, so the base
    // constructor must not call the hook.
    CurrencyTest()
        : EntityFixture({.naturalKeyUids
            = {.rate = [this](AppDatabase &, std::int64_t, std::int64_t, QDate) { return naturalUid; }}})
    {
    }
    // Empty by default, meaning the hook offers no natural uid. Once set, every rate the hook is
    // asked about gets this same value, whatever its currencies or day.
    std::optional<QString> naturalUid;
    // The code and name are spliced into the SQL between single quotes without escaping, so
    // neither may contain a quote. They go through one two-argument arg() call, so a percent sign
    // in the code is not taken for the name's placeholder.
    std::int64_t currency(std::int64_t id, const QString &code, const QString &name = QStringLiteral("Euro"))
    {
        return insert(
            QStringLiteral("INSERT INTO currencies (id, code, name, symbol) VALUES (%1, '%2', '%3', 'e')")
                .arg(id)
                .arg(code, name));
    }
    // deletedAt and uid are SQL fragments, not values: pass 50 for a number, but 'server-uid' with
    // its own quotes for text. The rate is fixed at 1.5 and updated_at at 100, so rows differ only
    // in what the caller chooses.
    std::int64_t rate(std::int64_t from, std::int64_t to, QDate day,
        QString deletedAt = QStringLiteral("NULL"), QString uid = QStringLiteral("NULL"))
    {
        return insert(
            QStringLiteral("INSERT INTO exchange_rates (from_currency_id, to_currency_id, date, rate, uid, "
                           "updated_at, deleted_at) VALUES (%1, %2, %3, '1.5', %4, 100, %5)")
                .arg(from)
                .arg(to)
                .arg(CalendarDayConverter::toSql(day))
                .arg(uid, deletedAt));
    }
    // A setting that is absent and one that holds empty text both read as an empty string here. A
    // test that must tell them apart asks getSetting directly.
    QString keys() { return m_db->getSetting(QStringLiteral("fx.manualRateKeys")).value_or(QString()); }

    CurrencyStore currencies {db};
};

TEST_F(CurrencyTest, FindingCurrencies)
{
    EXPECT_FALSE(currencies.baseCurrencyRow().has_value());
    currency(3, QStringLiteral("EUR"));
    currency(4, QStringLiteral("USD"), QStringLiteral("Dollar"));
    // No currency has id 7, so the base falls back to the lowest id, 3. Once the setting names an
    // existing row, 4, that row wins.
    db.setSetting(QStringLiteral("document.defaultCurrencyId"), QStringLiteral("7"));
    EXPECT_EQ(currencies.baseCurrencyRow()->id, 3);
    db.setSetting(QStringLiteral("document.defaultCurrencyId"), QStringLiteral("4"));
    EXPECT_EQ(currencies.baseCurrencyRow()->id, 4);
    // The id lookup trims and ignores case, so " eur " finds EUR. The row lookup on the next line
    // compares the code as given, so "eur" finds nothing.
    EXPECT_EQ(currencies.lowestCurrencyIdWithCode(QStringLiteral(" eur ")), 3);
    EXPECT_FALSE(currencies.lowestCurrencyWithCode(QStringLiteral("eur")).has_value());
    EXPECT_EQ(currencies.usdCurrencyId(), 4);
    EXPECT_FALSE(tl::isCustomCurrencyCode(QStringLiteral("EUR")));
    EXPECT_TRUE(tl::isCustomCurrencyCode(QStringLiteral("BTCX")));
}

TEST_F(CurrencyTest, AccountsShareCurrencyTable)
{
    currency(1, QStringLiteral("usd"));
    currency(2, QStringLiteral("EUR"));
    // Accounts with no currency count as USD. They therefore share with each other and with the
    // account on currency 1, although its code is stored in lower case.
    const std::int64_t none1 = account(QStringLiteral("a"));
    const std::int64_t none2 = account(QStringLiteral("b"));
    const std::int64_t usd = account(QStringLiteral("c"), {}, 1);
    const std::int64_t eur = account(QStringLiteral("d"), {}, 2);
    // A currency row gone from under its account (older files kept no
    // references) reads as USD.
    exec(QStringLiteral("PRAGMA foreign_keys = OFF"));
    // Currency 99 does not exist, so this insert only works while foreign keys are off. They are
    // switched back on straight after, so that the rest runs with enforcement.
    const std::int64_t missingCurrency = account(QStringLiteral("e"), {}, 99);
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    // 424242 is not an account. Unlike a missing currency, a missing account is not read as USD:
    // it shares with nothing, whichever side it is passed on.
    const struct {
        std::int64_t a, b;
        bool shared;
    } cases[] = {{none1, none2, true}, {none1, usd, true}, {usd, eur, false}, {none1, missingCurrency, true},
        {424242, none1, false}, {none1, 424242, false}};
    for (const auto &c : cases)
        EXPECT_EQ(currencies.accountsShareCurrency(c.a, c.b), c.shared) << c.a << " " << c.b;
}

TEST_F(CurrencyTest, UpsertRevivesOrUpdatesKeepingTheRowsUid)
{
    currency(1, QStringLiteral("EUR"));
    currency(2, QStringLiteral("USD"));
    const QDate day(2024, 1, 31);
    // The only row for this pair and day is already deleted. The upsert below must revive it
    // instead of inserting, so the count stays 1, deleted_at is cleared, and the row's own uid
    // wins over the "fresh" one passed in.
    const std::int64_t removed = rate(1, 2, day, QStringLiteral("50"), QStringLiteral("'server-uid'"));
    currencies.upsertExchangeRate({.fromCurrencyId = 1,
        .toCurrencyId = 2,
        .date = day,
        .rate = tl::Decimal::parse(u"1.25"),
        .uid = std::optional<QString>(QStringLiteral("fresh"))});
    EXPECT_EQ(count(QStringLiteral("exchange_rates")), 1);
    EXPECT_EQ(textOf(QStringLiteral("SELECT uid FROM exchange_rates WHERE id = %1").arg(removed)),
        QStringLiteral("server-uid"));
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM exchange_rates")), std::nullopt);

    // This adds a second row for the same pair and day, and the next statement deletes the revived
    // one again. With one live and one deleted candidate, the upsert must write 2 to the live row
    // and leave the deleted one stamped 60.
    const std::int64_t live = rate(1, 2, day);
    exec(QStringLiteral("UPDATE exchange_rates SET deleted_at = 60 WHERE id = %1").arg(removed));
    currencies.upsertExchangeRate(
        {.fromCurrencyId = 1, .toCurrencyId = 2, .date = day, .rate = tl::Decimal::parse(u"2")});
    EXPECT_EQ(textOf(QStringLiteral("SELECT rate FROM exchange_rates WHERE id = %1").arg(live)),
        QStringLiteral("2"));
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM exchange_rates WHERE id = %1").arg(removed)), 60);

    // No row exists for 2 to 1, so this upsert inserts. The call passes no uid, and the new row
    // takes the one from the hook.
    naturalUid = QStringLiteral("nk");
    currencies.upsertExchangeRate(
        {.fromCurrencyId = 2, .toCurrencyId = 1, .date = day, .rate = tl::Decimal::parse(u"0.5")});
    EXPECT_EQ(count(QStringLiteral("exchange_rates WHERE uid = 'nk' AND from_currency_id = 2")), 1);
    EXPECT_THROW(currencies.upsertExchangeRate({.fromCurrencyId = 1, .rate = tl::Decimal::parse(u"1")}),
        std::invalid_argument);

    currencies.deleteExchangeRate(live);
    const auto stamp = intOf(QStringLiteral("SELECT deleted_at FROM exchange_rates WHERE id = %1").arg(live));
    // Deleting a row that is already deleted must not move its deleted_at, so the first stamp
    // still stands.
    currencies.deleteExchangeRate(live);
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM exchange_rates WHERE id = %1").arg(live)), stamp);
}

TEST_F(CurrencyTest, ManualRateKeysFormAndRemap)
{
    EXPECT_EQ(manualRateKey(3, 5, QDate(2024, 1, 3)), QStringLiteral("3:5:2024-01-03"));
    QStringList log;
    db.setSetting(QStringLiteral("fx.manualRateKeys"), QStringLiteral("[\"3:5:2024-01-31\",17,\"x\"]"));
    // Mapping 5 to 3 turns 3:5 into 3:3, a rate of a currency to itself, so the key is dropped.
    // The entries 17 and "x" are not rate keys and are carried through unchanged.
    currencies.remapManualRateKeys({{5, 3}}, log);
    EXPECT_EQ(keys(), QStringLiteral("[17,\"x\"]"));
    db.setSetting(
        QStringLiteral("fx.manualRateKeys"), QStringLiteral("[\"6:3:2024-01-31\",\"5:3:2024-01-31\"]"));
    // Mapping 6 to 5 makes the first key equal to the second, and the list keeps just one of them.
    currencies.remapManualRateKeys({{6, 5}}, log);
    EXPECT_EQ(keys(), QStringLiteral("[\"5:3:2024-01-31\"]"));
    EXPECT_TRUE(log.isEmpty());
    // Valid JSON, but an object instead of a list. The remap has no entries to rewrite, so it
    // keeps the text and reports that in the log.
    db.setSetting(QStringLiteral("fx.manualRateKeys"), QStringLiteral("{\"a\":1}"));
    currencies.remapManualRateKeys({{6, 5}}, log);
    EXPECT_EQ(keys(), QStringLiteral("{\"a\":1}"));
    EXPECT_EQ(log, QStringList {QStringLiteral("fx.manualRateKeys is not a JSON list: left as it is")});
    EXPECT_TRUE(currencies.manualRateRowIds().isEmpty());
}

TEST_F(CurrencyTest, DedupeKeepsTheTypedRateElseTheHighestId)
{
    currency(1, QStringLiteral("EUR"));
    currency(2, QStringLiteral("USD"));
    const QDate day(2024, 2, 1);
    QList<std::int64_t> ids;
    for (int i = 0; i < 3; ++i)
        ids << rate(1, 2, day);
    // The opposite direction on the same day is a different pair, not a duplicate, so it must
    // survive the dedupe.
    rate(2, 1, day);
    db.setSetting(QStringLiteral("fx.manualRateKeys"),
        QStringLiteral("[\"") + manualRateKey(1, 2, day) + QStringLiteral("\"]"));
    // A key names a pair and a day, not a row, so one key marks all three 1 to 2 rows as typed.
    // The 2 to 1 row does not match it.
    EXPECT_EQ(currencies.manualRateRowIds().size(), 3);
    QStringList log;
    // The middle row is passed as the typed one, so it is kept although ids[2] is higher. Two live
    // rows remain: this one and the reverse rate.
    currencies.dedupeSameDateRates({ids[1]}, log);
    EXPECT_EQ(count(QStringLiteral("exchange_rates WHERE deleted_at IS NULL")), 2);
    EXPECT_EQ(count(QStringLiteral("exchange_rates WHERE deleted_at IS NULL AND id = %1").arg(ids[1])), 1);
    EXPECT_EQ(log,
        QStringList {QStringLiteral("rate 1\u21922 on 2024-02-01: kept row %1, dropped %2,%3")
                         .arg(ids[1])
                         .arg(ids[0])
                         .arg(ids[2])});

    const QDate other(2024, 3, 1);
    const std::int64_t a = rate(1, 2, other);
    const std::int64_t b = rate(1, 2, other);
    log.clear();
    // With no typed row given, the highest id wins, so b stays and a is deleted.
    currencies.dedupeSameDateRates({}, log);
    EXPECT_EQ(count(QStringLiteral("exchange_rates WHERE deleted_at IS NULL AND id = %1").arg(b)), 1);
    EXPECT_EQ(count(QStringLiteral("exchange_rates WHERE deleted_at IS NULL AND id = %1").arg(a)), 0);
}

TEST_F(CurrencyTest, MergeFoldsDuplicatesIntoTheLowestId)
{
    // Codes are compared trimmed and without case, so 2, 5 and 9 are one currency. The two blank
    // codes also fold together. Six rows become three, and the merge returns 3, the number of rows
    // removed.
    currency(2, QStringLiteral("eur"));
    currency(5, QStringLiteral("EUR"));
    currency(9, QStringLiteral("EUR "), QStringLiteral("Euro (old)"));
    currency(11, QStringLiteral("CHF"));
    currency(12, QStringLiteral(" "));
    currency(13, QStringLiteral("  "));
    const std::int64_t a5 = account(QStringLiteral("on5"), {}, 5);
    const std::int64_t a2 = account(QStringLiteral("on2"), {}, 2);
    const std::int64_t chf = account(QStringLiteral("chf"), {}, 11);
    exec(QStringLiteral("INSERT INTO investments (symbol, currency_id, updated_at) VALUES ('S', 9, 100)"));
    // Once 5 becomes 2, this rate would run from 2 to itself, so the merge deletes it.
    const std::int64_t selfRate = rate(5, 2, QDate(2024, 1, 1));
    // This row and the next both become 2 to 11 on the same day. The typed one has the lower id,
    // so it survives because of its key alone; by id the plain one would have won.
    const std::int64_t typed = rate(9, 11, QDate(2024, 1, 2));
    const std::int64_t plain = rate(5, 11, QDate(2024, 1, 2));
    db.setSetting(QStringLiteral("fx.manualRateKeys"),
        QStringLiteral("[\"") + manualRateKey(9, 11, QDate(2024, 1, 2)) + QStringLiteral("\"]"));
    db.setSetting(QStringLiteral("document.defaultCurrencyId"), QStringLiteral("9"));

    EXPECT_EQ(CurrencyMerge(db).mergeDuplicateCurrencies(), 3);
    EXPECT_EQ(count(QStringLiteral("currencies")), 3);
    EXPECT_EQ(textOf(QStringLiteral("SELECT code FROM currencies WHERE id = 2")), QStringLiteral("EUR"));
    EXPECT_EQ(textOf(QStringLiteral("SELECT code FROM currencies WHERE id = 11")), QStringLiteral("CHF"));
    EXPECT_EQ(count(QStringLiteral("accounts WHERE currency_id = 2")), 2);
    // Accounts start with updated_at 100, so a higher value shows that the merge touched the row.
    // The account on 5 was moved to 2, while the CHF account below must keep its 100.
    EXPECT_GT(intOf(QStringLiteral("SELECT updated_at FROM accounts WHERE id = %1").arg(a5)), 100);
    EXPECT_GT(
        intOf(QStringLiteral("SELECT updated_at FROM accounts WHERE id = %1").arg(a2)), 100); // re-coded
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM accounts WHERE id = %1").arg(chf)), 100);
    EXPECT_EQ(intOf(QStringLiteral("SELECT currency_id FROM investments")), 2);
    // intOf gives an optional, and an empty one compares less than any number. The check therefore
    // also fails when deleted_at is still NULL.
    EXPECT_GT(intOf(QStringLiteral("SELECT deleted_at FROM exchange_rates WHERE id = %1").arg(selfRate)), 0);
    EXPECT_EQ(intOf(QStringLiteral("SELECT deleted_at FROM exchange_rates WHERE id = %1").arg(typed)),
        std::nullopt);
    EXPECT_GT(intOf(QStringLiteral("SELECT deleted_at FROM exchange_rates WHERE id = %1").arg(plain)), 0);
    EXPECT_EQ(db.getSetting(QStringLiteral("document.defaultCurrencyId")), QStringLiteral("2"));
    EXPECT_EQ(
        keys(), QStringLiteral("[\"") + manualRateKey(2, 11, QDate(2024, 1, 2)) + QStringLiteral("\"]"));
    // A second run finds no duplicates left and removes nothing.
    EXPECT_EQ(CurrencyMerge(db).mergeDuplicateCurrencies(), 0);
}

TEST_F(CurrencyTest, MergeFailureChangesNothing)
{
    currency(2, QStringLiteral("EUR"));
    currency(5, QStringLiteral("eur"));
    const std::int64_t a5 = account(QStringLiteral("on5"), {}, 5);
    // The trigger aborts any delete from currencies, so the merge cannot finish. It must return 0
    // instead of throwing, and the account must show its old currency and stamp, with nothing half
    // applied.
    exec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE DELETE ON currencies BEGIN SELECT RAISE(ABORT, 'no'); END"));
    EXPECT_EQ(CurrencyMerge(db).mergeDuplicateCurrencies(), 0);
    EXPECT_EQ(count(QStringLiteral("currencies")), 2);
    EXPECT_EQ(intOf(QStringLiteral("SELECT currency_id FROM accounts WHERE id = %1").arg(a5)), 5);
    EXPECT_EQ(intOf(QStringLiteral("SELECT updated_at FROM accounts WHERE id = %1").arg(a5)), 100);
}

TEST_F(CurrencyTest, ListsByCode)
{
    // USD gets the lower id, so a listing by id would put it first. Only ordering by code gives
    // CHF, USD.
    currency(1, QStringLiteral("USD"));
    currency(2, QStringLiteral("CHF"));
    QStringList codes;
    for (const Currency &c : currencies.currencies())
        codes << c.code;
    EXPECT_EQ(codes, (QStringList {QStringLiteral("CHF"), QStringLiteral("USD")}));
}

} // namespace

// Places come from the document and are held to what amounts are written
// with, whatever the file says.
TEST_F(CurrencyTest, PlacesReadFromTheDocumentAreHeldToTheRange)
{
    currency(1, QStringLiteral("AAA"));
    currency(2, QStringLiteral("BBB"));
    currency(3, QStringLiteral("CCC"));
    exec(QStringLiteral(
        "UPDATE currencies SET decimal_places = CASE id WHEN 1 THEN -4 WHEN 2 THEN 99999 ELSE 3 END"));
    QList<std::int64_t> places;
    for (const Currency &row : currencies.currencies())
        places.append(row.decimalPlaces);
    // The listing is by code, so the places line up with ids 1, 2 and 3: -4 is raised to 0, 99999
    // is lowered to the maximum, and 3 is in range and stays. The lookup of a single row applies
    // the same limits.
    EXPECT_EQ(places, (QList<std::int64_t> {0, tl::kMaxDecimalPlaces, 3}));
    EXPECT_EQ(currencies.lowestCurrencyWithCode(QStringLiteral("BBB"))->decimalPlaces, tl::kMaxDecimalPlaces);
}

// Adds three currencies with known ids, plus readers for the live rates, for tests of rates
// entered by hand. Such a rate is a row in exchange_rates together with a key in
// fx.manualRateKeys, and the two must change together.
class TypedRateTest : public CurrencyTest {
protected:
    TypedRateTest()
    {
        currency(1, QStringLiteral("EUR"));
        currency(2, QStringLiteral("USD"));
        currency(3, QStringLiteral("GBP"));
    }
    // These must match the ids inserted in the constructor, because the tests use them both as
    // arguments and inside the expected keys.
    static constexpr std::int64_t EUR = 1, USD = 2, GBP = 3;
    const QDate day {2024, 3, 7};
    // Looks only at the exact direction given and ignores the day, so it suits tests with one live
    // row per pair. No such row reads as an empty string.
    QString storedRate(std::int64_t from, std::int64_t to)
    {
        return textOf(QStringLiteral("SELECT rate FROM exchange_rates WHERE from_currency_id = %1 AND "
                                     "to_currency_id = %2 AND deleted_at IS NULL")
                          .arg(from)
                          .arg(to))
            .value_or(QString());
    }
    // value(0) gives a default-constructed rate when no live row exists, and the first one when
    // there are several.
    ExchangeRate onlyRate()
    {
        return selectRows(db.tables().exchangeRates(), QStringLiteral("WHERE deleted_at IS NULL")).value(0);
    }
    static tl::Decimal dec(const char *text) { return tl::Decimal::parse(std::string_view(text)); }
};

TEST_F(TypedRateTest, SavedInThePairsStoredDirectionAndMarkedTyped)
{
    // 1 USD = 0.92 EUR, stored from the base as its inverse, cut to 10 places.
    EXPECT_EQ(currencies.saveManualRate(EUR, day, USD, dec("0.92"), EUR), (StoredPair {EUR, USD}));
    EXPECT_EQ(storedRate(EUR, USD), QStringLiteral("1.0869565217"));
    EXPECT_EQ(keys(), QStringLiteral("[\"1:2:2024-03-07\"]"));
    EXPECT_EQ(currencies.isRateTyped(EUR, USD, day), true);

    // Again on the same day: one row, one key.
    currencies.saveManualRate(EUR, day, EUR, dec("4"), USD);
    EXPECT_EQ(count(QStringLiteral("exchange_rates")), 1);
    EXPECT_EQ(storedRate(EUR, USD), QStringLiteral("4"));
    currencies.saveManualRate(EUR, day, USD, dec("4"), EUR);
    EXPECT_EQ(storedRate(EUR, USD), QStringLiteral("0.25"));
    // 1 / 1.5 is 0.66666..., and the stored text ends in 6, not 7: the inverse is cut, not
    // rounded. The 0.92 case above would look the same either way.
    currencies.saveManualRate(EUR, day, USD, dec("1.5"), EUR);
    EXPECT_EQ(storedRate(EUR, USD), QStringLiteral("0.6666666666"));
    EXPECT_EQ(keys(), QStringLiteral("[\"1:2:2024-03-07\"]"));
}

TEST_F(TypedRateTest, APairStoredTowardsTheBaseKeepsThatDirection)
{
    // An earlier rate from USD to EUR fixes the pair's direction for later days too. The typed
    // 0.92 is then stored without inverting, and its key begins with 2:1.
    rate(USD, EUR, QDate(2024, 1, 1));
    EXPECT_EQ(currencies.storedDirection(EUR, USD), (StoredPair {USD, EUR}));
    EXPECT_EQ(currencies.saveManualRate(EUR, day, USD, dec("0.92"), EUR), (StoredPair {USD, EUR}));
    // The earlier day's row is live in the same direction, so the new rate has to be picked out by
    // its date.
    EXPECT_EQ(textOf(QStringLiteral("SELECT rate FROM exchange_rates WHERE date = %1")
                         .arg(CalendarDayConverter::toSql(day))),
        std::optional(QStringLiteral("0.92")));
    EXPECT_EQ(keys(), QStringLiteral("[\"2:1:2024-03-07\"]"));
}

TEST_F(TypedRateTest, RefusalsWriteNothing)
{
    EXPECT_THROW(currencies.saveManualRate(EUR, day, USD, dec("0"), EUR), std::invalid_argument);
    EXPECT_THROW(currencies.saveManualRate(EUR, day, USD, dec("-1"), EUR), std::invalid_argument);
    // Neither side of this pair is the base currency EUR. The next call is refused because both
    // sides are the same currency.
    EXPECT_THROW(currencies.saveManualRate(EUR, day, USD, dec("1"), GBP), std::invalid_argument);
    EXPECT_THROW(currencies.saveManualRate(EUR, day, EUR, dec("1"), EUR), std::invalid_argument);
    EXPECT_EQ(count(QStringLiteral("exchange_rates")), 0);
    EXPECT_EQ(keys(), QString());

    // An unreadable key list fails the write and leaves everything as it was.
    m_db->setSetting(QStringLiteral("fx.manualRateKeys"), QStringLiteral("[\"1:2:2024-03-07\",17]"));
    EXPECT_THROW(currencies.saveManualRate(EUR, day, USD, dec("2"), EUR), StoreStateFailure);
    EXPECT_EQ(count(QStringLiteral("exchange_rates")), 0);
    EXPECT_EQ(currencies.loadManualRateKeysOrNone(), QSet<QString>());
    // No value means unknown, which differs from false: the list cannot be read, even though its
    // text contains this very key. setRateTyped below does not throw in that state and leaves the
    // list untouched.
    EXPECT_EQ(currencies.isRateTyped(EUR, USD, day), std::nullopt);
    currencies.setRateTyped(EUR, USD, day, true);
    EXPECT_EQ(keys(), QStringLiteral("[\"1:2:2024-03-07\",17]"));
}

TEST_F(TypedRateTest, ReplaceAndDeleteKeepRowAndKeyTogether)
{
    currencies.saveManualRate(EUR, day, EUR, dec("1.1"), USD);
    const ExchangeRate old = onlyRate();
    // The zero rate is refused before anything changes, so the old row and its key both stay.
    EXPECT_THROW(
        currencies.replaceManualRate(old, EUR, day.addDays(1), EUR, dec("0"), USD), std::invalid_argument);
    EXPECT_EQ(onlyRate(), old);
    EXPECT_EQ(keys(), QStringLiteral("[\"1:2:2024-03-07\"]"));

    // Moving the rate to the next day must drop the key for 7 March as well as add the one for 8
    // March; otherwise the list would mark a day with no typed rate.
    currencies.replaceManualRate(old, EUR, day.addDays(1), EUR, dec("1.2"), USD);
    EXPECT_EQ(onlyRate().date, day.addDays(1));
    EXPECT_EQ(keys(), QStringLiteral("[\"1:2:2024-03-08\"]"));

    // The last typed rate gone: the setting goes too.
    currencies.deleteRate(onlyRate());
    EXPECT_EQ(count(QStringLiteral("exchange_rates WHERE deleted_at IS NULL")), 0);
    EXPECT_EQ(m_db->getSetting(QStringLiteral("fx.manualRateKeys")), std::nullopt);
}

TEST_F(TypedRateTest, KeysSortAsTextAndMarksToggle)
{
    currencies.setRateTyped(2, 1, QDate(2024, 1, 1), true);
    // Keys are ordered as text, so 10:1 comes before 2:1 although 10 is the larger id.
    currencies.setRateTyped(10, 1, QDate(2024, 1, 1), true);
    EXPECT_EQ(keys(), QStringLiteral("[\"10:1:2024-01-01\",\"2:1:2024-01-01\"]"));
    currencies.setRateTyped(10, 1, QDate(2024, 1, 1), false);
    EXPECT_EQ(currencies.loadManualRateKeys(), (QSet<QString> {QStringLiteral("2:1:2024-01-01")}));

    // A download deleted the same way leaves the list alone.
    const std::int64_t fetched = rate(EUR, GBP, day);
    currencies.deleteRate(
        selectRows(db.tables().exchangeRates(), QStringLiteral("WHERE id = ?"), {Value(fetched)}).value(0));
    EXPECT_EQ(keys(), QStringLiteral("[\"2:1:2024-01-01\"]"));
}

TEST_F(TypedRateTest, TheDefaultCurrencyIsTheStoredIdElseTheLowest)
{
    EXPECT_EQ(currencies.defaultCurrencyId(), EUR);
    // Text that is not a number is treated like an absent setting, giving the lowest id, 1.
    m_db->setSetting(QStringLiteral("document.defaultCurrencyId"), QStringLiteral("abc"));
    EXPECT_EQ(currencies.defaultCurrencyId(), EUR);
    // The stored id is returned without checking that a row exists, unlike baseCurrencyRow, which
    // falls back to the lowest existing currency.
    m_db->setSetting(QStringLiteral("document.defaultCurrencyId"), QStringLiteral("42"));
    EXPECT_EQ(currencies.defaultCurrencyId(), 42); // a deleted currency stays the base
}
