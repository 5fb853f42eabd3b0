#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_design/action_list_view.h"
#include "tl_design/icons.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include <optional>

class QBoxLayout;
class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QWidget;

namespace tl::ui::list_parts {

// The longest name a category, tag or bank takes.
constexpr int kNameMax = 200;

// An outlined header button; `filled` for the page's main action.
[[nodiscard]] QPushButton *headerButton(
    const QString &text, design::IconName icon, QWidget *parent, bool filled = false);
// The header's row, added to the page's column with the page's margins.
[[nodiscard]] QHBoxLayout *headerRow(QBoxLayout *column);
// The line under the header.
[[nodiscard]] QFrame *divider(QWidget *parent);
[[nodiscard]] QLabel *mutedLabel(const QString &text, QWidget *parent);
// The centred icon, title and body of an empty list.
[[nodiscard]] QWidget *emptyState(
    design::IconName icon, const QString &title, const QString &body, QWidget *parent);
[[nodiscard]] QString money(
    const Decimal &amount, const QString &symbol, int places, const NumberMarks &marks);

// The field under its caption in `form`; the caption shares the field's parent.
void addLabelled(QBoxLayout *form, const QString &label, QWidget *field);

// A row's edit and delete buttons, by default under the ids
// connectEditAndDelete reads.
[[nodiscard]] QVariant editAndDeleteButtons(const QString &editLabel, const QString &deleteLabel,
    const QString &editId = QStringLiteral("edit"), const QString &deleteId = QStringLiteral("delete"));

// A row's press and its "edit" button open the row's editor; its "delete"
// button deletes it. Each gets a copy of the row, since either may change the
// rows before it is done.
template<typename Model, typename Open, typename Remove>
void connectEditAndDelete(
    design::ActionListView *view, const Model *model, QObject *context, Open open, Remove remove)
{
    const auto rowAt = [model](int row) {
        using Row = std::decay_t<decltype(model->rows()[0])>;
        return row >= 0 && row < model->rowCount() ? std::optional<Row>(model->rows()[std::size_t(row)])
                                                   : std::optional<Row>();
    };
    QObject::connect(view, &design::ActionListView::rowPressed, context, [rowAt, open](int row) {
        if (const auto item = rowAt(row))
            open(*item);
    });
    QObject::connect(view, &design::ActionListView::buttonPressed, context,
        [rowAt, open, remove](int row, const QString &id) {
            const auto item = rowAt(row);
            if (!item)
                return;
            if (id == QLatin1String("edit"))
                open(*item);
            else if (id == QLatin1String("delete"))
                remove(*item);
        });
}

} // namespace tl::ui::list_parts
