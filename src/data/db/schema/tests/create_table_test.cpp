// Creating the document tables: declaration order, column lists, the exact
// CREATE TABLE text of representative tables.
#include "schema_fixture.h"

#include "tl_schema/table_classes.h"

using namespace tl::db;

namespace {

// The schema entity list: SQL names in declaration order.
constexpr const char *kEntityList[] = {
    "portfolios",
    "currencies",
    "exchange_rates",
    "banks",
    "account_groups",
    "accounts",
    "categories",
    "payees",
    "transactions",
    "transaction_splits",
    "transaction_attachments",
    "tags",
    "transaction_tags",
    "reconciliations",
    "scheduled_transactions",
    "investments",
    "investment_prices",
    "investment_transactions",
    "settings",
    "category_learning_rules",
    "split_records",
    "vehicles",
    "mileage_rates",
    "trips",
    "classification_rules",
    "segments",
    "pending_changes",
    "balance_checkpoints",
    "budget_limit_history",
    "goals",
    "bank_feed_links",
    "document_protections",
    "sync_pending_apply",
    "sync_pending_relink",
};

} // namespace

using CreateTables = SchemaFixture;

// Compares three orders with one another: the pinned list, allTables, and the rowids in
// sqlite_master, which follow creation. SQLite adds sqlite_sequence itself for AUTOINCREMENT keys,
// so the query leaves it out.
TEST_F(CreateTables, AllTablesExistInDeclarationOrder)
{
    const QList<const Table *> tables = db().allTables();
    ASSERT_EQ(tables.size(), 34);
    Statement st
        = sql().prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence' "
                        "ORDER BY rowid");
    int i = 0;
    while (st.step()) {
        // Stops at a surplus table before i runs past the end of the pinned list.
        ASSERT_LT(i, 34);
        EXPECT_EQ(st.columnText(0), QString::fromUtf8(kEntityList[i]));
        EXPECT_EQ(tables[i]->sqlName(), QString::fromUtf8(kEntityList[i]));
        ++i;
    }
    // Catches the opposite case, where the loop ended early because tables are missing.
    EXPECT_EQ(i, 34);
    // Nothing else is declared with the tables.
    EXPECT_EQ(
        scalar(
            "SELECT count(*) FROM sqlite_master WHERE type != 'table' AND name NOT LIKE 'sqlite_autoindex_%'")
            .toInt64(),
        0);
}

// Reads each table back from SQLite and checks it against its description, so the generated SQL is
// judged by what the database understood rather than by its text.
TEST_F(CreateTables, TableInfoMatchesTheDeclaredColumns)
{
    for (const Table *table : db().allTables()) {
        SCOPED_TRACE(table->sqlName().toStdString());
        Statement st = sql().prepare(
            "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?) ORDER BY cid");
        st.bind(1, table->sqlName());
        const TableDescription &description = table->description();
        int c = 0;
        while (st.step()) {
            ASSERT_LT(c, description.columns.size());
            const ColumnDescription &col = description.columns[c];
            EXPECT_EQ(st.columnText(0), col.sqlName);
            // Decimals are stored as text, and only real columns are REAL; the remaining kinds,
            // flags among them, must be INTEGER.
            const bool textual = col.kind == ColumnKind::text || col.kind == ColumnKind::decimal;
            const QString type = textual       ? QStringLiteral("TEXT")
                : col.kind == ColumnKind::real ? QStringLiteral("REAL")
                                               : QStringLiteral("INTEGER");
            EXPECT_EQ(st.columnText(1), type);
            EXPECT_EQ(st.columnInt64(2) != 0, !col.nullable()) << col.sqlName.toStdString();
            // SQLite reports the default as SQL source, so an empty text default compares as two
            // quotes, while a column without a default gives NULL and must match an unset
            // optional.
            EXPECT_EQ(st.columnOptionalText(3), col.sqlDefault) << col.sqlName.toStdString();
            // SQLite numbers key columns from 1 and reports 0 for the others; indexOf returns -1
            // for those, which the addition turns into 0. In sync_pending_relink, child_uid gives
            // 1, fk_column 2 and child_table 0.
            const int keyPosition = static_cast<int>(description.key.indexOf(c)) + 1;
            EXPECT_EQ(st.columnInt64(4), keyPosition) << col.sqlName.toStdString();
            ++c;
        }
        EXPECT_EQ(c, description.columns.size());
    }
    Statement check = sql().prepare("PRAGMA foreign_key_check");
    EXPECT_FALSE(check.step());
}

