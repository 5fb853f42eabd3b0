// The grid's cell painting: a Tags cell paints only inside its own rect,
// wherever the cell lies after a sideways scroll.
#include "register_delegate.h"

#include "tl_design/theme.h"
#include "tl_ui_register/register_table_model.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <gtest/gtest.h>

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
    row.tags = {{1, QStringLiteral("Holiday in the mountains"), 0xFF2060C0u},
        {2, QStringLiteral("Reimbursable by the employer"), 0xFFC02020u}, {3, QStringLiteral("Tax"), 0xFF20A040u}};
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
