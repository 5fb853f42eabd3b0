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

// UTF-8 decoding matters here, because the expected failure texts contain a bullet character.
QString writeText(const char *s)
{
    return QString::fromUtf8(s);
}

// A generated uid is 32 lower-case hex digits with no dashes. An absent uid gives false, so the
// helper also checks that there is one.
bool isNewUid(const std::optional<QString> &uid)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{32}$"));
    return uid && hex.match(*uid).hasMatch();
}

// Keeps the order of the report, so the tests can check that problems come in column order.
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
    // Adds an account with nothing but a name and returns its id. It may be called in a file that
    // already has a portfolio.
    std::int64_t addAccount()
    {
        // An account given no portfolio refers to portfolio 1, and the foreign key would refuse it
        // in an empty file.
        if (selectRows(db().portfolios()).isEmpty())
            db().portfolios().insert(PortfoliosCompanion::insert({.name = writeText("Main")}));
        return db().accounts().insert(AccountsCompanion::insert({.name = writeText("Cash")}));
    }
};

TEST_F(Writes, AnAccountWithOnlyANameGetsEveryDefault)
{
    const std::int64_t id = addAccount();

    const QList<Account> rows = selectRows(db().accounts(), QStringLiteral("WHERE id = ?"), {id});
    ASSERT_EQ(rows.size(), 1);
    const Account &a = rows[0];
    EXPECT_EQ(a.portfolioId, 1);
    EXPECT_EQ(a.name, writeText("Cash"));
    EXPECT_EQ(a.groupId, std::nullopt);
    EXPECT_EQ(a.currencyId, std::nullopt);
    EXPECT_EQ(a.bankId, std::nullopt);
    EXPECT_EQ(a.initialBalance, Decimal(0));
    EXPECT_EQ(a.balanceLimit, Decimal(0));
    EXPECT_EQ(a.apr, Decimal(0));
    // number and comment default to empty text, while loginUrl and accountType below stay absent;
    // the defaults do not mix the two.
    EXPECT_EQ(a.number, QString());
    EXPECT_EQ(a.comment, QString());
    EXPECT_FALSE(a.isClosed);
    EXPECT_EQ(a.sortOrder, 0);
    // The uid is a client default, made during the insert and not by SQLite, as is the stamp
    // checked next.
    EXPECT_TRUE(isNewUid(a.uid));
    // The registry's clock, in whole seconds.
    EXPECT_EQ(a.updatedAt, QDateTime(QDate(2024, 3, 5), QTime(9, 30, 15), Qt::UTC));
    EXPECT_EQ(a.deletedAt, std::nullopt);
    EXPECT_EQ(a.loginUrl, std::nullopt);
    EXPECT_EQ(a.accountType, std::nullopt);
    // scalar() reads the stored values without the converters, so this checks the raw defaults:
    // the balance as 0 and the flag as 0.
    EXPECT_EQ(scalar("SELECT initial_balance || '|' || is_closed FROM accounts").toText(), writeText("0|0"));
}

TEST_F(Writes, AnExplicitNullIsWrittenAsGivenAndNotDefaulted)
{
    // A companion field has three states: absent, which lets a default fill it, a value, and
    // setNull. The last one counts as given, so neither a uid nor a stamp is generated.
    db().portfolios().insert(
        PortfoliosCompanion::insert({.uid = setNull, .name = writeText("Main"), .updatedAt = setNull}));
    EXPECT_TRUE(scalar("SELECT uid FROM portfolios").isNull());
    EXPECT_TRUE(scalar("SELECT updated_at FROM portfolios").isNull());
}

