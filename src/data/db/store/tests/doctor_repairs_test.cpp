// The doctor's repairs: each code's rows and stamps, and the check again of
// the fault inside the repair.
#include "entity_fixture.h"

#include "tl_store/doctor_repairs.h"

#include <stdexcept>

using namespace tl::db;

namespace {

// The fixture seeds accounts and transactions with updated_at 100, so the tests read a stamp above
// 100 as "the repair touched this row" and exactly 100 as "left alone".
class DoctorRepairsTest : public EntityFixture {
protected:
    // Dangling references only arise with the checks off (imports, pulls).
    DoctorRepairsTest() { exec(QStringLiteral("PRAGMA foreign_keys = OFF")); }

    // The extra argument is raw SQL for category_id: the default writes NULL, while "777" writes
    // the id of a category that need not exist. The transaction id is not checked either, which is
    // how a line without an owner is made.
    std::int64_t split(std::int64_t transactionId, QString extra = QStringLiteral("NULL"))
    {
        return insert(
            QStringLiteral("INSERT INTO transaction_splits (transaction_id, category_id, amount, uid) "
                           "VALUES (%1, %2, '5', lower(hex(randomblob(16))))")
                .arg(transactionId)
                .arg(extra));
    }
    // The seeding helper hard-codes type 2, so the row becomes a transfer in a second step. That
    // UPDATE names only the type, which leaves the seeded stamp in place for later comparison.
    std::int64_t transfer(std::int64_t to)
    {
        const std::int64_t id
            = transactionRow(acc, QStringLiteral("transfer_account_id"), QString::number(to));
        exec(QStringLiteral("UPDATE transactions SET type = 3 WHERE id = %1").arg(id));
        return id;
    }
    // A missing row or a NULL stamp gives -1, which fails both the "greater than 100" and the
    // "still 100" checks instead of crashing the test.
    std::int64_t updated(const QString &table, std::int64_t id)
    {
        return intOf(QStringLiteral("SELECT updated_at FROM %1 WHERE id = %2").arg(table).arg(id))
            .value_or(-1);
    }

