// The shared parts: the frame's size rules, the grid, the key filter and
// the schedule table with its frozen first column.
#include "tl_testing/find_widget.h"
#include "tl_testing/spin_until.h"
#include "tl_ui_calculators/calc_widgets.h"

#include <QApplication>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {
using tl::test_support::child;
using tl::test_support::childOrNull;

TEST(CalcLayout, DialogGridAndTableFollowTheRoomGiven)
{
    const std::optional<CalcDialogBox> wide = calcDialogBox({1200, 800});
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->width, 920);
    EXPECT_EQ(wide->maxHeight, 752);
    const std::optional<CalcDialogBox> medium = calcDialogBox({800, 700});
    ASSERT_TRUE(medium);
    EXPECT_GE(medium->width, 752);
    EXPECT_LE(medium->width, 760);
    EXPECT_TRUE(calcDialogBox({600, 500}));
    EXPECT_FALSE(calcDialogBox({599, 800}));

    EXPECT_EQ(calcGridColumns(599), 1);
    EXPECT_EQ(calcGridColumns(859), 2);
    EXPECT_DOUBLE_EQ(calcGridChildWidth(859), 421.5);
    EXPECT_EQ(calcGridColumns(860), 3);
    EXPECT_DOUBLE_EQ(calcGridChildWidth(860), 276);

    EXPECT_NEAR((12 + 1) * calcRowHeight(1.0) + 2, 447.9, 1e-9);
    EXPECT_DOUBLE_EQ(calcTableHeight(12, 1.0, false), 420);
    EXPECT_DOUBLE_EQ(calcTableHeight(12, 1.0, true), 360);
    EXPECT_DOUBLE_EQ(calcTableHeight(3, 1.0, false), 200);
    EXPECT_DOUBLE_EQ(calcTableHeight(0, 1.0, false), 200);
    EXPECT_NEAR(calcTableHeight(8, 1.0, false), 9 * 34.3 + 2, 1e-9);
}

// Only what leaves the same number is dropped: a letter or a slash stays for
// the reading to refuse, so "1e5" is never read as 15 nor "31/02" as 3102.
// The body's scroll bar comes with a longer table: read with it, the width
// fell on the other side of the breakpoint and the fields jumped between
// two and three columns under the pointer.
TEST(CalcGridLayout, TheBodysScrollBarNeverMovesTheFields)
{
    QScrollArea area;
    area.setFrameShape(QFrame::NoFrame);
    area.setWidgetResizable(true);
    area.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto *grid = new CalcGrid;
    std::vector<QLineEdit *> fields;
    for (int i = 0; i < 6; ++i) {
        fields.push_back(new QLineEdit);
        grid->add(fields.back());
    }
    column->addWidget(grid);
    auto *table = new QWidget;
    table->setFixedHeight(40);
    column->addWidget(table);
    column->addStretch(1);
    area.setWidget(content);
    // Without the bar the body is just wide enough for three columns.
    const int bar = area.verticalScrollBar()->sizeHint().width();
    ASSERT_GT(bar, 1);
    area.resize(860 + bar - 1 - bar / 2, 300);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    const bool barAtFirst = area.verticalScrollBar()->isVisible();
    const int columns = grid->columns();
    std::vector<QRect> places;
    for (QLineEdit *f : fields)
        places.push_back(f->geometry());
    for (const int tableHeight : {2000, 40, 2000}) {
        table->setFixedHeight(tableHeight);
        ASSERT_TRUE(test_support::spinUntil(
            [&] { return area.verticalScrollBar()->isVisible() == (tableHeight > 300); },
            QDeadlineTimer(std::chrono::seconds(5))));
        QApplication::processEvents();
        EXPECT_EQ(grid->columns(), columns) << "table " << tableHeight << ", bar at first " << barAtFirst;
        // Same row, and the same column give or take the bar's share of the width.
        for (std::size_t i = 0; i < fields.size(); ++i) {
            EXPECT_EQ(fields[i]->geometry().y(), places[i].y()) << "field " << i;
            EXPECT_LE(std::abs(fields[i]->geometry().x() - places[i].x()), bar) << "field " << i;
        }
    }
}

