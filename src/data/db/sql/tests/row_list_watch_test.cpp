// A watched list keyed by rowid that patches itself from the change sets of
// commits must always equal a fresh run of its query: random edit sequences,
// one per seed, compared after every delivery. The lists handed on before
// must stay as they were, though they share chunks with the later ones.
#include "sql_test_support.h"

#include "tl_sql/watched_query.h"

#include "tl_testing/spin_until.h"

#include <random>
#include <stdexcept>
#include <tuple>

using namespace tl::db;
using tl::test_support::spinUntil;

namespace {

struct Item {
    qint64 id = 0;
    qint64 day = 0;
    QString label;
    bool operator==(const Item &) const = default;
};

void PrintTo(const Item &item, std::ostream *os)
{
    *os << '{' << item.id << ", " << item.day << ", " << item.label.toStdString() << '}';
}

// Items of account 1 whose label is not hidden, by day then id.
constexpr const char *listFilter = "account = 1 AND label NOT IN (SELECT name FROM hidden)";

class RowListWatchTest : public SqlFixture, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override
    {
        db.exec("CREATE TABLE items (id INTEGER PRIMARY KEY, account INTEGER NOT NULL,"
                " day INTEGER NOT NULL, label TEXT NOT NULL);"
                "CREATE TABLE hidden (name TEXT NOT NULL)");
        const QString names[] = {QStringLiteral("items"), QStringLiteral("hidden")};
        db.registerTables(names);
    }

    QList<Item> read(const std::string &where)
    {
        QList<Item> out;
        auto st = db.prepare("SELECT id, day, label FROM items WHERE " + std::string(listFilter) + where
            + (byId ? " ORDER BY id" : " ORDER BY day, id"));
        while (st.step())
            out.push_back({st.columnInt64(0), st.columnInt64(1), st.columnText(2)});
        return out;
    }

    RowListReads<Item> reads()
    {
        return {.keyTable = QStringLiteral("items"),
            .tables = {QStringLiteral("items"), QStringLiteral("hidden")},
            .query =
                [this](Connection &) {
                    ++fullRuns;
                    return read("");
                },
            .readIds =
                [this](Connection &, std::span<const qint64> ids) {
                    std::string in;
                    for (qint64 id : ids)
                        in += (in.empty() ? "" : ",") + std::to_string(id);
                    return read(" AND id IN (" + in + ")");
                },
            .idOf = [](const Item &item) { return item.id; },
            .before =
                [byId = byId](const Item &a, const Item &b) {
                    return byId ? a.id < b.id : a.day != b.day ? a.day < b.day : a.id < b.id;
                },
            .made = {},
            .byId = byId};
    }

    Watch watchList(RowListPatch<Item> &patch)
    {
        return Watch::start(db, patch.tables(), [this, &patch](const PendingChanges &pending) {
            results.push_back(patch.update(db, pending));
            expected.push_back(read(""));
        });
    }

    qint64 anyId()
    {
        auto st = db.prepare("SELECT id FROM items ORDER BY random() LIMIT 1");
        return st.step() ? st.columnInt64(0) : 0;
    }

    void insertItem()
    {
        db.prepare("INSERT INTO items (account, day, label) VALUES (?1, ?2, ?3)")
            .bind(1, static_cast<qint64>(rng() % 3))
            .bind(2, static_cast<qint64>(rng() % 20))
            .bind(3, QString(QChar(u'a' + static_cast<char16_t>(rng() % 3))))
            .execute();
    }

