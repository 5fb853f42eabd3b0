// Writes through the table definitions: client and SQL defaults, the
// integrity check with its failure text, constraints left to SQLite.
#include "schema_fixture.h"
#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"

#include "tl_schema/select.h"
#include "tl_schema/table_classes.h"
#include "tl_sql/sql_failure.h"

#include <QDateTime>
#include <QRegularExpression>

using namespace tl::db;
using tl::Decimal;

namespace {

QString text(const char *s)
{
    return QString::fromUtf8(s);
}

bool isNewUid(const std::optional<QString> &uid)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return uid && hex.match(*uid).hasMatch();
}

QStringList fieldsOf(const IntegrityReport &report)
{
    QStringList out;
    for (const IntegrityProblem &p : report)
        out.append(p.field);
    return out;
}

} // namespace

class Writes : public SchemaFixture {
protected:
    std::int64_t addAccount()
    {
        if (selectRows(db().portfolios()).isEmpty())
            db().portfolios().insert(PortfoliosCompanion::insert({.name = text("Main")}));
        return db().accounts().insert(AccountsCompanion::insert({.name = text("Cash")}));
    }
};

TEST_F(Writes, AnAccountWithOnlyANameGetsEveryDefault)
{
    const std::int64_t id = addAccount();

    const QList<Account> rows = selectRows(db().accounts(), QStringLiteral("WHERE id = ?"), {id});
    ASSERT_EQ(rows.size(), 1);
    const Account &a = rows[0];
    EXPECT_EQ(a.portfolioId, 1);
    EXPECT_EQ(a.name, text("Cash"));
    EXPECT_EQ(a.groupId, std::nullopt);
    EXPECT_EQ(a.currencyId, std::nullopt);
    EXPECT_EQ(a.bankId, std::nullopt);
    EXPECT_EQ(a.initialBalance, Decimal(0));
    EXPECT_EQ(a.balanceLimit, Decimal(0));
    EXPECT_EQ(a.apr, Decimal(0));
    EXPECT_EQ(a.number, QString());
    EXPECT_EQ(a.comment, QString());
    EXPECT_FALSE(a.isClosed);
    EXPECT_EQ(a.sortOrder, 0);
    EXPECT_TRUE(isNewUid(a.uid));
    // The registry's clock, in whole seconds.
    EXPECT_EQ(a.updatedAt, QDateTime(QDate(2024, 3, 5), QTime(9, 30, 15), Qt::UTC));
    EXPECT_EQ(a.deletedAt, std::nullopt);
    EXPECT_EQ(a.loginUrl, std::nullopt);
    EXPECT_EQ(a.accountType, std::nullopt);
    EXPECT_EQ(scalar("SELECT initial_balance || '|' || is_closed FROM accounts").toText(), text("0|0"));
}

TEST_F(Writes, AnExplicitNullIsWrittenAsGivenAndNotDefaulted)
{
    db().portfolios().insert(
        PortfoliosCompanion::insert({.uid = setNull, .name = text("Main"), .updatedAt = setNull}));
    EXPECT_TRUE(scalar("SELECT uid FROM portfolios").isNull());
    EXPECT_TRUE(scalar("SELECT updated_at FROM portfolios").isNull());
}

