/*
 * Builds the small widgets that settings tabs are made of. Labels and dividers carry dynamic
 * properties such as textStyle and tone instead of fonts or colours set here, and a tab's content
 * goes into the column of a body widget that is wrapped in a ScrollableReveal.
 */
#include "settings_parts.h"

#include "tl_design/gauge_and_reveal.h"
#include "tl_l10n/app_localizations.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

namespace tl::ui::settings_parts {

QLabel *sectionTitle(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("titleMedium"));
    return label;
}

QLabel *mutedLine(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    label->setWordWrap(true);
    return label;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    line->setFixedHeight(1);
    return line;
}

TabColumn scrollingTab(QWidget *parent)
{
    auto *body = new QWidget;
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(8);
    auto *reveal = new design::ScrollableReveal(body, parent);
    return {reveal, body, column};
}

TabColumn fillWithScrollingTab(QWidget *tab)
{
    // Constructing the layout with tab installs it, so tab must not have a layout yet. Its margins
    // are zero, which leaves the inner column's 24 pixels as the only inset.
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    const TabColumn scrolling = scrollingTab(tab);
    outer->addWidget(scrolling.page);
    return scrolling;
}

} // namespace tl::ui::settings_parts