    // One random commit (sometimes two before the watch gets its turn).
    void randomCommit()
    {
        switch (rng() % 9) {
        case 0:
        case 1:
            db.transaction([&] {
                for (unsigned n = 1 + rng() % 3; n > 0; --n)
                    insertItem();
            });
            break;
        case 2: // outside a transaction, moving a row in or out of the list
            db.prepare("UPDATE items SET account = ?1, day = ?2 WHERE id = ?3")
                .bind(1, static_cast<qint64>(rng() % 2))
                .bind(2, static_cast<qint64>(rng() % 20))
                .bind(3, anyId())
                .execute();
            break;
        case 3:
            db.transaction([&] {
                db.prepare("DELETE FROM items WHERE id = ?1").bind(1, anyId()).execute();
                // A savepoint rolled back leaves nothing behind.
                EXPECT_THROW(db.transaction([&] {
                    insertItem();
                    throw std::runtime_error("undo");
                }),
                    std::runtime_error);
            });
            break;
        case 4: // many rows: more than a change set keeps
            db.transaction([&] {
                for (std::size_t n = 0; n < changeSetRowLimit + 10; ++n)
                    insertItem();
                db.exec("DELETE FROM items WHERE id % 3 = 0");
            });
            break;
        case 5: // another table of the list
            db.transaction([&] {
                db.exec("DELETE FROM hidden WHERE rowid > 0");
                db.prepare("INSERT INTO hidden (name) VALUES (?1)")
                    .bind(1, QString(QChar(u'a' + static_cast<char16_t>(rng() % 4))))
                    .execute();
            });
            break;
        case 6:
            db.prepare("UPDATE items SET label = ?1, day = day + 1 WHERE day = ?2 OR id = ?3")
                .bind(1, QString(QChar(u'a' + static_cast<char16_t>(rng() % 3))))
                .bind(2, static_cast<qint64>(rng() % 20))
                .bind(3, anyId())
                .execute();
            break;
        case 7: // a field the order ignores: the row keeps its place
            db.prepare("UPDATE items SET label = ?1 WHERE id = ?2")
                .bind(1, QString(QChar(u'a' + static_cast<char16_t>(rng() % 3))))
                .bind(2, anyId())
                .execute();
            break;
        default:
            insertItem();
            db.prepare("UPDATE items SET day = ?1 WHERE id = ?2")
                .bind(1, static_cast<qint64>(rng() % 20))
                .bind(2, anyId())
                .execute();
            break;
        }
    }

    Connection db {file(QStringLiteral("t.db"))};
    std::mt19937 rng {GetParam()};
    std::vector<RowList<Item>> results;
    std::vector<QList<Item>> expected; // a fresh read beside each result
    int fullRuns = 0;
    // The list in id order, its rows found without a map of their ids.
    bool byId = false;
};

} // namespace

TEST_P(RowListWatchTest, PatchedListEqualsAFreshRunAfterEveryCommit)
{
    db.transaction([&] {
        for (int i = 0; i < 60; ++i)
            insertItem();
    });
    // Small chunks, so that edits split and empty them.
    RowListPatch<Item> patch(reads(), 2);
    Watch watch = watchList(patch);
    ASSERT_TRUE(spinUntil([&] { return results.size() == 1; }));
    for (int step = 0; step < 80; ++step) {
        const std::size_t before = results.size();
        randomCommit();
        ASSERT_TRUE(spinUntil([&] { return results.size() > before; })) << "step " << step;
        ASSERT_EQ(results.back().toList(), expected.back()) << "step " << step;
    }
    for (std::size_t i = 0; i < results.size(); ++i) {
        ASSERT_EQ(results[i].toList(), expected[i]) << "result " << i << " changed after it was handed on";
        ASSERT_EQ(results[i].size(), expected[i].size());
        for (qsizetype at = 0; at < expected[i].size(); at += 7)
            ASSERT_EQ(results[i].at(at), expected[i].at(at)) << "result " << i << " row " << at;
    }
    EXPECT_GT(patch.patches(), 20) << "small edits patch the list";
    EXPECT_GT(fullRuns, 1) << "large change sets and other tables re-run it";
}

