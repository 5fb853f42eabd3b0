// Global search's keystroke over a 100,000-transaction document, against a
// bare loop that does the same matching over the same prepared rows with no
// slots or per-day work of its own: the payee, category, comment, number,
// ISO and short date texts of every row and its unsigned amount, all laid
// out in advance. Also the corpus read, against a plain read of the same
// tables. Documents are written to TMPDIR (use tmpfs: TMPDIR=/dev/shm).
#include "tl_core/money/amount_text.h"
#include "tl_core/time/clock.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_state/global_search.h"
#include "tl_store/app_database.h"
#include "tl_store/payee_store.h"
#include "tl_store/transaction_store.h"

#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace tl;
using namespace tl::db;

// Several columns below cycle with i modulo a smaller number, so this sets how many rows share a
// value: 250 per payee, for instance.
constexpr int rowCount = 100'000;

// Members are destroyed in reverse order, so the database goes before the clock it was opened with
// and before the directory its file lies in. The constructor fills the tables and then reads the
// corpus once.
struct SearchDocument {
    QTemporaryDir dir;
    SystemClock clock;
    std::unique_ptr<AppDatabase> db;
    SearchCorpus corpus;

    SearchDocument()
    {
        db = AppDatabase::forFile(QDir(dir.path()).filePath(QStringLiteral("search.tldb")), clock);
        db->ensureSeeded();
        Connection &c = db->connection();
        // One transaction around all the inserts, so filling the document costs one commit and not
        // one per row.
        db->transaction([&] {
            c.prepare("INSERT INTO accounts (name) VALUES ('Checking'), ('Savings'), ('Card')").execute();
            Statement payee = c.prepare("INSERT INTO payees (name) VALUES (?)");
            Statement category = c.prepare("INSERT INTO categories (name) VALUES (?)");
            for (int i = 0; i < 400; ++i) {
                payee.bind(1, QStringLiteral("Payee %1 Store").arg(i));
                payee.execute();
                // SQLite refuses new bindings on a statement that has run and has not been reset,
                // so the reset must come before the next bind.
                payee.reset();
            }
            for (int i = 0; i < 120; ++i) {
                // Ten categories share a group: number 37 becomes "Group 3:Category 37".
                category.bind(1, QStringLiteral("Group %1:Category %2").arg(i / 10).arg(i));
                category.execute();
                category.reset();
            }
            Statement row = c.prepare("INSERT INTO transactions (account_id, date, type, amount, payee_id, "
                                      "category_id, number, comment, uid, updated_at) VALUES (?, ?, 2, ?, ?, ?, "
                                      "?, ?, lower(hex(randomblob(16))), 100)");
            // Everything but the uid follows from i, so each run searches the same texts.
            // Accounts, payees and categories are given by number, 1 to 3, 1 to 400 and 1 to 120,
            // without looking their ids up.
            for (int i = 0; i < rowCount; ++i) {
                row.bind(1, static_cast<qint64>(1 + i % 3));
                // Steps of 86,400 seconds, one day, that start over after 3,000 rows, so a day is
                // shared by 33 or 34 rows.
                row.bind(2, static_cast<qint64>(1577872800 + (i % 3000) * 86400));
                // The cents are padded to two digits: row 7 gets -7.07 and row 1250 gets -250.50.
                row.bind(3, QStringLiteral("-%1.%2").arg(i % 500).arg(i % 100, 2, 10, QLatin1Char('0')));
                row.bind(4, static_cast<qint64>(1 + i % 400));
                row.bind(5, static_cast<qint64>(1 + i % 120));
                // One row in seven carries a number, row 14 for example 1014; the others bind a
                // null string.
                row.bind(6, i % 7 == 0 ? QString::number(1000 + i) : QString());
                row.bind(7, QStringLiteral("weekly shop number %1").arg(i % 900));
                row.execute();
                row.reset();
            }
        });
        // Read after the transaction has ended, so the corpus covers all the rows just written.
        corpus = readSearchCorpus(*db, 1);
    }
};

SearchDocument &document()
{
    // Built on the first call and kept until the program exits. The benchmarks call document()
    // ahead of their timed loops, so the filling is not measured.
    static SearchDocument doc;
    return doc;
}

// The benchmark argument is an index into this array, so a new query also needs both DenseRange
// calls widened. The bare loop compares these texts as they stand with lower-cased ones, so they
// must be written in lower case. "zzz" occurs in none of the generated texts.
const char *const queries[] = {"store 17", "12.50", "2021-03", "03/15", "zzz"};

