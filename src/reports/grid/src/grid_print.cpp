/*
 * Lays a ReportGrid out as a paged table with a title and a footer, and sends it either to a PDF
 * in memory or to a print hand-off. Both routes meet in paintGridPages, which first settles one
 * font size and one set of column widths for the whole table and then places the rows from top to
 * bottom. Measuring and painting share the same fonts, insets and row walk, so a change to one of
 * them has to hold for the other. The print fonts must be loaded before anything is measured. The
 * last part keeps a locked, process-wide list of licence sources.
 */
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
#include <numeric>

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
    // Filled only after a successful load: later calls return here and ignore their arguments,
    // while a failed load leaves it empty, so the next call tries again.
    static QString family;
    if (!family.isEmpty())
        return family;
    const int regularId = QFontDatabase::addApplicationFontFromData(regular);
    // Bold text is asked for later by the regular family's name with the bold flag set, so this
    // face must be in the database too, but its id is not needed.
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

// Smallest body sizes: with every cell whole, and with numbers alone whole.
constexpr double kSmallestWholePoints = 7;
constexpr double kSmallestPoints = 6;

// The measurements for one paint run. Lengths are in device units; a size given in points is
// multiplied by k first.
struct Layout {
    double k; // device units per point
    QRectF page; // the paint rectangle, at the origin
    QFont regular, bold, title, footer;
    // One per grid column, set by fitTable; painting indexes it by column position.
    std::vector<double> widths;
};

QFont face(const PrintFonts &fonts, double points, bool bold)
{
    QFont f(fonts.family);
    f.setPointSizeF(points);
    f.setBold(bold);
    return f;
}

// Titles, bold rows and totals share the bold face. Measuring and painting both choose the font
// here, so a width planned for a cell is the width it takes on the page.
const QFont &fontOf(const Layout &l, RowKind kind)
{
    return kind == RowKind::body ? l.regular : l.bold;
}

// The metrics are tied to the device, because the same point size covers a different number of
// units at another resolution.
double textWidth(const QFont &font, QPaintDevice &device, const QString &text)
{
    const QFontMetricsF fm(font, &device);
    double widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// A column without a flag counts as text: it is left-aligned and may be elided.
bool isNumeric(const ReportGrid &grid, qsizetype column)
{
    return column < static_cast<qsizetype>(grid.numeric.size()) && grid.numeric[static_cast<size_t>(column)];
}

// Visits titles, body rows and totals in printing order. Measuring and painting both walk the grid
// through here, so no row is painted that was not measured.
template<class F> void forEachRow(const ReportGrid &grid, F &&visit)
{
    visit(grid.columns, RowKind::titles);
    for (int r = 0; r < static_cast<int>(grid.rows.size()); ++r)
        visit(
            grid.rows[static_cast<size_t>(r)], grid.boldRows.contains(r) ? RowKind::bodyBold : RowKind::body);
    if (grid.totals)
        visit(*grid.totals, RowKind::totals);
}

// Per column: the widest cell (what an intrinsic column takes) and the
// least it may have. Numbers and column titles are never cut, so a numeric
// column needs its widest cell and a text column its title; text cells
// beyond that are elided.
struct ColumnNeeds {
    std::vector<double> widest, least;
};

ColumnNeeds columnNeeds(QPaintDevice &device, const Layout &l, const ReportGrid &grid)
{
    const qsizetype n = grid.columns.size();
    // Four points on the left and four on the right, the same padding that paintRow leaves. An
    // empty column still gets this much.
    const double inset = 8 * l.k;
    ColumnNeeds needs {std::vector<double>(static_cast<size_t>(n), inset),
        std::vector<double>(static_cast<size_t>(n), inset)};
    forEachRow(grid, [&](const QStringList &cells, RowKind kind) {
        // Cells beyond the last titled column are not measured, and paintRow does not draw them.
        for (qsizetype i = 0; i < std::min(n, cells.size()); ++i) {
            const double w = textWidth(fontOf(l, kind), device, cells[i]) + inset;
            const auto at = static_cast<size_t>(i);
            needs.widest[at] = std::max(needs.widest[at], w);
            if (kind == RowKind::titles || isNumeric(grid, i))
                needs.least[at] = std::max(needs.least[at], w);
        }
    });
    return needs;
}

// Intrinsic columns take their own width and the rest is shared by flex. With a total of 500, one
// intrinsic column of 100 and flex weights 10 and 30, the flexible columns get 100 and 300.
std::vector<double> planWidths(
    const std::vector<double> &intrinsic, const std::vector<GridColumn> &plan, double total)
{
    const size_t n = intrinsic.size();
    std::vector<double> widths(n, 0);
    double fixed = 0, weights = 0;
    for (size_t i = 0; i < n; ++i) {
        if (i >= plan.size() || plan[i].intrinsic) {
            widths[i] = intrinsic[i];
            fixed += intrinsic[i];
        } else {
            weights += plan[i].flex;
        }
    }
    // The intrinsic columns alone overflow, so they shrink in proportion and flexible columns stay
    // at zero. fittedWidths then raises those again where other columns have room to give.
    if (fixed > total) {
        for (double &w : widths)
            w *= total / fixed;
        return widths;
    }
    for (size_t i = 0; i < n; ++i) {
        if (i < plan.size() && !plan[i].intrinsic)
            widths[i] = weights > 0 ? (total - fixed) * plan[i].flex / weights : 0;
    }
    return widths;
}

// The plan's widths, then every column raised to what it may not lose, the
// room taken from the columns with more than they need, by their surplus.
std::vector<double> fittedWidths(const ColumnNeeds &needs, const std::vector<GridColumn> &plan, double total)
{
    std::vector<double> widths = planWidths(needs.widest, plan, total);
    double owed = 0, surplus = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        owed += std::max(0.0, needs.least[i] - widths[i]);
        surplus += std::max(0.0, widths[i] - needs.least[i]);
    }
    // Either no column is short, or no column has anything to spare; the planned widths stand in
    // both cases.
    if (owed <= 0 || surplus <= 0)
        return widths;
    // Widths 100 and 300 with least widths 150 and 200 owe 50 against a surplus of 100, so half
    // the surplus is given and they become 150 and 250, the sum unchanged. When more is owed than
    // there is, the cap at 1 brings each column to exactly its least width, and the table becomes
    // wider than the total.
    const double give = std::min(1.0, owed / surplus);
    for (size_t i = 0; i < widths.size(); ++i) {
        if (widths[i] < needs.least[i])
            widths[i] = needs.least[i];
        else
            widths[i] -= (widths[i] - needs.least[i]) * give;
    }
    return widths;
}

