// Nesting transactions, savepoints and the change marks they carry.
#include "sql_test_support.h"

#include "tl_sql/connection.h"
#include "tl_sql/sql_failure.h"

#include <stdexcept>

using namespace tl::db;

namespace {

// Records each delivery to a change listener as one entry of heard, so tests can check both how
// often listeners are told and which tables each set names.
class TransactionTest : public TwoTableFixture {
protected:
    void SetUp() override
    {
        // The base must create and register the tables first; the listener is added afterwards, so
        // heard starts without anything from that setup.
        TwoTableFixture::SetUp();
        listener = db.addChangeListener([this](const TableSet &changed) { heard.push_back(changed); });
    }

    std::vector<TableSet> heard;
    int listener = 0;
};

TEST_F(TransactionTest, CommitTellsListenersOnceWithEveryTable)
{
    // The inner call nests as a savepoint, and its mark for payees joins the outer level's marks.
    // Three inserts over two tables therefore give one delivery holding both names.
    const int result = db.transaction([&] {
        insert(accounts, QStringLiteral("a"));
        db.transaction([&] { insert(payees, QStringLiteral("p")); });
        insert(accounts, QStringLiteral("b"));
        EXPECT_TRUE(heard.empty()) << "nothing is told before the outermost commit";
        return 7;
    });
    EXPECT_EQ(result, 7);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], (TableSet {accounts, payees}));
    EXPECT_EQ(count(accounts), 2);
}

TEST_F(TransactionTest, ErrorInNestedTransactionRollsBackTheOuterOne)
{
    // Nothing catches the exception between the two levels, so it leaves the inner lambda and then
    // the outer one, undoing both.
    EXPECT_THROW(db.transaction([&] {
        insert(accounts, QStringLiteral("a"));
        db.transaction([&] {
            insert(payees, QStringLiteral("p"));
            throw std::runtime_error("refused");
        });
    }),
        std::runtime_error);
    EXPECT_EQ(count(accounts), 0);
    EXPECT_EQ(count(payees), 0);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(db.transactionDepth(), 0);

    // The connection is usable afterwards.
    db.transaction([&] { insert(accounts, QStringLiteral("b")); });
    EXPECT_EQ(count(accounts), 1);
}

TEST_F(TransactionTest, CaughtSavepointDropsOnlyItsWritesAndMarks)
{
    db.transaction([&] {
        insert(accounts, QStringLiteral("kept"));
        // The catch sits inside the outer lambda, so only the savepoint sees the exception and the
        // outer transaction goes on to commit. The failure is thrown by hand; no SQL statement
        // fails here.
        try {
            db.transaction([&] {
                insert(payees, QStringLiteral("dropped"));
                throw tl::db::SqlFailure(19, QStringLiteral("test"));
            });
        } catch (const SqlFailure &) {
        }
        EXPECT_EQ(db.transactionDepth(), 1);
    });
    EXPECT_EQ(count(accounts), 1);
    EXPECT_EQ(count(payees), 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], TableSet {accounts});
}

TEST_F(TransactionTest, SavepointsRunAgainAndAgainKeepEachOnesWrites)
{
    // One savepoint per record, as a batch writes them: each level's
    // statements serve every record, across rollbacks and transactions.
    for (int round = 0; round < 3; ++round) {
        db.transaction([&] {
            for (int record = 0; record < 6; ++record) {
                try {
                    db.transaction([&] {
                        insert(accounts);
                        db.transaction([&] { insert(payees); });
                        // Throws after the innermost savepoint has already ended normally, so its
                        // payees row must be undone along with the accounts row. Records 1, 3 and
                        // 5 are dropped and 0, 2 and 4 kept: three rows per table each round, nine
                        // after three rounds.
                        if (record % 2 == 1)
                            throw std::runtime_error("undo");
                    });
                } catch (const std::runtime_error &) {
                }
                EXPECT_EQ(db.transactionDepth(), 1);
            }
        });
        EXPECT_EQ(count(accounts), 3 * (round + 1));
        EXPECT_EQ(count(payees), 3 * (round + 1));
    }
    // A savepoint that ended normally is still not permanent: the outer throw takes its row away
    // too, and the count stays at nine.
    EXPECT_THROW(db.transaction([&] {
        db.transaction([&] { insert(accounts); });
        throw std::runtime_error("all of it");
    }),
        std::runtime_error);
    EXPECT_EQ(count(accounts), 9);
}

TEST_F(TransactionTest, ConstraintFailureInsideRollsBackAndReachesCaller)
{
    // The second insert of 1 breaks the UNIQUE rule. The accounts row written before it must go as
    // well, since the failure leaves the outermost transaction.
    db.exec("CREATE TABLE u (v INTEGER UNIQUE)");
    EXPECT_THROW(db.transaction([&] {
        insert(accounts, QStringLiteral("a"));
        db.exec("INSERT INTO u VALUES (1); INSERT INTO u VALUES (1)");
    }),
        SqlFailure);
    EXPECT_EQ(count(accounts), 0);
    EXPECT_TRUE(heard.empty());
}

TEST_F(TransactionTest, WriteOutsideTransactionIsToldAtOnce)
{
    // With no transaction open the statement commits by itself, and the set must already be in
    // heard when insert returns.
    insert(payees, QStringLiteral("p"));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], TableSet {payees});
}

