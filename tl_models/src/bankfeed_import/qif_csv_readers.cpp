/*
 * Reads QIF and delimited statements, and supplies the samples and guesses that help to choose
 * their options. QIF lines pass through a LineCursor into parseQifAccounts, which gathers a record
 * until its ^ and files it under the current account; withTransfersLinked can then merge the two
 * sides of transfers between those accounts. Delimited text passes through a CsvRowCursor into
 * readCsv, which hands out transactions in batches according to a column map that guessCsvLayout
 * can provide. The sample sources run on the same cursors and read no further than they are asked.
 * A record whose date or amount cannot be read goes to the warn callback and is skipped while
 * reading goes on.
 */
#include "tl_models/bankfeed_import/qif_csv_readers.h"

#include "statement_text.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <limits>
#include <memory>

#include <QHash>

namespace tl {

namespace {

// "[Name]" names another account.
std::optional<QString> bracketedAccount(const QString &category)
{
    // The whole text must be bracketed: "[Savings]" gives "Savings", while "[Savings]/x" is no
    // account and remains a category.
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

    // The returned view points into m_text, so it is valid only while the cursor lives. Trimming
    // also removes the carriage return of a CR LF line end.
    std::optional<QStringView> next()
    {
        // After the last line m_at is size + 1, which ends the loop. A text that ends in a line
        // feed leaves one empty line at m_at == size, which is passed over.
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
    // `pick` may add no sample, one or several for a line; the queue holds those not yet handed
    // out. The state is shared, so copies of the source advance together.
    struct State {
        LineCursor lines;
        std::deque<QString> pending;
    };
    auto state = std::make_shared<State>(State {LineCursor(text), {}});
    return [state, pick]() -> std::optional<QString> {
        // Lines that yield nothing are passed over here, so nullopt means the end of the text and
        // not just a line without a sample.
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
    // Covers both -1, used for a column that is not mapped, and a row with fewer cells than the
    // header: each reads as an empty cell.
    if (index < 0 || index >= cells.size())
        return {};
    return cells.at(index).trimmed();
}

} // namespace

QList<QifAccount> parseQifAccounts(
    const QString &text, const StatementWarning &warn, const QifOptions &options)
{
    // The unnamed first account takes records that stand before any header or in a file without
    // one, and it means accounts.last() has something to refer to from the start.
    QList<QifAccount> accounts {QifAccount {}};
    // Between an `!Account` line and its ^ the lines describe the account,
    // not a record: D there is its description, not a date.
    bool inHeader = false;
    QString headerName, headerType;
    QString date, amount, status, number, payee, memo, category;
    QString splitCategory, splitMemo, splitAmount;
    QList<SplitItemInfo> splits;

    // Runs when the next S line or the end of the record shows that the split is complete. A split
    // is kept when it has a category and an amount that can be read; its fields are cleared either
    // way.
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
    // Files the pending record under the last account. Without a date or an amount there is
    // nothing to file, and the fields are cleared regardless, so calling it with no record pending
    // does no harm; the header branch and the end of the text rely on that.
    const auto completeRecord = [&] {
        // The last split has no S line after it to complete it, so it is completed here, before
        // `splits` is used.
        completeSplit();
        QifAccount &account = accounts.last();
        if (!date.isEmpty() && !amount.isEmpty()) {
            const std::optional<QDate> day = parseStatementDate(date, options.dateFormat);
            const std::optional<Decimal> value = parseStatementAmount(amount, options.decimalSeparator);
            const std::optional<QString> target = bracketedAccount(category);
            // The record other programs open an account with: its amount is
            // where the account starts, not money that moved.
            const bool opening = payee.trimmed().compare(u"Opening Balance", Qt::CaseInsensitive) == 0
                || (target && !account.name.isEmpty() && *target == account.name);
            // The date is tested before the amount, so a record with both unreadable gives one
            // warning.
            if (!day) {
                warn(QStringLiteral("unparseable date ") + quoted(date));
            } else if (!value) {
                warn(QStringLiteral("unparseable amount ") + quoted(amount));
            } else if (opening && splits.isEmpty()) {
                // Several opening records add up: 100 and 50 give 150. The optional stays empty
                // without any, which keeps a balance of zero apart from no balance at all.
                account.openingBalance = account.openingBalance.value_or(Decimal()) + *value;
            } else {
                TransactionInfo info {.date = *day,
                    .payee = payee,
                    .checkNumber = number,
                    .memo = memo,
                    .amount = *value,
                    .status = status,
                    .splits = splits};
                // A record with split lines moves its money through them: the
                // lines name the accounts, the record itself stays a category row.
                if (target && splits.isEmpty()) {
                    // A whole-record transfer names the other account and leaves the category
                    // alone; withTransfersLinked later looks for pairs by this flag.
                    info.isTransfer = true;
                    info.transferAccount = *target;
                } else if (!target) {
                    info.category = category;
                }
                account.lines.append(std::move(info));
            }
        }
        for (QString *pending : {&date, &amount, &status, &number, &payee, &memo, &category})
            pending->clear();
        splits.clear();
    };
    // Makes the account named by the header the last one in the list, since completeRecord writes
    // to accounts.last(). It reuses an account of that name where one exists, so a named account
    // appears once.
    const auto startAccount = [&] {
        QifAccount &last = accounts.last();
        // A repeated header (an account list, then the account's records)
        // goes on in the same account.
        if (last.name == headerName && (last.lines.isEmpty() || headerName.isEmpty())) {
            if (!headerType.isEmpty())
                last.type = headerType;
            return;
        }
        const auto known = std::find_if(accounts.begin(), accounts.end(),
            [&](const QifAccount &a) { return !a.name.isEmpty() && a.name == headerName; });
        if (known != accounts.end()) {
            // Back to an account named before: its records go on there.
            QifAccount again = std::move(*known);
            accounts.erase(known);
            accounts.append(std::move(again));
            return;
        }
        accounts.append(QifAccount {.name = headerName, .type = headerType});
    };

    // Between these two lines a file lists its accounts, one header after
    // another, before any record.
    bool accountList = false;
    LineCursor cursor(text);
    while (const std::optional<QStringView> line = cursor.next()) {
        // The option lines are tested before anything else, so they take effect in the middle of a
        // header as well.
        if (line->startsWith(u"!Option:AutoSwitch", Qt::CaseInsensitive)) {
            accountList = true;
            continue;
        }
        if (line->startsWith(u"!Clear:AutoSwitch", Qt::CaseInsensitive)) {
            accountList = inHeader = false;
            continue;
        }
        if (line->startsWith(u"!Account", Qt::CaseInsensitive)) {
            // A record that lacks its ^ must be filed before the header changes the account, or it
            // would land in the wrong one.
            completeRecord();
            inHeader = true;
            headerName.clear(), headerType.clear();
            continue;
        }
        if (inHeader) {
            // The cursor returns no empty lines, so front() has a character to read, and a line of
            // one letter gives an empty value.
            const QString value = line->mid(1).toString();
            switch (line->front().unicode()) {
            case u'N':
                headerName = value.trimmed();
                break;
            case u'T':
                headerType = value.trimmed();
                break;
            case u'^':
                // Within an account list the next lines describe the next account, so the header
                // goes on after ^; elsewhere records follow.
                inHeader = accountList;
                startAccount();
                headerName.clear(), headerType.clear();
                break;
            default:
                if (line->front() == u'!') {
                    // A line such as "!Type:Bank" ends a header that had no ^, and the account
                    // must still be started before its records come.
                    inHeader = false;
                    startAccount();
                }
                break;
            }
            continue;
        }
        const QString value = line->mid(1).toString();
        switch (line->front().unicode()) {
        case u'D':
            // Fields are held as text until the record ends, because its lines may come in any
            // order; a second line with the same letter replaces the first.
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
            // S opens a new split, so the one before it is completed first. The E and $ lines that
            // follow belong to the split opened last.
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
    // The last record of a text may lack its ^.
    completeRecord();
    if (inHeader)
        startAccount();
    // Removes accounts that were just listed, and the unnamed first one when nothing was filed
    // under it. An account with an opening balance and no lines stays.
    accounts.removeIf([](const QifAccount &a) { return a.lines.isEmpty() && !a.openingBalance; });
    return accounts;
}

// Joins the lines of all accounts; names, types and opening balances are left behind. The order is
// that of the account list, which can differ from the file's when a header returns to an earlier
// account.
QList<TransactionInfo> parseQif(const QString &text, const StatementWarning &warn, const QifOptions &options)
{
    QList<TransactionInfo> lines;
    for (QifAccount &account : parseQifAccounts(text, warn, options))
        lines.append(std::move(account.lines));
    return lines;
}

// Leaves a transfer between two listed accounts in one of them. If A has -100 to [B] on 1 March
// and B has +100 to [A] on 2 March, A keeps its line and B's is removed. Pairs are first just
// marked and the removal comes at the end, so the line indices stay valid throughout.
QList<QifAccount> withTransfersLinked(QList<QifAccount> accounts)
{
    // Counts in both directions: 1 March pairs with 3 March, but not with 4 March.
    constexpr qint64 kDays = 2;
    // Per account, per line: taken out as the other side of a pair, or paired and kept.
    QList<QList<bool>> dropped, paired;
    for (const QifAccount &account : accounts) {
        dropped.append(QList<bool>(account.lines.size(), false));
        paired.append(QList<bool>(account.lines.size(), false));
    }
    // An empty name matches nothing, so the unnamed account cannot be the target of a transfer.
    const auto accountNamed = [&](const QString &name) -> qsizetype {
        for (qsizetype j = 0; j < accounts.size(); ++j)
            if (!name.isEmpty() && accounts[j].name == name)
                return j;
        return -1;
    };
    // The first free whole record of account j moving `amount` to or from `name` near `day`.
    const auto mirror
        = [&](qsizetype j, const QString &name, const Decimal &amount, const QDate &day) -> qsizetype {
        const QList<TransactionInfo> &lines = accounts[j].lines;
        for (qsizetype k = 0; k < lines.size(); ++k) {
            const TransactionInfo &m = lines[k];
            // A dropped line is used up, and a paired one is the side that was kept; taking either
            // again would lose one of two equal transfers.
            if (dropped[j][k] || paired[j][k] || !m.isTransfer || m.transferAccount != name
                || m.amount != amount)
                continue;
            if (std::abs(m.date.daysTo(day)) <= kDays)
                return k;
        }
        return -1;
    };
    // Lines with splits choose first. Otherwise a plain transfer of the same amount could claim
    // the record that mirrors a split, leaving that split's movement counted twice.
    for (const bool splitsFirst : {true, false}) {
        for (qsizetype i = 0; i < accounts.size(); ++i) {
            for (qsizetype k = 0; k < accounts[i].lines.size(); ++k) {
                // A line already taken out as the other side must not look for a partner of its
                // own.
                if (dropped[i][k])
                    continue;
                const TransactionInfo &line = accounts[i].lines[k];
                // What the other account's side of each movement of this line reads.
                QList<std::pair<QString, Decimal>> sides;
                if (splitsFirst) {
                    for (const SplitItemInfo &split : line.splits)
                        if (!split.transferAccount.isEmpty())
                            sides.append({split.transferAccount, -split.amount});
                } else if (line.isTransfer && !paired[i][k]) {
                    sides.append({line.transferAccount, -line.amount});
                }
                for (const auto &[name, amount] : sides) {
                    const qsizetype j = accountNamed(name);
                    // A transfer to an account outside this list, or to the account itself, has no
                    // other side here and stays as it is.
                    if (j < 0 || j == i)
                        continue;
                    const qsizetype m = mirror(j, accounts[i].name, amount, line.date);
                    if (m < 0)
                        continue;
                    dropped[j][m] = true;
                    paired[i][k] = true;
                }
            }
        }
    }
    // Rebuilds each list without the marked lines, keeping the order of the rest.
    for (qsizetype j = 0; j < accounts.size(); ++j) {
        QList<TransactionInfo> kept;
        for (qsizetype k = 0; k < accounts[j].lines.size(); ++k)
            if (!dropped[j][k])
                kept.append(std::move(accounts[j].lines[k]));
        accounts[j].lines = std::move(kept);
    }
    return accounts;
}

// With ';' as delimiter, a;"b;c";"d""e" gives the cells a, b;c and d"e. Cells are not trimmed, and
// an empty line gives one empty cell.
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
            // std::exchange hands the finished text over and leaves `cell` empty for the next one.
            cells.append(std::exchange(cell, QString()));
        } else {
            cell += c;
        }
    }
    cells.append(cell);
    return cells;
}

namespace {

// The rows of a delimited text one at a time, quotes read before rows are
// split, so that a large file is never held as cells all at once.
class CsvRowCursor {
public:
    CsvRowCursor(QString text, QChar delimiter)
        : m_text(std::move(text))
        , m_delimiter(delimiter)
    {
    }

