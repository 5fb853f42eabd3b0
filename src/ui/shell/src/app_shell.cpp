#include "tl_ui_shell/app_shell.h"

#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_ui_shell/compact_navigation.h"
#include "tl_ui_shell/compact_navigation_bar.h"
#include "tl_ui_shell/page_registry.h"
#include "tl_ui_shell/shell_state.h"
#include "tl_ui_shell/side_rail.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_startup/root_page.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/nav_history.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QListWidget>
#include <QMetaMethod>
#include <QResizeEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

QFrame *divider(QWidget *parent, bool vertical)
{
    auto *line = new QFrame(parent);
    line->setProperty("divider", true);
    if (vertical)
        line->setFixedWidth(1);
    else
        line->setFixedHeight(1);
    return line;
}

QToolButton *action(QWidget *parent, const QString &tip)
{
    auto *b = new QToolButton(parent);
    b->setToolTip(tip);
    b->setAccessibleName(tip);
    b->setIconSize(QSize(20, 20));
    b->setAutoRaise(true);
    return b;
}

} // namespace

AppShell::AppShell(ShellState &state, const PageRegistry &pages, QWidget *parent)
    : QWidget(parent)
    , m_state(state)
    , m_pages(pages)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    outer->addLayout(row, 1);

    // Side rail: header, then one entry per destination with its label.
    m_railPanel = new QWidget(this);
    auto *railColumn = new QVBoxLayout(m_railPanel);
    railColumn->setContentsMargins(0, 8, 0, 8);
    auto *header = new QLabel(l10n(this).shellRailTitle(), m_railPanel);
    header->setProperty("textStyle", QStringLiteral("labelLarge"));
    header->setProperty("tone", QStringLiteral("primary"));
    header->setAlignment(Qt::AlignCenter);
    railColumn->addWidget(header);
    m_rail = new SideRail(m_railPanel);
    m_rail->setViewMode(QListView::IconMode);
    m_rail->setFlow(QListView::TopToBottom);
    m_rail->setWrapping(false);
    m_rail->setMovement(QListView::Static);
    m_rail->setResizeMode(QListView::Adjust);
    m_rail->setIconSize(QSize(22, 22));
    m_rail->setGridSize(QSize(96, 54));
    m_rail->setUniformItemSizes(true);
    m_rail->setWordWrap(false);
    m_rail->setTextElideMode(Qt::ElideNone);
    m_rail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rail->setFixedWidth(100);
    railColumn->addWidget(m_rail, 1);
    connect(m_rail, &SideRail::entryChosen, this, &AppShell::selectDestination);
    row->addWidget(m_railPanel);
    m_railDivider = divider(this, true);
    row->addWidget(m_railDivider);

    // Content column: top bar, divider, the page stack.
    auto *content = new QVBoxLayout;
    content->setSpacing(0);
    row->addLayout(content, 1);
    auto *topBar = new QWidget(this);
    topBar->setMinimumHeight(56);
    auto *topColumn = new QVBoxLayout(topBar);
    topColumn->setContentsMargins(16, 4, 8, 4);
    topColumn->setSpacing(2);
    auto *topRow = new QHBoxLayout;
    topColumn->addLayout(topRow);
    m_topRow = topRow;
    m_topColumn = topColumn;
    m_title = new QLabel(topBar);
    m_title->setProperty("textStyle", QStringLiteral("titleLarge"));
    m_title->setMinimumWidth(60);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    topRow->addWidget(m_title, 1);

    m_chipRow = new QWidget(topBar);
    auto *chips = new QHBoxLayout(m_chipRow);
    chips->setContentsMargins(0, 0, 0, 0);
    chips->setSpacing(4);
    m_documentIcon = new QLabel(m_chipRow);
    m_documentChip = new QLabel(m_chipRow);
    m_documentChip->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_documentChip->setProperty("tone", QStringLiteral("muted"));
    chips->addWidget(m_documentIcon);
    chips->addWidget(m_documentChip);
    chips->addSpacing(8);
    chips->addStretch(1);
    topRow->addWidget(m_chipRow);

    const AppLocalizations &texts = l10n(this);
    m_search = action(topBar, texts.shellSearchTooltip());
    m_help = action(topBar, texts.shellHelp());
    m_theme = action(topBar, texts.shellToggleTheme());
    m_about = action(topBar, texts.shellAbout());
    for (auto *b : {m_search, m_help, m_theme, m_about}) {
        topRow->addWidget(b);
        // Enabled when shown if someone answers the button's request.
        b->setEnabled(false);
    }
    connect(m_search, &QToolButton::clicked, this, &AppShell::searchRequested);
    connect(m_help, &QToolButton::clicked, this, [this] {
        const auto &d = m_state.destinations()[static_cast<std::size_t>(m_state.shownIndex())];
        Q_EMIT helpRequested(d.helpKey, d.label(l10n(this)));
    });
    connect(m_theme, &QToolButton::clicked, this,
        [this] { Q_EMIT themeModeRequested(design::nextThemeMode(m_themeMode)); });
    connect(m_about, &QToolButton::clicked, this, &AppShell::aboutRequested);
    content->addWidget(topBar);
    content->addWidget(divider(this, false));
    m_stack = new QStackedWidget(this);
    content->addWidget(m_stack, 1);

    m_compactBar = new CompactNavigationBar(this);
    connect(m_compactBar, &CompactNavigationBar::destinationChosen, this, &AppShell::selectDestination);
    outer->addWidget(m_compactBar);

    // Search on Ctrl+K and Meta+K; history and the side panel on Alt keys.
    for (const auto &keys : {QKeySequence(Qt::CTRL | Qt::Key_K), QKeySequence(Qt::META | Qt::Key_K)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &AppShell::searchRequested);
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this), &QShortcut::activated, this,
        [this] { m_state.history().back(); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Right), this), &QShortcut::activated, this,
        [this] { m_state.history().forward(); });
    connect(new QShortcut(QKeySequence(Qt::ALT | Qt::Key_H), this), &QShortcut::activated, this,
        [this] { m_state.setSidePanelVisible(!m_state.sidePanelVisible()); });

    connect(&m_state, &ShellState::destinationsChanged, this, [this] {
        rebuildPages();
        rebuildRail();
        refresh();
    });

    rebuildPages();
    rebuildRail();
    setDocument(kHomeDocumentName, std::nullopt);
    repaintIcons();
    // Shown now and after every change, for as long as the shell lives.
    NavigationCells &navigation = m_state.navigation();
    design::bind(this, navigation.selectedSection(), [this](int) { refresh(); });
    design::bind(this, navigation.sidePanelVisible(), [this](bool) { applyLayoutMode(); });
}

