#include "tl_report_grid/report_grid.h"

namespace tl::reports {
namespace {

const QString kNumberTitle = QStringLiteral("Number");

// The lines of every text form, in order: titles, rows, totals.
template<typename WriteLine> void forEachLine(const ReportGrid &grid, WriteLine &&write)
{
    write(grid.columns);
    for (const QStringList &row : grid.rows)
        write(row);
    if (grid.totals)
        write(*grid.totals);
}

// ^[+-]?[0-9]+([.,][0-9]+)?$, by hand: it runs for every signed amount.
bool isPlainNumber(QStringView cell)
{
    qsizetype i = 0;
    if (i < cell.size() && (cell[i] == u'+' || cell[i] == u'-'))
        ++i;
    const auto digits = [&] {
        const qsizetype from = i;
        while (i < cell.size() && cell[i] >= u'0' && cell[i] <= u'9')
            ++i;
        return i > from;
    };
    if (!digits())
        return false;
    if (i == cell.size())
        return true;
    if (cell[i] != u'.' && cell[i] != u',')
        return false;
    ++i;
    return digits() && i == cell.size();
}

bool isAmountMark(QChar c)
{
    return c == u',' || c == u'.' || c == u'\'' || c == u' ' || c == QChar(0x00A0) || c == QChar(0x202F);
}

// A negative amount as the money styles write it: "-", a currency mark of
// at most five characters (one ending in a letter followed by a blank, so
// that it cannot read as a cell reference), then digits and their marks.
// Nothing in it can call a function or reach another program.
bool isNegativeAmount(QStringView cell)
{
    if (cell.size() < 2 || cell[0] != u'-')
        return false;
    qsizetype i = 1;
    while (i < cell.size() && i <= 5 && !cell[i].isDigit() && !cell[i].isSpace()
        && !QStringView(u"=+-@()|!\"'%*/&^<>;:[]{}~#$").contains(cell[i]))
        ++i;
    // "$" is the one mark that is also a sign of a formula's absolute reference;
    // it is a mark here only directly after the minus.
    if (i == 1 && i < cell.size() && cell[i] == u'$')
        ++i;
    const bool letterMark = i > 1 && cell[i - 1].isLetter();
    if (letterMark) {
        if (i >= cell.size() || cell[i] != u' ')
            return false;
        ++i;
    }
    if (i >= cell.size() || !cell[i].isDigit())
        return false;
    for (; i < cell.size(); ++i)
        if (!cell[i].isDigit() && !isAmountMark(cell[i]))
            return false;
    return cell.back().isDigit();
}

// Appends the cell in place: an export writes one per row and column.
void appendCsvCell(QString &out, const QString &cell)
{
    out += QLatin1Char('"');
    // A formula in a cell runs when a spreadsheet opens the file; a signed
    // number or a negative amount is data and stays as it is, so that the
    // column can be totalled.
    if (!cell.isEmpty()) {
        const QChar first = cell.front();
        const bool formulaStart
            = first == u'=' || first == u'+' || first == u'@' || (first == u'-' && !isNegativeAmount(cell));
        if (formulaStart && !isPlainNumber(cell))
            out += QLatin1Char('\'');
    }
    if (cell.contains(QLatin1Char('"'))) {
        for (const QChar c : cell) {
            out += c;
            if (c == u'"')
                out += c;
        }
    } else {
        out += cell;
    }
    out += QLatin1Char('"');
}

// A tab or a line break inside a cell would shift every later column of its
// line, or split its row in two, for whatever reads the file: they are
// written as blanks.
QString txtField(const QString &cell)
{
    QString text = cell;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar c : {QChar(u'\n'), QChar(u'\r'), QChar(u'\t'), QChar(0x2028), QChar(0x2029)})
        text.replace(c, QLatin1Char(' '));
    return text;
}

QString escapeHtml(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
    out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
    out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    return out;
}

} // namespace

ReportGrid withoutColumn(const ReportGrid &grid)
{
    const qsizetype p = grid.columns.indexOf(kNumberTitle);
    if (p < 0)
        return grid;
    ReportGrid out = grid;
    const auto dropFrom = [p](QStringList &cells) {
        if (cells.size() > p)
            cells.removeAt(p);
    };
    out.columns.removeAt(p);
    if (static_cast<qsizetype>(out.numeric.size()) > p)
        out.numeric.erase(out.numeric.begin() + p);
    for (QStringList &row : out.rows)
        dropFrom(row);
    if (out.totals)
        dropFrom(*out.totals);
    return out;
}

QString gridToTxt(const ReportGrid &grid)
{
    QString out;
    forEachLine(grid, [&out](const QStringList &cells) {
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += QLatin1Char('\t');
            out += txtField(cells[i]);
        }
        out += QLatin1Char('\n');
    });
    return out;
}

QString gridToCsv(const ReportGrid &grid)
{
    QString out;
    // Room for short cells with their quotes, so a long grid is not copied as it grows.
    out.reserve(qsizetype(grid.rows.size() + 2) * (grid.columns.size() + 1) * 12);
    forEachLine(grid, [&out](const QStringList &cells) {
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out += QLatin1Char(',');
            appendCsvCell(out, cells[i]);
        }
        out += QLatin1Char('\n');
    });
    return out;
}

QString gridToHtml(const ReportGrid &grid, const QString &title)
{
    const auto align = [&grid](qsizetype column) {
        const bool right = column < static_cast<qsizetype>(grid.numeric.size()) && grid.numeric[column];
        return right ? QStringLiteral(" align=\"right\"") : QString();
    };
    const auto dataLine = [&](const QStringList &cells, bool bold) {
        QString line = QStringLiteral("<tr>");
        for (qsizetype j = 0; j < cells.size(); ++j) {
            const QString text = escapeHtml(cells[j]);
            line += QStringLiteral("<td") + align(j)
                + (bold ? QStringLiteral("><b>") + text + QStringLiteral("</b></td>")
                        : QLatin1Char('>') + text + QStringLiteral("</td>"));
        }
        return line + QStringLiteral("</tr>\n");
    };

    const QString escapedTitle = escapeHtml(title);
    QString out = QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n");
    out += QStringLiteral("<title>") + escapedTitle + QStringLiteral("</title></head><body>\n");
    out += QStringLiteral("<h2>") + escapedTitle + QStringLiteral("</h2>\n");
    out += QStringLiteral("<table border=\"1\" cellspacing=\"0\" cellpadding=\"4\">\n");
    out += QStringLiteral("<tr>");
    for (qsizetype j = 0; j < grid.columns.size(); ++j)
        out += QStringLiteral("<th") + align(j) + QLatin1Char('>') + escapeHtml(grid.columns[j])
            + QStringLiteral("</th>");
    out += QStringLiteral("</tr>\n");
    for (int i = 0; i < static_cast<int>(grid.rows.size()); ++i)
        out += dataLine(grid.rows[static_cast<size_t>(i)], grid.boldRows.contains(i));
    if (grid.totals)
        out += dataLine(*grid.totals, true);
    out += QStringLiteral("</table></body></html>\n");
    return out;
}

} // namespace tl::reports