double sum(const std::vector<double> &values)
{
    return std::accumulate(values.begin(), values.end(), 0.0);
}

// The body size and column widths: 12 points when every cell fits whole,
// else smaller, down to 7 points; below that text cells give way (elided)
// and only numbers and titles set the size, down to 6 points.
void fitTable(QPaintDevice &device, Layout &l, const PrintFonts &fonts, const ReportGrid &grid)
{
    // Planned once, in points: the plan depends on character counts, not on the font size being
    // tried.
    const std::vector<GridColumn> plan = gridColumnPlan(grid, l.page.width() / l.k);
    double points = 12;
    bool whole = true;
    for (;;) {
        l.regular = face(fonts, points, false);
        l.bold = face(fonts, points, true);
        ColumnNeeds needs = columnNeeds(device, l, grid);
        // In the first pass every cell counts as uncuttable, so a size is accepted only if nothing
        // has to be elided.
        if (whole)
            needs.least = needs.widest;
        const double least = sum(needs.least);
        // At the smallest size the table is taken even if it is still too wide, which ends the
        // loop.
        if (least <= l.page.width() || points <= kSmallestPoints) {
            l.widths = fittedWidths(needs, plan, l.page.width());
            return;
        }
        // Text widths scale with the size; the insets do not.
        const double inset = 8 * l.k * static_cast<double>(needs.least.size());
        // For a page 500 wide, four columns and k of 1, the insets take 32. A need of 632 gives
        // 468 / 600 = 0.78, so 12 points becomes 9.36, rounded down to 9.25. The lower bound of 1
        // keeps the divisor positive when the cells hold no text.
        const double scale = (l.page.width() - inset) / std::max(1.0, least - inset);
        const double floor = whole ? kSmallestWholePoints : kSmallestPoints;
        // Reached only in the first pass, since the second one returns at its floor above. The
        // search starts again at 12 because text cells no longer count and a larger size may now
        // fit.
        if (points <= floor) {
            whole = false;
            points = 12;
            continue;
        }
        // Goes down by at least a quarter point each time, so the loop ends even when the estimate
        // would not shrink the size.
        points = std::max(floor, std::min(points - 0.25, std::floor(points * scale * 4) / 4));
    }
}

// What a cell shows on paper: numbers and titles whole on one line, other
// text elided to its column.
QString shownText(const Layout &l, const ReportGrid &grid, qsizetype column, const QString &text,
    RowKind kind, QPaintDevice &device)
{
    const QString line = QString(text).replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (kind == RowKind::titles || isNumeric(grid, column))
        return line;
    const double inner = std::max(0.0, l.widths[static_cast<size_t>(column)] - 8 * l.k);
    const QFontMetricsF fm(fontOf(l, kind), &device);
    // A column as wide as its widest cell must not lose that cell to rounding.
    if (fm.horizontalAdvance(line) <= inner + 0.5 * l.k)
        return line;
    return fm.elidedText(line, Qt::ElideRight, inner);
}

// Depends on the font alone, since a cell is drawn as a single line; the 8 points are the insets
// above and below it.
double rowHeight(QPaintDevice &device, const Layout &l, RowKind kind)
{
    return QFontMetricsF(fontOf(l, kind), &device).height() + 8 * l.k;
}