    // Quotes are followed across line feeds, so a quoted cell may contain them and still belong to
    // one row. Rows of nothing but white space are skipped, so callers count non-blank rows, not
    // lines of text.
    std::optional<QStringList> next()
    {
        const qsizetype n = m_text.size();
        while (m_at <= n) {
            QStringList cells;
            QString cell;
            bool quoting = false;
            bool blank = true; // nothing but white space so far in the row
            for (; m_at < n; ++m_at) {
                const QChar c = m_text.at(m_at);
                if (quoting) {
                    if (c != u'"')
                        cell += c;
                    else if (m_at + 1 < n && m_text.at(m_at + 1) == u'"')
                        cell += c, ++m_at;
                    else
                        quoting = false;
                } else if (c == u'"') {
                    quoting = true;
                    // A quoted cell makes the row count even when there is nothing inside the
                    // quotes.
                    blank = false;
                } else if (c == u'\n') {
                    break;
                } else if (c == m_delimiter) {
                    cells.append(std::exchange(cell, QString()));
                    // A row ";;" is three empty cells and counts as a row, but with a tab as
                    // delimiter a row of tabs alone is blank.
                    if (!m_delimiter.isSpace())
                        blank = false;
                } else {
                    if (!c.isSpace())
                        blank = false;
                    // A carriage return before the line feed lands in the last cell; cellAt and
                    // headerKey remove it later.
                    cell += c;
                }
            }
            // At the end of the text this makes m_at n + 1, which stops the next call. After a
            // final line feed m_at equals n, and the empty row found there is skipped as blank.
            ++m_at; // past the line feed, or past the end
            cells.append(std::move(cell));
            if (!blank)
                return cells;
        }
        return std::nullopt;
    }

private:
    QString m_text;
    QChar m_delimiter;
    qsizetype m_at = 0;
};

} // namespace

// Holds all cells at once, which is why guessCsvLayout passes it just the head of a text.
QList<QStringList> csvRows(const QString &text, QChar delimiter)
{
    QList<QStringList> rows;
    CsvRowCursor cursor(text, delimiter);
    while (std::optional<QStringList> cells = cursor.next())
        rows.append(std::move(*cells));
    return rows;
}

namespace {

// A header cell or a balance row's text as it is compared: lower case, no
// quotes, no "(EUR)" after it, single spaces.
QString headerKey(const QString &cell)
{
    QString key = cell.toLower();
    // "Betrag (EUR)" becomes "betrag". The test for paren > 0 keeps a cell that begins with a
    // parenthesis from being cut to nothing.
    if (const qsizetype paren = key.indexOf(u'('); paren > 0)
        key.truncate(paren);
    key.remove(u'"');
    if (key.endsWith(u':'))
        key.chop(1);
    return key.simplified();
}

// Rows that state the account's balance, never a movement of money.
bool isBalanceRow(const QStringList &cells)
{
    // The words must be written the way headerKey returns its keys. They are compared as prefixes,
    // so "Endsaldo 31.12." matches too.
    static const std::array<QStringView, 9> words {u"anfangssaldo", u"endsaldo", u"schlusssaldo",
        u"opening balance", u"closing balance", u"alter kontostand", u"neuer kontostand", u"kontostand",
        u"abschlusssaldo"};
    for (const QString &cell : cells) {
        const QString key = headerKey(cell);
        for (const QStringView word : words)
            if (key.startsWith(word))
                return true;
    }
    return false;
}

// +1 money in, -1 money out, 0 when the cell does not say.
int directionOf(const QString &cell)
{
    // The whole cell must be one of the marks; with 0 the caller leaves the sign of the amount
    // alone.
    const QString word = cell.trimmed().toUpper();
    if (word == u"S" || word == u"D" || word == u"DR" || word == u"DEBIT" || word == u"SOLL" || word == u"-")
        return -1;
    if (word == u"H" || word == u"C" || word == u"CR" || word == u"CREDIT" || word == u"HABEN"
        || word == u"+")
        return 1;
    return 0;
}

bool isCurrencyMark(QChar c)
{
    return c == u'\u20AC' || c == u'$' || c == u'\u00A3' || c == u'\u00A5' || c == u'\u20A3'
        || c.category() == QChar::Symbol_Currency;
}

// The amount without a currency before or after it: "-1479,50 EUR",
// "EUR -1479,50", "1.479,50 €", "$12.00".
QString withoutCurrency(QString text)
{
    text = text.trimmed();
    // Three capitals from A to Z count as a code. The length test at the calls leaves a cell that
    // is nothing but a code unchanged.
    const auto isCode = [](QStringView part) {
        return part.size() == 3
            && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'A' && c <= u'Z'; });
    };
    if (text.size() > 3 && isCode(QStringView(text).right(3)))
        text.chop(3);
    else if (text.size() > 3 && isCode(QStringView(text).left(3)))
        text.remove(0, 3);
    text = text.trimmed();
    while (!text.isEmpty() && isCurrencyMark(text.back()))
        text.chop(1);
    text = text.trimmed();
    // "-€5" and "€-5" alike.
    const bool minus = text.startsWith(u'-');
    // Marks are removed from behind the sign: "-€5" loses index 1 and gives "-5", while "€-5"
    // loses index 0 and gives the same. Spaces go with them, so "- 5" also becomes "-5".
    const qsizetype at = minus || text.startsWith(u'+') ? 1 : 0;
    qsizetype end = at;
    while (end < text.size() && (isCurrencyMark(text.at(end)) || text.at(end) == u' '))
        ++end;
    if (end > at)
        text.remove(at, end - at);
    return text.trimmed();
}

// With minorUnits set the cell counts hundredths: "1250" gives 12.50. A value with a fraction
// contradicts that and gives nullopt, just as an unreadable cell does.
std::optional<Decimal> csvAmount(const QString &cell, const CsvColumnMap &columns, QifDecimalSeparator mark)
{
    const std::optional<Decimal> value = parseStatementAmount(withoutCurrency(cell), mark);
    if (!value || !columns.minorUnits)
        return value;
    if (!value->isInteger())
        return std::nullopt;
    return value->dividedBy(Decimal(100), 2);
}

} // namespace

