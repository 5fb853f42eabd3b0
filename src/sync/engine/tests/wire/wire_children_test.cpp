// The foreign keys of the syncable tables and a transaction's children on
// the wire: their text and JSON forms, the parser, the local reading and the
// choice at a tie.

#include "tl_cloud/canonical_json.h"
#include "tl_sync_engine/sync_fk_registry.h"
#include "tl_sync_engine/wire_children.h"
#include "wire_fixture.h"

#include <QJsonArray>

using namespace tl;
using namespace tl::sync;

namespace {

// Checks how a transaction's lines and tags travel: to JSON and back, out of the local tables, and
// through the choice between two versions, after first checking the foreign keys derived from the
// database schema. The small builders make children in memory, and decoded supplies the value that
// parseWireChildren reads. The parser and decision cases need no database, while the registry and
// local reading cases run on WireFixture. Throughout, an absent list says nothing and an empty
// list says that there are none, so the two must not be merged.
WireLine line(QString a, std::optional<QString> k = {}, std::optional<QString> x = {}, QString c = {},
    std::optional<std::int64_t> u = {})
{
    WireLine out;
    out.a = std::move(a);
    out.k = std::move(k);
    out.x = std::move(x);
    out.c = std::move(c);
    out.uSeconds = u;
    return out;
}

// As the pull reads a record's bytes.
json::Value decoded(const QByteArray &text)
{
    auto read = json::read(text);
    return std::holds_alternative<json::Value>(read) ? std::get<json::Value>(std::move(read)) : json::Value();
}

// Sets the lines and leaves the tags absent. An empty argument still gives a list that is present,
// which is not the same as WireChildren().
WireChildren lines(QList<WireLine> list)
{
    WireChildren out;
    out.lines = std::move(list);
    return out;
}

// The counterpart of lines: the tags are present, even if empty, and the lines stay absent.
WireChildren tags(QStringList list)
{
    WireChildren out;
    out.tags = std::move(list);
    return out;
}

// toJson gives no object when neither list is present. The marker keeps that apart from an empty
// JSON object.
QByteArray canonical(const std::optional<QJsonObject> &object)
{
    return object ? cloud::canonicalJson(*object) : QByteArray("<none>");
}

class SyncFkRegistryTest : public WireFixture { };

TEST_F(SyncFkRegistryTest, ReadsEveryKeyFromTheDocumentInItsTextForm)
{
    const SyncFkRegistry registry = validatedSyncFkRegistry(db);
    // Counts the tables in the map, not the keys. A schema change that adds or removes an entry
    // has to update this number.
    EXPECT_EQ(registry.size(), 26);
    QStringList texts;
    for (const FkColumn &key : registry.value(QStringLiteral("accounts")))
        texts.append(key.toString());
    // Sorted so that the comparison does not depend on the order in which the schema lists the
    // columns.
    texts.sort();
    // Only portfolio_id is marked NOT NULL, so the other three may be empty. currency_id has a
    // kind of its own because a currency travels as its identity and not as a uid.
    EXPECT_EQ(texts,
        (QStringList {QStringLiteral("FkColumn(bank_id -> banks, FkKind.uid)"),
            QStringLiteral("FkColumn(currency_id -> currencies, FkKind.currency)"),
            QStringLiteral("FkColumn(group_id -> account_groups, FkKind.uid)"),
            QStringLiteral("FkColumn(portfolio_id -> portfolios, FkKind.uid, NOT NULL)")}));
    // The children travel inside their transaction; their tables are no keys' owners here.
    EXPECT_FALSE(registry.contains(QStringLiteral("transaction_splits")));
    // An empty list comes back both for a table without foreign keys and for one that is not in
    // the map.
    EXPECT_TRUE(registry.value(QStringLiteral("tags")).isEmpty());
}

TEST_F(SyncFkRegistryTest, AKeyIntoAnUnsyncedTableStopsTheRegistryEveryTime)
{
    // pending_changes is the local push queue, so a reference into it would mean nothing on
    // another device.
    exec(QStringLiteral("ALTER TABLE goals ADD COLUMN odd_id INTEGER REFERENCES pending_changes(id)"));
    // Deriving only labels the column as unsupported. It is the validated call below that refuses
    // the schema.
    const SyncFkRegistry derived = deriveSyncFkRegistry(db);
    const auto odd = std::find_if(derived.value(QStringLiteral("goals")).cbegin(),
        derived.value(QStringLiteral("goals")).cend(),
        [](const FkColumn &key) { return key.column == QLatin1String("odd_id"); });
    ASSERT_NE(odd, derived.value(QStringLiteral("goals")).cend());
    EXPECT_EQ(odd->kind, FkKind::unsupported);
    // Run twice so that a failed validation cannot be remembered as done and let the second call
    // through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)validatedSyncFkRegistry(db);
            ADD_FAILURE() << "an unsupported key was accepted";
        } catch (const SyncSchemaUnsupported &failure) {
            EXPECT_EQ(failure.columns(), QStringList {QStringLiteral("goals.odd_id")});
            EXPECT_TRUE(
                failure.detail().contains(QStringLiteral("goals.odd_id: their parent table is neither")));
        }
    }
}

