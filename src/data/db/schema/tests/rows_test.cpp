// Row values: mapping a result row, the JSON and text forms, equality.
#include "schema_fixture.h"

#include "tl_core/failure.h"
#include "tl_core/time/calendar_day.h"
#include "tl_schema/converters.h"
#include "tl_schema/select.h"
#include "tl_schema/syncable_tables.h"
#include "tl_schema/table_classes.h"

#include <algorithm>

using namespace tl::db;
using tl::Decimal;

namespace {

// Literals are decoded as UTF-8, so the expected texts compare as QString against the row fields.
QString text(const char *s)
{
    return QString::fromUtf8(s);
}

// Keeps the keys in the order the form holds them, so a comparison checks the order of the fields
// and not just which ones are there.
QStringList keysOf(const JsonForm &form)
{
    QStringList keys;
    for (const auto &entry : form)
        keys.append(entry.first);
    return keys;
}

} // namespace

TEST(RowForms, JsonAndTextFollowTheFieldOrder)
{
    // uid and updatedAt are left unset on purpose: both forms must still name them, with null as
    // the value, rather than drop them.
    const TransactionTag tag {.id = 12, .transactionId = 7, .tagId = 3};
    EXPECT_EQ(toJsonText(tag.toJson()),
        QByteArray(R"({"id":12,"transactionId":7,"tagId":3,"uid":null,"updatedAt":null})"));
    EXPECT_EQ(tag.toString(),
        text("TransactionTag(id: 12, transactionId: 7, tagId: 3, uid: null, updatedAt: null)"));

    // A default-built row is enough here, because absent values keep their keys. Of the 18 keys,
    // mid(13) takes indexes 13 to 17, so loginUrl and accountType must come after the uid and the
    // stamps.
    const QStringList accountKeys = keysOf(Account {}.toJson());
    ASSERT_EQ(accountKeys.size(), 18);
    EXPECT_EQ(accountKeys.mid(13),
        (QStringList {
            text("uid"), text("updatedAt"), text("deletedAt"), text("loginUrl"), text("accountType")}));
    EXPECT_EQ(keysOf(Currency {}.toJson()).last(), text("updatedAt"));
    // The place of uid differs by table: it follows id directly here, while TransactionTag has it
    // after its own columns.
    EXPECT_EQ(keysOf(BalanceCheckpoint {}.toJson()).mid(0, 3),
        (QStringList {text("id"), text("uid"), text("accountId")}));
    // The key is the field's name, isProtected, although the SQL column is called protected.
    EXPECT_EQ(keysOf(DocumentProtection {}.toJson()).at(2), text("isProtected"));

    // deletedAt is a plain flag in this row, not a stamp, so it is written as true. updatedAt is a
    // moment: 5 seconds become 5000, since the JSON form counts milliseconds.
    const PendingChange change {.recordUid = text("u"),
        .recordType = text("Account"),
        .updatedAt = QDateTime::fromSecsSinceEpoch(5),
        .deletedAt = true};
    EXPECT_EQ(toJsonText(change.toJson()),
        QByteArray(R"({"recordUid":"u","recordType":"Account","updatedAt":5000,"deletedAt":true})"));

    const Portfolio portfolio {.id = 1, .name = text("Main")};
    EXPECT_TRUE(portfolio.toString().startsWith(text("Portfolio(id: 1, uid: null, name: Main, ")));
    // fieldValue() answers in two layers. The outer optional is empty when the row has no such
    // field, and the inner value is null when the field exists but holds nothing; "nothing" and
    // uid show the two cases.
    EXPECT_EQ(std::get<QString>(*portfolio.fieldValue(u"name")), text("Main"));
    EXPECT_EQ(portfolio.fieldValue(u"uid"), FieldValue());
    EXPECT_EQ(portfolio.fieldValue(u"nothing"), std::nullopt);
}

