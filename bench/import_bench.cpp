// Statement import of a 10,000-line OFX file: the first import into an empty
// account, the same file imported again (every line a duplicate) and its
// preview, against a raw prepared INSERT of the same rows in one SQLite
// transaction. The four are alternated repetition by repetition, each on its
// own document on tmpfs, so all see the same machine; the medians and their
// spread are reported as counters.
//
// CSV statements with categories: 10,000 lines naming 5,000 payees new to
// the document, and a 50 MB file read from tmpfs as the page reads it, each
// against plain code that reads the same text and writes the same rows,
// payees, categories and learned rules in one transaction; the large file's
// peak memory is taken in a fresh process of its own.

#include "process_memory.h"
#include "tl_core/async/job.h"
#include "tl_core/time/clock.h"
#include "tl_data_import/bank_feed_import_service.h"
#include "tl_models/legacy_import/legacy_text.h"
#include "tl_schema/converters.h"
#include "tl_sql/connection.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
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

// --- CSV statements with categories -------------------------------------------

// date, payee, category, signed amount, memo: the columns as the page maps them.
const CsvColumnMap kCsvColumns {.date = 0, .payee = 1, .category = 2, .amount = 3, .comment = 4};

// `count` lines over `payees` payees and 40 categories; a payee keeps its
// category, as a bank's shops do. `memoWidth` pads the memo.
QString csvText(int count, int payees, int memoWidth)
{
    QString out;
    out.reserve(static_cast<qsizetype>(count) * (60 + memoWidth));
    for (int i = 0; i < count; ++i) {
        const int cents = 100 + (i * 7919) % 250'000;
        const int payee = i % payees;
        out += QDate(2020, 1, 1).addDays(i / 300).toString(Qt::ISODate);
        out += QStringLiteral(",Shop %1 Street,Category %2,%3%4.%5,")
                   .arg(payee)
                   .arg(payee % 40)
                   .arg(i % 9 == 0 ? "" : "-")
                   .arg(cents / 100)
                   .arg(cents % 100, 2, 10, QLatin1Char('0'));
        out += QStringLiteral("card %1 ").arg(i).leftJustified(memoWidth, u'x');
        out += u'\n';
    }
    return out;
}

const QString &smallCsv()
{
    static const QString text = csvText(10'000, 5'000, 10);
    return text;
}

// A learned rule as plain code keeps it: the category and its hits in a row.
struct RawRule {
    std::int64_t category = 0;
    std::int64_t hits = 0;
};

void learnRaw(RawRule &rule, std::int64_t category)
{
    rule.hits = rule.category == category ? rule.hits + 1 : 1;
    rule.category = category;
}

