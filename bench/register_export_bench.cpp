// The register's CSV export of a 12,500-row account, from the rows the shown
// view holds to the saved file (grid, text, the save's write), against a
// plain loop that writes the same text from the same rows and saves it the
// same way. The rows are built in memory as a view holds them: the export
// starts there, so reading the document would only add the same time to
// both sides. bench/ratios.py turns a JSON run into the ratio.
#include "tl_register/register_rows.h"
#include "tl_report_grid/grid_save.h"
#include "tl_ui_register/register_file_export.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QSaveFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

using namespace tl;

namespace {

// Both benchmarks build their rows through accountRows() with this count, so the two sides work on
// the same data.
constexpr int kRows = 12'500;

// Derives each field from the loop index alone, so two calls give equal rows and the byte
// comparison in BM_ExportCsv can hold.
reg::RegisterRows accountRows()
{
    QList<reg::RegisterRow> rows;
    rows.reserve(kRows);
    QList<Decimal> balances;
    balances.reserve(kRows);
    Decimal balance(1000);
    for (int i = 0; i < kRows; ++i) {
        reg::RegisterRow row;
        row.id = i + 1;
        row.setNumber(i % 5 == 0 ? QString::number(1000 + i) : QString());
        // Four rows share a day: rows 0 to 3 fall on 2015-01-01, and the last row, 12,499, lands
        // 3,124 days later, on 2023-07-22.
        row.date = QDate(2015, 1, 1).addDays(i / 4);
        row.state = i % 3 == 0 ? TransactionState::reconciled : TransactionState::cleared;
        const Decimal amount = Decimal(i % 400 + 1) + Decimal::parse(QStringLiteral("0.25"));
        // One row in seven is a deposit of six times its amount, which keeps the balance from
        // drifting away: over 2,800 rows deposits and withdrawals cancel out. In between it dips
        // below zero, to -197.00 after row 398, so the CSV also gets negative balances.
        if (i % 7 == 0)
            row.deposit = amount * Decimal(6);
        else
            row.withdrawal = amount;
        balance = balance + row.deposit - row.withdrawal;
        balances.push_back(balance);
        row.comment = i % 4 == 0 ? QStringLiteral("Note for row %1").arg(i) : QString();
        // The transfer test comes first, so row 170, which 10 and 17 both divide, is a transfer
        // and not a split.
        if (i % 10 == 0) {
            row.isTransfer = true;
            row.isIncomingTransfer = i % 20 == 0;
            row.setTransferAccountName(QStringLiteral("Savings"));
            row.setTransferAccountId(2);
        } else if (i % 17 == 0) {
            row.payee = QStringLiteral("Market %1").arg(i % 90);
            row.setSplitTooltip(QStringLiteral("Food\nHome"));
        } else {
            row.payee = QStringLiteral("Payee %1").arg(i % 300);
            row.category = QStringLiteral("Food: Groceries");
        }
        rows.push_back(std::move(row));
    }
    // The balances must be in row order and equal in number, because the iterator later hands out
    // a balance with its row.
    return reg::RegisterRows(std::move(rows), balances);
}

// QSaveFile puts the new content in place at commit(). A failed open, short write or failed commit
// aborts, so no failed save is ever timed.
void save(const QString &path, const QString &text)
{
    QSaveFile file(path);
    const QByteArray bytes = text.toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        std::abort();
}

// What the export writes, cell by cell, straight into one reserved text.
QString plainCsv(const reg::RegisterRows &rows)
{
    QString out;
    out.reserve(qsizetype(rows.size()) * 110);
    const auto cell = [&out](const QString &text, bool last) {
        out += QLatin1Char('"');
        // Spreadsheets read a leading =, +, - or @ as a formula, so such text gets an apostrophe.
        // Digits and dots after the sign make it a number: "-197.00" stays as it is, while "-"
        // alone or "-5a" is prefixed.
        if (!text.isEmpty() && QStringLiteral("=+-@").contains(text.front())) {
            bool number = text.size() > 1;
            for (qsizetype k = 1; k < text.size() && number; ++k)
                number = text[k].isDigit() || text[k] == QLatin1Char('.');
            if (!number)
                out += QLatin1Char('\'');
        }
        // A quote inside a quoted CSV cell is written twice. Testing first spares the other cells
        // a copy.
        if (text.contains(QLatin1Char('"')))
            out += QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\""));
        else
            out += text;
        out += last ? QStringLiteral("\"\n") : QStringLiteral("\",");
    };
    const QString titles[] = {QStringLiteral("Number"), QStringLiteral("Date"), QStringLiteral("Payee"),
        QStringLiteral("Category"), QStringLiteral("Status"), QStringLiteral("Withdrawal"),
        QStringLiteral("Deposit"), QStringLiteral("Balance"), QStringLiteral("Comment")};
    for (int c = 0; c < 9; ++c)
        cell(titles[c], c == 8);
    // An explicit iterator is needed here, since the running balance comes from the iterator and
    // not from the row.
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const reg::RegisterRow &row = *it;
        cell(row.number(), false);
        cell(row.date.date().toString(Qt::ISODate), false);
        QString payee = row.payee;
        if (row.isTransfer && row.transferAccountName())
            payee
                = (row.isIncomingTransfer ? QStringLiteral("Transfer from ") : QStringLiteral("Transfer to "))
                + *row.transferAccountName();
        cell(payee, false);
        // A tooltip's presence marks a split row. Its text, which holds a line break, never
        // reaches the file.
        cell(row.splitTooltip() ? QStringLiteral("Split") : row.category, false);
        cell(row.state == TransactionState::reconciled ? QStringLiteral("R") : QStringLiteral("C"), false);
        // A zero amount becomes an empty quoted cell: row 0 has no withdrawal and a deposit of
        // "7.50".
        cell(row.withdrawal.isZero() ? QString() : row.withdrawal.value().toFixed(2), false);
        cell(row.deposit.isZero() ? QString() : row.deposit.value().toFixed(2), false);
        cell(it.balance().toFixed(2), false);
        cell(row.comment.value_or(QString()), true);
    }
    return out;
}

void BM_ExportCsvBaseline(benchmark::State &state)
{
    const reg::RegisterRows rows = accountRows();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("plain.csv"));
    for (auto _ : state)
        save(path, plainCsv(rows));
}

void BM_ExportCsv(benchmark::State &state)
{
    const reg::RegisterRows rows = accountRows();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Checking.csv"));
    // The coroutine reads path from the lambda object, so the chooser is kept outside the loop and
    // outlives each save.
    const reports::SaveFileChooser chooser
        = [path](reports::SaveRequest) -> QCoro::Task<std::optional<QString>> { co_return path; };
    for (auto _ : state) {
        auto saving = reports::saveTextFile(
            ui::registerToCsv(rows, 2), QStringLiteral("csv"), QStringLiteral("Checking.csv"), chooser);
        // No event loop runs here. A save that suspended would not finish within its iteration,
        // and the timing would miss the write.
        if (!saving.isReady())
            std::abort();
    }
    // The two sides write the same bytes.
    QFile written(path);
    // Checks the file left by the last iteration, after the timed loop, so the comparison costs
    // the measurement nothing.
    written.open(QIODevice::ReadOnly);
    if (written.readAll() != plainCsv(rows).toUtf8())
        state.SkipWithError("the export and the baseline wrote different text");
}

} // namespace

BENCHMARK(BM_ExportCsvBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    // The application object must exist before the benchmarks run, hence a hand-written main.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
