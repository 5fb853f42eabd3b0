#pragma once

// How a grouped accounts row is laid out and drawn. The delegate belongs to
// its list, on the UI thread; the list's sizes and hit tests read the same
// layout as the paint.

#include "tl_ui_accounts/grouped_rows.h"

#include <QFont>
#include <QList>
#include <QRect>
#include <QStyledItemDelegate>

#include <utility>

namespace tl::ui {

class GroupedAccountsList;

namespace grouped_layout {

struct Fonts {
    QFont base, title, small;
};
[[nodiscard]] Fonts fontsOf(const QFont &base);

// One drawn line of an account's figures.
struct PlacedLine {
    QRect rect;
    QString text;
    QFont font;
    bool balance = false;
};

// Where everything of an account row goes, for its width.
struct AccountLayout {
    bool stacked = false;
    int height = 56;
    QRect avatar, name, subtitle, reveal;
    QList<PlacedLine> figures;
    QList<std::pair<QString, QRect>> buttons;
};

[[nodiscard]] AccountLayout layoutAccount(
    const GroupedRow &row, const QRect &rect, const Fonts &f, bool revealed);
[[nodiscard]] int heightOf(const GroupedRow &row, bool compact, int width, const QFont &font);
// Where a header's group menu is drawn in its row.
[[nodiscard]] QRect menuRect(const QRect &rowRect);

// A header's, total's or compact account's label and figure on their line.
// A figure too long for the room the label leaves is cut at its end, never
// drawn over the label; the list's tooltip then gives it whole.
struct PlacedLabel {
    QRect labelRect, amountRect;
    QString label, amount;
    QFont labelFont, amountFont;
    bool cut = false;
};
// Only for the kinds above; rowRect is the row's whole rectangle.
[[nodiscard]] PlacedLabel placeLabel(
    const GroupedRow &row, const QRect &rowRect, const QFont &base, bool compact);

} // namespace grouped_layout

class GroupedRowDelegate final : public QStyledItemDelegate {
public:
    GroupedRowDelegate(bool compact, GroupedAccountsList *list);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

private:
    bool m_compact;
    GroupedAccountsList *m_list;
};

} // namespace tl::ui
