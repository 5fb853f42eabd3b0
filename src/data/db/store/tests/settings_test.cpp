/*
 * Exercises the key/value settings of a document and the children-cleared marks, which are kept as
 * one JSON object under a single settings key. The fixture cases open a new plain document holding
 * one account, change it through AppDatabase, then check the stored text, the parsed marks or the
 * SQL that ran. A mark is made by transaction id but stored under that row's uid, so the mark
 * cases insert transactions first. The downgrade parser is a static function and is tested without
 * a document.
 */
#include "store_test_support.h"

using namespace tl::db;

namespace {

class SettingsTest : public StoreFixture {
protected:
    void SetUp() override
    {
        db = openPlain(QStringLiteral("settings.tldb"));
        // addTransaction hard-codes account_id 1, so this has to be the first account inserted.
        db->connection().exec("INSERT INTO accounts (name) VALUES ('Checking')");
    }

    qint64 addTransaction(std::optional<QString> uid)
    {
        db->connection()
            .prepare(
                "INSERT INTO transactions (account_id, date, type, amount, uid) VALUES (1, 0, 2, '1', ?1)")
            .bind(1, uid)
            .execute();
        // The id belongs to this connection's latest insert, so it has to be read before another
        // row is added.
        return db->connection().lastInsertRowId();
    }
    // Returns the raw JSON rather than parsed marks, so a case can check the exact order of the
    // text and tell a missing row from an empty object.
    std::optional<QString> marksText() { return db->getSetting(QStringLiteral("children.cleared")); }

    std::unique_ptr<AppDatabase> db;
};

} // namespace

TEST_F(SettingsTest, GetSetAndClear)
{
    const QString key = QStringLiteral("ui.theme");
    EXPECT_FALSE(db->getSetting(key));
    db->setSetting(key, QStringLiteral("dark"));
    db->setSetting(key, QStringLiteral("light"));
    EXPECT_EQ(db->getSetting(key), QStringLiteral("light"));
    // Reading back "light" would not reveal a leftover row; the count shows that the second write
    // replaced the first.
    Statement count = db->connection().prepare("SELECT count(*) FROM settings WHERE key = 'ui.theme'");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.columnInt64(0), 1);
    // After one step the statement still sits on its row; resetting it ends the read before the
    // clears write.
    count.reset();
    db->clearSetting(key);
    // Clearing a key that is already gone must not throw.
    db->clearSetting(key);
    EXPECT_FALSE(db->getSetting(key));
}

TEST(ParseLastDowngrade, DigitsAfterAnOptionalLeadingV)
{
    // Reading stops at the first character after the digits, so "41 (notice)" gives 41, and a
    // leading zero is harmless: "v07" gives 7. An upper-case V or a leading space gives no value.
    const QList<std::pair<std::optional<QString>, std::optional<qint64>>> cases
        = {{QStringLiteral("v41"), 41}, {QStringLiteral("41"), 41}, {QStringLiteral("41 (notice)"), 41},
            {QStringLiteral("v07"), 7}, {QStringLiteral("V41"), std::nullopt},
            {QStringLiteral(" 41"), std::nullopt}, {QString(), std::nullopt}, {std::nullopt, std::nullopt}};
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(AppDatabase::parseLastDowngradeValue(text), expected)
            << text.value_or(QStringLiteral("null")).toStdString();
}

TEST_F(SettingsTest, MarksAreSortedSetsAndUnreadableValuesReadAsNone)
{
    const qint64 id = addTransaction(QStringLiteral("tx1"));
    // Valid JSON of the wrong shape, an array instead of an object, reads as no marks, and the
    // next mark simply replaces it.
    db->setSetting(QStringLiteral("children.cleared"), QStringLiteral("[1,2]"));
    EXPECT_TRUE(db->childrenClearedMarks().isEmpty());
    db->markChildrenCleared(id, QStringLiteral("t"));
    db->markChildrenCleared(id, QStringLiteral("s"));
    db->markChildrenCleared(id, QStringLiteral("s"));
    EXPECT_EQ(marksText(), QStringLiteral("{\"tx1\":[\"s\",\"t\"]}"));

    // Missing rows and rows without a uid write nothing.
    db->markChildrenCleared(9999, QStringLiteral("s"));
    db->markChildrenCleared(addTransaction(std::nullopt), QStringLiteral("s"));
    EXPECT_EQ(db->childrenClearedMarks().size(), 1);

    // A number inside a list is read as its text, so 3 becomes "3". The entry "b" is dropped
    // because its value is not a list.
    db->setSetting(QStringLiteral("children.cleared"), QStringLiteral("{\"a\":[\"s\",3],\"b\":\"x\"}"));
    const auto marks = db->childrenClearedMarks();
    ASSERT_EQ(marks.size(), 1);
    EXPECT_EQ(
        marks.value(QStringLiteral("a")), (std::set<QString> {QStringLiteral("s"), QStringLiteral("3")}));
}

TEST_F(SettingsTest, ClearingMarksWritesOnlyWhenSomethingGoes)
{
    const qint64 a = addTransaction(QStringLiteral("ta"));
    const qint64 b = addTransaction(QStringLiteral("tb"));
    db->markChildrenCleared(a, QStringLiteral("s"));
    db->markChildrenCleared(b, QStringLiteral("t"));
    // Tracing starts only now, so the inserts made by the two marks above are not counted.
    StatementLog log(db->connection().handle());
    db->clearChildrenMarks({QStringLiteral("nobody")});
    EXPECT_EQ(log.count(QStringLiteral("INSERT INTO settings")), 0);
    db->clearChildrenMarks({QStringLiteral("ta")});
    EXPECT_EQ(marksText(), QStringLiteral("{\"tb\":[\"t\"]}"));
    db->clearChildrenMarks({QStringLiteral("tb")});
    EXPECT_FALSE(marksText()); // the row goes rather than an empty object
}

// The marks are one setting: each edit reads and writes it under the write
// lock of one transaction, so a mark made by another connection between the
// read and the write cannot be lost.
TEST_F(SettingsTest, EveryMarkEditRunsInsideATransaction)
{
    const qint64 id = addTransaction(QStringLiteral("tx"));
    StatementLog log(db->connection().handle());
    db->markChildrenCleared(id, QStringLiteral("s"));
    db->clearChildrenMarks({QStringLiteral("tx")});
    const QStringList &all = log.all();
    // Two edits need at least a BEGIN and a COMMIT each, hence four. Without this check the loop
    // below would pass on an empty log.
    ASSERT_GE(all.size(), 4);
    // Goes to 1 at BEGIN and back to 0 at COMMIT. Any other statement must see exactly 1: 0 means
    // it ran outside a transaction, 2 that a second BEGIN was issued.
    int open = 0;
    for (const QString &sql : all) {
        if (sql.startsWith(QStringLiteral("BEGIN IMMEDIATE")))
            ++open;
        else if (sql.startsWith(QStringLiteral("COMMIT")))
            --open;
        else
            EXPECT_EQ(open, 1) << sql.toStdString();
    }
    // Inside a caller's transaction the edit joins it and goes with its rollback.
    EXPECT_THROW(db->transaction([&] {
        db->markChildrenCleared(id, QStringLiteral("t"));
        throw std::runtime_error("replacement failed");
    }),
        std::runtime_error);
    // The earlier clear had already removed the row, so the rollback must bring back its absence,
    // not an older mark.
    EXPECT_FALSE(marksText());
}
