#include "tl_ui_shell/compact_navigation_bar.h"

#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_ui_shell/compact_navigation.h"
#include "tl_ui_shell/side_rail.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

CompactNavigationBar::CompactNavigationBar(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("compactBar"));
    setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 6, 4, 6);
    row->setSpacing(2);
    setFixedHeight(72);
}

void CompactNavigationBar::setDestinations(const DestinationList &list, int shownIndex)
{
    m_list = list;
    m_shown = shownIndex;
    m_barIndices = compactBarIndices(list);
    qDeleteAll(m_buttons);
    m_buttons.clear();
    const QColor iconColor = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    const auto add = [&](const QString &label, const QIcon &icon, int position) {
        auto *b = new QToolButton(this);
        b->setText(label);
        b->setIcon(icon);
        b->setIconSize(QSize(22, 22));
        b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        b->setCheckable(true);
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        connect(b, &QToolButton::clicked, this, [this, position] { choose(position); });
        layout()->addWidget(b);
        m_buttons.push_back(b);
    };
    for (std::size_t p = 0; p < m_barIndices.size(); ++p) {
        const auto &d = m_list[static_cast<std::size_t>(m_barIndices[p])];
        add(d.label(l10n(this)), design::icon(d.icon, iconColor, m_barIndices[p] == shownIndex),
            static_cast<int>(p));
    }
    add(l10n(this).shellMore(), design::icon(design::IconName::more, iconColor),
        static_cast<int>(m_barIndices.size()));
    const int selected = selectedItem();
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChecked(static_cast<int>(i) == selected);
}

std::vector<QString> CompactNavigationBar::itemLabels() const
{
    std::vector<QString> out;
    for (auto *b : m_buttons)
        out.push_back(b->text());
    return out;
}

int CompactNavigationBar::selectedItem() const
{
    const auto it = std::ranges::find(m_barIndices, m_shown);
    return static_cast<int>(it - m_barIndices.begin()); // "More" when the page is not on the bar
}

void CompactNavigationBar::choose(int position)
{
    if (position >= 0 && position < static_cast<int>(m_barIndices.size())) {
        Q_EMIT destinationChosen(m_barIndices[static_cast<std::size_t>(position)]);
        return;
    }
    // Re-check the item the tap toggled; "More" stays as the shown page says.
    setDestinations(m_list, m_shown);
    openMoreSheet();
}

void CompactNavigationBar::openMoreSheet()
{
    QDialog sheet(window());
    sheet.setWindowTitle(l10n(this).shellMore());
    auto *column = new QVBoxLayout(&sheet);
    // The rail's list: the keyboard moves the ring and Return or Space chooses.
    auto *list = new SideRail(&sheet);
    const QColor iconColor = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    for (int index : compactMoreIndices(m_list)) {
        const auto &d = m_list[static_cast<std::size_t>(index)];
        auto *item = new QListWidgetItem(design::icon(d.icon, iconColor), d.label(l10n(this)), list);
        item->setData(Qt::UserRole, index);
        item->setSelected(index == m_shown);
    }
    column->addWidget(list);
    int chosen = -1;
    connect(list, &SideRail::entryChosen, &sheet, [&](int row) {
        chosen = list->item(row)->data(Qt::UserRole).toInt();
        sheet.accept();
    });
    const QWidget *top = window();
    const int width = std::min(top->width(), 480);
    sheet.resize(width, std::min(top->height() * 2 / 3, 520));
    sheet.move(top->mapToGlobal(QPoint((top->width() - width) / 2, top->height() - sheet.height())));
    bool decided = false;
    connect(&sheet, &QDialog::finished, &sheet, [&decided] { decided = true; });
    Q_EMIT moreSheetShown(&sheet);
    if (!decided)
        sheet.exec();
    // Dismissing the sheet changes nothing.
    if (chosen >= 0)
        Q_EMIT destinationChosen(chosen);
}

} // namespace tl::ui
