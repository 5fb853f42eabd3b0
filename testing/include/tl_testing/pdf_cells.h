#pragma once

// What the poppler tools read from a printed grid, word by word with its
// box, and the check that paper shows every cell of the grid whole.
#include "tl_report_grid/report_grid.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tl::test_support {

struct PdfWord {
    int page = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    QString text;
};

struct PdfLine {
    int page = 0;
    double pageWidth = 0;
    std::vector<PdfWord> words; // left to right
};

inline QString unescapedXml(QString text)
{
    return text.replace(QStringLiteral("&lt;"), QStringLiteral("<"))
        .replace(QStringLiteral("&gt;"), QStringLiteral(">"))
        .replace(QStringLiteral("&quot;"), QStringLiteral("\""))
        .replace(QStringLiteral("&apos;"), QStringLiteral("'"))
        .replace(QStringLiteral("&amp;"), QStringLiteral("&"));
}

// The printed lines of a PDF, page by page and top to bottom; words whose
// tops are within a point of each other share a line. Ligatures the font
// drew ("fl") read as their letters.
inline std::vector<PdfLine> pdfLines(const QString &pdfPath)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdfPath, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    static const QRegularExpression token(QStringLiteral(
        R"re(<page width="([0-9.]+)"|<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)" yMax="([0-9.]+)">([^<]*)</word>)re"));
    std::vector<PdfLine> lines;
    int page = 0;
    double width = 0;
    std::vector<PdfWord> words;
    const auto flush = [&] {
        std::stable_sort(
            words.begin(), words.end(), [](const PdfWord &a, const PdfWord &b) { return a.yMin < b.yMin; });
        for (const PdfWord &w : words) {
            if (lines.empty() || lines.back().page != w.page
                || std::abs(lines.back().words.front().yMin - w.yMin) > 1.0)
                lines.push_back({w.page, width, {}});
            lines.back().words.push_back(w);
        }
        for (PdfLine &line : lines)
            std::sort(line.words.begin(), line.words.end(),
                [](const PdfWord &a, const PdfWord &b) { return a.xMin < b.xMin; });
        words.clear();
    };
    for (auto it = token.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        if (m.capturedLength(1) > 0) {
            flush();
            ++page;
            width = m.captured(1).toDouble();
            continue;
        }
        words.push_back({page, m.captured(2).toDouble(), m.captured(3).toDouble(), m.captured(4).toDouble(),
            m.captured(5).toDouble(), unescapedXml(m.captured(6)).normalized(QString::NormalizationForm_KC)});
    }
    flush();
    return lines;
}

// Every row of the grid (titles, rows, totals), in order, is one printed
// line whose words are the row's cells' words: nothing wrapped, cut, elided
// or run into its neighbour, and nothing past the page's edge.
inline ::testing::AssertionResult printsEveryCellWhole(
    const reports::ReportGrid &grid, const QString &pdfPath)
{
    const std::vector<PdfLine> lines = pdfLines(pdfPath);
    std::vector<QStringList> rows {grid.columns};
    rows.insert(rows.end(), grid.rows.begin(), grid.rows.end());
    if (grid.totals)
        rows.push_back(*grid.totals);
    size_t at = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        QStringList expected;
        for (const QString &cell : rows[r])
            expected << cell.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
        if (expected.isEmpty())
            continue;
        const size_t from = at;
        for (; at < lines.size(); ++at) {
            QStringList seen;
            for (const PdfWord &w : lines[at].words)
                seen << w.text;
            if (seen == expected)
                break;
        }
        if (at == lines.size()) {
            QStringList near;
            if (from < lines.size())
                for (const PdfWord &w : lines[from].words)
                    near << w.text;
            return ::testing::AssertionFailure()
                << "row " << r << " [" << expected.join(u'|').toStdString()
                << "] is not printed whole; next line reads [" << near.join(u'|').toStdString() << "]";
        }
        const PdfLine &line = lines[at];
        for (size_t i = 0; i < line.words.size(); ++i) {
            const PdfWord &w = line.words[i];
            if (w.xMin < 0 || w.xMax > line.pageWidth)
                return ::testing::AssertionFailure()
                    << "row " << r << ": " << w.text.toStdString() << " runs past the page's edge";
            if (i + 1 < line.words.size() && w.xMax > line.words[i + 1].xMin + 0.5)
                return ::testing::AssertionFailure() << "row " << r << ": " << w.text.toStdString()
                                                     << " runs into " << line.words[i + 1].text.toStdString();
        }
        ++at;
    }
    return ::testing::AssertionSuccess();
}

} // namespace tl::test_support