// The fixture has already created the tables, as the tests above rely on. A second run must
// neither fail nor add any.
TEST_F(CreateTables, CreatingAgainChangesNothing)
{
    db().createAllTables();
    EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name != 'sqlite_sequence'")
                  .toInt64(),
        34);
}

// A table's SQL name with the full statement expected for it.
struct PinnedCreate {
    const char *table;
    const char *sql;
};

class CreateTableText : public ::testing::TestWithParam<PinnedCreate> { };

// Finds the description by name and compares the whole statement, so a change in spacing, column
// order or quoting fails as well.
TEST_P(CreateTableText, IsExact)
{
    for (const TableDescription &description : tableDescriptions()) {
        if (description.sqlName == QString::fromUtf8(GetParam().table)) {
            // The statement text depends on the description alone, so a null registry is enough
            // and no database is opened.
            EXPECT_EQ(Table(description, nullptr).createTableSql(), QString::fromUtf8(GetParam().sql));
            return;
        }
    }
    // Reached only when no description has the name, so a renamed table fails here instead of
    // passing unchecked.
    FAIL() << "no table " << GetParam().table;
}

// The tables are chosen to differ: accounts has references and a flag check, settings a single
// text key, sync_pending_relink a key of two columns, classification_rules a real default, and
// tags an integer default beyond signed 32 bits.
INSTANTIATE_TEST_SUITE_P(Tables, CreateTableText,
    ::testing::Values(
        PinnedCreate {"portfolios",
            R"(CREATE TABLE IF NOT EXISTS "portfolios" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
            R"("uid" TEXT NULL, "name" TEXT NOT NULL, "comment" TEXT NOT NULL DEFAULT '', )"
            R"("sort_order" INTEGER NOT NULL DEFAULT 0, "updated_at" INTEGER NULL, )"
            R"("deleted_at" INTEGER NULL);)"},
        PinnedCreate {"accounts",
            R"(CREATE TABLE IF NOT EXISTS "accounts" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
            R"("portfolio_id" INTEGER NOT NULL DEFAULT 1 REFERENCES portfolios (id), "name" TEXT NOT NULL, )"
            R"("group_id" INTEGER NULL REFERENCES account_groups (id), )"
            R"("currency_id" INTEGER NULL REFERENCES currencies (id), )"
            R"("bank_id" INTEGER NULL REFERENCES banks (id), "initial_balance" TEXT NOT NULL DEFAULT '0', )"
            R"("number" TEXT NOT NULL DEFAULT '', )"
            R"("is_closed" INTEGER NOT NULL DEFAULT 0 CHECK ("is_closed" IN (0, 1)), )"
            R"("comment" TEXT NOT NULL DEFAULT '', "balance_limit" TEXT NOT NULL DEFAULT '0', )"
            R"("apr" TEXT NOT NULL DEFAULT '0', "sort_order" INTEGER NOT NULL DEFAULT 0, "uid" TEXT NULL, )"
            R"("updated_at" INTEGER NULL, "deleted_at" INTEGER NULL, "login_url" TEXT NULL, )"
            R"("account_type" INTEGER NULL);)"},
        PinnedCreate {"settings",
            R"(CREATE TABLE IF NOT EXISTS "settings" ("key" TEXT NOT NULL, "value" TEXT NOT NULL, )"
            R"(PRIMARY KEY ("key"));)"},
        PinnedCreate {"sync_pending_relink",
            R"(CREATE TABLE IF NOT EXISTS "sync_pending_relink" ("child_table" TEXT NOT NULL, )"
            R"("child_uid" TEXT NOT NULL, "fk_column" TEXT NOT NULL, "parent_uid" TEXT NOT NULL, )"
            R"(PRIMARY KEY ("child_uid", "fk_column"));)"},
        PinnedCreate {"classification_rules",
            R"(CREATE TABLE IF NOT EXISTS "classification_rules" ()"
            R"("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "uid" TEXT NULL, "kind" INTEGER NOT NULL, )"
            R"("point_a_lat" REAL NULL, "point_a_lng" REAL NULL, "point_b_lat" REAL NULL, )"
            R"("point_b_lng" REAL NULL, "radius_meters" REAL NOT NULL DEFAULT 150.0, )"
            R"("classification" INTEGER NOT NULL, "label" TEXT NOT NULL DEFAULT '', )"
            R"("active" INTEGER NOT NULL DEFAULT 1 CHECK ("active" IN (0, 1)), "updated_at" INTEGER NULL, )"
            R"("deleted_at" INTEGER NULL);)"},
        PinnedCreate {"document_protections",
            R"(CREATE TABLE IF NOT EXISTS "document_protections" ()"
            R"("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "device_id" TEXT NOT NULL, )"
            R"("protected" INTEGER NOT NULL DEFAULT 1 CHECK ("protected" IN (0, 1)), "uid" TEXT NULL, )"
            R"("updated_at" INTEGER NULL, "deleted_at" INTEGER NULL);)"},
        PinnedCreate {"tags",
            R"(CREATE TABLE IF NOT EXISTS "tags" ("id" INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, )"
            R"("name" TEXT NOT NULL, "color" INTEGER NOT NULL DEFAULT 4287137928, "uid" TEXT NULL, )"
            R"("updated_at" INTEGER NULL, "deleted_at" INTEGER NULL);)"}));

