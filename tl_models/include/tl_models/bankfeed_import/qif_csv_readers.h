#pragma once

#include "tl_models/bankfeed_import/format_detection.h"
#include "tl_models/bankfeed_import/statement.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

namespace tl {

// Where each field of a delimited statement stands, counted from 0; -1 for
// a column the file lacks. Without an `amount` column the amount is the
// deposit less the withdrawal.
struct CsvColumnMap {
    int number = -1; // check number
    int date = -1;
    int payee = -1;
    int category = -1;
    int status = -1;
    int withdrawal = -1;
    int deposit = -1;
    int amount = -1; // one signed amount
    int comment = -1; // the memo
    // A column telling the direction of an unsigned amount: S/H, Debit/Credit, DR/CR.
    int sign = -1;
    // The header row, counted from 0 over the non-empty rows; it and every
    // row above it (a bank's preamble) are not read.
    int headerRow = -1;
    // Amounts written in cents: 147950 is 1479.50.
    bool minorUnits = false;

    friend bool operator==(const CsvColumnMap &, const CsvColumnMap &) = default;
};

// One account of a QIF file: what its `!Account` header names, and its
// records. The opening-balance record is the account's opening balance and
// not one of its lines.
struct QifAccount {
    QString name = {}; // empty for the lines before any `!Account` header
    QString type = {}; // as the header writes it (Bank, CCard, ...)
    std::optional<Decimal> openingBalance = std::nullopt;
    QList<TransactionInfo> lines = {};

    friend bool operator==(const QifAccount &, const QifAccount &) = default;
};

// A delimited file's layout as its header row tells it.
struct CsvLayoutGuess {
    QChar delimiter = u',';
    CsvColumnMap columns = {};
    // A header row with a date and an amount column was found.
    bool found = false;

    friend bool operator==(const CsvLayoutGuess &, const CsvLayoutGuess &) = default;
};

// One English text per skipped line.
using StatementWarning = std::function<void(const QString &warning)>;

// The QIF and delimited-text readers: pure, and they never throw for what a
// file holds; every line they skip with a reason goes to the callback.
[[nodiscard]] QList<TransactionInfo> parseQif(
    const QString &text, const StatementWarning &warn, const QifOptions &options);
// The same file account by account, in file order; accounts with no record
// are left out. parseQif gives every account's lines one after the other.
[[nodiscard]] QList<QifAccount> parseQifAccounts(
    const QString &text, const StatementWarning &warn, const QifOptions &options);
// A transfer between two accounts of one file is written in both: the
// second side of each pair is taken out, so the pair becomes one transfer.
// A split line keeps its side over a whole record; between two records the
// earlier account's keeps it. Sides pair by the other account's name, the
// opposite amount and days at most two apart.
[[nodiscard]] QList<QifAccount> withTransfersLinked(QList<QifAccount> accounts);
[[nodiscard]] QList<TransactionInfo> parseCsv(const QString &text, QChar delimiter,
    const CsvColumnMap &columns, const StatementWarning &warn, const QifOptions &options);

// Lines handed on while the text is read, so a long file is never held as
// lines all at once: `take` receives at most `lines` of them at a time
// (and may keep them), with the count of text rows read so far.
struct StatementBatches {
    qsizetype lines = 0;
    std::function<void(QList<TransactionInfo> &lines, qsizetype rowsRead)> take;
};
// parseCsv in batches; the warnings are the same.
void readCsv(const QString &text, QChar delimiter, const CsvColumnMap &columns, const StatementWarning &warn,
    const QifOptions &options, const StatementBatches &batches);

// The cells of one line: quotes keep delimiters in a cell and "" stands for
// one quote; cells are not trimmed.
[[nodiscard]] QStringList splitCsvRow(QStringView line, QChar delimiter);
// The rows of a delimited text, each as its cells: a quoted cell may hold
// line breaks. Rows with nothing but white space are left out.
[[nodiscard]] QList<QStringList> csvRows(const QString &text, QChar delimiter);

// The delimiter (comma, semicolon, tab or bar) whose cells line up best, and
// the columns named by the first header row among the first rows, in English
// or German.
[[nodiscard]] CsvLayoutGuess guessCsvLayout(const QString &text);

// A date text that is a day month first and another day first.
struct AmbiguousDate {
    QString text;
    QDate monthFirst;
    QDate dayFirst;

    friend bool operator==(const AmbiguousDate &, const AmbiguousDate &) = default;
};

// The first date sample that reads as two different days month first and
// day first; none when the order makes no difference to any sample.
[[nodiscard]] std::optional<AmbiguousDate> firstAmbiguousDate(const SampleSource &samples);

// Samples for the guessers, read lazily from the text.
[[nodiscard]] SampleSource qifDateSamples(const QString &text);
[[nodiscard]] SampleSource qifAmountSamples(const QString &text);
[[nodiscard]] SampleSource csvDateSamples(const QString &text, const CsvColumnMap &columns, QChar delimiter);
[[nodiscard]] SampleSource csvAmountSamples(
    const QString &text, const CsvColumnMap &columns, QChar delimiter);

} // namespace tl