    DoctorRepairs repairs {db};
    std::int64_t acc = account(QStringLiteral("A"));
};

TEST_F(DoctorRepairsTest, NullifyClearsOnlyRowsThatStillDangleAndStampsThemAlike)
{
    const std::int64_t cat = insert(QStringLiteral("INSERT INTO categories (name) VALUES ('Food')"));
    const std::int64_t payee = insert(QStringLiteral("INSERT INTO payees (name) VALUES ('Shop')"));
    // No payee has the ids 900 or 901, so both rows dangle. Two of them are needed to show further
    // down that one repair gives all its rows the same stamp.
    const std::int64_t a = transactionRow(acc, QStringLiteral("payee_id"), QStringLiteral("900"));
    const std::int64_t b = transactionRow(acc, QStringLiteral("payee_id"), QStringLiteral("901"));
    // Audited as dangling, then a pull brought its payee back.
    const std::int64_t healed = transactionRow(acc, QStringLiteral("payee_id"), QString::number(payee));
    const std::int64_t withCategory
        = transactionRow(acc, QStringLiteral("category_id"), QString::number(cat));

    // The healed row is handed over with the two broken ones. The repair has to look for the fault
    // again for each id, or it would wipe a payee that is valid by now.
    repairs.applyDoctorRepair(QStringLiteral("dangling.payee.transactions"),
        NullifyColumn {.ids = {a, b, healed}, .column = QStringLiteral("payeeId")});

    // Two of the three were cleared by the repair; withCategory never had a payee. A count of 4
    // would mean the healed row had been cleared too.
    EXPECT_EQ(count(QStringLiteral("transactions WHERE payee_id IS NULL")), 3); // a, b, withCategory
    EXPECT_EQ(intOf(QStringLiteral("SELECT payee_id FROM transactions WHERE id = %1").arg(healed)), payee);
    EXPECT_GT(updated(QStringLiteral("transactions"), a), 100);
    EXPECT_EQ(updated(QStringLiteral("transactions"), a), updated(QStringLiteral("transactions"), b));
    EXPECT_EQ(updated(QStringLiteral("transactions"), healed), 100);
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT category_id FROM transactions WHERE id = %1").arg(withCategory)), cat);

    // The payee repair was not given this row, so its stamp is still 100 here. It must stay so,
    // since a repair that changes nothing must not make the row look edited.
    repairs.applyDoctorRepair(QStringLiteral("dangling.category.transactions"),
        NullifyColumn {.ids = {withCategory}, .column = QStringLiteral("categoryId")});
    EXPECT_EQ(updated(QStringLiteral("transactions"), withCategory), 100) << "its category exists";
}

TEST_F(DoctorRepairsTest, StrayTransferFieldsAreClearedTogetherButNotOnATransfer)
{
    const std::int64_t other = account(QStringLiteral("B"));
    // Only the amount is set on this type 2 row; its transfer account is already NULL.
    const std::int64_t stray = transactionRow(acc, QStringLiteral("transfer_amount"), QStringLiteral("'3'"));
    // Became a transfer after the audit: its fields are no longer stray.
    const std::int64_t nowTransfer = transfer(other);
    // The repair names one column but stands for the whole group: transfer_amount is the field
    // that must visibly go, although the column given is transferAccountId.
    repairs.applyDoctorRepair(QStringLiteral("transfer.shape.strayFields"),
        NullifyColumn {.ids = {stray, nowTransfer}, .column = QStringLiteral("transferAccountId")});
    EXPECT_EQ(
        count(QStringLiteral("transactions WHERE id = %1 AND transfer_account_id IS NULL AND transfer_amount "
                             "IS NULL AND transfer_state IS NULL")
                  .arg(stray)),
        1);
    EXPECT_EQ(
        intOf(QStringLiteral("SELECT transfer_account_id FROM transactions WHERE id = %1").arg(nowTransfer)),
        other);
}

TEST_F(DoctorRepairsTest, SplitLineRepairsStampTheOwnersOnce)
{
    // The local variable hides the method of the same name from its own initialiser onwards, hence
    // the explicit this.
    const std::int64_t transfer = this->transfer(account(QStringLiteral("B")));
    // Three lines with one owner: the stamp belongs on the transaction, however many of its lines
    // are deleted.
    const QSet<std::int64_t> lines {split(transfer), split(transfer), split(transfer)};
    const std::int64_t plain = transactionRow(acc);
    const std::int64_t plainLine = split(plain, QStringLiteral("777"));

    // The fourth id sits on a type 2 transaction, so the repair has to skip it. The line is also
    // needed for the second half of the test.
    repairs.applyDoctorRepair(
        QStringLiteral("split.onTransfer"), DeleteRows {.ids = lines + QSet {plainLine}});
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE transaction_id = %1").arg(transfer)), 0);
    EXPECT_GT(updated(QStringLiteral("transactions"), transfer), 100);
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE id = %1").arg(plainLine)), 1)
        << "not on a transfer";

    // Category 777 does not exist, so the line stays and just loses its category. The edit shows
    // on the owning transaction, whose stamp is checked below.
    repairs.applyDoctorRepair(QStringLiteral("dangling.category.splits"),
        NullifyColumn {.ids = {plainLine}, .column = QStringLiteral("categoryId")});
    EXPECT_EQ(
        count(QStringLiteral("transaction_splits WHERE id = %1 AND category_id IS NULL").arg(plainLine)), 1);
    EXPECT_GT(updated(QStringLiteral("transactions"), plain), 100);
}

TEST_F(DoctorRepairsTest, OrphanRowsAreDeletedOnlyWhileTheirParentIsMissing)
{
    const std::int64_t live = transactionRow(acc);
    // No transaction has the id 4242; the row can be inserted only because foreign keys are off.
    const std::int64_t orphanLine = split(4242);
    const std::int64_t adoptedLine = split(live);
    const std::int64_t tag = insert(QStringLiteral("INSERT INTO tags (name) VALUES ('t')"));
    const std::int64_t goodLink
        = insert(QStringLiteral("INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (%1, %2)")
                     .arg(live)
                     .arg(tag));
    // Here the transaction exists and the tag does not, so the link is broken from the tag's side
    // while it still has an owner to stamp.
    const std::int64_t badLink = insert(
        QStringLiteral("INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (%1, 999)").arg(live));
    const std::int64_t orphanFile
        = insert(QStringLiteral("INSERT INTO transaction_attachments (transaction_id, file_name, "
                                "stored_path) VALUES (4242, 'a', 'a.pdf')"));

    // The first two calls mix a broken row with a sound one, so the counts of 1 below prove that
    // the sound one survived and not merely that something was deleted.
    repairs.applyDoctorRepair(QStringLiteral("orphan.splits"), DeleteRows {.ids = {orphanLine, adoptedLine}});
    repairs.applyDoctorRepair(QStringLiteral("orphan.tagLinks"), DeleteRows {.ids = {goodLink, badLink}});
    repairs.applyDoctorRepair(QStringLiteral("orphan.attachments.row"), DeleteRows {.ids = {orphanFile}});

    EXPECT_EQ(count(QStringLiteral("transaction_splits")), 1);
    EXPECT_EQ(count(QStringLiteral("transaction_splits WHERE id = %1").arg(adoptedLine)), 1);
    EXPECT_EQ(count(QStringLiteral("transaction_tags")), 1);
    EXPECT_EQ(count(QStringLiteral("transaction_tags WHERE id = %1").arg(goodLink)), 1);
    EXPECT_EQ(count(QStringLiteral("transaction_attachments")), 0);
    EXPECT_GT(updated(QStringLiteral("transactions"), live), 100) << "its bad tag link went";
    // Deleting these rows must not queue anything in pending_changes.
    EXPECT_EQ(count(QStringLiteral("pending_changes")), 0);
}

TEST_F(DoctorRepairsTest, UnwiredCodesFailAndRollBackTheBatch)
{
    const std::int64_t a = transactionRow(acc, QStringLiteral("payee_id"), QStringLiteral("900"));
    // Without a repair to apply, the call has to return quietly; an exception here would fail the
    // test.
    repairs.applyDoctorRepair(QStringLiteral("amount.zero"), std::nullopt);
    // A code handed a kind of repair it is not wired for is refused, and not silently ignored.
    EXPECT_THROW(
        repairs.applyDoctorRepair(QStringLiteral("dangling.payee.scheduled"), DeleteRows {.ids = {a}}),
        std::logic_error);
    // A plain try block is used because the message is compared as well as the type: it has to
    // name both the code and the column.
    try {
        db.transaction([&] {
            // This first repair is valid and clears the payee inside the transaction. The next one
            // throws, and the exception leaves the transaction body, which undoes both.
            repairs.applyDoctorRepair(QStringLiteral("dangling.payee.transactions"),
                NullifyColumn {.ids = {a}, .column = "payeeId"});
            repairs.applyDoctorRepair(
                QStringLiteral("orphan.nothing"), NullifyColumn {.ids = {a}, .column = "x"});
        });
        ADD_FAILURE() << "not refused";
    } catch (const std::logic_error &e) {
        EXPECT_STREQ(e.what(),
            "applyDoctorRepair: no nullify-column repair wired for code \"orphan.nothing\" "
            "(column \"x\")");
    }
    // Payee 900 is back, so the first repair did not outlive the failure of the second.
    EXPECT_EQ(intOf(QStringLiteral("SELECT payee_id FROM transactions WHERE id = %1").arg(a)), 900);
}

} // namespace
