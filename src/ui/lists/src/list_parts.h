#pragma once

#include "tl_core/money/decimal.h"
#include "tl_core/money/money.h"
#include "tl_design/icons.h"

#include <QCoro/QCoroTask>
#include <QString>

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

} // namespace tl::ui::list_parts