TEST(WireChildrenJson, TheFormsLeaveOutWhatIsAbsentOrEmpty)
{
    WireChildren both = lines({line(QStringLiteral("1.50"), QStringLiteral("cat"), {}, {}, 5),
        line(QStringLiteral("-2"), {}, QStringLiteral("acc"), QStringLiteral("memo"))});
    both.tags = QStringList {QStringLiteral("t1")};
    // The lines keep their list order, while the keys inside each object are sorted. The first
    // line has no c because its memo is empty, and the second has neither k nor u.
    EXPECT_EQ(canonical(both.toJson()),
        QByteArray(R"({"s":[{"a":"1.50","k":"cat","u":5},{"a":"-2","c":"memo","x":"acc"}],"t":["t1"]})"));
    // A present but empty tag list is written out, since it tells the other side that the tags are
    // gone. Children with neither list give no object at all.
    EXPECT_EQ(canonical(tags({}).toJson()), QByteArray(R"({"t":[]})"));
    EXPECT_EQ(canonical(WireChildren().toJson()), QByteArray("<none>"));

    WireLine scheduled = line(QStringLiteral("3"));
    scheduled.f = QStringLiteral("=1+2");
    // An empty g is left out just like a value that was never set, while f is written because it
    // has text.
    scheduled.g = QString();
    EXPECT_EQ(cloud::canonicalJson(scheduled.toJson()), QByteArray(R"({"a":"3","f":"=1+2"})"));
}