QList<TransactionInfo> parseCsv(const QString &text, QChar delimiter, const CsvColumnMap &columns,
    const StatementWarning &warn, const QifOptions &options)
{
    QList<TransactionInfo> all;
    // The batch size cannot be reached, so `take` runs once at the end with all lines, or not at
    // all when there are none; plain assignment therefore loses nothing.
    readCsv(text, delimiter, columns, warn, options,
        {.lines = std::numeric_limits<qsizetype>::max(),
            .take = [&all](QList<TransactionInfo> &lines, qsizetype) { all = std::move(lines); }});
    return all;
}

// Turns rows into transactions and passes them on whenever batches.lines have gathered, so the
// transactions of a large file need not be held together. The row number given to `take` and to
// the warnings counts non-blank rows from 1, header included.
void readCsv(const QString &text, QChar delimiter, const CsvColumnMap &columns, const StatementWarning &warn,
    const QifOptions &options, const StatementBatches &batches)
{
    QList<TransactionInfo> lines;
    int row = 0;
    CsvRowCursor cursor(text, delimiter);
    while (const std::optional<QStringList> record = cursor.next()) {
        const QStringList &cells = *record;
        ++row;
        // Skips the header and what stands above it: a headerRow of 2 skips rows 1 to 3, and -1
        // skips none.
        if (row - 1 <= columns.headerRow)
            continue;
        const QString dateCell = cellAt(cells, columns.date);
        // Rows without a date, such as notes or totals, and balance rows are no movements, so they
        // are passed over without a warning.
        if (dateCell.isEmpty() || isBalanceRow(cells))
            continue;
        const std::optional<QDate> day = parseStatementDate(dateCell, options.dateFormat);
        if (!day) {
            warn(QStringLiteral("row %1: unparseable date ").arg(row) + quoted(dateCell));
            continue;
        }
        const auto read = [&](int index) -> std::optional<Decimal> {
            return csvAmount(cellAt(cells, index), columns, options.decimalSeparator);
        };
        std::optional<Decimal> amount;
        // A mapped amount column is used alone; the withdrawal and deposit pair is read just in
        // its absence.
        if (columns.amount != -1) {
            amount = read(columns.amount);
        } else {
            // An unmapped column counts as zero, while a mapped cell that cannot be read gives
            // nullopt.
            const std::optional<Decimal> out
                = columns.withdrawal == -1 ? Decimal() : read(columns.withdrawal);
            const std::optional<Decimal> in = columns.deposit == -1 ? Decimal() : read(columns.deposit);
            // The column gives the direction, not the sign in the cell: a withdrawal of 50 or -50
            // gives -50, and with a deposit of 20 in the same row the result is -30.
            if (out || in)
                amount = in.value_or(Decimal()).abs() - out.value_or(Decimal()).abs();
        }
        if (!amount) {
            warn(QStringLiteral("row %1: unparseable or missing amount").arg(row));
            continue;
        }
        // A direction cell overrides the sign of the amount: "S" turns both 50 and -50 into -50.
        // An unmapped column or an unknown word changes nothing.
        if (const int direction = directionOf(cellAt(cells, columns.sign)); direction != 0)
            amount = direction < 0 ? -amount->abs() : amount->abs();
        lines.append(TransactionInfo {.date = *day,
            .payee = cellAt(cells, columns.payee),
            .category = cellAt(cells, columns.category),
            .checkNumber = cellAt(cells, columns.number),
            .memo = cellAt(cells, columns.comment),
            .amount = *amount,
            .status = cellAt(cells, columns.status)});
        if (lines.size() >= batches.lines) {
            // `take` gets the list by reference and may move from it; clear() then gives an empty
            // list to fill again in either case.
            batches.take(lines, row);
            lines.clear();
        }
    }
    // Hands over the last batch, which is smaller than the rest; without it those lines would be
    // lost.
    if (!lines.isEmpty())
        batches.take(lines, row);
}