// Plain code doing the import's work: the text split into lines and cells,
// each name's id asked of a hash or inserted, every row inserted, and each
// rule (by payee and by description) written once with its last category
// and hits, all through prepared statements in one transaction.
void rawCsvInsert(AppDatabase &db, const QString &text)
{
    Connection &c = db.connection();
    c.prepare("BEGIN").execute();
    QHash<QString, std::int64_t> payeeIds, categoryIds;
    QHash<std::int64_t, RawRule> byPayee;
    QHash<QString, RawRule> byDescription;
    Statement payee
        = c.prepare("INSERT INTO payees (name, uid, updated_at) VALUES (?, lower(hex(randomblob(16))), ?)");
    Statement category = c.prepare(
        "INSERT INTO categories (name, uid, updated_at) VALUES (?, lower(hex(randomblob(16))), ?)");
    Statement row
        = c.prepare("INSERT INTO transactions (account_id, date, type, state, payee_id, category_id, "
                    "amount, number, comment, uid, updated_at) VALUES (1, ?, ?, 3, ?, ?, ?, '', ?, "
                    "lower(hex(randomblob(16))), ?)");
    const auto idOf = [&](QHash<QString, std::int64_t> &ids, Statement &insert, QStringView name) {
        const QString key = name.trimmed().toString();
        auto at = ids.find(key);
        if (at == ids.end()) {
            insert.bind(1, key);
            insert.bindInt64(2, 1'750'000'000);
            insert.execute();
            insert.reset();
            at = ids.insert(key, c.lastInsertRowId());
        }
        return *at;
    };
    for (const QStringView line : QStringView(text).split(u'\n', Qt::SkipEmptyParts)) {
        std::array<QStringView, 5> cells;
        int n = 0;
        for (const QStringView cell : line.split(u','))
            if (n < 5)
                cells[static_cast<std::size_t>(n++)] = cell;
        const bool out = cells[3].startsWith(u'-');
        const std::int64_t payeeId = idOf(payeeIds, payee, cells[1]);
        const std::int64_t categoryId = idOf(categoryIds, category, cells[2]);
        row.bindInt64(1, CalendarDayConverter::toSql(QDate::fromString(cells[0], Qt::ISODate)));
        row.bindInt64(2, out ? 2 : 1);
        row.bindInt64(3, payeeId);
        row.bindInt64(4, categoryId);
        row.bindText(5, out ? cells[3].mid(1) : cells[3]);
        row.bindText(6, cells[4]);
        row.bindInt64(7, 1'750'000'000);
        row.execute();
        row.reset();
        learnRaw(byPayee[payeeId], categoryId);
        learnRaw(byDescription[descriptionKey(cells[1].toString())], categoryId);
    }
    Statement rule = c.prepare("INSERT INTO category_learning_rules (payee_id, normalized_description, "
                               "category_id, hit_count, uid, updated_at) VALUES (?, ?, ?, ?, "
                               "lower(hex(randomblob(16))), ?)");
    const auto writeRule
        = [&](std::optional<std::int64_t> payeeId, std::optional<QString> key, const RawRule &learned) {
              payeeId ? rule.bindInt64(1, *payeeId) : rule.bindNull(1);
              key ? rule.bind(2, *key) : rule.bindNull(2);
              rule.bindInt64(3, learned.category);
              rule.bindInt64(4, learned.hits);
              rule.bindInt64(5, 1'750'000'000);
              rule.execute();
              rule.reset();
          };
    for (auto at = byPayee.cbegin(); at != byPayee.cend(); ++at)
        writeRule(at.key(), std::nullopt, *at);
    for (auto at = byDescription.cbegin(); at != byDescription.cend(); ++at)
        writeRule(std::nullopt, at.key(), *at);
    c.prepare("COMMIT").execute();
}

// The import as the page starts it: progress reported, Cancel watched.
BankFeedImportReport importCsv(AppDatabase &db, const QString &text)
{
    static std::atomic<std::int64_t> done {0};
    const ImportSteps steps {.progress = [](JobProgress p) { done.store(p.done); },
        .cancelled = std::make_shared<const std::atomic_bool>(false)};
    return BankFeedImportService(db).run(1, text, u',', kCsvColumns, BankFeedFormat::csv, {}, steps);
}

std::int64_t countOf(AppDatabase &db, const char *sql)
{
    Statement st = db.connection().prepare(sql);
    st.step();
    return st.columnInt64(0);
}

// The import and the plain code must leave the same counts behind.
bool sameCounts(AppDatabase &a, AppDatabase &b)
{
    for (const char *sql : {"SELECT count(*) FROM transactions", "SELECT count(*) FROM payees",
             "SELECT count(*) FROM categories", "SELECT count(*) FROM category_learning_rules",
             "SELECT total(hit_count) FROM category_learning_rules"}) {
        if (countOf(a, sql) != countOf(b, sql))
            return false;
    }
    return true;
}

struct Paired {
    std::vector<double> raw, import;
};

void reportPaired(benchmark::State &state, const Paired &times)
{
    const double r = median(times.raw), i = median(times.import);
    state.counters["rawMs"] = r;
    state.counters["importMs"] = i;
    state.counters["rawSpread"] = spread(times.raw);
    state.counters["importSpread"] = spread(times.import);
    state.counters["importOverRaw"] = r > 0 ? i / r : 0;
}

void BM_CsvNewPayeesPaired(benchmark::State &state)
{
    (void)smallCsv();
    Documents documents;
    Paired times;
    for (auto _ : state) {
        auto rawDb = documents.fresh();
        times.raw.push_back(timed([&] { rawCsvInsert(*rawDb, smallCsv()); }));
        auto db = documents.fresh();
        BankFeedImportReport report;
        const double t = timed([&] { report = importCsv(*db, smallCsv()); });
        if (report.added != 10'000 || !sameCounts(*db, *rawDb))
            state.SkipWithError("the import and the plain code wrote different rows");
        times.import.push_back(t);
        rawDb->close();
        db->close();
        state.SetIterationTime(t / 1000.0);
    }
    reportPaired(state, times);
}

BENCHMARK(BM_CsvNewPayeesPaired)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

// The 50 MB file, 551,750 lines over 20,000 payees, written to tmpfs once.
constexpr int kLargeLines = 551'750;

QString largeCsvPath(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("large.csv"));
    if (!QFile::exists(path)) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw std::runtime_error("the large file cannot be written");
        file.write(csvText(kLargeLines, 20'000, 46).toUtf8());
    }
    return path;
}

QString readAsThePageDoes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the large file cannot be read");
    return decodeLegacyText(file.readAll());
}

// Plain reading: the bytes decoded as UTF-8.
QString readPlain(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the large file cannot be read");
    return QString::fromUtf8(file.readAll());
}

void BM_LargeCsvPaired(benchmark::State &state)
{
    Documents documents;
    const QString path = largeCsvPath(documents.dir);
    Paired times;
    for (auto _ : state) {
        auto rawDb = documents.fresh();
        times.raw.push_back(timed([&] { rawCsvInsert(*rawDb, readPlain(path)); }));
        auto db = documents.fresh();
        BankFeedImportReport report;
        const double t = timed([&] { report = importCsv(*db, readAsThePageDoes(path)); });
        if (report.added != kLargeLines || !sameCounts(*db, *rawDb))
            state.SkipWithError("the import and the plain code wrote different rows");
        times.import.push_back(t);
        rawDb->close();
        db->close();
        QFile::remove(*rawDb->documentPath());
        QFile::remove(*db->documentPath());
        state.SetIterationTime(t / 1000.0);
    }
    reportPaired(state, times);
    state.counters["fileMB"] = static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0);
}

BENCHMARK(BM_LargeCsvPaired)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Peak memory: this program again, in a fresh process that reads the file
// and imports it, and prints its peak resident size above what it held
// before it read the file.
constexpr const char *peakFlag = "--peak=";

int peakChild(const std::string &which, const QString &document, const QString &file)
{
    SystemClock clock;
    auto db = AppDatabase::forFile(document, clock);
    db->open();
    const double before = statusMB("VmRSS:");
    if (which == "raw")
        rawCsvInsert(*db, readPlain(file));
    else
        (void)importCsv(*db, readAsThePageDoes(file));
    std::printf("%.3f\n", statusMB("VmHWM:") - before);
    db->close();
    return 0;
}

// Args: import (1: through the service, 0: the plain code).
void BM_LargeCsvPeak(benchmark::State &state)
{
    Documents documents;
    const QString path = largeCsvPath(documents.dir);
    const std::string which = state.range(0) != 0 ? "import" : "raw";
    double peak = 0;
    for (auto _ : state) {
        auto db = documents.fresh();
        db->close();
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(),
            {QString::fromStdString(peakFlag + which), *db->documentPath(), path});
        if (!child.waitForFinished(3'600'000) || child.exitCode() != 0)
            throw std::runtime_error("the peak child failed");
        peak = std::max(peak, child.readAllStandardOutput().trimmed().toDouble());
        QFile::remove(*db->documentPath());
    }
    const double fileMB = static_cast<double>(QFileInfo(path).size()) / (1024.0 * 1024.0);
    state.counters["peakMB"] = peak;
    state.counters["fileMB"] = fileMB;
    state.counters["peakOverFile"] = peak / fileMB;
}

BENCHMARK(BM_LargeCsvPeak)->ArgName("import")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strncmp(argv[1], peakFlag, std::strlen(peakFlag)) == 0)
        return peakChild(argv[1] + std::strlen(peakFlag), QString::fromLocal8Bit(argv[2]),
            QString::fromLocal8Bit(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
