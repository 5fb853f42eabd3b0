/*
 * Builds the small widgets and layouts that list pages and dialogs are put together from. Much of
 * the look is not set here but requested through dynamic properties such as "buttonStyle", "tone"
 * and "divider", so changing a property's name or value changes the styling it selects. Widgets
 * belong to the parent passed in; headerRow and addLabelled also place what they make, while the
 * caller places the rest.
 */
#include "list_parts.h"

#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace tl::ui::list_parts {

void addLabelled(QBoxLayout *form, const QString &label, QWidget *field)
{
    auto *caption = new QLabel(label, field->parentWidget());
    // As the caption's buddy, the field gets the focus when a shortcut marked with & in the label
    // is pressed.
    caption->setBuddy(field);
    form->addWidget(caption);
    form->addWidget(field);
}

QVariant editAndDeleteButtons(
    const QString &editLabel, const QString &deleteLabel, const QString &editId, const QString &deleteId)
{
    // The ids come back with a button press; connectEditAndDelete acts on "edit" and "delete"
    // only, so other ids need a handler of their own.
    return QVariant::fromValue(std::vector<design::RowButton> {
        {editId, editLabel, design::IconName::edit}, {deleteId, deleteLabel, design::IconName::trash}});
}

QPushButton *headerButton(const QString &text, design::IconName icon, QWidget *parent, bool filled)
{
    auto *button = new QPushButton(text, parent);
    const design::ColorScheme scheme = design::schemeOf(parent);
    // The tint has to match the style chosen below, so both depend on the same flag.
    button->setIcon(design::icon(icon, QColor::fromRgba(filled ? scheme.onPrimary : scheme.primary)));
    if (filled)
        button->setProperty("buttonStyle", QStringLiteral("filled"));
    return button;
}

QHBoxLayout *headerRow(QBoxLayout *column)
{
    // Made without a parent; addLayout hands its ownership to the column.
    auto *row = new QHBoxLayout();
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    column->addLayout(row);
    return row;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFrameShape(QFrame::HLine);
    return line;
}

QLabel *mutedLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("tone", QStringLiteral("muted"));
    return label;
}

QWidget *emptyState(design::IconName icon, const QString &title, const QString &body, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    // With the stretch of 2 at the end, spare height is split one to two: of 300 spare pixels 100
    // go above and 200 below, which puts the content a little above the middle.
    column->addStretch(1);
    auto *picture = new QLabel(box);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(design::icon(icon, QColor::fromRgba(design::schemeOf(parent).primary)).pixmap(56, 56));
    column->addWidget(picture);
    auto *heading = new QLabel(title, box);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *text = mutedLabel(body, box);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    column->addWidget(text);
    column->addStretch(2);
    return box;
}

QString money(const Decimal &amount, const QString &symbol, int places, const NumberMarks &marks)
{
    return formatAmount(amount, {.symbol = symbol, .decimalPlaces = places, .marks = marks});
}

} // namespace tl::ui::list_parts