// A list in id order finds each row among its chunks' ends: whether its first
// whole read was made beforehand (with no map of ids) or read by the patch,
// and with chunks small enough that edits split and empty them.
TEST_P(RowListWatchTest, AListInIdOrderPatchedEqualsAFreshRunAfterEveryCommit)
{
    byId = true;
    db.transaction([&] {
        for (int i = 0; i < 200; ++i)
            insertItem();
    });
    for (const bool madeFirst : {false, true}) {
        SCOPED_TRACE(madeFirst ? "made beforehand" : "read by the patch");
        results.clear();
        expected.clear();
        RowListReads<Item> inIdOrder = reads();
        if (madeFirst)
            inIdOrder.made = [&](Connection &) -> std::optional<RowListWhole<Item>> {
                RowListWholeBuilder<Item> rows(2);
                for (Item &item : read(""))
                    rows.append(std::move(item));
                return rows.take();
            };
        RowListPatch<Item> patch(
            std::move(inIdOrder), madeFirst ? std::nullopt : std::optional<qsizetype>(2));
        Watch watch = watchList(patch);
        ASSERT_TRUE(spinUntil([&] { return results.size() == 1; }));
        ASSERT_EQ(results.front().toList(), expected.front());
        for (int step = 0; step < 60; ++step) {
            const std::size_t before = results.size();
            randomCommit();
            ASSERT_TRUE(spinUntil([&] { return results.size() > before; })) << "step " << step;
            ASSERT_EQ(results.back().toList(), expected.back()) << "step " << step;
        }
        for (std::size_t i = 0; i < results.size(); ++i)
            ASSERT_EQ(results[i].toList(), expected[i])
                << "result " << i << " changed after it was handed on";
        EXPECT_GT(patch.patches(), 15);
    }
}

INSTANTIATE_TEST_SUITE_P(Seeds, RowListWatchTest, ::testing::Values(1u, 7u, 42u, 1234u, 99991u));

