#include "tl_models/bankfeed_import/qif_csv_readers.h"

#include "statement_text.h"

#include <array>
#include <deque>
#include <limits>
#include <memory>

namespace tl {

namespace {

// "[Name]" names another account.
std::optional<QString> bracketedAccount(const QString &category)
{
    if (category.size() >= 2 && category.startsWith(u'[') && category.endsWith(u']'))
        return category.mid(1, category.size() - 2);
    return std::nullopt;
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The trimmed, non-empty lines of a text one at a time.
class LineCursor {
public:
    explicit LineCursor(QString text)
        : m_text(std::move(text))
    {
    }

    std::optional<QStringView> next()
    {
        while (m_at <= m_text.size()) {
            qsizetype end = m_text.indexOf(u'\n', m_at);
            if (end < 0)
                end = m_text.size();
            const QStringView line = QStringView(m_text).mid(m_at, end - m_at).trimmed();
            m_at = end + 1;
            if (!line.isEmpty())
                return line;
        }
        return std::nullopt;
    }

private:
    QString m_text;
    qsizetype m_at = 0;
};

// A lazy sequence that gives, for each line, the samples `pick` takes from it.
template<class Pick> SampleSource samplesPerLine(const QString &text, Pick pick)
{
    struct State {
        LineCursor lines;
        std::deque<QString> pending;
    };
    auto state = std::make_shared<State>(State {LineCursor(text), {}});
    return [state, pick]() -> std::optional<QString> {
        while (state->pending.empty()) {
            const std::optional<QStringView> line = state->lines.next();
            if (!line)
                return std::nullopt;
            pick(*line, state->pending);
        }
        QString sample = std::move(state->pending.front());
        state->pending.pop_front();
        return sample;
    };
}

QString cellAt(const QStringList &cells, int index)
{
    if (index < 0 || index >= cells.size())
        return {};
    return cells.at(index).trimmed();
}

} // namespace

QList<TransactionInfo> parseQif(const QString &text, const StatementWarning &warn, const QifOptions &options)
{
    QList<TransactionInfo> lines;
    QString date, amount, status, number, payee, memo, category;
    QString splitCategory, splitMemo, splitAmount;
    QList<SplitItemInfo> splits;

    const auto completeSplit = [&] {
        if (!splitCategory.isEmpty() && !splitAmount.isEmpty()) {
            if (const std::optional<Decimal> value
                = parseStatementAmount(splitAmount, options.decimalSeparator)) {
                SplitItemInfo split {.amount = *value, .memo = splitMemo};
                if (std::optional<QString> account = bracketedAccount(splitCategory))
                    split.transferAccount = *account;
                else
                    split.category = splitCategory;
                splits.append(std::move(split));
            }
        }
        splitCategory.clear(), splitMemo.clear(), splitAmount.clear();
    };
    const auto completeRecord = [&] {
        completeSplit();
        if (!date.isEmpty() && !amount.isEmpty()) {
            const std::optional<QDate> day = parseStatementDate(date, options.dateFormat);
            const std::optional<Decimal> value = parseStatementAmount(amount, options.decimalSeparator);
            if (!day) {
                warn(QStringLiteral("unparseable date ") + quoted(date));
            } else if (!value) {
                warn(QStringLiteral("unparseable amount ") + quoted(amount));
            } else {
                TransactionInfo info {.date = *day,
                    .payee = payee,
                    .checkNumber = number,
                    .memo = memo,
                    .amount = *value,
                    .status = status,
                    .splits = splits};
                if (std::optional<QString> account = bracketedAccount(category)) {
                    info.isTransfer = true;
                    info.transferAccount = *account;
                } else {
                    info.category = category;
                }
                lines.append(std::move(info));
            }
        }
        for (QString *pending : {&date, &amount, &status, &number, &payee, &memo, &category})
            pending->clear();
        splits.clear();
    };

    LineCursor cursor(text);
    while (const std::optional<QStringView> line = cursor.next()) {
        const QString value = line->mid(1).toString();
        switch (line->front().unicode()) {
        case u'D':
            date = value;
            break;
        case u'T':
            amount = value;
            break;
        case u'C':
            status = value;
            break;
        case u'N':
            number = value;
            break;
        case u'P':
            payee = value;
            break;
        case u'M':
            memo = value;
            break;
        case u'L':
            category = value;
            break;
        case u'S':
            completeSplit();
            splitCategory = value;
            break;
        case u'E':
            splitMemo = value;
            break;
        case u'$':
            splitAmount = value;
            break;
        case u'^':
            completeRecord();
            break;
        default:
            break;
        }
    }
    completeRecord();
    return lines;
}

QStringList splitCsvRow(QStringView line, QChar delimiter)
{
    QStringList cells;
    QString cell;
    bool quoting = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoting) {
            if (c != u'"')
                cell += c;
            else if (i + 1 < line.size() && line.at(i + 1) == u'"')
                cell += c, ++i;
            else
                quoting = false;
        } else if (c == u'"') {
            quoting = true;
        } else if (c == delimiter) {
            cells.append(std::exchange(cell, QString()));
        } else {
            cell += c;
        }
    }
    cells.append(cell);
    return cells;
}