void AppShell::showEvent(QShowEvent *event)
{
    syncActionAvailability();
    QWidget::showEvent(event);
}

void AppShell::syncActionAvailability()
{
    m_search->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::searchRequested)));
    m_help->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::helpRequested)));
    m_theme->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::themeModeRequested)));
    m_about->setEnabled(isSignalConnected(QMetaMethod::fromSignal(&AppShell::aboutRequested)));
}

void AppShell::selectDestination(int index)
{
    const auto &list = m_state.destinations();
    if (index < 0 || index >= static_cast<int>(list.size()))
        return;
    m_state.setSelectedSection(index);
    Q_EMIT screenViewed(list[static_cast<std::size_t>(index)].helpKey);
}

void AppShell::rebuildPages()
{
    // Pages are built once per destination and kept, so each keeps its scroll
    // position, selection and input while hidden or when the list changes.
    for (const auto &d : m_state.destinations()) {
        if (m_pageById.contains(d.id))
            continue;
        QWidget *page = m_pages.build(d.id, m_stack);
        m_pageById[d.id] = page;
        m_stack->addWidget(page);
    }
}

void AppShell::rebuildRail()
{
    m_rail->clear();
    const QColor iconColor = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    const QColor selectedColor = QColor::fromRgba(design::schemeOf(this).onSecondaryContainer);
    const auto &list = m_state.destinations();
    const AppLocalizations &texts = l10n(this);
    for (std::size_t i = 0; i < list.size(); ++i) {
        const QString label = list[i].label(texts);
        auto *item = new QListWidgetItem(
            design::icon(list[i].icon,
                {.color = iconColor, .selectedColor = selectedColor, .filledWhenSelected = true}),
            label, m_rail);
        item->setTextAlignment(Qt::AlignHCenter | Qt::AlignTop);
        item->setSizeHint(QSize(92, 50));
        // Spoken on focus: "Register, 3 of 13".
        item->setData(Qt::AccessibleTextRole,
            texts.shellRailItemSpoken(label, static_cast<qint64>(i + 1), static_cast<qint64>(list.size())));
    }
}