// Fill, border and text go down in this order so that the fill covers neither of the others. A row
// with fewer cells than columns still gets its empty boxes, which keeps the grid lines complete.
void paintRow(QPainter &p, QPaintDevice &device, const Layout &l, const ReportGrid &grid,
    const QStringList &cells, RowKind kind, double y, double height)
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
            // Unclipped, so a number or title wider than its column at the smallest size runs over
            // the edge instead of losing characters.
            const int align = (isNumeric(grid, i) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignTop
                | Qt::TextSingleLine | Qt::TextDontClip;
            p.drawText(cell.adjusted(inset, inset, -inset, -inset), align,
                shownText(l, grid, i, cells[i], kind, device));
        }
        x += cell.width();
    }
}

} // namespace

// Turns an upright page for a landscape grid and leaves one that is already wide or square. With 7
// columns, 595 by 842 becomes 842 by 595; the margins stay with their sides and are not turned.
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

// Decides from character counts which columns hug their content. With 500 points available and
// longest cells of 5, 10 and 40 characters, the two short columns are estimated at 38 + 66 = 104,
// within the limit of 350, so they become intrinsic. The third is flexible with weight 30 + 3 =
// 33. If the short columns need more than 70 percent of the width, all columns are flexible.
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
    // The added 3 gives even an empty column some weight, and the cap at 30 stops one long text
    // from starving the others.
    for (const qsizetype w : lengths)
        plan.push_back({fitNarrow && w < 15, static_cast<double>(std::min<qsizetype>(w, 30) + 3)});
    return plan;
}

// Paints on the device's current page and adds more as needed, so page size and orientation must
// be set before the call. The column titles are an ordinary first row and are not repeated on
// later pages.
void paintGridPages(QPagedPaintDevice &device, const ReportGrid &grid, const QString &title,
    const PrintFonts &fonts, const QString &printedAt)
{
    Layout l;
    l.k = device.logicalDpiY() / 72.0;
    l.page = QRectF(QPointF(0, 0), device.pageLayout().paintRectPixels(device.logicalDpiX()).size());
    l.title = face(fonts, 18, true);
    l.footer = face(fonts, 8, false);
    fitTable(device, l, fonts, grid);

    QPainter p(&device);
    const QFontMetricsF titleMetrics(l.title, &device);
    const QFontMetricsF footerMetrics(l.footer, &device);
    const int titleFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    // Measures the wrapped title in a rectangle with practically no height limit. The flags are
    // shared with the drawing call, so the title wraps there as it did here.
    const double titleHeight
        = titleMetrics.boundingRect(QRectF(0, 0, l.page.width(), 1e9), titleFlags, title).height();
    const double bodyTop = titleHeight + 12 * l.k;
    const double footerHeight = 8 * l.k + footerMetrics.height();
    const double bodyBottom = l.page.height() - footerHeight;

    int pageNumber = 1;
    // Draws what every page repeats. It leaves the footer font set on the painter, which is
    // harmless because paintRow sets its own.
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
        // Without the second condition below, a row too tall for any page would first leave behind
        // a page holding only title and footer.
        const double height = rowHeight(device, l, kind);
        // A row never splits; one taller than a whole page is cut at its foot.
        if (y + height > bodyBottom && y > bodyTop) {
            device.newPage();
            ++pageNumber;
            frame();
            y = bodyTop;
        }
        paintRow(p, device, l, grid, cells, kind, y, height);
        y += height;
    };
    forEachRow(grid, place);
}

QByteArray buildGridPdf(const ReportGrid &grid, const QString &title, const PrintFonts &fonts,
    const PageFormat &format, const QString &printedAt)
{
    const PageFormat used = printFormatFor(grid, format);
    const bool wide = used.size.width() > used.size.height();
    // Declared outside the block so that it outlives the buffer writing into it; the writer and
    // then the buffer are gone before the bytes are returned.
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

// Built on first use, so a source can be added during static initialisation elsewhere without
// depending on its order.
LicenceSources &licenceSources()
{
    static LicenceSources sources;
    return sources;
}

} // namespace

// The clock is read before the first wait, but handOff is held by reference, so the caller keeps
// it alive until the task is done. Fonts that cannot be loaded fail the task before present() is
// called.
QCoro::Task<void> printGrid(ReportGrid grid, QString title, const Clock &clock, PrintHandOff &handOff)
{
    const PrintFonts fonts = loadPrintFonts();
    // One stamp for every layout the dialog asks for.
    const QString stamp = printedAtStamp(clock);
    // Tasks are named before they are awaited: temporaries inside a co_await
    // expression are not safe with this compiler.
    GridLayoutStep layout = [grid, title, fonts, stamp](QPagedPaintDevice &device) {
        // Runs on every layout, as the device may arrive with an upright page. It must come before
        // painting, which takes its page rectangle from the device.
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
        // Copied under the lock and run outside it: a source that itself adds a source would
        // otherwise deadlock on this non-recursive mutex. One added meanwhile shows up in the next
        // call.
        sources = all.sources;
    }
    std::vector<LicenceEntry> out;
    for (const auto &source : sources) {
        for (LicenceEntry &entry : source())
            out.push_back(std::move(entry));
    }
    return out;
}

// Repeated calls add the entry once. The licence text is read only when the licences are
// collected, so a missing asset throws there and not here.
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
