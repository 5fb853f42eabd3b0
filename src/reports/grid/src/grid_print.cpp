#include "tl_report_grid/grid_print.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/time/clock.h"

#include <QBuffer>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace tl::reports {
namespace {

const QString kRegularAsset = QStringLiteral(":/assets/fonts/Roboto-Regular.ttf");
const QString kBoldAsset = QStringLiteral(":/assets/fonts/Roboto-Bold.ttf");
const QString kLicenceAsset = QStringLiteral(":/assets/fonts/Roboto_LICENSE.txt");

QByteArray readAsset(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(FailureReason::io, msg::reportsPrintFontsMissing(),
            QStringLiteral("%1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// The family the shipped faces go by; they are added to the font database
// once per run, whatever the number of prints.
QString registeredFamily(const QByteArray &regular, const QByteArray &bold)
{
    static QString family;
    if (!family.isEmpty())
        return family;
    const int regularId = QFontDatabase::addApplicationFontFromData(regular);
    QFontDatabase::addApplicationFontFromData(bold);
    const QStringList families = QFontDatabase::applicationFontFamilies(regularId);
    if (families.isEmpty())
        throw Failure(FailureReason::format, msg::reportsPrintFontsMissing(),
            QStringLiteral("the regular print font does not load"));
    family = families.constFirst();
    return family;
}

const QColor kLineGrey(189, 189, 189);
const QColor kTitleRowGrey(224, 224, 224);
const QColor kTotalsGrey(245, 245, 245);

enum class RowKind { titles, body, bodyBold, totals };

struct Layout {
    double k; // device units per point
    QRectF page; // the paint rectangle, at the origin
    QFont regular, bold, title, footer;
    std::vector<double> widths;
};

QFont face(const PrintFonts &fonts, double points, bool bold)
{
    QFont f(fonts.family);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

const QFont &fontOf(const Layout &l, RowKind kind)
{
    return kind == RowKind::body ? l.regular : l.bold;
}

double textWidth(const QFont &font, QPaintDevice &device, const QString &text)
{
    const QFontMetricsF fm(font, &device);
    double widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

std::vector<double> columnWidths(
    QPaintDevice &device, const Layout &l, const ReportGrid &grid, const std::vector<GridColumn> &plan)
{
    const qsizetype n = grid.columns.size();
    const double inset = 8 * l.k;
    std::vector<double> intrinsic(static_cast<size_t>(n), 0);
    const auto measure = [&](const QStringList &cells, RowKind kind) {
        for (qsizetype i = 0; i < std::min(n, cells.size()); ++i)
            intrinsic[static_cast<size_t>(i)] = std::max(
                intrinsic[static_cast<size_t>(i)], textWidth(fontOf(l, kind), device, cells[i]) + inset);
    };
    measure(grid.columns, RowKind::titles);
    for (int r = 0; r < static_cast<int>(grid.rows.size()); ++r)
        measure(
            grid.rows[static_cast<size_t>(r)], grid.boldRows.contains(r) ? RowKind::bodyBold : RowKind::body);
    if (grid.totals)
        measure(*grid.totals, RowKind::totals);

    std::vector<double> widths(static_cast<size_t>(n), 0);
    double fixed = 0, weights = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const bool isIntrinsic
            = i >= static_cast<qsizetype>(plan.size()) || plan[static_cast<size_t>(i)].intrinsic;
        if (isIntrinsic) {
            widths[static_cast<size_t>(i)] = intrinsic[static_cast<size_t>(i)];
            fixed += intrinsic[static_cast<size_t>(i)];
        } else {
            weights += plan[static_cast<size_t>(i)].flex;
        }
    }
    const double total = l.page.width();
    if (fixed > total) {
        // Fitted columns wider than the page together: they shrink alike and
        // their text wraps.
        for (qsizetype i = 0; i < n; ++i)
            widths[static_cast<size_t>(i)] *= total / fixed;
        return widths;
    }
    const double rest = total - fixed;
    for (qsizetype i = 0; i < n; ++i) {
        if (i < static_cast<qsizetype>(plan.size()) && !plan[static_cast<size_t>(i)].intrinsic)
            widths[static_cast<size_t>(i)]
                = weights > 0 ? rest * plan[static_cast<size_t>(i)].flex / weights : 0;
    }
    return widths;
}

int alignmentOf(const ReportGrid &grid, qsizetype column)
{
    const bool right
        = column < static_cast<qsizetype>(grid.numeric.size()) && grid.numeric[static_cast<size_t>(column)];
    return (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop | Qt::TextWordWrap;
}

double rowHeight(
    QPaintDevice &device, const Layout &l, const ReportGrid &grid, const QStringList &cells, RowKind kind)
{
    const QFontMetricsF fm(fontOf(l, kind), &device);
    const double inset = 4 * l.k;
    double tallest = fm.height();
    for (qsizetype i = 0; i < std::min(grid.columns.size(), cells.size()); ++i) {
        const double inner = std::max(1.0, l.widths[static_cast<size_t>(i)] - 2 * inset);
        tallest = std::max(
            tallest, fm.boundingRect(QRectF(0, 0, inner, 1e9), alignmentOf(grid, i), cells[i]).height());
    }
    return tallest + 2 * inset;
}

void paintRow(QPainter &p, const Layout &l, const ReportGrid &grid, const QStringList &cells, RowKind kind,
    double y, double height)
{
    const double inset = 4 * l.k;
    p.setFont(fontOf(l, kind));
    double x = 0;
    for (qsizetype i = 0; i < grid.columns.size(); ++i) {
        const QRectF cell(x, y, l.widths[static_cast<size_t>(i)], height);
        if (kind == RowKind::titles)
            p.fillRect(cell, kTitleRowGrey);
        else if (kind == RowKind::totals)
            p.fillRect(cell, kTotalsGrey);
        p.setPen(QPen(kLineGrey, 0.5 * l.k));
        p.drawRect(cell);
        if (i < cells.size()) {
            p.setPen(Qt::black);
            p.save();
            p.setClipRect(cell);
            p.drawText(cell.adjusted(inset, inset, -inset, -inset), alignmentOf(grid, i), cells[i]);
            p.restore();
        }
        x += cell.width();
    }
}

} // namespace

PageFormat printFormatFor(const ReportGrid &grid, const PageFormat &format)
{
    if (!grid.landscape() || format.size.height() <= format.size.width())
        return format;
    return {format.size.transposed(), format.margins};
}

PrintFonts loadPrintFonts()
{
    PrintFonts fonts;
    fonts.regular = readAsset(kRegularAsset);
    fonts.bold = readAsset(kBoldAsset);
    fonts.family = registeredFamily(fonts.regular, fonts.bold);
    return fonts;
}

std::vector<GridColumn> gridColumnPlan(const ReportGrid &grid, double availableWidth)
{
    const qsizetype n = grid.columns.size();
    std::vector<qsizetype> lengths(static_cast<size_t>(n), 0);
    const auto take = [&](const QStringList &cells) {
        for (qsizetype i = 0; i < std::min(n, cells.size()); ++i)
            lengths[static_cast<size_t>(i)] = std::max(lengths[static_cast<size_t>(i)], cells[i].size());
    };
    take(grid.columns);
    for (const QStringList &row : grid.rows)
        take(row);
    if (grid.totals)
        take(*grid.totals);

    double narrowRoom = 0;
    for (const qsizetype w : lengths) {
        if (w < 15)
            narrowRoom += 5.6 * static_cast<double>(w) + 10;
    }
    // Written so that a width that is not a number also leaves every column flexible.
    const bool fitNarrow = narrowRoom <= 0.7 * availableWidth;
    std::vector<GridColumn> plan;
    plan.reserve(static_cast<size_t>(n));
    for (const qsizetype w : lengths)
        plan.push_back({fitNarrow && w < 15, static_cast<double>(std::min<qsizetype>(w, 30) + 3)});
    return plan;
}

void paintGridPages(QPagedPaintDevice &device, const ReportGrid &grid, const QString &title,
    const PrintFonts &fonts, const QString &printedAt)
{
    Layout l;
    l.k = device.logicalDpiY() / 72.0;
    l.page = QRectF(QPointF(0, 0), device.pageLayout().paintRectPixels(device.logicalDpiX()).size());
    l.regular = face(fonts, 12, false);
    l.bold = face(fonts, 12, true);
    l.title = face(fonts, 18, true);
    l.footer = face(fonts, 8, false);
    l.widths = columnWidths(device, l, grid, gridColumnPlan(grid, l.page.width() / l.k));

    QPainter p(&device);
    const QFontMetricsF titleMetrics(l.title, &device);
    const QFontMetricsF footerMetrics(l.footer, &device);
    const int titleFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    const double titleHeight
        = titleMetrics.boundingRect(QRectF(0, 0, l.page.width(), 1e9), titleFlags, title).height();
    const double bodyTop = titleHeight + 12 * l.k;
    const double footerHeight = 8 * l.k + footerMetrics.height();
    const double bodyBottom = l.page.height() - footerHeight;

    int pageNumber = 1;
    const auto frame = [&] {
        p.setPen(Qt::black);
        p.setFont(l.title);
        p.drawText(QRectF(0, 0, l.page.width(), titleHeight), titleFlags, title);
        p.setFont(l.footer);
        const QRectF line(
            0, l.page.height() - footerMetrics.height(), l.page.width(), footerMetrics.height());
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, printedAt);
        p.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter, QString::number(pageNumber));
    };
    frame();

    double y = bodyTop;
    const auto place = [&](const QStringList &cells, RowKind kind) {
        const double height = rowHeight(device, l, grid, cells, kind);
        // A row never splits; one taller than a whole page is cut at its foot.
        if (y + height > bodyBottom && y > bodyTop) {
            device.newPage();
            ++pageNumber;
            frame();
            y = bodyTop;
        }
        paintRow(p, l, grid, cells, kind, y, height);
        y += height;
    };
    place(grid.columns, RowKind::titles);
    for (int r = 0; r < static_cast<int>(grid.rows.size()); ++r)
        place(
            grid.rows[static_cast<size_t>(r)], grid.boldRows.contains(r) ? RowKind::bodyBold : RowKind::body);
    if (grid.totals)
        place(*grid.totals, RowKind::totals);
}

QByteArray buildGridPdf(const ReportGrid &grid, const QString &title, const PrintFonts &fonts,
    const PageFormat &format, const QString &printedAt)
{
    const PageFormat used = printFormatFor(grid, format);
    const bool wide = used.size.width() > used.size.height();
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setTitle(title);
        // A page size is held upright; a wide format is its upright size turned.
        const QPageSize upright(
            wide ? used.size.transposed() : used.size, QPageSize::Point, QString(), QPageSize::ExactMatch);
        writer.setPageLayout(QPageLayout(upright, wide ? QPageLayout::Landscape : QPageLayout::Portrait,
            used.margins, QPageLayout::Point));
        paintGridPages(writer, grid, title, fonts, printedAt);
    }
    return bytes;
}

QString printedAtStamp(const Clock &clock)
{
    return clock.now().toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

namespace {

struct LicenceSources {
    std::mutex lock;
    std::vector<std::function<std::vector<LicenceEntry>()>> sources;
};

LicenceSources &licenceSources()
{
    static LicenceSources sources;
    return sources;
}

} // namespace

QCoro::Task<void> printGrid(ReportGrid grid, QString title, const Clock &clock, PrintHandOff &handOff)
{
    const PrintFonts fonts = loadPrintFonts();
    // One stamp for every layout the dialog asks for.
    const QString stamp = printedAtStamp(clock);
    // Tasks are named before they are awaited: temporaries inside a co_await
    // expression are not safe with this compiler.
    GridLayoutStep layout = [grid, title, fonts, stamp](QPagedPaintDevice &device) {
        const QRectF full = device.pageLayout().fullRect(QPageLayout::Point);
        if (grid.landscape() && full.height() > full.width())
            device.setPageOrientation(QPageLayout::Landscape);
        paintGridPages(device, grid, title, fonts, stamp);
    };
    const bool landscape = grid.landscape();
    auto presenting = handOff.present(title, landscape, std::move(layout));
    co_await presenting;
}

void addLicenceSource(std::function<std::vector<LicenceEntry>()> source)
{
    LicenceSources &all = licenceSources();
    const std::lock_guard hold(all.lock);
    all.sources.push_back(std::move(source));
}

std::vector<LicenceEntry> collectLicences()
{
    std::vector<std::function<std::vector<LicenceEntry>()>> sources;
    {
        LicenceSources &all = licenceSources();
        const std::lock_guard hold(all.lock);
        sources = all.sources;
    }
    std::vector<LicenceEntry> out;
    for (const auto &source : sources) {
        for (LicenceEntry &entry : source())
            out.push_back(std::move(entry));
    }
    return out;
}

void registerPrintFontLicense()
{
    static std::once_flag once;
    std::call_once(once, [] {
        addLicenceSource([] {
            return std::vector<LicenceEntry> {
                {QStringLiteral("Roboto"), QString::fromUtf8(readAsset(kLicenceAsset))}};
        });
    });
}

} // namespace tl::reports
