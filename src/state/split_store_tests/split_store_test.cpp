// The split store over a real document on its own database thread: what it
// holds in memory, what reaches split_records, and what a failed write leaves.

#include "document_state_fixture.h"
#include "tl_data_services/split_record_rows.h"
#include "tl_split/split_json.h"
#include "tl_sql/connection.h"
#include "tl_state/areas/splits/split_cells.h"
#include "tl_store/app_database.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace tl {
namespace {

using namespace test_support;
using split::SplitExpense;

// A record as the table holds it, read past the store; deleted tells whether deleted_at is set.
struct Row {
    QString kind;
    QString payload;
    bool deleted = false;
};

struct SplitStoreTest : DocumentStateFixture {
    SplitStore &store()
    {
        SplitStore &s = state.splits().store();
        // Waits only for loading to end. A failed load ends it as well, so a test that depends on
        // a good one checks for ready itself.
        EXPECT_TRUE(spinUntil([&] { return s.status() != SplitStore::Status::loading; }));
        return s;
    }
    // Owns the task while it spins, then hands back its result; what the task threw is thrown
    // again here.
    template<class T> T finish(QCoro::Task<T> task)
    {
        EXPECT_TRUE(spinUntil([&] { return task.isReady(); }));
        return resultOf(task);
    }
    void sql(const char *statement)
    {
        onDb([text = std::string(statement)](db::AppDatabase &d) { d.connection().exec(text); });
    }
    // None means there is no such row at all; a row marked as deleted is still returned, with its
    // flag set.
    std::optional<Row> row(const QString &uid)
    {
        return onDb([uid](db::AppDatabase &d) -> std::optional<Row> {
            auto st = d.connection().prepare(
                "SELECT kind, payload_json, deleted_at IS NOT NULL FROM split_records WHERE uid = ?");
            st.bind(1, uid);
            if (!st.step())
                return std::nullopt;
            return Row {st.columnText(0), st.columnText(1), st.columnInt64(2) != 0};
        });
    }
    // Counts rows marked as deleted too, so a deletion does not lower it.
    qint64 rowCount()
    {
        return onDb([](db::AppDatabase &d) {
            auto st = d.connection().prepare("SELECT count(*) FROM split_records");
            st.step();
            return st.columnInt64(0);
        });
    }
    // Makes SQLite abort inserts and updates on the table while reads go on working. Both triggers
    // are needed, since a save may add a row or change one already there.
    void failWrites()
    {
        sql("CREATE TRIGGER no_insert BEFORE INSERT ON split_records BEGIN SELECT RAISE(ABORT, 'full'); END");
        sql("CREATE TRIGGER no_update BEFORE UPDATE ON split_records BEGIN SELECT RAISE(ABORT, 'full'); END");
    }
};

// One payer, the user, covers the whole total, shared with "ann". Equal arguments give equal
// expenses, so a test can build the expected value afresh instead of keeping the first.
SplitExpense dinner(const char *uid, const char *total = "30")
{
    SplitExpense e;
    e.uid = QString::fromLatin1(uid);
    e.currency = QStringLiteral("USD");
    e.total = Decimal::parse(std::string_view(total));
    e.payments = {{split::kMe, e.total}};
    e.participantIds = {split::kMe, QStringLiteral("ann")};
    return e;
}

TEST_F(SplitStoreTest, AChangeIsHeldAtOnceWrittenAsItsRecordAndReadBackAfterAReload)
{
    SplitStore &s = store();
    QSignalSpy changed(&s, &SplitStore::changed);
    // The task is kept and not yet awaited, so the next check sees the store while the write may
    // still be under way.
    auto saving = s.saveExpense(dinner("e1"));
    // Memory first: the screens re-read before the write is done.
    EXPECT_EQ(s.expenses().size(), 1);
    finish(std::move(saving));
    EXPECT_GE(changed.count(), 1);
    const auto written = row(QStringLiteral("e1"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->kind, QStringLiteral("expense"));
    EXPECT_EQ(written->payload.toUtf8(), split::expenseToJson(dinner("e1")));

    // The blanks around the name are dropped before the person is kept.
    const split::SplitPerson ann = finish(s.addPerson(QStringLiteral("  Ann ")));
    EXPECT_EQ(ann.name, QStringLiteral("Ann"));
    finish(s.addSettlement(
        {.uid = "s1", .fromMemberId = ann.uid, .toMemberId = "me", .currency = "USD", .amount = Decimal(5)}));

    // Another store over the same document reads the same records.
    SplitStore other([this] { return static_cast<DocumentDatabase *>(&database); });
    // This store is not fed by the cells, so the book is read from the rows and handed to it
    // through take(). Equality below then covers the whole way through the table and its JSON.
    other.take(AsyncValue<split::SplitBook>::data(
        onDb([](db::AppDatabase &d) { return split::readSplitRecords(db::SplitRecordRows(d).all()); })));
    EXPECT_EQ(other.expenses(), s.expenses());
    EXPECT_EQ(other.people(), s.people());
    EXPECT_EQ(other.settlements(), s.settlements());
    EXPECT_EQ(other.nameOf(ann.uid).text, QStringLiteral("Ann"));
}

TEST_F(SplitStoreTest, AFailedWriteRestoresMemoryExactlyAndReachesTheCaller)
{
    SplitStore &s = store();
    finish(s.saveExpense(dinner("e1", "30")));
    const auto before = s.expenses();
    failWrites();
    // Created after the successful save, so that only signals from the failing changes would be
    // counted.
    QSignalSpy changed(&s, &SplitStore::changed);

    // Generic because the tasks differ in result type: adding a person yields one, the others
    // nothing.
    const auto fails = [&](auto task) {
        EXPECT_TRUE(spinUntil([&] { return task.isReady(); }));
        EXPECT_ANY_THROW(resultOf(task));
    };
    // Changes a held expense, so undoing it must bring back the total of 30, not just remove an
    // entry.
    fails(s.saveExpense(dinner("e1", "99")));
    fails(s.saveExpense(dinner("e2")));
    fails(s.addPerson(QStringLiteral("Bob")));
    fails(s.addSettlement(
        {.uid = "s9", .fromMemberId = "ann", .toMemberId = "me", .currency = "USD", .amount = 1}));
    // The opposite case: the expense has to reappear after its deletion fails.
    fails(s.deleteExpense(QStringLiteral("e1")));
    EXPECT_EQ(s.expenses(), before);
    EXPECT_TRUE(s.people().isEmpty());
    EXPECT_TRUE(s.settlements().isEmpty());
    // A failed change announces nothing, so listeners are not told of a state that was taken back.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(rowCount(), 1);
}

TEST_F(SplitStoreTest, ASecondChangeWhileTheFirstIsWrittenSeesTheFirst)
{
    SplitStore &s = store();
    auto first = s.saveExpense(dinner("e1"));
    // Started before the first is awaited. If it worked from a copy taken before that change, e1
    // would be lost from memory.
    auto second = s.saveExpense(dinner("e2"));
    EXPECT_EQ(s.expenses().size(), 2);
    finish(std::move(first));
    finish(std::move(second));
    // Checks memory and table together, so the two changes must also have settled as two rows.
    EXPECT_TRUE(spinUntil([&] { return s.expenses().size() == 2 && rowCount() == 2; }));
}

TEST_F(SplitStoreTest, LoadsTolerantlyAndFailsWholeOnADamagedExpense)
{
    // Mixes good rows with ones the load has to tolerate: a person without a name, a kind it does
    // not know and a group record with an empty id.
    sql("INSERT INTO split_records (uid, kind, payload_json) VALUES"
        " ('p1', 'person', '{\"uid\":\"p1\"}'),"
        " ('p2', 'person', '{\"uid\":\"p2\",\"name\":\"Zed\"}'),"
        " ('p3', 'person', '{\"uid\":\"p3\",\"name\":\"amy\",\"linkedMemberId\":\"cloud-9\"}'),"
        " ('x1', 'poll', '{\"question\":1}'),"
        " ('group_meta:e1', 'group_meta', '{\"groupId\":\"\",\"expenseUid\":\"e1\"}'),"
        " ('s1', 'settlement', '{\"uid\":\"s1\",\"fromMemberId\":\"p2\",\"toMemberId\":\"me\","
        "\"currency\":\"USD\",\"amount\":\"2\"}')");
    // A person marked as deleted, and one stored under the user's own uid.
    sql("INSERT INTO split_records (uid, kind, payload_json, deleted_at) VALUES"
        " ('p4', 'person', '{\"uid\":\"p4\",\"name\":\"Gone\"}', 1700000000),"
        " ('me', 'person', '{\"uid\":\"me\",\"name\":\"Imposter\"}', NULL)");
    SplitStore &s = store();
    ASSERT_EQ(s.status(), SplitStore::Status::ready);
    QStringList names;
    for (const auto &p : s.people())
        names.append(p.name);
    // Sorted without regard to case, as a plain comparison would put "Imposter" before "amy". The
    // missing name reads as empty and comes first; the deleted person is left out.
    EXPECT_EQ(names, QStringList({"", "amy", "Imposter", "Zed"}));
    EXPECT_EQ(s.nameOf(QStringLiteral("p1")).kind, split::MemberName::Kind::unnamed);
    // The uid decides here, not the stored name "Imposter".
    EXPECT_EQ(s.nameOf(QStringLiteral("me")).kind, split::MemberName::Kind::you);
    // A deleted person is no longer known, so the uid itself serves as the text.
    EXPECT_EQ(s.nameOf(QStringLiteral("p4")), (split::MemberName {split::MemberName::Kind::unknown, "p4"}));
    // Index 1 is "amy" by the order checked above, the one person stored with a linked member.
    EXPECT_TRUE(s.people()[1].isLinkedPeer());
    EXPECT_EQ(s.settlements().size(), 1);
    // The empty group id was skipped, so a new one is made.
    EXPECT_FALSE(finish(s.shareGroupId(QStringLiteral("e1"))).isEmpty());

    // Written past the store, with nothing but a uid. The store reads the table again by itself,
    // and one unreadable expense fails the whole load, unlike the odd rows above.
    sql("INSERT INTO split_records (uid, kind, payload_json) VALUES ('e9', 'expense', '{\"uid\":\"e9\"}')");
    EXPECT_TRUE(spinUntil([&] { return s.status() == SplitStore::Status::failed; }));
    EXPECT_TRUE(s.failure());
}

TEST_F(SplitStoreTest, DeletingMarksTheRowAndThePayloadAndSavingAgainRevivesOnlyTheRow)
{
    SplitStore &s = store();
    finish(s.saveExpense(dinner("e1")));
    finish(s.deleteExpense(QStringLiteral("e1")));
    EXPECT_TRUE(s.expenses().isEmpty());
    auto written = row(QStringLiteral("e1"));
    ASSERT_TRUE(written);
    EXPECT_TRUE(written->deleted);
    EXPECT_TRUE(written->payload.contains(QStringLiteral("\"deletedAt\":\"")));
    // Nothing held: nothing written.
    finish(s.deleteExpense(QStringLiteral("nope")));
    EXPECT_EQ(rowCount(), 1);

    // Looking up by uid still finds a deleted expense, although expenses() hides it.
    const SplitExpense deleted = *s.expense(QStringLiteral("e1"));
    // The copy still carries its own deletion time. Saving clears the row's mark but not the one
    // in the payload, so the expense stays hidden from expenses().
    finish(s.saveExpense(deleted));
    written = row(QStringLiteral("e1"));
    EXPECT_FALSE(written->deleted);
    EXPECT_TRUE(spinUntil([&] { return s.expense(QStringLiteral("e1")) == deleted; }));
    EXPECT_TRUE(s.expenses().isEmpty());
}

TEST_F(SplitStoreTest, AGroupIdIsMadeOnceAndKeptAcrossReloads)
{
    SplitStore &s = store();
    const QString id = finish(s.shareGroupId(QStringLiteral("e1")));
    // The second call finds the id already kept, so it returns the same one and adds no row.
    EXPECT_EQ(finish(s.shareGroupId(QStringLiteral("e1"))), id);
    EXPECT_EQ(rowCount(), 1);
    // The record's uid is the expense's uid behind a "group_meta:" prefix, which ties one group id
    // to one expense.
    const auto meta = row(QStringLiteral("group_meta:e1"));
    ASSERT_TRUE(meta);
    EXPECT_EQ(meta->kind, QStringLiteral("group_meta"));
    EXPECT_EQ(meta->payload, QStringLiteral(R"({"groupId":"%1","expenseUid":"e1"})").arg(id));

    SplitStore other([this] { return static_cast<DocumentDatabase *>(&database); });
    other.take(AsyncValue<split::SplitBook>::data(
        onDb([](db::AppDatabase &d) { return split::readSplitRecords(db::SplitRecordRows(d).all()); })));
    // Had the id not been read back from the rows, this store would make a new one and the two
    // would differ.
    EXPECT_EQ(finish(other.shareGroupId(QStringLiteral("e1"))), id);
}

TEST_F(SplitStoreTest, NoDocumentRefusesTheWriteAndKeepsNothing)
{
    SplitStore s([] { return static_cast<DocumentDatabase *>(nullptr); });
    // An empty book is handed in first, so the store has finished loading and what it lacks is the
    // document.
    s.take(AsyncValue<split::SplitBook>::data({}));
    auto saving = s.saveExpense(dinner("e1"));
    EXPECT_TRUE(spinUntil([&] { return saving.isReady(); }));
    EXPECT_ANY_THROW(resultOf(saving));
    // The expense must not linger in memory when there was nowhere to write it.
    EXPECT_TRUE(s.expenses().isEmpty());
}

} // namespace
} // namespace tl