QList<TransactionInfo> parseCsv(const QString &text, QChar delimiter, const CsvColumnMap &columns,
    const StatementWarning &warn, const QifOptions &options)
{
    QList<TransactionInfo> all;
    readCsv(text, delimiter, columns, warn, options,
        {.lines = std::numeric_limits<qsizetype>::max(),
            .take = [&all](QList<TransactionInfo> &lines, qsizetype) { all = std::move(lines); }});
    return all;
}

void readCsv(const QString &text, QChar delimiter, const CsvColumnMap &columns, const StatementWarning &warn,
    const QifOptions &options, const StatementBatches &batches)
{
    QList<TransactionInfo> lines;
    int row = 0;
    LineCursor cursor(text);
    while (const std::optional<QStringView> line = cursor.next()) {
        const QStringList cells = splitCsvRow(*line, delimiter);
        ++row;
        const QString dateCell = cellAt(cells, columns.date);
        if (dateCell.isEmpty())
            continue;
        const std::optional<QDate> day = parseStatementDate(dateCell, options.dateFormat);
        if (!day) {
            warn(QStringLiteral("row %1: unparseable date ").arg(row) + quoted(dateCell));
            continue;
        }
        const auto read = [&](int index) -> std::optional<Decimal> {
            return parseStatementAmount(cellAt(cells, index), options.decimalSeparator);
        };
        std::optional<Decimal> amount;
        if (columns.amount != -1) {
            amount = read(columns.amount);
        } else {
            const std::optional<Decimal> out
                = columns.withdrawal == -1 ? Decimal() : read(columns.withdrawal);
            const std::optional<Decimal> in = columns.deposit == -1 ? Decimal() : read(columns.deposit);
            if (out || in)
                amount = in.value_or(Decimal()) - out.value_or(Decimal());
        }
        if (!amount) {
            warn(QStringLiteral("row %1: unparseable or missing amount").arg(row));
            continue;
        }
        lines.append(TransactionInfo {.date = *day,
            .payee = cellAt(cells, columns.payee),
            .category = cellAt(cells, columns.category),
            .checkNumber = cellAt(cells, columns.number),
            .memo = cellAt(cells, columns.comment),
            .amount = *amount,
            .status = cellAt(cells, columns.status)});
        if (lines.size() >= batches.lines) {
            batches.take(lines, row);
            lines.clear();
        }
    }
    if (!lines.isEmpty())
        batches.take(lines, row);
}

SampleSource qifDateSamples(const QString &text)
{
    return samplesPerLine(text, [](QStringView line, std::deque<QString> &out) {
        if (line.size() >= 2 && line.front() == u'D')
            out.push_back(line.mid(1).toString());
    });
}

SampleSource qifAmountSamples(const QString &text)
{
    return samplesPerLine(text, [](QStringView line, std::deque<QString> &out) {
        if (line.size() >= 2 && line.front() == u'T')
            out.push_back(line.mid(1).toString());
    });
}

SampleSource csvDateSamples(const QString &text, const CsvColumnMap &columns, QChar delimiter)
{
    return samplesPerLine(text, [columns, delimiter](QStringView line, std::deque<QString> &out) {
        const QString cell = cellAt(splitCsvRow(line, delimiter), columns.date);
        if (!cell.isEmpty())
            out.push_back(cell);
    });
}

SampleSource csvAmountSamples(const QString &text, const CsvColumnMap &columns, QChar delimiter)
{
    return samplesPerLine(text, [columns, delimiter](QStringView line, std::deque<QString> &out) {
        const QStringList cells = splitCsvRow(line, delimiter);
        const std::array<int, 2> picked = columns.amount == -1
            ? std::array<int, 2> {columns.withdrawal, columns.deposit}
            : std::array<int, 2> {columns.amount, -1};
        for (const int index : picked) {
            QString cell = cellAt(cells, index);
            if (!cell.isEmpty())
                out.push_back(std::move(cell));
        }
    });
}

} // namespace tl
