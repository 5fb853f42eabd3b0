#pragma once

#include "tl_report_grid/report_grid.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QMarginsF>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QPagedPaintDevice;
class QWidget;

namespace tl {
class Clock;
}

namespace tl::reports {

// The faces of a printed grid: the shipped regular and bold fonts, added to
// the process's font database once and named by the family they gave.
struct PrintFonts {
    QByteArray regular;
    QByteArray bold;
    QString family;
};

// The width rule of one printed column: exactly as wide as its widest cell,
// or a share of what the intrinsic columns leave, by weight.
struct GridColumn {
    bool intrinsic = false;
    double flex = 1;

    bool operator==(const GridColumn &) const = default;
};

// A paper size with its margins, in PDF points (1/72 inch).
struct PageFormat {
    QSizeF size {595.28, 841.89};
    QMarginsF margins {56.69, 56.69, 56.69, 56.69}; // 2 cm

    // The width for the table: the width less the side margins.
    [[nodiscard]] double availableWidth() const { return size.width() - margins.left() - margins.right(); }
    bool operator==(const PageFormat &) const = default;
};

// The format a grid is printed on: a 7-column grid turns a portrait format to
// landscape (width and height exchanged, each margin kept on its side).
[[nodiscard]] PageFormat printFormatFor(const ReportGrid &grid, const PageFormat &format);

// Reads the shipped fonts again; throws a tl::Failure when one cannot be read.
[[nodiscard]] PrintFonts loadPrintFonts();

// One entry per column: the narrow ones (under 15 characters) fit their text
// unless together they would need more than 70% of the width; every column
// weighs min(length, 30) + 3.
[[nodiscard]] std::vector<GridColumn> gridColumnPlan(const ReportGrid &grid, double availableWidth);

// The grid laid out as pages: the title at the top of each, the printed-at
// stamp and the page number at the bottom, one boxed table flowing between
// rows. Numbers and column titles print whole on one line: when the plan's
// widths cannot hold them the body shrinks (from 12 points), and only text
// cells that still do not fit are elided. Paints on a printer or a PDF
// writer whose page layout is already set to the format's size and margins.
void paintGridPages(QPagedPaintDevice &device, const ReportGrid &grid, const QString &title,
    const PrintFonts &fonts, const QString &printedAt);

// The same layout as the bytes of a PDF document on the given format (turned
// to landscape for a wide grid).
[[nodiscard]] QByteArray buildGridPdf(const ReportGrid &grid, const QString &title, const PrintFonts &fonts,
    const PageFormat &format, const QString &printedAt);

// The printed-at stamp: local time as "yyyy-MM-dd HH:mm".
[[nodiscard]] QString printedAtStamp(const Clock &clock);

// Lays out a document for the format the print dialog asks for.
using GridLayoutStep = std::function<void(QPagedPaintDevice &device)>;

// Shows the document to the user to print, or cancel. The system arm
// (system_print.h) opens the print dialog; tests pass their own.
class PrintHandOff {
public:
    virtual ~PrintHandOff() = default;
    // Completes when the user has printed or cancelled; `landscape` says the
    // dialog should start on landscape pages. `layout` may run once per paper
    // choice.
    virtual QCoro::Task<void> present(QString documentName, bool landscape, GridLayoutStep layout) = 0;
};

// Prints a grid: loads the fonts, stamps the time printing started and hands
// the layout to the print dialog, which may lay it out once per paper choice.
// A font that cannot be read fails before any dialog opens.
[[nodiscard]] QCoro::Task<void> printGrid(
    ReportGrid grid, QString title, const Clock &clock, PrintHandOff &handOff);

// An open-source licence the application shows in its licence list.
struct LicenceEntry {
    QString packageName;
    QString text;
};
// Adds a source whose entries are read when the list is first collected.
void addLicenceSource(std::function<std::vector<LicenceEntry>()> source);
// Every registered source's entries, in the order the sources were added.
[[nodiscard]] std::vector<LicenceEntry> collectLicences();
// Registers the print font's licence; only the first call in a run does so.
void registerPrintFontLicense();

} // namespace tl::reports
