// Statement import of a 10,000-line OFX file: the first import into an empty
// account, the same file imported again (every line a duplicate) and its
// preview, against a raw prepared INSERT of the same rows in one SQLite
// transaction. The four are alternated repetition by repetition, each on its
// own document on tmpfs, so all see the same machine; the medians and their
// spread are reported as counters.

#include "tl_core/time/clock.h"
#include "tl_data_import/bank_feed_import_service.h"
#include "tl_schema/converters.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

using namespace tl;
using namespace tl::db;

namespace {

constexpr int kLines = 10'000;
constexpr int kPayees = 250;

struct Line {
    QDate date;
    QString amount; // signed, as the file writes it
    QString payee, fitId, memo;
};

const std::vector<Line> &lines()
{
    static const std::vector<Line> made = [] {
        std::vector<Line> out;
        out.reserve(kLines);
        for (int i = 0; i < kLines; ++i) {
            const int cents = 100 + (i * 7919) % 250'000;
            out.push_back({QDate(2023, 1, 1).addDays(i / 30),
                QStringLiteral("%1%2.%3")
                    .arg(i % 9 == 0 ? "" : "-")
                    .arg(cents / 100)
                    .arg(cents % 100, 2, 10, QLatin1Char('0')),
                QStringLiteral("Payee %1").arg(i % kPayees), QStringLiteral("FIT%1").arg(i),
                QStringLiteral("memo %1").arg(i % 17)});
        }
        return out;
    }();
    return made;
}

const QString &ofxText()
{
    static const QString text = [] {
        QString out = QStringLiteral(
            "OFXHEADER:100\nDATA:OFXSGML\nVERSION:102\n\n<OFX>\n<BANKMSGSRSV1>\n<STMTTRNRS>\n"
            "<STMTRS>\n<BANKACCTFROM>\n<ACCTID>1001\n</BANKACCTFROM>\n<BANKTRANLIST>\n");
        for (const Line &line : lines()) {
            out += QStringLiteral("<STMTTRN>\n<TRNTYPE>OTHER\n<DTPOSTED>%1[-5:EST]\n<TRNAMT>%2\n<FITID>%3\n"
                                  "<NAME>%4\n<MEMO>%5\n</STMTTRN>\n")
                       .arg(line.date.toString(QStringLiteral("yyyyMMdd")) + QStringLiteral("120000"),
                           line.amount, line.fitId, line.payee, line.memo);
        }
        return out + QStringLiteral("</BANKTRANLIST>\n</STMTRS>\n</STMTTRNRS>\n</BANKMSGSRSV1>\n</OFX>\n");
    }();
    return text;
}

// Documents on tmpfs, each made from one template with the schema in place.
struct Documents {
    QTemporaryDir dir {QStringLiteral("/dev/shm/tl_import_bench_XXXXXX")};
    SystemClock clock;
    QString templatePath = dir.filePath(QStringLiteral("template.tldb"));
    int made = 0;

    Documents()
    {
        auto db = AppDatabase::forFile(templatePath, clock);
        db->connection().prepare("INSERT INTO accounts (name) VALUES ('Checking')").execute();
        db->close();
    }

    std::unique_ptr<AppDatabase> fresh()
    {
        const QString path = dir.filePath(QStringLiteral("doc%1.tldb").arg(made++));
        QFile::copy(templatePath, path);
        auto db = AppDatabase::forFile(path, clock);
        db->open();
        return db;
    }
};

// The same rows and columns the import writes, with the payees it needs,
// through prepared statements in one transaction.
void rawInsert(AppDatabase &db)
{
    Connection &c = db.connection();
    c.prepare("BEGIN").execute();
    QHash<QString, std::int64_t> payeeIds;
    payeeIds.reserve(kPayees);
    Statement payee
        = c.prepare("INSERT INTO payees (name, uid, updated_at) VALUES (?, lower(hex(randomblob(16))), ?)");
    Statement row
        = c.prepare("INSERT INTO transactions (account_id, date, type, state, payee_id, amount, number, "
                    "comment, fitid, uid, updated_at) VALUES (1, ?, ?, 3, ?, ?, '', ?, ?, "
                    "lower(hex(randomblob(16))), ?)");
    for (const Line &line : lines()) {
        auto id = payeeIds.find(line.payee);
        if (id == payeeIds.end()) {
            payee.bind(1, line.payee);
            payee.bindInt64(2, 1'750'000'000);
            payee.execute();
            payee.reset();
            id = payeeIds.insert(line.payee, c.lastInsertRowId());
        }
        const bool out = line.amount.startsWith(u'-');
        row.bindInt64(1, CalendarDayConverter::toSql(line.date));
        row.bindInt64(2, out ? 2 : 1);
        row.bindInt64(3, *id);
        row.bind(4, out ? line.amount.mid(1) : line.amount);
        row.bind(5, line.memo);
        row.bind(6, line.fitId);
        row.bindInt64(7, 1'750'000'000);
        row.execute();
        row.reset();
    }
    c.prepare("COMMIT").execute();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The spread: the range between the fastest and the slowest repetition,
// relative to the median.
double spread(const std::vector<double> &v)
{
    const auto [low, high] = std::minmax_element(v.begin(), v.end());
    const double m = median(v);
    return m > 0 ? (*high - *low) / m : 0.0;
}

template<class F> double timed(F &&work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void BM_StatementImportPaired(benchmark::State &state)
{
    (void)ofxText();
    Documents documents;
    std::vector<double> raw, first, again, preview;
    for (auto _ : state) {
        auto rawDb = documents.fresh();
        raw.push_back(timed([&] { rawInsert(*rawDb); }));
        rawDb->close();

        auto db = documents.fresh();
        BankFeedImportService service(*db);
        BankFeedImportReport report;
        const double f
            = timed([&] { report = service.run(1, ofxText(), u',', {}, BankFeedFormat::ofx, {}); });
        if (report.added != kLines)
            state.SkipWithError("the first import did not add every line");
        first.push_back(f);
        again.push_back(
            timed([&] { report = service.run(1, ofxText(), u',', {}, BankFeedFormat::ofx, {}); }));
        if (report.duplicates != kLines)
            state.SkipWithError("the second import did not find every duplicate");
        BankFeedPreviewResult seen;
        preview.push_back(
            timed([&] { seen = service.preview(1, ofxText(), u',', {}, BankFeedFormat::ofx, {}); }));
        benchmark::DoNotOptimize(seen);
        db->close();
        state.SetIterationTime(f / 1000.0);
    }
    const double r = median(raw), f = median(first), a = median(again), p = median(preview);
    state.counters["rawMs"] = r;
    state.counters["firstMs"] = f;
    state.counters["againMs"] = a;
    state.counters["previewMs"] = p;
    state.counters["rawSpread"] = spread(raw);
    state.counters["firstSpread"] = spread(first);
    state.counters["againSpread"] = spread(again);
    state.counters["previewSpread"] = spread(preview);
    state.counters["firstOverRaw"] = r > 0 ? f / r : 0;
    state.counters["againOverFirst"] = f > 0 ? a / f : 0;
    state.counters["previewOverFirst"] = f > 0 ? p / f : 0;
}

BENCHMARK(BM_StatementImportPaired)->Iterations(9)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