TEST(CreateTableText, KeyClauseOnlyWithoutAutoIncrementId)
{
    // An unknown name gives an empty string, which fails every check that expects some text. The
    // negative check on trips would pass with it, but the later check on its confidence column
    // would not.
    const auto create = [](const char *name) {
        for (const TableDescription &description : tableDescriptions()) {
            if (description.sqlName == QString::fromUtf8(name))
                return Table(description, nullptr).createTableSql();
        }
        return QString();
    };
    // A table keyed by text names its key in a separate clause after the last column.
    EXPECT_TRUE(create("segments")
                    .endsWith(QStringLiteral("\"received_at\" INTEGER NOT NULL, PRIMARY KEY (\"uid\"));")));
    // An auto-increment id carries PRIMARY KEY in its own column definition, and SQLite refuses a
    // second one. The leading comma in the searched text keeps that inline form from matching.
    EXPECT_FALSE(create("trips").contains(QStringLiteral(", PRIMARY KEY (")));
    EXPECT_TRUE(create("scheduled_transactions")
                    .endsWith(QStringLiteral("\"deleted_at\" INTEGER NULL, \"amount_expression\" TEXT NULL, "
                                             "\"transfer_amount_expression\" TEXT NULL);")));
    // Digits stay glued to the word before them.
    EXPECT_TRUE(
        create("investments").contains(QStringLiteral("\"divide_by100\" INTEGER NOT NULL DEFAULT 0")));
    // The digits stay with week, and only the capital after them starts a new word.
    EXPECT_TRUE(
        create("investment_prices").contains(QStringLiteral("\"week52_low\" TEXT NOT NULL DEFAULT '0'")));
    // Formatting 1.0 gives "1" at first; this checks that sqlDefault restores the fraction.
    EXPECT_TRUE(create("trips").contains(QStringLiteral("\"confidence\" REAL NOT NULL DEFAULT 1.0")));
}

// An alias must replace the table's own name wherever a column is qualified and in the CREATE
// TABLE text, while the columns stay the same.
TEST(TableAlias, QualifiesEveryColumnWithTheAlias)
{
    TableRegistry *none = nullptr;
    const TransactionAttachmentsTable table(none);
    EXPECT_EQ(
        table.storedPath().qualifiedSql(), QStringLiteral(R"("transaction_attachments"."stored_path")"));
    // The alias is a separate object returned by value; the original keeps its own name.
    const TransactionAttachmentsTable copy
        = table.createAlias(QStringLiteral("tmp_for_copy_transaction_attachments"));
    EXPECT_EQ(copy.aliasedName(), QStringLiteral("tmp_for_copy_transaction_attachments"));
    ASSERT_EQ(copy.columns().size(), table.columns().size());
    for (const Column &c : copy.columns())
        EXPECT_EQ(c.qualifier(), QStringLiteral("tmp_for_copy_transaction_attachments"));
    EXPECT_TRUE(copy.createTableSql().startsWith(
        QStringLiteral("CREATE TABLE IF NOT EXISTS \"tmp_for_copy_transaction_attachments\" (")));
    // SQLite's upsert calls the row that failed to insert excluded, so an alias of that name lets
    // typed columns refer to it.
    EXPECT_EQ(TripsTable(none).createAlias(QStringLiteral("excluded")).uid().qualifiedSql(),
        QStringLiteral(R"("excluded"."uid")"));
}