void AppShell::refresh()
{
    const int shown = m_state.shownIndex();
    const auto &list = m_state.destinations();
    const auto &d = list[static_cast<std::size_t>(shown)];
    m_title->setText(d.label(l10n(this)));
    m_stack->setCurrentWidget(m_pageById.at(d.id));
    {
        const QSignalBlocker block(m_rail);
        m_rail->setCurrentRow(shown);
    }
    m_compactBar->setDestinations(list, shown);
}

void AppShell::applyLayoutMode()
{
    const bool wide = !m_compact;
    m_railPanel->setVisible(wide && m_state.sidePanelVisible());
    m_railDivider->setVisible(wide && m_state.sidePanelVisible());
    m_compactBar->setVisible(m_compact);
    // Wide: the chips sit in the top row before the actions; compact: on a
    // line of their own under the title.
    m_topRow->removeWidget(m_chipRow);
    m_topColumn->removeWidget(m_chipRow);
    if (m_compact)
        m_topColumn->addWidget(m_chipRow);
    else
        m_topRow->insertWidget(1, m_chipRow);
}

void AppShell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = isCompactShellWidth(event->size().width());
    if (compact != m_compact) {
        m_compact = compact;
        applyLayoutMode();
    }
}

void AppShell::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        repaintIcons();
        rebuildRail();
        refresh();
    }
}

void AppShell::repaintIcons()
{
    const QColor color = QColor::fromRgba(design::schemeOf(this).onSurfaceVariant);
    m_search->setIcon(design::icon(design::IconName::search, color));
    m_help->setIcon(design::icon(design::IconName::help, color));
    const auto themeIcon = m_themeMode == design::ThemeMode::dark ? design::IconName::themeDark
        : m_themeMode == design::ThemeMode::light                 ? design::IconName::themeLight
                                                                  : design::IconName::themeAuto;
    m_theme->setIcon(design::icon(themeIcon, color));
    m_about->setIcon(design::icon(design::IconName::info, color));
    m_documentIcon->setPixmap(
        design::icon(design::IconName::document, QColor::fromRgba(design::schemeOf(this).outline))
            .pixmap(16, 16));
}

void AppShell::setDocument(const QString &name, const std::optional<QString> &path)
{
    m_documentPath = path;
    m_documentChip->setText(name);
    m_documentChip->setToolTip(path.value_or(l10n(this).shellDefaultDocument()));
}

void AppShell::setThemeMode(design::ThemeMode mode)
{
    m_themeMode = mode;
    repaintIcons();
}

QWidget *AppShell::pageFor(DestinationId id) const
{
    const auto it = m_pageById.find(id);
    return it == m_pageById.end() ? nullptr : it->second;
}

QWidget *AppShell::shownPage() const
{
    return m_stack->currentWidget();
}

QString AppShell::titleText() const
{
    return m_title->text();
}

QString AppShell::documentChipToolTip() const
{
    return m_documentChip->toolTip();
}

} // namespace tl::ui