TEST_F(Writes, SqlDefaultsOfTheOtherFamilies)
{
    // The transaction below refers to this account, and foreign keys are enforced.
    const std::int64_t account = addAccount();
    db().transactions().insert(TransactionsCompanion::insert(
        {.accountId = account, .date = QDate(2024, 3, 1), .type = 2, .amount = Decimal::parse("12.50")}));
    db().investments().insert(InvestmentsCompanion::insert({.symbol = writeText("ACME")}));
    // Id 1 is the investment inserted just before, the first in a new file.
    db().investmentPrices().insert(InvestmentPricesCompanion::insert(
        {.investmentId = 1, .date = QDate(2024, 3, 1), .price = Decimal(7)}));
    // The uid of a trip comes from the writer. It is a required column, and no client default
    // stands in for it.
    db().trips().insert(TripsCompanion {.uid = writeText("t1"),
        .startTime = QDateTime::fromSecsSinceEpoch(1000),
        .endTime = QDateTime::fromSecsSinceEpoch(2000),
        .distanceMeters = Decimal(1500)});
    db().classificationRules().insert(ClassificationRulesCompanion {.kind = 0, .classification = 1});
    db().documentProtections().insert(DocumentProtectionsCompanion::insert({.deviceId = writeText("d1")}));
    db().pendingChanges().insert(PendingChangesCompanion {.recordUid = writeText("u1"),
        .recordType = writeText("Account"),
        .updatedAt = QDateTime::fromSecsSinceEpoch(5)});
    db().tags().insert(TagsCompanion::insert({.name = writeText("red")}));
    db().mileageRates().insert(MileageRatesCompanion {.jurisdiction = writeText("US"),
        .year = 2024,
        .ratePerUnit = Decimal::parse("0.655"),
        .effectiveFrom = QDate(2024, 1, 1)});

    // Each query joins its columns into one text, because scalar() returns a single value.
    struct Case {
        const char *query;
        const char *expected;
    };
    // In SQL, joining anything with NULL gives NULL, so nullable columns go through coalesce and
    // show as N. The transaction reads as state 0, empty number, empty comment, no payee, 12.5 and
    // the day. Real-number defaults print with a fraction, such as 1.0 and 150.0, while decimals
    // are stored as text and print as 0.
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
        EXPECT_EQ(scalar(c.query).toText(), writeText(c.expected)) << c.query;

    // Client defaults on the tables whose uid is not the writer's.
    EXPECT_TRUE(isNewUid(selectRows(db().transactions()).at(0).uid));
    EXPECT_TRUE(isNewUid(selectRows(db().classificationRules()).at(0).uid));
    // The given uid must come through unchanged and not be replaced by a generated one.
    EXPECT_EQ(selectRows(db().trips()).at(0).uid, writeText("t1"));
}

TEST_F(Writes, ASettingWritesOnlyKeyAndValue)
{
    const SettingsCompanion setting
        = SettingsCompanion::insert({.key = writeText("document.uid"), .value = writeText("x")});
    // toColumns() lists the fields that are present, in column order. Settings get no uid or stamp
    // added, and the absent rowid is left out.
    const ColumnMap columns = setting.toColumns();
    ASSERT_EQ(columns.size(), 2);
    EXPECT_EQ(columns[0].column, writeText("key"));
    EXPECT_EQ(columns[1].column, writeText("value"));

    // The second upsert meets the same key and replaces the value, which leaves one row holding y.
    db().settings().upsert(setting);
    db().settings().upsert(
        SettingsCompanion::insert({.key = writeText("document.uid"), .value = writeText("y")}));
    const QList<Setting> rows = selectRows(db().settings());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value, writeText("y"));
}

TEST_F(Writes, MissingRequiredColumnsAreRefusedInColumnOrder)
{
    // accountId and type are missing while date, which lies between them, is given. The report
    // must name both gaps and not stop at the first.
    const TransactionsCompanion values {.date = QDate(2024, 3, 1), .amount = Decimal(5)};
    try {
        db().transactions().insert(values);
        // Reached only if insert() does not throw, so a missing check cannot pass unnoticed.
        FAIL() << "insert passed";
    } catch (const IntegrityFailure &failure) {
        EXPECT_EQ(fieldsOf(failure.report()), (QStringList {writeText("accountId"), writeText("type")}));
        // message() holds the catalogue entry for the failure, while detail() holds the text with
        // the companion and one line per problem.
        EXPECT_EQ(failure.message(), tl::msg::storeIntegrity());
        // The companion's part is taken from its own toString(), so this test fixes the wording
        // around it. The next test spells out the companion as well.
        EXPECT_EQ(failure.detail(),
            writeText("Sorry, ") + values.toString()
                + writeText(" cannot be used for that because: \n"
                            "• accountId: This value was required, but isn't present\n"
                            "• type: This value was required, but isn't present\n"));
    }
    // The check runs before anything is written, so a refused insert leaves no row.
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions").toInt64(), 0);
}

