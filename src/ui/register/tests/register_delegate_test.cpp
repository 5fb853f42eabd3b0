// The grid's cell painting: a Tags cell paints only inside its own rect,
// wherever the cell lies after a sideways scroll; a cell's text fits or is
// elided as the elider would have it; the row lines drawn once a row look
// as the cells' own pieces of them.
#include "register_delegate.h"
#include "register_grid.h"

#include "tl_design/theme.h"
#include "tl_ui_register/register_table_model.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QImage>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using namespace tl;
using namespace tl::ui;

TEST(RegisterDelegate, ATagsCellPaintsOnlyInsideItsRectAndFromItsOwnLeftEdge)
{
    QTableView view;
    design::applyTheme(view,
        design::AppTheme::fromAccent(design::themePresets().front().accent, design::Brightness::light));
    RegisterTableModel model;
    reg::RegisterRow row;
    row.id = 1;
    row.date = QDate(2026, 1, 2);
    row.setTags({{1, QStringLiteral("Holiday in the mountains"), 0xFF2060C0u},
        {2, QStringLiteral("Reimbursable by the employer"), 0xFFC02020u}, {3, QStringLiteral("Tax"), 0xFF20A040u}});
    (void)model.setRows({row});
    view.setModel(&model);
    RegisterDelegate delegate;
    const QModelIndex tags = model.index(0, RegisterTableModel::tags);

    // The cell as it lies scrolled part way out on the left, and fully in view.
    for (const QRect cell : {QRect(-4, 10, 160, 45), QRect(120, 10, 90, 45)}) {
        QImage image(400, 70, QImage::Format_ARGB32);
        const QRgb blank = qRgba(1, 2, 3, 255);
        image.fill(blank);
        {
            QPainter painter(&image);
            QStyleOptionViewItem option;
            option.initFrom(&view);
            option.widget = &view;
            option.rect = cell;
            option.font = view.font();
            delegate.paint(&painter, option, tags);
        }
        const QRect inside = cell.intersected(image.rect());
        int dotPixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                if (!inside.contains(x, y))
                    ASSERT_EQ(image.pixel(x, y), blank) << "painted outside the cell at " << x << "," << y;
                else if (image.pixel(x, y) == 0xFF2060C0u)
                    ++dotPixels;
            }
        // The first tag's dot, whole, at the cell's own left edge.
        EXPECT_GT(dotPixels, 20);
    }
}

namespace {

// A row for the cells below: its payee long enough to need eliding in a narrow cell.
reg::RegisterRow paintedRow(std::int64_t id, const QString &payee)
{
    reg::RegisterRow row;
    row.id = id;
    row.date = QDate(2026, 1, 2);
    row.payee = payee;
    row.category = QStringLiteral("Groceries");
    row.withdrawal = Decimal::parse(QStringView(u"1234.56"));
    return row;
}

} // namespace

// A cell shows its text whole when it fits and elided when it does not, as
// the elider alone would draw it, at the widths either side of the text's own;
// a text of more than one line as the painter lays it out; and each again
// as it was first drawn.
TEST(RegisterDelegate, ACellsTextIsDrawnAsTheEliderWouldShowItAtEveryWidth)
{
    QTableView view;
    design::applyTheme(view,
        design::AppTheme::fromAccent(design::themePresets().front().accent, design::Brightness::light));
    const design::ColorScheme scheme = design::schemeOf(&view);
    RegisterTableModel model;
    const QString payee = QStringLiteral("Corner bakery on the market square");
    reg::RegisterRow twoLines = paintedRow(2, payee);
    twoLines.comment = QStringLiteral("Paid at the till\nand\tby card");
    (void)model.setRows({paintedRow(1, payee), twoLines});
    view.setModel(&model);
    RegisterDelegate delegate;
    const qreal natural = QFontMetricsF(view.font()).horizontalAdvance(payee);
    const int whole = int(std::ceil(natural));
    struct Case {
        int column;
        int textWidth;
        int row = 0;
    };
    // The later cases come again: a text painted before is drawn as it was kept.
    const Case cases[] = {
        {RegisterTableModel::payee, whole + 20},
        {RegisterTableModel::payee, whole},
        {RegisterTableModel::payee, whole - 1},
        {RegisterTableModel::payee, int(natural)},
        {RegisterTableModel::payee, whole / 2},
        {RegisterTableModel::payee, 3},
        {RegisterTableModel::withdrawal, 20},
        {RegisterTableModel::withdrawal, 120},
        {RegisterTableModel::comment, 300, 1},
        {RegisterTableModel::payee, whole + 20},
        {RegisterTableModel::payee, whole / 2},
        {RegisterTableModel::withdrawal, 120},
        {RegisterTableModel::comment, 300, 1},
    };
    for (const Case &c : cases) {
        const QModelIndex index = model.index(c.row, c.column);
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.widget = &view;
        option.rect = QRect(4, 6, c.textWidth + 16, 45);
        option.font = view.font();
        QImage painted(c.textWidth + 40, 60, QImage::Format_ARGB32);
        painted.fill(Qt::white);
        {
            QPainter painter(&painted);
            delegate.paint(&painter, option, index);
        }
        // The cell as it looks: its surface, its line, its text elided every time.
        QImage expected(painted.size(), QImage::Format_ARGB32);
        expected.fill(Qt::white);
        {
            QPainter painter(&expected);
            painter.fillRect(option.rect, QColor::fromRgb(scheme.surface));
            painter.setPen(QColor::fromRgb(scheme.outlineVariant));
            painter.drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
            painter.setFont(view.font());
            painter.setPen(QColor::fromRgb(scheme.onSurface));
            const QRect area = option.rect.adjusted(8, 0, -8, 0);
            painter.drawText(area, Qt::Alignment(index.data(Qt::TextAlignmentRole).toInt()),
                QFontMetrics(view.font()).elidedText(index.data().toString(), Qt::ElideRight, area.width()));
        }
        EXPECT_EQ(painted, expected) << "column " << c.column << " at a text width of " << c.textWidth;
    }
}