// Without a chunk size each whole read picks one from its length (and from
// what a row costs to copy): a long list's chunks stay small enough that a
// one-row patch copies little, and the patched list still equals a fresh
// read.
TEST_P(RowListWatchTest, ChunksFollowTheLengthOfEachWholeRead)
{
    db.transaction([&] {
        for (int i = 0; i < 3000; ++i)
            insertItem();
    });
    RowListPatch<Item> patch(reads());
    Watch watch = watchList(patch);
    ASSERT_TRUE(spinUntil([&] { return results.size() == 1; }));
    const qsizetype rows = results.front().size();
    const qsizetype chunkRows = RowListPatch<Item>::chunkRowsFor(rows);
    EXPECT_LT(chunkRows, RowList<Item>::defaultChunkRows);
    EXPECT_GE(chunkRows * chunkRows * 8, rows);
    EXPECT_EQ(results.front().chunks().size(), (rows + chunkRows - 1) / chunkRows);
    for (int step = 0; step < 30; ++step) {
        const std::size_t before = results.size();
        randomCommit();
        ASSERT_TRUE(spinUntil([&] { return results.size() > before; })) << "step " << step;
        ASSERT_EQ(results.back().toList(), expected.back()) << "step " << step;
    }
    // Rows with text, and rows of plain numbers.
    struct Plain {
        qint64 id;
        qint64 day;
    };
    for (const auto &[length, chunk, plainChunk] :
        std::initializer_list<std::tuple<qsizetype, qsizetype, qsizetype>> {{0, 16, 16}, {256, 16, 16},
            {257, 16, 17}, {2'049, 17, 46}, {12'527, 40, 112}, {65'536, 91, 256}, {1'000'000, 256, 256}}) {
        EXPECT_EQ(RowListPatch<Item>::chunkRowsFor(length), chunk) << length;
        EXPECT_EQ(RowListPatch<Plain>::chunkRowsFor(length), plainChunk) << length;
    }
}

// A whole read made beforehand (as a worker makes one) stands for the first
// whole read, whether or not its chunks are the size the patch keeps: the
// lists patched after it equal a fresh read, and the query runs only for a
// later whole read.
TEST_P(RowListWatchTest, AWholeReadMadeBeforehandStandsForTheFirst)
{
    db.transaction([&] {
        for (int i = 0; i < 600; ++i)
            insertItem();
    });
    for (const std::optional<qsizetype> fixed : {std::optional<qsizetype>(), std::optional<qsizetype>(2)}) {
        SCOPED_TRACE(fixed ? "chunks of a fixed size" : "chunks by length");
        results.clear();
        expected.clear();
        fullRuns = 0;
        RowListReads<Item> madeFirst = reads();
        int made = 0;
        madeFirst.made = [&](Connection &) -> std::optional<RowListWhole<Item>> {
            if (made++ > 0)
                return std::nullopt;
            return RowListPatch<Item>::makeWhole(read(""), [](const Item &item) { return item.id; });
        };
        RowListPatch<Item> patch(std::move(madeFirst), fixed);
        Watch watch = watchList(patch);
        ASSERT_TRUE(spinUntil([&] { return results.size() == 1; }));
        EXPECT_EQ(fullRuns, 0);
        ASSERT_EQ(results.front().toList(), expected.front());
        const qsizetype rows = results.front().size();
        const qsizetype chunkRows = fixed.value_or(RowListPatch<Item>::chunkRowsFor(rows));
        EXPECT_EQ(results.front().chunks().size(), (rows + chunkRows - 1) / chunkRows);
        for (int step = 0; step < 40; ++step) {
            const std::size_t before = results.size();
            randomCommit();
            ASSERT_TRUE(spinUntil([&] { return results.size() > before; })) << "step " << step;
            ASSERT_EQ(results.back().toList(), expected.back()) << "step " << step;
        }
        EXPECT_GT(patch.patches(), 5);
        EXPECT_EQ(made, 1 + fullRuns);
    }
}

TEST_P(RowListWatchTest, RefusesAKeyTableItDoesNotRead)
{
    RowListReads<Item> wrong = reads();
    wrong.keyTable = QStringLiteral("other");
    EXPECT_THROW(RowListPatch<Item> {std::move(wrong)}, std::invalid_argument);
}

TEST(RowListTest, ReadsAsTheFlatListItWasMadeFrom)
{
    for (const qsizetype count : {0, 1, 5, 6, 13}) {
        QList<int> flat;
        for (int i = 0; i < count; ++i)
            flat.append(i * 3);
        const RowList<int> rows(flat, 3);
        EXPECT_EQ(rows.size(), count);
        EXPECT_EQ(rows.isEmpty(), count == 0);
        EXPECT_EQ(rows.toList(), flat);
        EXPECT_TRUE(rows == flat);
        for (qsizetype i = 0; i < count; ++i)
            EXPECT_EQ(rows.at(i), flat.at(i)) << count << " rows, at " << i;
        EXPECT_EQ(std::distance(rows.begin(), rows.end()), count);
    }
    EXPECT_THROW(RowList<int>({1}, 0), std::invalid_argument);
}

// Each change gives what the same change of a flat list gives, and a copy
// taken before it never sees it.
TEST(RowListTest, ChangesActAsOnTheFlatListAndLeaveCopiesAlone)
{
    QList<int> flat;
    for (int i = 0; i < 600; ++i)
        flat.append(i);
    RowList<int> rows(flat, 100);
    std::mt19937 random(7);
    int next = 1000;
    for (int step = 0; step < 400; ++step) {
        const RowList<int> copy = rows;
        const QList<int> before = flat;
        const auto at = [&](qsizetype extra) {
            return qsizetype(std::uniform_int_distribution<qsizetype>(0, flat.size() - 1 + extra)(random));
        };
        switch (random() % 5) {
        case 0: {
            const qsizetype first = at(0);
            const qsizetype count = std::min<qsizetype>(flat.size() - first, qsizetype(random() % 150));
            rows.remove(first, count);
            flat.remove(first, count);
            break;
        }
        case 1: {
            const qsizetype i = at(1);
            rows.insert(i, next);
            flat.insert(i, next++);
            break;
        }
        case 2: {
            const qsizetype i = at(0);
            rows.replace(i, next);
            flat[i] = next++;
            break;
        }
        case 3:
            rows.append(RowList<int>({next, next + 1}));
            flat << next << next + 1;
            next += 2;
            break;
        default:
            rows.prepend(RowList<int>({next}));
            flat.prepend(next++);
            break;
        }
        if (flat.size() < 50)
            for (int k = 0; k < 300; ++k) {
                rows.append(next);
                flat.append(next++);
            }
        ASSERT_TRUE(rows == flat) << "step " << step;
        ASSERT_EQ(rows.size(), flat.size());
        ASSERT_TRUE(copy == before) << "step " << step;
        for (const QList<int> &chunk : rows.chunks())
            ASSERT_TRUE(!chunk.isEmpty() && chunk.size() <= 2 * RowList<int>::defaultChunkRows);
    }
    EXPECT_EQ(rows.first(), flat.first());
    EXPECT_EQ(rows.last(), flat.last());
    EXPECT_TRUE(RowList<int>::fromChunks({{}, {1, 2}, {}, {3}}) == QList<int>({1, 2, 3}));
}