namespace {

// Header names by field, English and German, compared as headerKey gives them.
struct HeaderNames {
    // A pointer to member lets one loop fill whichever field of the map an entry is for.
    int CsvColumnMap::*field;
    std::initializer_list<QStringView> names;
};

const std::array<HeaderNames, 9> &headerNames()
{
    // Order within an entry is preference: "buchungstag" stands before "valuta", so a header with
    // both takes the booking day. A new name must be in lower case and without a trailing colon or
    // a parenthesis, or headerKey's result will not equal it.
    static const std::array<HeaderNames, 9> table {{
        {&CsvColumnMap::date,
            {u"date", u"datum", u"buchungstag", u"buchungsdatum", u"transaction date", u"posting date",
                u"booking date", u"posted date", u"trans. date", u"valuta", u"wertstellung", u"valutadatum"}},
        {&CsvColumnMap::payee,
            {u"payee", u"empfänger", u"zahlungsempfänger", u"beschreibung", u"description", u"name",
                u"auftraggeber / begünstigter", u"auftraggeber/begünstigter",
                u"begünstigter/zahlungspflichtiger", u"name zahlungsbeteiligter", u"merchant",
                u"counterparty", u"gegenkonto name"}},
        {&CsvColumnMap::amount, {u"amount", u"betrag", u"umsatz", u"value", u"transaction amount"}},
        {&CsvColumnMap::withdrawal,
            {u"debit", u"soll", u"withdrawal", u"withdrawals", u"paid out", u"money out", u"ausgang",
                u"belastung"}},
        {&CsvColumnMap::deposit,
            {u"credit", u"haben", u"deposit", u"deposits", u"paid in", u"money in", u"eingang",
                u"gutschrift"}},
        {&CsvColumnMap::comment,
            {u"memo", u"comment", u"verwendungszweck", u"notes", u"note", u"reference", u"purpose",
                u"details", u"vorgang/verwendungszweck", u"notiz"}},
        {&CsvColumnMap::category, {u"category", u"kategorie"}},
        {&CsvColumnMap::number, {u"check number", u"check #", u"check no", u"schecknummer", u"number"}},
        {&CsvColumnMap::sign,
            {u"s/h", u"soll/haben", u"dr/cr", u"cr/dr", u"debit/credit", u"credit/debit", u"+/-"}},
    }};
    return table;
}

// The columns a header row names; none when it names no date or no amount.
std::optional<CsvColumnMap> columnsOfHeader(const QStringList &cells)
{
    CsvColumnMap map;
    bool any = false;
    for (const HeaderNames &entry : headerNames()) {
        // The first name of the list that a cell carries wins: the booking
        // day before the value day.
        for (const QStringView name : entry.names) {
            // The whole key must be equal, so a sentence that merely contains "date" is not taken
            // for a header cell.
            const auto at = std::find_if(
                cells.begin(), cells.end(), [&](const QString &cell) { return headerKey(cell) == name; });
            if (at != cells.end()) {
                map.*entry.field = int(at - cells.begin());
                any = true;
                break;
            }
        }
    }
    if (!any || map.date == -1)
        return std::nullopt;
    // With a single amount column the pair is dropped, matching the way readCsv chooses; with
    // neither of them the row is no usable header.
    if (map.amount != -1)
        map.withdrawal = map.deposit = -1;
    else if (map.withdrawal == -1 && map.deposit == -1)
        return std::nullopt;
    return map;
}

// Also sets the weight of a header in the score: the bonus is 10 * 40 = 400, while the count of
// rows alone cannot pass 40.
constexpr int kGuessRows = 40;

} // namespace