TEST_F(Writes, TheFailureTextShowsTheCompanion)
{
    try {
        // The value is present and the key is not. The text lists all three fields, showing absent
        // for those not given, even rowid, which toColumns() leaves out.
        db().settings().insert(SettingsCompanion {.value = writeText("v")});
        FAIL() << "insert passed";
    } catch (const IntegrityFailure &failure) {
        EXPECT_EQ(failure.detail(),
            writeText(
                "Sorry, SettingsCompanion(key: absent, value: v, rowid: absent) cannot be used for that "
                "because: \n• key: This value was required, but isn't present\n"));
    }
}

TEST_F(Writes, WhatAnEmptyInsertReportsPerTable)
{
    struct Case {
        const char *table;
        QStringList missing;
    };
    // Problems carry field names, not SQL names. Columns with a default are not missing, and days
    // and decimals are not reported either: mileage_rates names jurisdiction and year but not its
    // rate or first day. Stamps are reported, as for trips and pending_changes.
    const Case cases[] = {
        {"accounts", {writeText("name")}},
        {"exchange_rates", {writeText("fromCurrencyId"), writeText("toCurrencyId")}},
        {"goals", {writeText("name"), writeText("type"), writeText("linkedAccountId")}},
        {"investment_transactions", {writeText("investmentId"), writeText("accountId"), writeText("type")}},
        {"scheduled_transactions", {writeText("accountId"), writeText("type"), writeText("frequencyCode")}},
        {"trips", {writeText("uid"), writeText("startTime"), writeText("endTime")}},
        {"mileage_rates", {writeText("jurisdiction"), writeText("year")}},
        {"segments",
            {writeText("uid"), writeText("startTimeMs"), writeText("endTimeMs"), writeText("triggerSource"),
                writeText("endReason"), writeText("drivingConfidence"), writeText("pointsJson"),
                writeText("motionStatsJson"), writeText("platformMetaJson")}},
        {"pending_changes", {writeText("recordUid"), writeText("recordType"), writeText("updatedAt")}},
        {"bank_feed_links", {writeText("plaidItemId"), writeText("plaidAccountId"), writeText("accountUid")}},
        {"split_records", {writeText("uid"), writeText("kind"), writeText("payloadJson")}},
        {"balance_checkpoints", {}},
        {"sync_pending_apply", {}},
        {"sync_pending_relink", {}},
    };
    for (const Case &c : cases) {
        const Table *table = db().tableBySqlName(writeText(c.table));
        // The lookup gives a null pointer for an unknown name, so a misspelt table stops the test
        // here instead of at the call below.
        ASSERT_NE(table, nullptr) << c.table;
        // The second argument says whether the values are for an insert. With true, missing
        // required columns are reported; with false, as for an update, an empty map has no
        // problems.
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
    // The message constant is UTF-16 text and is converted once for the table of cases.
    const QString notNullable = QString::fromUtf16(integrity::notNullable);
    // The length limits include both ends: one and eight characters pass, none and nine fail. A
    // NULL code gives the null message alone, with no length message beside it.
    const Case cases[] = {
        {{{writeText("code"), Value()}, {writeText("name"), Value(writeText("Euro"))}}, {notNullable}},
        {{{writeText("code"), Value(QString())}, {writeText("name"), Value(writeText("Euro"))}},
            {writeText("Must at least be 1 characters long.")}},
        {{{writeText("code"), Value(writeText("ABCDEFGHI"))}, {writeText("name"), Value(writeText("Euro"))}},
            {writeText("Must at most be 8 characters long.")}},
        {{{writeText("code"), Value(writeText("ABCDEFGH"))}, {writeText("name"), Value(writeText("Euro"))}},
            {}},
        {{{writeText("code"), Value(writeText("E"))}, {writeText("name"), Value(writeText("Euro"))}}, {}},
        // Values given out of column order are matched by name.
        {{{writeText("name"), Value()}, {writeText("code"), Value(writeText("EUR"))}}, {notNullable}},
        // An SQL expression is accepted as it stands.
        {{{writeText("code"), SqlExpression {writeText("upper('eur')")}},
             {writeText("name"), Value(writeText("Euro"))}},
            {}},
    };
    for (const Case &c : cases) {
        QStringList messages;
        for (const IntegrityProblem &p : currencies.checkIntegrity(c.values, true))
            messages.append(p.message);
        EXPECT_EQ(messages, c.messages) << describeColumnMap(c.values).toStdString();
    }
    // A name that is no column of the table is a caller's mistake, so it throws at once instead of
    // becoming a problem in the report.
    EXPECT_THROW(
        (void)currencies.checkIntegrity({{writeText("colour"), Value(1)}}, true), std::invalid_argument);
}

TEST_F(Writes, ConvertedColumnsAreLeftToSqlite)
{
    const std::int64_t account = addAccount();
    // Missing day and decimal: the check passes, SQLite's NOT NULL refuses.
    const ReconciliationsCompanion noDate {.accountId = account, .endingBalance = Decimal(10)};
    // The empty report shows that the check does not speak for the missing day, although the
    // column does not allow NULL.
    EXPECT_TRUE(db().reconciliations().checkIntegrity(noDate.toColumns(), true).isEmpty());
    // The exception type tells who refused: SqlFailure comes from SQLite, where the integrity
    // check would have thrown IntegrityFailure.
    EXPECT_THROW(db().reconciliations().insert(noDate), SqlFailure);
    // Here the decimal ratePerUnit is the value left out.
    EXPECT_THROW(db().mileageRates().insert(MileageRatesCompanion {
                     .jurisdiction = writeText("US"), .year = 2024, .effectiveFrom = QDate(2024, 1, 1)}),
        SqlFailure);
    EXPECT_EQ(scalar("SELECT count(*) FROM reconciliations").toInt64(), 0);
}

TEST_F(Writes, AReferenceToAMissingRowIsRefused)
{
    // With portfolio 1 in place, the missing group 42 is the one broken reference. Without it the
    // insert would fail for another reason and the test would prove nothing about groups.
    db().portfolios().insert(PortfoliosCompanion::insert({.name = writeText("Main")}));
    EXPECT_THROW(db().accounts().insert(AccountsCompanion::insert({.name = writeText("A"), .groupId = 42})),
        SqlFailure);
    EXPECT_THROW(db().transactions().insert(TransactionsCompanion::insert(
                     {.accountId = 99, .date = QDate(2024, 1, 1), .type = 1, .amount = Decimal(1)})),
        SqlFailure);
    EXPECT_EQ(scalar("SELECT count(*) FROM accounts").toInt64(), 0);
    EXPECT_EQ(scalar("SELECT count(*) FROM transactions").toInt64(), 0);
    // account_uid of a bank-feed link is no reference.
    db().bankFeedLinks().insert(BankFeedLinksCompanion::insert({.plaidItemId = writeText("i"),
        .plaidAccountId = writeText("a"),
        .accountUid = writeText("nobody")}));
}

TEST_F(Writes, AnUpdateWritesOnlyThePresentFields)
{
    const std::int64_t id = addAccount();
    // The companion carries deletedAt alone. The name, required on an insert, is not asked for,
    // and it must still read Cash afterwards.
    db().accounts().update(AccountsCompanion {.deletedAt = QDateTime::fromSecsSinceEpoch(1700000000)},
        QStringLiteral("id = ?"), {id});
    Account a = selectRows(db().accounts()).at(0);
    EXPECT_EQ(a.deletedAt, QDateTime::fromSecsSinceEpoch(1700000000));
    EXPECT_EQ(a.name, writeText("Cash"));

    // Only updated_at, nothing reported missing; a present null revives.
    const std::int64_t changed = db().accounts().update(
        AccountsCompanion {.updatedAt = QDateTime::fromMSecsSinceEpoch(1700000123900), .deletedAt = setNull},
        QStringLiteral("id = ?"), {id});
    // update() returns the number of rows it changed.
    EXPECT_EQ(changed, 1);
    a = selectRows(db().accounts()).at(0);
    // setNull is what clears the stamp; an absent deletedAt would have left the old one in place.
    EXPECT_EQ(a.deletedAt, std::nullopt);
    EXPECT_EQ(a.updatedAt, QDateTime::fromSecsSinceEpoch(1700000123)); // the fraction is dropped
    EXPECT_EQ(a.name, writeText("Cash"));
}

TEST_F(Writes, WritesTellTheWatchersAfterCommit)
{
    QList<TableSet> heard;
    // Collects each set of changed tables as it arrives, so both the moment and the number of the
    // calls can be checked.
    const int listener = sql().addChangeListener([&](const TableSet &changed) { heard.append(changed); });
    sql().transaction([&] {
        db().portfolios().insert(PortfoliosCompanion::insert({.name = writeText("Main")}));
        // Inside the transaction the insert is not yet committed, and a listener told now could
        // read rows that are later rolled back.
        EXPECT_TRUE(heard.isEmpty());
    });
    ASSERT_EQ(heard.size(), 1);
    EXPECT_TRUE(heard[0].contains(writeText("portfolios")));
    // The listener refers to the local list, while the connection lives on in the fixture until
    // after the test body. Left in place, it could be called with a list that is gone.
    sql().removeChangeListener(listener);
}

TEST_F(Writes, InsertsWithDifferentColumnsThroughOneDefinition)
{
    db().portfolios().insert(PortfoliosCompanion::insert({.name = writeText("Main")}));
    // The three inserts go through one definition with different sets of columns. A statement
    // prepared for one set must not serve another, or values would be lost or land in the wrong
    // column.
    const AccountsTable &accounts = db().accounts();
    accounts.insert(AccountsCompanion::insert({.name = writeText("A")}));
    accounts.insert(
        AccountsCompanion::insert({.name = writeText("B"), .comment = writeText("c"), .uid = setNull}));
    accounts.insert(AccountsCompanion::insert({.name = writeText("C"), .sortOrder = 4}));
    const QList<Account> rows = selectRows(accounts, QStringLiteral("ORDER BY id"));
    ASSERT_EQ(rows.size(), 3);
    EXPECT_TRUE(isNewUid(rows[0].uid));
    EXPECT_EQ(rows[1].comment, writeText("c"));
    // The NULL given for B must neither be replaced by a default nor carry over to C, which gets a
    // uid of its own.
    EXPECT_EQ(rows[1].uid, std::nullopt);
    EXPECT_EQ(rows[2].comment, QString());
    EXPECT_EQ(rows[2].sortOrder, 4);
    EXPECT_NE(rows[0].uid, rows[2].uid);
}

// Consecutive inserts of the same columns share one statement: a refused
// one, the column map's insert of those columns and a rollback between them
// leave the next ones to write what they carry.
TEST_F(Writes, InsertsOfTheSameColumnsAfterARefusalAndBesideTheColumnMapPath)
{
    const std::int64_t account = addAccount();
    const TransactionsTable &transactions = db().transactions();
    // Each row carries the same five fields and varies in account and comment, which is what lets
    // consecutive inserts share a statement.
    const auto row = [&](std::int64_t accountId, const char *comment) {
        return TransactionsCompanion::insert({.accountId = accountId,
            .date = QDate(2024, 1, 2),
            .type = 1,
            .amount = Decimal::parse(std::string_view("12.5")),
            .comment = writeText(comment)});
    };
    transactions.insert(row(account, "first"));
    // Account 99 does not exist, so SQLite refuses the row after its values were bound. The next
    // insert must not inherit the failed state or those values.
    EXPECT_THROW(transactions.insert(row(99, "no such account")), SqlFailure);
    transactions.insert(row(account, "after the refusal"));
    const TransactionsCompanion viaColumns = row(account, "through the column map");
    // The text for a failure is passed as a function, so it need not be built for an insert that
    // succeeds.
    transactions.insertColumns(viaColumns.toColumns(), [&] { return viaColumns.toString(); });
    transactions.insert(row(account, "after the column map"));
    // The exception makes transaction() roll back and then reaches the caller, so the row inserted
    // before the throw must be gone.
    EXPECT_THROW(sql().transaction([&] {
        transactions.insert(row(account, "rolled back"));
        throw std::runtime_error("undo");
    }),
        std::runtime_error);
    transactions.insert(row(account, "after the rollback"));

    QStringList comments;
    for (const Transaction &t : selectRows(transactions, QStringLiteral("ORDER BY id"))) {
        // Account and amount are checked on each row as well as the comment, since a stale binding
        // could show in any of them.
        EXPECT_EQ(t.accountId, account);
        EXPECT_EQ(t.amount, Decimal::parse(std::string_view("12.5")));
        comments.append(t.comment);
    }
    // Seven inserts were tried and five rows remain: the refused one and the rolled-back one are
    // missing, and the others keep their order.
    EXPECT_EQ(comments,
        QStringList({writeText("first"), writeText("after the refusal"), writeText("through the column map"),
            writeText("after the column map"), writeText("after the rollback")}));

    // The statement it keeps goes back before the connection closes.
    static QStringList warnings;
    // The list is static because Qt takes the handler as a plain function pointer, so the lambda
    // cannot capture. Being static, it outlives a run of the test and has to be emptied first.
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext &, const QString &text) {
            if (type == QtWarningMsg)
                warnings.append(text);
        });
    // Destroying the registry closes its connection while the handler is listening. After this
    // line db() and sql() have nothing to return and must not be called.
    m_db.reset();
    // The earlier handler is put back before the check, so the messages of later tests go where
    // they should.
    qInstallMessageHandler(previous);
    EXPECT_EQ(warnings, QStringList());
}