TEST_F(Writes, SqlDefaultsOfTheOtherFamilies)
{
    const std::int64_t account = addAccount();
    db().transactions().insert(TransactionsCompanion::insert(
        {.accountId = account, .date = QDate(2024, 3, 1), .type = 2, .amount = Decimal::parse("12.50")}));
    db().investments().insert(InvestmentsCompanion::insert({.symbol = text("ACME")}));
    db().investmentPrices().insert(InvestmentPricesCompanion::insert(
        {.investmentId = 1, .date = QDate(2024, 3, 1), .price = Decimal(7)}));
    db().trips().insert(TripsCompanion {.uid = text("t1"),
        .startTime = QDateTime::fromSecsSinceEpoch(1000),
        .endTime = QDateTime::fromSecsSinceEpoch(2000),
        .distanceMeters = Decimal(1500)});
    db().classificationRules().insert(ClassificationRulesCompanion {.kind = 0, .classification = 1});
    db().documentProtections().insert(DocumentProtectionsCompanion::insert({.deviceId = text("d1")}));
    db().pendingChanges().insert(PendingChangesCompanion {.recordUid = text("u1"),
        .recordType = text("Account"),
        .updatedAt = QDateTime::fromSecsSinceEpoch(5)});
    db().tags().insert(TagsCompanion::insert({.name = text("red")}));
    db().mileageRates().insert(MileageRatesCompanion {.jurisdiction = text("US"),
        .year = 2024,
        .ratePerUnit = Decimal::parse("0.655"),
        .effectiveFrom = QDate(2024, 1, 1)});

    struct Case {
        const char *query;
        const char *expected;
    };
    const Case cases[] = {
        {"SELECT state || '|' || number || '|' || comment || '|' || coalesce(payee_id, 'N') || '|' || amount "
         "|| '|' "
         "|| date FROM transactions",
            "0|||N|12.5|1709287200"},
        {"SELECT name || '|' || type || '|' || divide_by100 || '|' || auto_download FROM investments",
            "|0|0|1"},
        {"SELECT change || open || volume || pe || eps || div_yield || week52_low || week52_high FROM "
         "investment_prices",
            "00000000"},
        {"SELECT auto_detected || '|' || classification || '|' || confidence || '|' || point_count || '|' || "
         "purpose || '|' || vehicle_auto_assigned || '|' || coalesce(odometer_end, 'N') FROM trips",
            "0|0|1.0|0||0|N"},
        {"SELECT radius_meters || '|' || label || '|' || active FROM classification_rules", "150.0||1"},
        {"SELECT '' || protected FROM document_protections", "1"},
        {"SELECT deleted_at || '|' || updated_at FROM pending_changes", "0|5"},
        {"SELECT '' || color FROM tags", "4287137928"},
        {"SELECT category || '|' || unit || '|' || rate_per_unit FROM mileage_rates", "business|0|0.655"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(scalar(c.query).toText(), text(c.expected)) << c.query;

    // Client defaults on the tables whose uid is not the writer's.
    EXPECT_TRUE(isNewUid(selectRows(db().transactions()).at(0).uid));
    EXPECT_TRUE(isNewUid(selectRows(db().classificationRules()).at(0).uid));
    EXPECT_EQ(selectRows(db().trips()).at(0).uid, text("t1"));
}

TEST_F(Writes, ASettingWritesOnlyKeyAndValue)
{
    const SettingsCompanion setting
        = SettingsCompanion::insert({.key = text("document.uid"), .value = text("x")});
    const ColumnMap columns = setting.toColumns();
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[0].column, text("key"));
    EXPECT_EQ(columns[1].column, text("value"));

    db().settings().upsert(setting);
    db().settings().upsert(SettingsCompanion::insert({.key = text("document.uid"), .value = text("y")}));
    const QList<Setting> rows = selectRows(db().settings());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value, text("y"));
}