// Tries each delimiter on the head of the text and keeps the one with the best score. If no header
// is recognised, `found` is left unset and just the delimiter rests on the count of cells.
CsvLayoutGuess guessCsvLayout(const QString &text)
{
    // Only the first rows decide; a large file is not split for the guess.
    qsizetype cut = 0;
    // Takes twice as many lines as rows are wanted, since blank lines give no row and a quoted
    // cell may span several. The loop ends early, with cut at -1, when the text has fewer line
    // feeds.
    for (int lines = 0; lines < kGuessRows * 2 && cut >= 0; ++lines)
        cut = text.indexOf(u'\n', cut + 1);
    const QString head = cut < 0 ? text : text.left(cut);

    CsvLayoutGuess best;
    int bestScore = -1;
    for (const QChar delimiter : {QChar(u';'), QChar(u','), QChar(u'\t'), QChar(u'|')}) {
        QList<QStringList> rows = csvRows(head, delimiter);
        if (rows.size() > kGuessRows)
            rows.resize(kGuessRows);
        // The delimiter under which most rows share one count of two or
        // more cells.
        QHash<qsizetype, int> counts;
        for (const QStringList &cells : rows)
            if (cells.size() >= 2)
                ++counts[cells.size()];
        // The score is the size of the largest group of rows with equal cell counts: 30 rows of
        // five cells and 2 of three give 30.
        int score = 0;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it)
            score = std::max(score, it.value());
        CsvLayoutGuess guess {.delimiter = delimiter};
        // The first row that reads as a header wins. Its index counts non-blank rows, the same way
        // readCsv and samplesPerRow skip them, so lines with account details may stand above it.
        for (qsizetype i = 0; i < rows.size(); ++i) {
            if (const std::optional<CsvColumnMap> map = columnsOfHeader(rows.at(i))) {
                guess.columns = *map;
                guess.columns.headerRow = int(i);
                guess.found = true;
                break;
            }
        }
        // A named header outweighs any count of cells.
        if (guess.found)
            score += 10 * kGuessRows;
        // Only a higher score replaces the best, so a tie stays with the delimiter tried earlier,
        // semicolon before comma. Starting from -1 lets the first one in even with a score of 0.
        if (score > bestScore) {
            best = guess;
            bestScore = score;
        }
    }
    return best;
}