TEST(RowForms, ADecimalIsWrittenAsItsExactText)
{
    // The amount goes out as quoted text and not as a JSON number, so no reader has to pass it
    // through a double. The trailing zero goes: -20.50 is written as -20.5.
    const TransactionSplit split {.id = 1, .transactionId = 2, .amount = Decimal::parse("-20.50")};
    EXPECT_TRUE(toJsonText(split.toJson()).contains(R"("amount":"-20.5")"));
    // A calendar day is the local midnight of the day.
    const Reconciliation r {.date = QDate(2024, 3, 1)};
    // The expectation is built in local time too, so it holds in whatever time zone the test runs.
    // The stored form of a day is a different number; see StoredForms below.
    EXPECT_EQ(std::get<std::int64_t>(r.toJson().at(2).second),
        QDateTime(QDate(2024, 3, 1), QTime(0, 0)).toMSecsSinceEpoch());
}

TEST(RowForms, EqualityIsByValueAndByType)
{
    // 1.50 and 1.5 are the same amount written differently. Rows that compare equal must also hash
    // equal, or a hash container would miss one when looking for the other.
    const Transaction a {.id = 1, .amount = Decimal::parse("1.50")};
    Transaction b {.id = 1, .amount = Decimal::parse("1.5")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    EXPECT_EQ(std::hash<Transaction>()(a), std::hash<Transaction>()(b));
    b.fitid = text("x");
    EXPECT_NE(a, b);
    ScheduledTransaction s, t;
    // A null QString assigned to the optional still makes it present, so t differs from s, where
    // the field is absent.
    t.transferAmountExpression = QString();
    EXPECT_NE(s, t);
}

class Mapping : public SchemaFixture {
protected:
    // The portfolio goes in first because accounts.portfolio_id falls back to 1 and foreign keys
    // are enforced. In a new file both rows get id 1, which is the account_id the tests below
    // write.
    void seedAccount()
    {
        sql().exec("INSERT INTO portfolios (name) VALUES ('Main');"
                   "INSERT INTO accounts (name) VALUES ('Cash');");
    }
};

TEST_F(Mapping, OneFiftyAndOnePointFiveRowsAreEqual)
{
    seedAccount();
    // Plain SQL is used so that '1.50' reaches the file as it stands; DecimalConverter would have
    // stored 1.5. The same uid and updated_at leave the id and the spelling of the amount as the
    // differences.
    sql().exec("INSERT INTO transactions (id, account_id, date, type, amount, uid, updated_at) VALUES "
               "(1, 1, 1709287200, 1, '1.50', 'u', 100), (2, 1, 1709287200, 1, '1.5', 'u', 100);");
    QList<Transaction> rows = selectRows(db().transactions(), QStringLiteral("ORDER BY id"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].amount, rows[1].amount);
    // With the ids made equal, the spelling of the stored amount is the one difference left, and
    // it must not show in equality, hash or JSON.
    rows[1].id = 1;
    EXPECT_EQ(rows[0], rows[1]);
    EXPECT_EQ(rows[0].hash(), rows[1].hash());
    EXPECT_EQ(toJsonText(rows[0].toJson()), toJsonText(rows[1].toJson()));
    // The comma after 1.5 matters: without it a text holding 1.50 would pass as well.
    EXPECT_TRUE(rows[0].toString().contains(text("amount: 1.5,")));
    EXPECT_EQ(rows[0].date, QDate(2024, 3, 1));
    EXPECT_EQ(rows[0].transferState, std::nullopt);
    EXPECT_EQ(rows[0].transferAmount, std::nullopt);
    EXPECT_EQ(rows[0].updatedAt, QDateTime::fromSecsSinceEpoch(100));
}

// The sparse columns and the nullable texts and stamps take less room in a
// row than std::optional, and read, compare and convert as it does: an empty
// stored text stays apart from NULL, a copy owns its own value.
TEST_F(Mapping, SparseAndNullStateFieldsReadAsOptionals)
{
    // One pointer leaves no room for the text itself, so the value lives elsewhere and a copy has
    // to duplicate it. InlineOptional is no larger than its value, so it has to mark absence
    // within the value's own bytes.
    static_assert(sizeof(OutOfLine<QString>) == sizeof(void *));
    static_assert(sizeof(InlineOptional<QString>) == sizeof(QString));
    static_assert(sizeof(InlineOptional<QDateTime>) == sizeof(QDateTime));
    seedAccount();
    // Row 1 stores empty texts in transfer_number and uid where row 2 stores NULL, so each pair of
    // reads below differs in that alone.
    sql().exec(
        "INSERT INTO transactions (id, account_id, date, type, amount, transfer_number, transfer_amount, "
        "fitid, uid, updated_at, deleted_at) VALUES "
        "(1, 1, 1709287200, 1, '1', '', '2.50', 'F1', '', 100, 200), "
        "(2, 1, 1709287200, 1, '1', NULL, NULL, NULL, NULL, NULL, NULL);");
    const QList<Transaction> rows = selectRows(db().transactions(), QStringLiteral("ORDER BY id"));
    ASSERT_EQ(rows.size(), 2);
    const Transaction &full = rows[0];
    const Transaction &empty = rows[1];

    ASSERT_TRUE(full.transferNumber.has_value());
    EXPECT_TRUE(full.transferNumber->isEmpty());
    EXPECT_EQ(full.transferAmount, Decimal::parse(std::string_view("2.5")));
    EXPECT_EQ(full.fitid, text("F1"));
    ASSERT_TRUE(full.uid.has_value());
    EXPECT_EQ(*full.uid, QString());
    EXPECT_EQ(full.deletedAt, QDateTime::fromSecsSinceEpoch(200));
    // toOptional() turns the wrappers into plain optionals, which gives the braced list one
    // element type.
    for (const auto &absent :
        {empty.transferNumber.toOptional(), empty.fitid.toOptional(), empty.uid.toOptional()})
        EXPECT_EQ(absent, std::nullopt);
    EXPECT_FALSE(empty.transferAmount);
    EXPECT_EQ(empty.updatedAt, std::nullopt);
    EXPECT_EQ(empty.deletedAt.value_or(QDateTime()), QDateTime());
    // value() on an absent field throws the same exception as std::optional, so callers can treat
    // the two alike.
    EXPECT_THROW((void)empty.fitid.value(), std::bad_optional_access);

    // The JSON and text forms and the field values tell empty from NULL.
    const QByteArray json = toJsonText(full.toJson());
    EXPECT_TRUE(json.contains(R"("transferNumber":"","transferAccountId":null,"transferAmount":"2.5")"))
        << json.toStdString();
    // The stamps are stored in seconds and written in milliseconds: 100 becomes 100000 and 200
    // becomes 200000.
    EXPECT_TRUE(json.contains(R"("uid":"","updatedAt":100000,"deletedAt":200000)")) << json.toStdString();
    EXPECT_TRUE(toJsonText(empty.toJson()).contains(R"("fitid":null,"uid":null,"updatedAt":null)"));
    EXPECT_TRUE(empty.toString().contains(text("transferNumber: null,")));
    EXPECT_EQ(full.fieldValue(u"transferNumber"), FieldValue(QString()));
    EXPECT_EQ(empty.fieldValue(u"transferNumber"), FieldValue());

    // Copies own their values; equality and hashes follow the values.
    Transaction copy = full;
    EXPECT_EQ(copy, full);
    EXPECT_EQ(copy.hash(), full.hash());
    *copy.fitid = text("F2");
    // If the copy shared storage with its source, the write through *copy.fitid would show up here
    // as F2.
    EXPECT_EQ(full.fitid, text("F1"));
    EXPECT_NE(copy, full);
    copy.fitid = std::nullopt;
    copy.uid = QString(); // given as present: an empty text, not NULL
    EXPECT_TRUE(copy.uid.has_value());
    copy.uid.reset();
    // A field emptied by reset() must equal one that was mapped from NULL, whatever it held
    // before.
    EXPECT_EQ(copy.uid, empty.uid);
    // The wrapper converts to std::optional without a call, and the next lines assign from one, so
    // code written for optionals needs no change.
    const std::optional<QString> converted = full.fitid;
    EXPECT_EQ(converted, text("F1"));
    copy.transferAmount = std::optional<Decimal>(Decimal(3));
    EXPECT_EQ(*copy.transferAmount, Decimal(3));
    Transaction moved = std::move(copy);
    EXPECT_EQ(*moved.transferAmount, Decimal(3));
}

TEST_F(Mapping, UnreadableRowsFail)
{
    seedAccount();
    // A stored amount that is not a decimal number, or has more digits than
    // any amount may: the list reads without it and names the row.
    sql().exec("INSERT INTO accounts (id, name, initial_balance) VALUES (7, 'Bad', 'twelve')");
    // 1001 nines are bound as a parameter. The text is a well-formed number, so it is the length
    // that makes the row unreadable, unlike 'twelve' above.
    sql()
        .prepare("INSERT INTO accounts (id, name, initial_balance) VALUES (8, 'Long', ?1)")
        .bind(1, QString(1001, u'9'))
        .execute();
    QList<UnreadableRow> skipped;
    // Passing a list for the skipped rows reports them beside the result. The account from
    // seedAccount() is the one that can be read.
    const QList<Account> accounts = selectRows(db().accounts(), {}, {}, &skipped);
    ASSERT_EQ(accounts.size(), 1);
    EXPECT_EQ(accounts[0].id, 1);
    ASSERT_EQ(skipped.size(), 2);
    EXPECT_EQ(skipped[0].table, text("accounts"));
    EXPECT_EQ(skipped[0].key, text("7"));
    EXPECT_EQ(skipped[1].key, text("8"));
    // The reason must not quote the stored text, so the contents of the document do not travel
    // with the report.
    EXPECT_FALSE(skipped[0].reason.contains(text("twelve")));
    // Nothing is written that could not be read back.
    EXPECT_THROW(
        (void)DecimalConverter::toSql(tl::Decimal::parse(std::string_view("9e999")) * tl::Decimal(10)),
        tl::FormatFailure);
    // The largest case that passes, counted out: 9e998 is a 9 and 998 zeros, 999 digits, and the
    // minus sign makes 1000 characters. The product above would need 1001 digits.
    EXPECT_EQ(DecimalConverter::toSql(tl::Decimal::parse(std::string_view("-9e998"))).size(), 1000);

    // NULL in a column whose field may not be null.
    sql().exec("INSERT INTO split_records (uid, kind, payload_json) VALUES ('s', 'person', '{}')");
    Statement st = sql().prepare(
        "SELECT id, NULL AS uid, kind, payload_json, updated_at, deleted_at FROM split_records");
    ASSERT_TRUE(st.step());
    // layoutOf() finds the columns of this statement by name, and map() reads one row through that
    // layout. Called directly, map() throws, where selectRows() would skip the row.
    EXPECT_THROW((void)db().splitRecords().map(st, db().splitRecords().layoutOf(st)), tl::FormatFailure);
    // The same for each kind of column: a NULL reads as 0 or as no text,
    // while a stored 0 or empty text is a value.
    sql().exec("INSERT INTO transactions (account_id, date, type, state, amount, comment) "
               "VALUES (1, 1709287200, 1, 0, '0', '')");
    const TransactionsTable &transactions = db().transactions();
    Statement stored = transactions.prepareSelect();
    ASSERT_TRUE(stored.step());
    // The unchanged row has to map first. It shows that 0 and empty text are accepted, so the
    // failures in the loop come from the NULLs.
    EXPECT_EQ(transactions.map(stored, transactions.plainLayout()).state, 0);
    for (const char *column : {"account_id", "date", "state", "amount", "comment"}) {
        // One column of the select list is replaced by NULL in its place. The number and order of
        // the columns stay the same, so plainLayout() still fits the statement.
        QString select = transactions.selectListSql();
        select.replace(
            QStringLiteral("\"transactions\".\"%1\"").arg(QLatin1StringView(column)), QStringLiteral("NULL"));
        Statement nulled = sql().prepare(("SELECT " + select + " FROM transactions").toStdString());
        ASSERT_TRUE(nulled.step());
        EXPECT_THROW((void)transactions.map(nulled, transactions.plainLayout()), tl::FormatFailure) << column;
    }
    // A result without one of the columns.
    Statement partial = sql().prepare("SELECT id, uid FROM split_records");
    ASSERT_TRUE(partial.step());
    EXPECT_THROW(
        (void)db().splitRecords().map(partial, db().splitRecords().layoutOf(partial)), tl::FormatFailure);
}

// Short lists read without counting, long ones are sized on the way: every
// length reads whole and in order, with the clause's filter and arguments,
// and an unreadable row past the first few is still left out.
TEST_F(Mapping, ListsOfAnyLengthReadWholeInOrder)
{
    sql().exec("INSERT INTO portfolios (name) VALUES ('Main')");
    // The counts lie on both sides of 32. The filtered read leaves out id 1, so 32, 33 and 34
    // stored accounts give 31, 32 and 33 rows there, while the whole-table read gives the full
    // count.
    for (const int count : {0, 1, 31, 32, 33, 34, 200}) {
        sql().exec("DELETE FROM accounts");
        sql().transaction([&] {
            for (int i = 1; i <= count; ++i)
                sql()
                    .prepare("INSERT INTO accounts (id, name, initial_balance) VALUES (?1, ?2, ?3)")
                    .bind(1, qint64(i))
                    .bind(2, QStringLiteral("A%1").arg(i))
                    .bind(3, i == 40 ? QStringLiteral("bad") : QStringLiteral("1"))
                    .execute();
        });
        // Every row but the first, from the last down.
        const QList<Account> read
            = selectRows(db().accounts(), QStringLiteral("WHERE id > ?1 ORDER BY id DESC"), {qint64(1)});
        QList<qint64> expected;
        // Account 40, the unreadable one, exists only in the round of 200. That round expects 198
        // ids here, 200 down to 2 without 40, and 199 from the whole table.
        for (int i = count; i > 1; --i) {
            if (i != 40)
                expected.append(i);
        }
        QList<qint64> ids;
        for (const Account &a : read)
            ids.append(a.id);
        EXPECT_EQ(ids, expected) << count << " rows";
        // The whole table, counted within a cache that holds the file and
        // one that does not.
        if (count >= 1)
            expected.append(1);
        // The read without a clause is expected by ascending id, so the descending list is turned
        // round after id 1 has joined it.
        std::sort(expected.begin(), expected.end());
        // SQLite takes a negative cache size as KiB and a positive one as pages, so these are 64
        // MiB and a single page. The setting stays on the connection until it is changed again.
        for (const char *cache : {"PRAGMA cache_size = -65536", "PRAGMA cache_size = 1"}) {
            sql().exec(cache);
            ids.clear();
            for (const Account &a : selectRows(db().accounts()))
                ids.append(a.id);
            EXPECT_EQ(ids, expected) << count << " rows, " << cache;
        }
    }
}

TEST_F(Mapping, FlagsAndPrefixedColumns)
{
    seedAccount();
    // protected is written as 0 explicitly because the column defaults to 1, and the false case
    // would otherwise go unread.
    sql().exec("INSERT INTO document_protections (device_id, protected) VALUES ('a', 0);"
               "UPDATE accounts SET is_closed = 1;");
    EXPECT_FALSE(selectRows(db().documentProtections()).at(0).isProtected);
    EXPECT_TRUE(selectRows(db().accounts()).at(0).isClosed);

    // A join names each result column by table and column.
    Statement st = sql().prepare(
        "SELECT a.id AS \"a.id\", p.id AS \"p.id\", p.uid AS \"p.uid\", p.name AS \"p.name\", "
        "p.comment AS \"p.comment\", p.sort_order AS \"p.sort_order\", "
        "p.updated_at AS \"p.updated_at\", p.deleted_at AS \"p.deleted_at\" "
        "FROM accounts a JOIN portfolios p ON p.id = a.portfolio_id");
    ASSERT_TRUE(st.step());
    // The prefix p makes layoutOf() look for names such as "p.id". The query has to select every
    // portfolio column under that prefix, since a missing one fails the mapping.
    const Portfolio p = db().portfolios().map(st, db().portfolios().layoutOf(st, u"p"));
    EXPECT_EQ(p.id, 1);
    EXPECT_EQ(p.name, text("Main"));
}

TEST(StoredForms, DaysDecimalsAndStamps)
{
    // A day is stored as its 10:00 UTC: 1709251200 is the midnight that starts 2024-03-01 in UTC,
    // and 36000 seconds more give 1709287200.
    EXPECT_EQ(CalendarDayConverter::toSql(QDate(2024, 3, 1)), 1709287200);
    // The same rule holds before 1970: -86400 + 36000 = -50400.
    EXPECT_EQ(CalendarDayConverter::toSql(QDate(1969, 12, 31)), -50400);
    EXPECT_EQ(CalendarDayConverter::bound(QDate(2024, 3, 1)), QDateTime::fromSecsSinceEpoch(1709287200));
    EXPECT_EQ(CalendarDayConverter::fromSql(1709287200), QDate(2024, 3, 1));
    // A day stored at another hour by an older version: the day-reading rule settles it.
    EXPECT_EQ(CalendarDayConverter::fromSql(1709251200), tl::calendarDayOfStoredSeconds(1709251200));

    // Stored decimals lose trailing zeros after the point but keep those of whole numbers, and
    // never show an exponent in these cases. The first pair is spelled out to fix the type of the
    // others.
    for (const auto &[given, stored] : {std::pair {"12.50", "12.5"}, {"0.05", "0.05"}, {"-0.05", "-0.05"},
             {"1200", "1200"}, {"0.00", "0"}, {"123e-2", "1.23"}})
        EXPECT_EQ(DecimalConverter::toSql(Decimal::parse(std::string_view(given))), text(stored)) << given;
    EXPECT_THROW((void)DecimalConverter::fromSql(u"1,5"), tl::FormatFailure);
    // The fraction is cut and not rounded; rounding 1700000000.9 would give 1700000001.
    EXPECT_EQ(timestampSeconds(QDateTime::fromMSecsSinceEpoch(1700000000900)), 1700000000);
}

TEST(SyncableTables, RecordTypesAndCursorKeys)
{
    EXPECT_EQ(syncableRecordTypeToTable().size(), 26);
    EXPECT_EQ(syncableTableNames().first(), text("accounts"));
    EXPECT_EQ(syncableTableNames().last(), text("exchange_rates"));
    EXPECT_EQ(recordTypeOfTable(u"budget_limit_history"), text("BudgetLimitHistory"));
    EXPECT_EQ(tableOfRecordType(u"BudgetLimitHistory"), text("budget_limit_history"));
    // These tables take no part in syncing, and asking for their record type gives nullopt instead
    // of a failure.
    for (const char *table : {"currencies", "settings", "transaction_splits", "segments"})
        EXPECT_EQ(recordTypeOfTable(text(table)), std::nullopt) << table;
    EXPECT_EQ(syncCursorSettingKey(u"account_groups"), text("sync.cursor.account_groups"));
    // Every syncable table is a document table.
    for (const QString &name : syncableTableNames()) {
        // The check runs one way: a document table need not be syncable, as currencies shows
        // above.
        bool found = false;
        for (const TableDescription &description : tableDescriptions())
            found = found || description.sqlName == name;
        EXPECT_TRUE(found) << name.toStdString();
    }
}