void BM_SearchKeystroke(benchmark::State &state)
{
    SearchDocument &doc = document();
    const QString query = QString::fromLatin1(queries[state.range(0)]);
    const AtelioDateFormat format(DateOrder::monthFirst);
    for (auto _ : state) {
        // The limit of 10 is the same number of hits the bare loop keeps.
        TransactionSearch found = searchTransactions(doc.corpus, query, 10, doc.corpus.accountIds, format, {});
        benchmark::DoNotOptimize(found);
    }
    state.SetLabel(query.toStdString());
}
BENCHMARK(BM_SearchKeystroke)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The same matches over rows whose texts are all written out beforehand.
struct BareRow {
    std::int64_t accountId;
    QString payee, category, comment, number, iso, shortDate;
    // Kept without its sign, so a query of 250.50 finds a row of -250.50.
    Decimal amountAbs;
};

std::vector<BareRow> &bareRows()
{
    static std::vector<BareRow> rows = [] {
        SearchDocument &doc = document();
        std::vector<BareRow> out;
        out.reserve(doc.corpus.rows.size());
        const AtelioDateFormat format(DateOrder::monthFirst);
        for (const SearchCorpus::Row &r : doc.corpus.rows) {
            // A negative slot means the row has no payee or category. It becomes an empty string,
            // which contains none of the queries.
            out.push_back({r.accountId,
                r.payeeSlot >= 0 ? doc.corpus.payeeSlots[static_cast<std::size_t>(r.payeeSlot)].lower : QString(),
                r.categorySlot >= 0 ? doc.corpus.categorySlots[static_cast<std::size_t>(r.categorySlot)].lower
                                    : QString(),
                r.commentLower, r.numberLower, AtelioDateFormat::iso(r.date), format.shortText(r.date),
                r.amountAbs});
        }
        return out;
    }();
    return rows;
}

void BM_SearchKeystrokeBare(benchmark::State &state)
{
    // Fetched before the loop, so writing out the texts on first use stays outside the measured
    // time.
    const std::vector<BareRow> &rows = bareRows();
    const QString query = QString::fromLatin1(queries[state.range(0)]);
    const QSet<std::int64_t> accounts = document().corpus.accountIds;
    for (auto _ : state) {
        // Parsed inside the loop because a keystroke has to pay for it as well. When the query is
        // not an amount, only the texts are compared.
        const std::optional<Decimal> amount = parseAmountQuery(query, {});
        const std::optional<Decimal> amountAbs = amount ? std::optional(amount->abs()) : std::nullopt;
        int total = 0;
        std::vector<std::size_t> hits;
        hits.reserve(10);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const BareRow &r = rows[i];
            if (!accounts.contains(r.accountId))
                continue;
            // The tests stop at the first that matches, so a row found in both payee and comment
            // is counted once. The amount comes last and must be equal, not merely contain the
            // query.
            if (r.payee.contains(query) || r.category.contains(query) || r.comment.contains(query)
                || r.number.contains(query) || r.iso.contains(query) || r.shortDate.contains(query)
                || (amountAbs && *amountAbs == r.amountAbs)) {
                ++total;
                // Only the first ten indexes are kept, but the loop runs on to the last row
                // because the total needs every match.
                if (hits.size() < 10)
                    hits.push_back(i);
            }
        }
        benchmark::DoNotOptimize(total);
        benchmark::DoNotOptimize(hits);
    }
    state.SetLabel(query.toStdString());
}
BENCHMARK(BM_SearchKeystrokeBare)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// What a change of the data costs before the next keystroke: the corpus read.
void BM_SearchCorpusRead(benchmark::State &state)
{
    SearchDocument &doc = document();
    for (auto _ : state) {
        // The corpus is local to the iteration, so freeing it is part of the measured time, as it
        // is for the three lists in the plain read.
        SearchCorpus corpus = readSearchCorpus(*doc.db, 1);
        benchmark::DoNotOptimize(corpus);
    }
}
BENCHMARK(BM_SearchCorpusRead)->Unit(benchmark::kMillisecond);

void BM_SearchCorpusReadPlain(benchmark::State &state)
{
    SearchDocument &doc = document();
    for (auto _ : state) {
        // Whole tables are read into lists, without preparing anything for searching, which leaves
        // the cost of the reading alone.
        QList<Transaction> rows = TransactionStore(*doc.db).allTransactions();
        QList<Payee> payees = PayeeStore(*doc.db).payees();
        QList<TransactionSplit> splits = TransactionStore(*doc.db).splits();
        benchmark::DoNotOptimize(rows);
        benchmark::DoNotOptimize(payees);
        benchmark::DoNotOptimize(splits);
    }
}
BENCHMARK(BM_SearchCorpusReadPlain)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