// Finds a sample that both orders can read, but as different days: 03/04/2024 is 4 March or 3
// April. 05/05/2024 is the same day either way and is passed over.
std::optional<AmbiguousDate> firstAmbiguousDate(const SampleSource &samples)
{
    while (const std::optional<QString> sample = samples()) {
        const std::optional<QDate> monthFirst = parseStatementDate(*sample, QifDateFormat::monthDayYear);
        const std::optional<QDate> dayFirst = parseStatementDate(*sample, QifDateFormat::dayMonthYear);
        if (monthFirst && dayFirst && *monthFirst != *dayFirst)
            return AmbiguousDate {*sample, *monthFirst, *dayFirst};
    }
    return std::nullopt;
}

SampleSource qifDateSamples(const QString &text)
{
    return samplesPerLine(text, [](QStringView line, std::deque<QString> &out) {
        // A bare D has no text to sample. The line arrives trimmed, so the rest is what
        // parseQifAccounts would take as the date.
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

namespace {

// The data rows of a delimited text for the collectors, read as far as asked.
template<class Pick>
SampleSource samplesPerRow(const QString &text, const CsvColumnMap &columns, QChar delimiter, Pick pick)
{
    struct State {
        CsvRowCursor rows;
        int skip = 0; // the header and what stands above it
        std::deque<QString> pending;
    };
    // headerRow + 1 rows are skipped, counted by the same cursor as in readCsv, so samples come
    // from the rows that will be read as data.
    auto state = std::make_shared<State>(State {CsvRowCursor(text, delimiter), columns.headerRow + 1, {}});
    return [state, pick]() -> std::optional<QString> {
        while (state->pending.empty()) {
            const std::optional<QStringList> cells = state->rows.next();
            if (!cells)
                return std::nullopt;
            if (state->skip > 0) {
                --state->skip;
                continue;
            }
            pick(*cells, state->pending);
        }
        QString sample = std::move(state->pending.front());
        state->pending.pop_front();
        return sample;
    };
}

} // namespace

SampleSource csvDateSamples(const QString &text, const CsvColumnMap &columns, QChar delimiter)
{
    // The column map is captured by value, because the source can outlive the caller's map; the
    // text is copied into the cursor for the same reason.
    return samplesPerRow(
        text, columns, delimiter, [columns](const QStringList &cells, std::deque<QString> &out) {
            const QString cell = cellAt(cells, columns.date);
            if (!cell.isEmpty())
                out.push_back(cell);
        });
}

SampleSource csvAmountSamples(const QString &text, const CsvColumnMap &columns, QChar delimiter)
{
    return samplesPerRow(
        text, columns, delimiter, [columns](const QStringList &cells, std::deque<QString> &out) {
            // Without an amount column both the withdrawal and the deposit cell are sampled. An
            // index of -1 gives an empty cell, which the loop drops.
            const std::array<int, 2> picked = columns.amount == -1
                ? std::array<int, 2> {columns.withdrawal, columns.deposit}
                : std::array<int, 2> {columns.amount, -1};
            for (const int index : picked) {
                // The currency has to go before the separator is detected: "12,50 EUR" does not
                // end in a comma and two digits, "12,50" does.
                QString cell = withoutCurrency(cellAt(cells, index));
                if (!cell.isEmpty())
                    out.push_back(std::move(cell));
            }
        });
}

} // namespace tl