TEST(CalcKeys, OnlyWhatLeavesTheSameNumberIsDropped)
{
    using E = design::EditValue;
    struct Case {
        E before;
        E after;
        E shown;
    };
    const QString minus = QString(QChar(0x2212)) + QStringLiteral("5");
    const Case cases[] = {
        {{QStringLiteral("1"), 1, 1}, {QStringLiteral("1e"), 2, 2}, {QStringLiteral("1e"), 2, 2}},
        {{QString(), 0, 0}, {QStringLiteral("31/02"), 5, 5}, {QStringLiteral("31/02"), 5, 5}},
        {{QString(), 0, 0}, {minus, 2, 2}, {minus, 2, 2}},
        {{QStringLiteral("9"), 1, 1}, {QStringLiteral("9+-. ,"), 6, 6}, {QStringLiteral("9+-. ,"), 6, 6}},
        // A currency sign goes: typed alone it changes nothing.
        {{QStringLiteral("12"), 2, 2}, {QStringLiteral("12$"), 3, 3}, {QStringLiteral("12"), 2, 2}},
        // The caret follows what was kept before it.
        {{QStringLiteral("15"), 1, 1}, {QStringLiteral("1€25"), 3, 3}, {QStringLiteral("125"), 2, 2}},
        {{QString(), 0, 0}, {QStringLiteral("$7"), -1, -1}, {QStringLiteral("7"), 1, 1}},
    };
    for (const Case &c : cases) {
        const E shown = CalcKeysFormatter::formatEditUpdate(c.before, c.after);
        EXPECT_EQ(shown.text, c.shown.text) << c.after.text.toStdString();
        EXPECT_EQ(shown.selectionExtent, c.shown.selectionExtent) << c.after.text.toStdString();
    }
}

TEST(CalcKeys, TypingIntoAFieldGoesThroughTheFilter)
{
    QString last;
    CalcInputField field(QStringLiteral("Amount"), QStringLiteral("1"), [&](const QString &t) { last = t; });
    field.show();
    QApplication::setActiveWindow(&field);
    child<QLineEdit>(field, "edit")->setFocus();
    child<QLineEdit>(field, "edit")->end(false);
    QTest::keyClicks(child<QLineEdit>(field, "edit"), QStringLiteral("2$"));
    QTest::sendKeyEvent(QTest::Click, child<QLineEdit>(field, "edit"), Qt::Key_unknown,
        QString(QChar(0x2212)), Qt::NoModifier);
    EXPECT_EQ(child<QLineEdit>(field, "edit")->text(), QStringLiteral("12") + QChar(0x2212));
    EXPECT_EQ(last, child<QLineEdit>(field, "edit")->text());
}

std::vector<CalcColumn> columns(int count, const QString &sample)
{
    std::vector<CalcColumn> out;
    for (int c = 0; c < count; ++c)
        out.push_back(
            {QStringLiteral("H%1").arg(c), [sample](int row) { return sample + QString::number(row); }});
    return out;
}

TEST(CalcTableLayout, WidensColumnsThatFitAndFreezesTheFirstOtherwise)
{
    CalcTable table;
    table.resize(902, 300);
    table.show();
    // Few rows: no scroll bar takes room from the columns.
    table.setRows(columns(5, QStringLiteral("1234.")), 3);
    ASSERT_FALSE(table.isFrozen());
    const std::vector<int> measured = table.measuredWidths();
    int total = 0;
    for (const int w : measured)
        total += w;
    ASSERT_LT(total, 900);
    const double extra = (900.0 - total) / 5;
    int shown = 0;
    for (int c = 0; c < 5; ++c) {
        EXPECT_NEAR(child<QTableView>(table, "calc-table-body")->columnWidth(c),
            measured[std::size_t(c)] + extra, 1.0)
            << c;
        shown += child<QTableView>(table, "calc-table-body")->columnWidth(c);
    }
    EXPECT_EQ(shown, 900);
    EXPECT_FALSE(child<QTableView>(table, "calc-table-frozen")->isVisible());

    table.setRows(columns(5, QStringLiteral("1,234,567,890,123,456.")), 40);
    ASSERT_TRUE(table.isFrozen());
    EXPECT_TRUE(child<QTableView>(table, "calc-table-frozen")->isVisible());
    EXPECT_FALSE(child<QTableView>(table, "calc-table-frozen")->isColumnHidden(0));
    EXPECT_TRUE(child<QTableView>(table, "calc-table-frozen")->isColumnHidden(1));
    EXPECT_TRUE(child<QTableView>(table, "calc-table-body")->isColumnHidden(0));
    QApplication::processEvents();
    // Either part scrolled moves the other to the same place.
    child<QTableView>(table, "calc-table-body")->verticalScrollBar()->setValue(120);
    EXPECT_EQ(child<QTableView>(table, "calc-table-frozen")->verticalScrollBar()->value(), 120);
    child<QTableView>(table, "calc-table-frozen")->verticalScrollBar()->setValue(40);
    EXPECT_EQ(child<QTableView>(table, "calc-table-body")->verticalScrollBar()->value(), 40);

    // Rows recomputed keep the scroll.
    table.setRows(columns(5, QStringLiteral("1,234,567,890,123,457.")), 40);
    EXPECT_EQ(child<QTableView>(table, "calc-table-body")->verticalScrollBar()->value(), 40);

    table.setRows(columns(5, QStringLiteral("1")), 0);
    EXPECT_EQ(table.model().rowCount(), 0);
    EXPECT_EQ(table.model().headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("H0"));
}

} // namespace
} // namespace tl::ui