TEST_F(Writes, ACompanionInsertChecksLengthsAndMatchesTheColumnMapPath)
{
    struct Case {
        const char *code;
        QStringList messages;
    };
    const Case cases[] = {
        {"", {writeText("Must at least be 1 characters long.")}},
        {"ABCDEFGHI", {writeText("Must at most be 8 characters long.")}},
        {"ABCDEFGH", {}},
    };
    for (const Case &c : cases) {
        const CurrenciesCompanion values = CurrenciesCompanion::insert(
            {.code = writeText(c.code), .name = writeText("Euro"), .uid = setNull});
        // Stays empty when the insert passes, which is what the eight-character code expects.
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
        {.code = writeText("EUR"), .name = writeText("Euro"), .decimalPlaces = 3, .uid = setNull});
    // The same companion goes in twice, directly and through its column map. Its uid is set to
    // NULL because a generated one would differ between the two inserts and make the rows unequal.
    const std::int64_t direct = db().currencies().insert(euro);
    const std::int64_t generic
        = db().currencies().insertColumns(euro.toColumns(), [&euro] { return euro.toString(); });
    // The rows are picked by id because the loop above has already left the currency ABCDEFGH in
    // the table.
    const QList<Currency> rows
        = selectRows(db().currencies(), QStringLiteral("WHERE id IN (?, ?) ORDER BY id"), {direct, generic});
    ASSERT_EQ(rows.size(), 2);
    Currency second = rows[1];
    // The id must differ between two rows of one table, so it is made equal before the comparison
    // covers the remaining fields.
    second.id = rows[0].id;
    EXPECT_EQ(rows[0], second);
    EXPECT_EQ(rows[0].decimalPlaces, 3);
    EXPECT_EQ(rows[0].uid, std::nullopt);
}