// The grid's line under each row, drawn once a row, looks as the cells'
// own pieces of it did: whole or in part, scrolled either way, with a
// column hidden, a row current and selected, and below the last row.
TEST(RegisterGrid, RowLinesDrawnOnceARowLookAsEachCellsPieceOfThem)
{
    RegisterTableModel model;
    QList<reg::RegisterRow> rows;
    for (int i = 0; i < 12; ++i)
        rows.append(paintedRow(i + 1, QStringLiteral("Payee with a long name %1").arg(i)));
    (void)model.setRows(reg::RegisterRows(rows));
    const auto gridWith = [&](bool rowLines) {
        auto grid = std::make_unique<RegisterGrid>();
        design::applyTheme(*grid,
            design::AppTheme::fromAccent(design::themePresets().front().accent, design::Brightness::dark));
        grid->setModel(&model);
        auto *delegate = new RegisterDelegate(grid.get());
        grid->setItemDelegate(delegate);
        if (rowLines)
            grid->drawRowLinesFor(delegate);
        grid->setShowGrid(false);
        grid->setSelectionBehavior(QAbstractItemView::SelectRows);
        grid->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        grid->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
        grid->verticalHeader()->hide();
        grid->verticalHeader()->setDefaultSectionSize(45);
        grid->setColumnHidden(RegisterTableModel::num, true);
        grid->resize(520, 330);
        grid->show();
        grid->setCurrentIndex(model.index(2, RegisterTableModel::payee));
        QCoreApplication::processEvents();
        return grid;
    };
    const auto lines = gridWith(true);
    const auto pieces = gridWith(false);
    // The viewport as painted over the given part only, on a colour of its own.
    const auto render = [](RegisterGrid &grid, const QRegion &part) {
        QImage image(grid.viewport()->size(), QImage::Format_ARGB32);
        image.fill(qRgba(1, 2, 3, 255));
        grid.viewport()->render(&image, QPoint(), part, QWidget::RenderFlags());
        return image;
    };
    struct Case {
        const char *what;
        int across;
        int down;
        QRect part; // empty: the whole viewport
        int width = 520;
    };
    const Case cases[] = {
        {"whole", 0, 0, {}},
        {"scrolled sideways and down", 150, 100, {}},
        {"scrolled to the far right", 100000, 0, {}},
        {"wider than its columns", 0, 0, {}, 1600},
        {"one cell", 0, 0, QRect(130, 90, 80, 45)},
        {"a sliver across a row's line", 40, 30, QRect(0, 40, 500, 8)},
        {"below the last row", 0, 400, QRect(0, 200, 500, 100)},
    };
    for (const Case &c : cases) {
        for (RegisterGrid *grid : {lines.get(), pieces.get()}) {
            grid->resize(c.width, 330);
            QCoreApplication::processEvents();
            grid->horizontalScrollBar()->setValue(c.across);
            grid->verticalScrollBar()->setValue(c.down);
        }
        const QRegion part = c.part.isEmpty() ? QRegion(lines->viewport()->rect()) : QRegion(c.part);
        EXPECT_EQ(render(*lines, part), render(*pieces, part)) << c.what;
    }
}