TEST(WireChildrenJson, AMalformedValueParsesToNothingAsAWhole)
{
    struct Case {
        const char *json;
        bool reads;
    };
    // One bad item rejects everything: the first case has a valid line before the faulty one and
    // still yields nothing. The amount must be a string that reads as a number, and u must be
    // whole. A null k, u or c counts as absent, so that line is accepted.
    const Case cases[] = {
        {R"({"s":[{"a":"1"},{"a":2}]})", false},
        {R"({"t":["a",3]})", false},
        {R"({"t":[""]})", false},
        {R"({"s":{"a":"1"}})", false},
        {R"({"s":[{"a":"ten"}]})", false},
        {R"({"s":[{"a":"1","k":4}]})", false},
        {R"({"s":[{"a":"1","u":1.5}]})", false},
        {R"({"s":["1"]})", false},
        {R"([1])", false},
        {R"({"s":[{"a":"1","k":null,"u":null,"c":null}]})", true},
        {R"({})", true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parseWireChildren(decoded(c.json)).has_value(), c.reads) << c.json;
    EXPECT_EQ(parseWireChildren(decoded(R"({})")), WireChildren());
    // u arrives as uSeconds, and the empty t must come back as a present, empty list and not as an
    // absent one.
    const auto parsed = parseWireChildren(decoded(R"({"s":[{"a":"1","u":7}],"t":[]})"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->lines, (QList<WireLine> {line(QStringLiteral("1"), {}, {}, {}, 7)}));
    EXPECT_EQ(parsed->tags, QStringList());
}

TEST(WireChildrenJson, ALoneSurrogateReadsAsTheReplacementItIsStoredAndSentAs)
{
    // The raw literal leaves the escapes for the JSON reader to decode. d800, dddd and dc00 each
    // stand without a partner, while d83d and de00 form a valid pair that must survive as U+1F600.
    const QByteArray pulled = R"({"s":[{"a":"1","k":"\ud800","c":"p\uddddq\ud83d\ude00"}],"t":["\udc00t"]})";
    const auto parsed = parseWireChildren(decoded(pulled));
    ASSERT_TRUE(parsed);
    // Each lone surrogate turns into one U+FFFD, and the text around it stays as it was.
    const QString replacement(QChar(0xfffd));
    ASSERT_EQ(parsed->lines->size(), 1);
    EXPECT_EQ(parsed->lines->at(0).k, replacement);
    EXPECT_EQ(parsed->lines->at(0).c, QStringLiteral("p") + replacement + QStringLiteral("q\U0001F600"));
    EXPECT_EQ(parsed->tags, QStringList {replacement + QStringLiteral("t")});
    // Sent on, the children read back as themselves.
    EXPECT_EQ(parseWireChildren(decoded(canonical(parsed->toJson()))), parsed);
}

TEST(WireChildrenDecision, TiesAreSettledTheSameWayOnEitherSide)
{
    const QString A = QStringLiteral("A"), B = QStringLiteral("B");
    struct Case {
        const char *name;
        WireChildren incoming;
        QString incomingAmount;
        WireChildren local;
        QString localAmount;
        // An empty initialiser leaves both decisions at their default, which means that neither
        // side has to change.
        ChildDecisions expected;
    };
    // 4 + 6 makes 10, matching the amount used in the cases. The newest stamp of this set is 10.
    const WireChildren fitsTen
        = lines({line(QStringLiteral("4"), A, {}, {}, 10), line(QStringLiteral("6"), B, {}, {}, 10)});
    // 5 + 5 also makes 10, and one line is stamped 11. The newest line decides, so a single edited
    // line is enough to win.
    const WireChildren fitsTenNewer
        = lines({line(QStringLiteral("5"), A, {}, {}, 11), line(QStringLiteral("5"), B, {}, {}, 10)});
    // Newest stamp 10 as in fitsTen, which leaves only the text to decide: it starts with 5
    // against 4, so this set is the larger.
    const WireChildren fitsTenSameStamp
        = lines({line(QStringLiteral("5"), A, {}, {}, 10), line(QStringLiteral("5"), B, {}, {}, 10)});
    // Adds up to 3 and not 10. Its stamp of 99 is the newest of all, yet it loses, because the sum
    // is looked at before the time.
    const WireChildren misfit = lines({line(QStringLiteral("3"), A, {}, {}, 99)});
    // The rules apply in this order: equal content, then which side adds up, then the newest
    // stamp, then the larger text. Sums are compared without regard to sign, as the incoming
    // amount of -10 matches lines worth 10. An empty list takes part in the comparison, while an
    // absent one is skipped. Tags have no sum or stamp, so there the larger text wins at once.
    const Case cases[] = {
        {"incoming says nothing", WireChildren(), QStringLiteral("10"), fitsTen, QStringLiteral("10"), {}},
        {"only order, u and trailing zeros differ",
            lines({line(QStringLiteral("6.00"), B, {}, {}, 1), line(QStringLiteral("4"), A, {}, {}, 2)}),
            QStringLiteral("10"), fitsTen, QStringLiteral("10"), {}},
        {"only the local lines add up", misfit, QStringLiteral("10"), fitsTen, QStringLiteral("10"),
            {.lines = ChildDecision::localWins}},
        {"only the incoming lines add up", fitsTen, QStringLiteral("-10"), misfit, QStringLiteral("10"),
            {.lines = ChildDecision::incomingWins}},
        {"both add up, incoming one second newer", fitsTenNewer, QStringLiteral("10"), fitsTen,
            QStringLiteral("10"), {.lines = ChildDecision::incomingWins}},
        {"both add up, same newest stamp: the larger text", fitsTenSameStamp, QStringLiteral("10"), fitsTen,
            QStringLiteral("10"), {.lines = ChildDecision::incomingWins}},
        {"incoming emptied against local lines", lines({}), QStringLiteral("10"), fitsTen,
            QStringLiteral("10"), {.lines = ChildDecision::localWins}},
        {"incoming tags B, A against local A", tags({B, A}), QStringLiteral("10"), tags({A}),
            QStringLiteral("10"), {.tags = ChildDecision::incomingWins}},
        {"incoming tags A against local B", tags({A}), QStringLiteral("10"), tags({B}), QStringLiteral("10"),
            {.tags = ChildDecision::localWins}},
        {"the same tags in another order", tags({B, A}), QStringLiteral("10"), tags({A, B}),
            QStringLiteral("10"), {}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(decideChildren(c.incoming, c.incomingAmount, c.local, c.localAmount), c.expected) << c.name;
        // The other device, applying this one's version, keeps the same children.
        const ChildDecisions mirrored = decideChildren(c.local, c.localAmount, c.incoming, c.incomingAmount);
        // After swapping sides, a win for incoming must become a win for local, or the two devices
        // would trade lines and never agree. This only applies when both sides have a line list
        // and the two differ.
        if (c.incoming.lines && c.local.lines && c.expected.lines != ChildDecision::same) {
            EXPECT_NE(mirrored.lines, c.expected.lines) << c.name;
        }
    }
}

TEST(WireChildrenDecision, SeparatorsInsideAMemoDoNotMakeTwoLineSetsEqual)
{
    // field stands between the values of one line, item between lines and also between tags.
    const QChar field(0x0001), item(0x0002);
    // Joined as they stand, one line whose memo holds the separators reads
    // like the two lines it imitates.
    const QList<WireLine> two {line(QStringLiteral("1"), {}, {}, QStringLiteral("p")),
        line(QStringLiteral("2"), {}, {}, QStringLiteral("q"))};
    // Joined plainly, the amount 1 and this memo would give 1, three fields, p, item, 2, three
    // fields, q, which is exactly the text of the two lines above.
    const QList<WireLine> one {line(QStringLiteral("1"), {}, {},
        QStringLiteral("p") + item + QStringLiteral("2") + field + field + field + QStringLiteral("q"))};
    EXPECT_NE(canonicalLines(two), canonicalLines(one));
    // If the texts were equal, the decision would stop at same and one device would keep two lines
    // while the other keeps one.
    EXPECT_NE(decideChildren(lines(one), QStringLiteral("3"), lines(two), QStringLiteral("3")).lines,
        ChildDecision::same);
    EXPECT_NE(canonicalTags({QStringLiteral("a") + item + QStringLiteral("b")}),
        canonicalTags({QStringLiteral("a"), QStringLiteral("b")}));
    // Plain texts keep exactly the joined form.
    EXPECT_EQ(canonicalLines(two),
        QStringLiteral("1") + field + field + field + QStringLiteral("p") + item + QStringLiteral("2") + field
            + field + field + QStringLiteral("q"));
}

class LocalChildrenTest : public WireFixture {
protected:
    // Clears the uid after the insert, which gives a row that exists locally but cannot yet be
    // named on the wire.
    std::int64_t uidlessAccount()
    {
        const std::int64_t id = addAccount(QStringLiteral("New"));
        exec(QStringLiteral("UPDATE accounts SET uid = NULL WHERE id = ?"), {id});
        return id;
    }
};

TEST_F(LocalChildrenTest, APushSendsLinesAndTagsOnlyWhenThereIsSomethingToSay)
{
    const std::int64_t account = addAccount(QStringLiteral("Main"));
    const std::int64_t other = addAccount(QStringLiteral("Savings"));
    const std::int64_t category = addCategory(QStringLiteral("Food"));
    const std::int64_t tx = addTx({.account = account, .amount = QStringLiteral("-30")});
    const QString txUid = *uidOf(QStringLiteral("transactions"), tx);
    // No children and no mark that any were cleared, so nothing is said about either list.
    EXPECT_EQ(readChildrenForPush(db, tx, txUid), std::nullopt);

    const std::int64_t first = addSplit(tx, QStringLiteral("-20"), std::nullopt, QStringLiteral("lunch"));
    // addSplit sets no category here, so it is added directly, along with a fixed stamp that can
    // be checked.
    exec(
        QStringLiteral("UPDATE transaction_splits SET category_id = ?, updated_at = 1700000000 WHERE id = ?"),
        {category, first});
    addSplit(tx, QStringLiteral("-10"), other);
    const std::int64_t tag = addTag(QStringLiteral("trip"));
    exec(QStringLiteral("INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (?, ?)"), {tx, tag});

    const auto children = readChildrenForPush(db, tx, txUid);
    // Fatal checks, because the lines below dereference the result and index into its list.
    ASSERT_TRUE(children);
    ASSERT_TRUE(children->lines);
    ASSERT_EQ(children->lines->size(), 2);
    EXPECT_EQ(children->lines->at(0).k, uidOf(QStringLiteral("categories"), category));
    EXPECT_EQ(children->lines->at(0).c, QStringLiteral("lunch"));
    EXPECT_EQ(children->lines->at(0).uSeconds, 1700000000);
    EXPECT_EQ(children->lines->at(1).x, uidOf(QStringLiteral("accounts"), other));
    EXPECT_EQ(children->lines->at(1).k, std::nullopt);
    EXPECT_EQ(children->tags, QStringList {*uidOf(QStringLiteral("tags"), tag)});

    // The last tag removed by the user: an empty tag list and nothing about lines.
    exec(QStringLiteral("DELETE FROM transaction_splits WHERE transaction_id = ?"), {tx});
    exec(QStringLiteral("DELETE FROM transaction_tags WHERE transaction_id = ?"), {tx});
    // With the rows gone, the result would be the same silence as for a transaction that never had
    // children. The mark makes the empty list explicit, and since it names only t, the deleted
    // lines still go unmentioned.
    db.markChildrenCleared(tx, QStringLiteral("t"));
    EXPECT_EQ(canonical(readChildrenForPush(db, tx, txUid)->toJson()), QByteArray(R"({"t":[]})"));
}

TEST_F(LocalChildrenTest, AChildWhoseParentHasNoUidHoldsTheWholeTransaction)
{
    const std::int64_t account = addAccount(QStringLiteral("Main"));
    const std::int64_t tx = addTx({.account = account, .amount = QStringLiteral("-5")});
    // One transfer to an account without a uid is enough to hold back the transaction. Sending the
    // line without its target would lose the transfer on the other side.
    addSplit(tx, QStringLiteral("-5"), uidlessAccount());
    try {
        (void)readChildrenForPush(db, tx, *uidOf(QStringLiteral("transactions"), tx));
        ADD_FAILURE() << "sent with a dangling reference";
    } catch (const WireParentUnavailable &failure) {
        EXPECT_EQ(failure.table(), QStringLiteral("transaction_splits"));
        EXPECT_EQ(failure.column(), QStringLiteral("transfer_account_id"));
        EXPECT_EQ(failure.detail(),
            QStringLiteral(
                "WireParentUnavailable: transaction_splits.transfer_account_id points at a row with "
                "no uid yet"));
    }
    // Adds a second unnamed parent, so that the tolerant read below meets one in each list.
    const std::int64_t tag = addTag(QStringLiteral("new"));
    exec(QStringLiteral("UPDATE tags SET uid = NULL WHERE id = ?"), {tag});
    exec(QStringLiteral("INSERT INTO transaction_tags (transaction_id, tag_id) VALUES (?, ?)"), {tx, tag});
    // With false as the last argument the same data is read without an exception. The line stays
    // but loses its transfer account, and the tag without a uid is dropped, which leaves a tag
    // list that is present and empty.
    const WireChildren lenient = readLocalChildren(db, tx, false);
    ASSERT_EQ(lenient.lines->size(), 1);
    EXPECT_EQ(lenient.lines->at(0).x, std::nullopt);
    EXPECT_EQ(lenient.tags, QStringList());
}

} // namespace
