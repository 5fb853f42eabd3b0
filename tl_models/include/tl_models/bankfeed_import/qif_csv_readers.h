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

    friend bool operator==(const CsvColumnMap &, const CsvColumnMap &) = default;
};

// One English text per skipped line.
using StatementWarning = std::function<void(const QString &warning)>;

// The QIF and delimited-text readers: pure, and they never throw for what a
// file holds; every line they skip with a reason goes to the callback.
[[nodiscard]] QList<TransactionInfo> parseQif(
    const QString &text, const StatementWarning &warn, const QifOptions &options);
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

// Samples for the guessers, read lazily from the text.
[[nodiscard]] SampleSource qifDateSamples(const QString &text);
[[nodiscard]] SampleSource qifAmountSamples(const QString &text);
[[nodiscard]] SampleSource csvDateSamples(const QString &text, const CsvColumnMap &columns, QChar delimiter);
[[nodiscard]] SampleSource csvAmountSamples(
    const QString &text, const CsvColumnMap &columns, QChar delimiter);

} // namespace tl