TEST_F(TransactionTest, SavepointRolledBackBeforeTheSameTableIsWrittenAgain)
{
    // The second write to payees must still reach the outer level once the
    // savepoint that marked payees first is gone.
    db.transaction([&] {
        try {
            db.transaction([&] {
                insert(payees);
                throw std::runtime_error("undo");
            });
        } catch (const std::runtime_error &) {
        }
        insert(payees);
    });
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], TableSet {payees});
}

TEST_F(TransactionTest, ChangesThatSQLiteReports)
{
    // Only unique_names is registered. Its failing case thus shows that an undone write is not
    // told, while scratch shows that an unregistered table is not.
    db.exec("CREATE TABLE scratch (v UNIQUE); CREATE TABLE unique_names (v UNIQUE)");
    const QString names[] = {QStringLiteral("unique_names")};
    db.registerTables(names);
    // The WHEN clause keeps the trigger to the value 'copied', so the other cases that insert into
    // accounts do not mark payees through it.
    db.exec("CREATE TRIGGER copy_account AFTER INSERT ON accounts WHEN new.name = 'copied' "
            "BEGIN INSERT INTO payees (name) VALUES (new.name); END");
    // Gives the first case a row to update and delete; the delivery it causes is then cleared.
    insert(accounts);
    heard.clear();

    struct Case {
        const char *what;
        const char *sql;
        std::vector<TableSet> expected;
    };
    // Each expected entry is one delivery. The first case runs two statements in one exec call and
    // still expects a single set.
    const Case cases[] = {
        {"an update and a delete", "UPDATE accounts SET name = 'y'; DELETE FROM accounts WHERE name = 'y'",
            {{accounts}}},
        {"a trigger's write", "INSERT INTO accounts (name) VALUES ('copied')", {{accounts, payees}}},
        {"a table the schema does not know", "INSERT INTO scratch VALUES (1)", {}},
        {"a statement that failed after its first row", "INSERT INTO unique_names VALUES (1), (1)", {}},
        {"a transaction begun and committed as SQL",
            "BEGIN; INSERT INTO accounts (name) VALUES ('a'); INSERT INTO payees (name) VALUES ('b'); COMMIT",
            {{accounts, payees}}},
        {"a transaction begun and rolled back as SQL",
            "BEGIN; INSERT INTO accounts (name) VALUES ('a'); ROLLBACK", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The duplicate insert into unique_names throws; the exception is swallowed because the
        // check is on what listeners heard.
        try {
            db.exec(c.sql);
        } catch (const SqlFailure &) {
        }
        EXPECT_EQ(heard, c.expected);
        heard.clear();
    }
    // SQLite undoes the whole failed statement, including the first (1) that had gone in before
    // the duplicate.
    EXPECT_EQ(count(QStringLiteral("unique_names")), 0);
}

TEST_F(TransactionTest, MarkingAnUnknownTableIsAProgrammingError)
{
    // Unknown names must be refused both outside a transaction and inside one, where the exception
    // also has to pass out through the rollback.
    EXPECT_THROW(db.markUpdated(QStringLiteral("acounts")), std::invalid_argument);
    EXPECT_THROW(db.transaction([&] { db.markUpdated(QStringLiteral("nope")); }), std::invalid_argument);
    EXPECT_TRUE(heard.empty());
}

TEST_F(TransactionTest, RemovedListenerHearsNothing)
{
    db.removeChangeListener(listener);
    insert(payees, QStringLiteral("p"));
    EXPECT_TRUE(heard.empty());
}

} // namespace

namespace {

TEST_F(TransactionTest, TransactionEndedUnderTheLayerCommitsNothingAfterwards)
{
    // SQLite ends a transaction by itself after some failures; a stray
    // ROLLBACK stands in for that here.
    EXPECT_THROW(db.transaction([&] {
        insert(accounts, QStringLiteral("lost"));
        db.exec("ROLLBACK");
        insert(accounts, QStringLiteral("would land outside any transaction"));
    }),
        SqlFailure);
    // After the ROLLBACK the connection is back in autocommit mode, where the second insert would
    // commit on its own. A count of zero shows that neither row was kept.
    EXPECT_EQ(count(accounts), 0);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(db.transactionDepth(), 0);
    // A depth of zero is not enough: a new transaction must also begin and commit normally.
    db.transaction([&] { insert(payees, QStringLiteral("p")); });
    EXPECT_EQ(count(payees), 1);
}

TEST_F(TransactionTest, FullDatabaseInsideASavepoint)
{
    // Caps the file so that the large insert runs out of room. At SQLite's default page size of
    // 4096 bytes, 12 pages hold 49,152 bytes, far less than the 200,000 characters written below.
    db.exec("PRAGMA max_page_count = 12");
    bool caught = false;
    bool outerFailed = false;
    try {
        db.transaction([&] {
            insert(accounts, QStringLiteral("a"));
            try {
                db.transaction([&] {
                    db.prepare("INSERT INTO payees (name) VALUES (?)")
                        .bind(1, QString(200000, u'x'))
                        .execute();
                });
            } catch (const SqlFailure &e) {
                EXPECT_EQ(e.primaryCode(), result::full);
                caught = true;
            }
            insert(accounts, QStringLiteral("b"));
        });
    } catch (const SqlFailure &) {
        outerFailed = true; // SQLite ended the whole transaction
    }
    EXPECT_TRUE(caught);
    // Both outcomes are accepted. If only the savepoint was undone, "a" and "b" are both there; if
    // the whole transaction ended, the later insert of "b" must not survive alone, so the count is
    // zero.
    EXPECT_EQ(count(accounts), outerFailed ? 0 : 2) << "never half a transaction";
    EXPECT_EQ(count(payees), 0);
}

} // namespace
