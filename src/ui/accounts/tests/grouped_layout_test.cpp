#include "grouped_row_delegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <gtest/gtest.h>

namespace tl::ui {
namespace {

// At every width around the one where a name and its figure stop fitting,
// a line shows each as the font's own cut of it in the room it was given:
// whole while it fits, ending in an ellipsis once it does not.
TEST(GroupedLayout, ALineShowsItsTextsAsTheFontCutsThemInTheirRoom)
{
    struct Case {
        GroupedRow::Kind kind;
        bool compact;
        QString title;
        QString amount;
    };
    const Case cases[] = {
        {GroupedRow::Kind::account, true, QStringLiteral("Everyday checking"), QStringLiteral("$12,345.67")},
        {GroupedRow::Kind::total, false, QStringLiteral("Net worth"), QStringLiteral("\u2212$1,234,567.89")},
        {GroupedRow::Kind::footer, true, QStringLiteral("Total"), QStringLiteral("$0.00")},
        // A text of several lengths: the longest that fits is shown.
        {GroupedRow::Kind::total, false, QStringLiteral("Savings and investments\x9cSavings"),
            QStringLiteral("$9.99")},
    };
    const QFont base = QApplication::font();
    const QFontMetrics metrics(base);
    for (const Case &c : cases) {
        const GroupedRow row {.kind = c.kind, .title = c.title, .amount = c.amount};
        for (int width = 150; width <= 420; ++width) {
            const grouped_layout::PlacedLabel placed
                = grouped_layout::placeLabel(row, QRect(0, 0, width, 36), base, c.compact);
            if (placed.amountRect.top() > placed.labelRect.top())
                continue; // the figure under the name, cut to the whole line
            EXPECT_EQ(placed.label, metrics.elidedText(c.title, Qt::ElideRight, placed.labelRect.width()))
                << c.title.toStdString() << " at " << width;
            EXPECT_EQ(placed.amount, metrics.elidedText(c.amount, Qt::ElideRight, placed.amountRect.width() - 4))
                << c.amount.toStdString() << " at " << width;
            EXPECT_EQ(placed.cut, placed.amount != c.amount);
        }
    }
}

} // namespace
} // namespace tl::ui