TEST_F(Writes, MissingRequiredColumnsAreRefusedInColumnOrder)
{
    const TransactionsCompanion values {.date = QDate(2024, 3, 1), .amount = Decimal(5)};
    try {
        db().transactions().insert(values);
        FAIL() << "insert passed";
    } catch (const IntegrityFailure &failure) {
        EXPECT_EQ(fieldsOf(failure.report()), (QStringList {text("accountId"), text("type")}));
        EXPECT_EQ(failure.message(), tl::msg::storeIntegrity());
        EXPECT_EQ(failure.detail(),
            text("Sorry, ") + values.toString()
                + text(" cannot be used for that because: \n"
                       "• accountId: This value was required, but isn't present\n"
                       "• type: This value was required, but isn't present\n"));
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions").toInt64(), 0);
}

TEST_F(Writes, TheFailureTextShowsTheCompanion)
{
    try {
        db().settings().insert(SettingsCompanion {.value = text("v")});
        FAIL() << "insert passed";
    } catch (const IntegrityFailure &failure) {
        EXPECT_EQ(failure.detail(),
            text("Sorry, SettingsCompanion(key: absent, value: v, rowid: absent) cannot be used for that "
                 "because: \n• key: This value was required, but isn't present\n"));
    }
}

TEST_F(Writes, WhatAnEmptyInsertReportsPerTable)
{
    struct Case {
        const char *table;
        QStringList missing;
    };
    const Case cases[] = {
        {"accounts", {text("name")}},
        {"exchange_rates", {text("fromCurrencyId"), text("toCurrencyId")}},
        {"goals", {text("name"), text("type"), text("linkedAccountId")}},
        {"investment_transactions", {text("investmentId"), text("accountId"), text("type")}},
        {"scheduled_transactions", {text("accountId"), text("type"), text("frequencyCode")}},
        {"trips", {text("uid"), text("startTime"), text("endTime")}},
        {"mileage_rates", {text("jurisdiction"), text("year")}},
        {"segments",
            {text("uid"), text("startTimeMs"), text("endTimeMs"), text("triggerSource"), text("endReason"),
                text("drivingConfidence"), text("pointsJson"), text("motionStatsJson"),
                text("platformMetaJson")}},
        {"pending_changes", {text("recordUid"), text("recordType"), text("updatedAt")}},
        {"bank_feed_links", {text("plaidItemId"), text("plaidAccountId"), text("accountUid")}},
        {"split_records", {text("uid"), text("kind"), text("payloadJson")}},
        {"balance_checkpoints", {}},
        {"sync_pending_apply", {}},
        {"sync_pending_relink", {}},
    };
    for (const Case &c : cases) {
        const Table *table = db().tableBySqlName(text(c.table));
        ASSERT_NE(table, nullptr) << c.table;
        EXPECT_EQ(fieldsOf(table->checkIntegrity({}, true)), c.missing) << c.table;
        EXPECT_TRUE(table->checkIntegrity({}, false).isEmpty()) << c.table;
    }
}

TEST_F(Writes, CarriedValuesAreCheckedByTheirColumnRules)
{
    const Table &currencies = db().currencies();
    struct Case {
        ColumnMap values;
        QStringList messages;
    };
    const QString notNullable = QString::fromUtf16(integrity::notNullable);
    const Case cases[] = {
        {{{text("code"), Value()}, {text("name"), Value(text("Euro"))}}, {notNullable}},
        {{{text("code"), Value(QString())}, {text("name"), Value(text("Euro"))}},
            {text("Must at least be 1 characters long.")}},
        {{{text("code"), Value(text("ABCDEFGHI"))}, {text("name"), Value(text("Euro"))}},
            {text("Must at most be 8 characters long.")}},
        {{{text("code"), Value(text("ABCDEFGH"))}, {text("name"), Value(text("Euro"))}}, {}},
        {{{text("code"), Value(text("E"))}, {text("name"), Value(text("Euro"))}}, {}},
        // Values given out of column order are matched by name.
        {{{text("name"), Value()}, {text("code"), Value(text("EUR"))}}, {notNullable}},
        // An SQL expression is accepted as it stands.
        {{{text("code"), SqlExpression {text("upper('eur')")}}, {text("name"), Value(text("Euro"))}}, {}},
    };
    for (const Case &c : cases) {
        QStringList messages;
        for (const IntegrityProblem &p : currencies.checkIntegrity(c.values, true))
            messages.append(p.message);
        EXPECT_EQ(messages, c.messages) << describeColumnMap(c.values).toStdString();
    }
    EXPECT_THROW((void)currencies.checkIntegrity({{text("colour"), Value(1)}}, true), std::invalid_argument);
}

TEST_F(Writes, ConvertedColumnsAreLeftToSqlite)
{
    const std::int64_t account = addAccount();
    // Missing day and decimal: the check passes, SQLite's NOT NULL refuses.
    const ReconciliationsCompanion noDate {.accountId = account, .endingBalance = Decimal(10)};
    EXPECT_TRUE(db().reconciliations().checkIntegrity(noDate.toColumns(), true).isEmpty());
    EXPECT_THROW(db().reconciliations().insert(noDate), SqlFailure);
    EXPECT_THROW(db().mileageRates().insert(MileageRatesCompanion {
                     .jurisdiction = text("US"), .year = 2024, .effectiveFrom = QDate(2024, 1, 1)}),
        SqlFailure);
    EXPECT_EQ(scalar("SELECT count(*) FROM reconciliations").toInt64(), 0);
}

TEST_F(Writes, AReferenceToAMissingRowIsRefused)
{
    db().portfolios().insert(PortfoliosCompanion::insert({.name = text("Main")}));
    EXPECT_THROW(
        db().accounts().insert(AccountsCompanion::insert({.name = text("A"), .groupId = 42})), SqlFailure);
    EXPECT_THROW(db().transactions().insert(TransactionsCompanion::insert(
                     {.accountId = 99, .date = QDate(2024, 1, 1), .type = 1, .amount = Decimal(1)})),
        SqlFailure);
    EXPECT_EQ(scalar("SELECT count(*) FROM accounts").toInt64(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions").toInt64(), 0);
    // account_uid of a bank-feed link is no reference.
    db().bankFeedLinks().insert(BankFeedLinksCompanion::insert(
        {.plaidItemId = text("i"), .plaidAccountId = text("a"), .accountUid = text("nobody")}));
}

TEST_F(Writes, AnUpdateWritesOnlyThePresentFields)
{
    const std::int64_t id = addAccount();
    db().accounts().update(AccountsCompanion {.deletedAt = QDateTime::fromSecsSinceEpoch(1700000000)},
        QStringLiteral("id = ?"), {id});
    Account a = selectRows(db().accounts()).at(0);
    EXPECT_EQ(a.deletedAt, QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_EQ(a.name, text("Cash"));

    // Only updated_at, nothing reported missing; a present null revives.
    const std::int64_t changed = db().accounts().update(
        AccountsCompanion {.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000123900), .deletedAt = setNull},
        QStringLiteral("id = ?"), {id});
    EXPECT_EQ(changed, 1);
    a = selectRows(db().accounts()).at(0);
    EXPECT_EQ(a.deletedAt, std::nullopt);
    EXPECT_EQ(a.updatedAt, QDateTime::fromSecsSinceEpoch(1700000123)); // the fraction is dropped
    EXPECT_EQ(a.name, text("Cash"));
}

TEST_F(Writes, WritesTellTheWatchersAfterCommit)
{
    QList<TableSet> heard;
    const int listener = sql().addChangeListener([&](const TableSet &changed) { heard.append(changed); });
    sql().transaction([&] {
        db().portfolios().insert(PortfoliosCompanion::insert({.name = text("Main")}));
        EXPECT_TRUE(heard.isEmpty());
    });
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard[0].contains(text("portfolios")));
    sql().removeChangeListener(listener);
}

TEST_F(Writes, InsertsWithDifferentColumnsThroughOneDefinition)
{
    db().portfolios().insert(PortfoliosCompanion::insert({.name = text("Main")}));
    const AccountsTable &accounts = db().accounts();
    accounts.insert(AccountsCompanion::insert({.name = text("A")}));
    accounts.insert(AccountsCompanion::insert({.name = text("B"), .comment = text("c"), .uid = setNull}));
    accounts.insert(AccountsCompanion::insert({.name = text("C"), .sortOrder = 4}));
    const QList<Account> rows = selectRows(accounts, QStringLiteral("ORDER BY id"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(isNewUid(rows[0].uid));
    EXPECT_EQ(rows[1].comment, text("c"));
    EXPECT_EQ(rows[1].uid, std::nullopt);
    EXPECT_EQ(rows[2].comment, QString());
    EXPECT_EQ(rows[2].sortOrder, 4);
    EXPECT_NE(rows[0].uid, rows[2].uid);
}

TEST_F(Writes, ACompanionInsertChecksLengthsAndMatchesTheColumnMapPath)
{
    struct Case {
        const char *code;
        QStringList messages;
    };
    const Case cases[] = {
        {"", {text("Must at least be 1 characters long.")}},
        {"ABCDEFGHI", {text("Must at most be 8 characters long.")}},
        {"ABCDEFGH", {}},
    };
    for (const Case &c : cases) {
        const CurrenciesCompanion values
            = CurrenciesCompanion::insert({.code = text(c.code), .name = text("Euro"), .uid = setNull});
        QStringList messages;
        try {
            db().currencies().insert(values);
        } catch (const IntegrityFailure &failure) {
            for (const IntegrityProblem &p : failure.report())
                messages.append(p.message);
        }
        EXPECT_EQ(messages, c.messages) << c.code;
    }
    // The same companion through the generic column map gives the same row.
    const CurrenciesCompanion euro = CurrenciesCompanion::insert(
        {.code = text("EUR"), .name = text("Euro"), .decimalPlaces = 3, .uid = setNull});
    const std::int64_t direct = db().currencies().insert(euro);
    const std::int64_t generic
        = db().currencies().insertColumns(euro.toColumns(), [&euro] { return euro.toString(); });
    const QList<Currency> rows
        = selectRows(db().currencies(), QStringLiteral("WHERE id IN (?, ?) ORDER BY id"), {direct, generic});
    ASSERT_EQ(rows.size(), 2);
    Currency second = rows[1];
    second.id = rows[0].id;
    EXPECT_EQ(rows[0], second);
    EXPECT_EQ(rows[0].decimalPlaces, 3);
    EXPECT_EQ(rows[0].uid, std::nullopt);
}
