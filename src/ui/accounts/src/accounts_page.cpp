/*
 * Builds the accounts page: a header of controls, a row of filters, a list or an empty state, and
 * a floating add button. The controls write to the stored view preferences, and the bindings on
 * those preferences and on the ledger call refresh, which redraws from the current state. The
 * latest ledger, the search text and the sections last worked out are kept as members. The header
 * controls are therefore set from the preferences and do not hold the truth themselves.
 */
#include "tl_ui_accounts/accounts_page.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/compact.h"
#include "tl_design/confirm.h"
#include "tl_design/entity_list.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_design/trash_dialog.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_ui_accounts/account_form_dialog.h"
#include "tl_ui_accounts/account_list_export.h"
#include "tl_ui_accounts/grouped_accounts_view.h"
#include "tl_ui_destination/print_key.h"

#include <QActionGroup>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoro/QCoroSignal>

namespace tl::ui {
namespace {

// These are indexes into m_body, so they must follow the order in which the constructor adds the
// two widgets.
enum BodyPage { emptyPage, listPage };

// The chips keep their pressed look through the checkable state, which refresh sets again from the
// preferences.
QPushButton *chip(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setProperty("buttonStyle", QStringLiteral("chip"));
    return b;
}

// The menu opens on a plain click, so a pill needs no click handler of its own.
QToolButton *pill(design::IconName icon, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setIcon(design::icon(icon, QColor::fromRgba(design::schemeOf(parent).primary)));
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setProperty("buttonStyle", QStringLiteral("pill"));
    return b;
}

QPushButton *outlined(const QString &text, design::IconName icon, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setIcon(design::icon(icon, QColor::fromRgba(design::schemeOf(parent).primary)));
    return b;
}

} // namespace

// ---- the page -------------------------------------------------------------------

AccountsPage::AccountsPage(AccountsScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_lists(m_options.accounts.accounts())
{
    // The options argument has been moved from by now, so the body reads m_options; m_lists is
    // built from it as well.
    setObjectName(QStringLiteral("accounts-page"));
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    m_banner = design::wholeLedgerDisclosureBanner(QStringLiteral("Accounts"), m_options.accounts, this);
    column->addWidget(m_banner);

    auto *header = new QWidget(this);
    // One line while there is room, wrapping under the count when not.
    auto *headerRow = new design::FlowLayout(header, 8);
    m_count = new QLabel(header);
    m_count->setObjectName(QStringLiteral("accounts-count"));
    m_count->setProperty("tone", QStringLiteral("muted"));
    headerRow->addWidget(m_count);
    m_search = new QLineEdit(header);
    m_search->setObjectName(QStringLiteral("accounts-search"));
    m_search->setPlaceholderText(texts.accountsSearchHint());
    m_search->setAccessibleName(texts.accountsSearchHint());
    m_search->setClearButtonEnabled(true);
    m_search->setFixedWidth(200);
    m_search->addAction(
        design::icon(design::IconName::search, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)),
        QLineEdit::LeadingPosition);
    headerRow->addWidget(m_search);

    m_groupBy = pill(design::IconName::category, header);
    m_groupBy->setToolTip(texts.accountsGroupByTooltip());
    auto *groupMenu = new QMenu(m_groupBy);
    auto *groupChoices = new QActionGroup(groupMenu);
    // Each action carries its enum value as data, which refresh compares with the current grouping
    // to place the check mark. Choosing one writes the preference only, and the binding on the
    // preferences then brings the redraw.
    for (AccountGroupBy g : kAllGroupings) {
        QAction *action = groupMenu->addAction(accountGroupByLabel(texts, g));
        action->setCheckable(true);
        action->setData(int(g));
        groupChoices->addAction(action);
        connect(action, &QAction::triggered, this, [this, g] { m_options.accounts.view().setGroupBy(g); });
    }
    m_groupBy->setMenu(groupMenu);
    headerRow->addWidget(m_groupBy);

    m_sortBy = pill(design::IconName::barChart, header);
    m_sortBy->setToolTip(texts.accountsSortByTooltip());
    auto *sortMenu = new QMenu(m_sortBy);
    auto *sortChoices = new QActionGroup(sortMenu);
    // Works like the grouping menu, with the sort order as the stored value.
    for (AccountSortBy s : {AccountSortBy::myOrder, AccountSortBy::nameOrder}) {
        QAction *action = sortMenu->addAction(accountSortByLabel(texts, s));
        action->setCheckable(true);
        action->setData(int(s));
        sortChoices->addAction(action);
        connect(action, &QAction::triggered, this, [this, s] { m_options.accounts.view().setSortBy(s); });
    }
    m_sortBy->setMenu(sortMenu);
    headerRow->addWidget(m_sortBy);

    m_showClosed = chip(texts.accountsShowClosed(), header);
    m_hideZero = chip(texts.accountsHideZero(), header);
    m_available = chip(texts.accountsAvailableBalance(), header);
    // The view filters on a line of their own, so nothing in the header is squeezed.
    auto *filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(0, 0, 0, 0);
    for (QPushButton *c : {m_showClosed, m_hideZero, m_available})
        filterRow->addWidget(c);
    // The chips listen to clicked and not to toggled: refresh calls setChecked, which emits
    // toggled, so a toggled handler would write preferences back during a redraw. The flag passed
    // is the state after the click.
    connect(m_showClosed, &QPushButton::clicked, this,
        [this](bool on) { m_options.accounts.view().setShowClosed(on); });
    connect(m_hideZero, &QPushButton::clicked, this,
        [this](bool on) { m_options.accounts.view().setHideZero(on); });
    connect(m_available, &QPushButton::clicked, this,
        [this](bool on) { m_options.accounts.view().setShowAvailable(on); });
    // Takes the place of the available balance chip when the page is compact; refresh shows one or
    // the other.
    m_viewMenu = new QToolButton(header);
    m_viewMenu->setObjectName(QStringLiteral("accounts-view-menu"));
    m_viewMenu->setIcon(
        design::icon(design::IconName::settings, QColor::fromRgba(design::schemeOf(this).primary)));
    m_viewMenu->setToolTip(texts.widgetsMoreActions());
    m_viewMenu->setPopupMode(QToolButton::InstantPopup);
    auto *viewMenu = new QMenu(m_viewMenu);
    QAction *availableItem = viewMenu->addAction(texts.accountsAvailableBalance());
    availableItem->setCheckable(true);
    connect(availableItem, &QAction::triggered, this, [this] {
        auto &view = m_options.accounts.view();
        // The new value is the opposite of the stored preference, whatever check mark the menu
        // item has at that moment.
        view.setShowAvailable(!view.prefs().value().showAvailable);
    });
    m_viewMenu->setMenu(viewMenu);
    filterRow->addWidget(m_viewMenu);
    filterRow->addStretch(1);

    m_newGroup = outlined(texts.accountsNewGroup(), design::IconName::folder, header);
    headerRow->addWidget(m_newGroup);
    connect(m_newGroup, &QPushButton::clicked, this, [this] { newGroup(); });

    m_export = pill(design::IconName::share, header);
    m_export->setObjectName(QStringLiteral("accounts-export"));
    m_export->setText(texts.widgetsExport());
    m_export->setToolTip(texts.accountsExportMenu());
    auto *exportMenu = new QMenu(m_export);
    // The ids stay in lower case because accountListText compares them that way; only the menu
    // label is in capitals.
    for (const char *format : {"txt", "csv", "qif", "xml", "json"}) {
        const QString id = QString::fromLatin1(format);
        connect(exportMenu->addAction(id.toUpper()), &QAction::triggered, this, [this, id] { exportAs(id); });
    }
    m_export->setMenu(exportMenu);
    headerRow->addWidget(m_export);
    m_print = outlined(texts.widgetsPrint(), design::IconName::print, header);
    m_print->setObjectName(QStringLiteral("accounts-print"));
    m_print->setToolTip(texts.accountsPrintLabel());
    headerRow->addWidget(m_print);
    connect(m_print, &QPushButton::clicked, this, [this] { print(); });
    // Without a print dialog to hand the table to, there is no printing.
    m_print->setEnabled(bool(m_options.printer));
    m_trash = outlined(texts.widgetsViewTrash(), design::IconName::cleaning, header);
    m_trash->setObjectName(QStringLiteral("accounts-trash"));
    headerRow->addWidget(m_trash);
    connect(m_trash, &QPushButton::clicked, this, [this] { showTrash(); });
    column->addWidget(header);
    column->addLayout(filterRow);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("accounts-body"));
    auto *empty = new QWidget(this);
    {
        auto *e = new QVBoxLayout(empty);
        e->addStretch(1);
        auto *picture = new QLabel(empty);
        picture->setAlignment(Qt::AlignCenter);
        picture->setPixmap(
            design::icon(design::IconName::wallet, QColor::fromRgba(design::schemeOf(this).primary))
                .pixmap(56, 56));
        e->addWidget(picture);
        auto *title = new QLabel(texts.accountsEmptyTitle(), empty);
        title->setProperty("textStyle", QStringLiteral("titleLarge"));
        title->setAlignment(Qt::AlignCenter);
        e->addWidget(title);
        auto *body = new QLabel(texts.accountsEmptyBody(), empty);
        body->setProperty("tone", QStringLiteral("muted"));
        body->setAlignment(Qt::AlignCenter);
        e->addWidget(body);
        e->addStretch(2);
    }
    // Must be added before the list, as emptyPage is index 0.
    m_body->addWidget(empty);
    // The list reports what the user does through these callbacks, and the page acts on it: a row
    // click edits the account, while openRegister leaves for its register.
    m_list = new GroupedAccountsList(
        {.compact = false,
            .scrollable = true,
            .openRegister = [this](const LedgerAccount &a) { openAccountRegister(m_options, a.id); },
            .onRowClicked = [this](const LedgerAccount &a) { editAccount(a); },
            .onRowButton = [this](const LedgerAccount &a, const QString &action,
                               QPoint at) { runRowButton(a, action, at); },
            .onHeaderMenu = [this](const QString &key, QPoint at) { runHeaderMenu(key, at); },
            .setCollapsed
            = [this](const QString &key,
                  bool collapsed) { m_options.accounts.view().setCollapsed(key, collapsed, false); },
            .openCurrencySettings = [this] { openCurrencySettings(m_options); }},
        this);
    m_list->setObjectName(QStringLiteral("accounts-list"));
    // These are starting handlers. Once a ledger with accounts has arrived, refresh sets or clears
    // both on each run.
    m_list->rows().onAccountDrop = [this](const LedgerAccount &a, const QString &key,
                                       std::optional<std::int64_t> before) { moveAccount(a, key, before); };
    m_list->rows().onGroupDrop
        = [this](const LedgerGroup &g, std::optional<std::int64_t> before) { moveGroup(g, before); };
    m_body->addWidget(m_list);
    column->addWidget(m_body, 1);

    // The floating add button stands over the list's bottom right corner;
    // the list leaves room for it under its last line.
    m_add = new QPushButton(texts.accountsAdd(), this);
    m_add->setObjectName(QStringLiteral("accounts_page_fab"));
    m_add->setProperty("buttonStyle", QStringLiteral("filled"));
    m_add->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).onPrimary)));
    // The button belongs to no layout, so resizeEvent has to place it and keep it above the list.
    m_add->raise();
    connect(m_add, &QPushButton::clicked, this, [this] { addAccount(); });

    // Keeps the text as typed. Searching is part of the page's own state and not of the stored
    // preferences, so refresh is called directly.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        refresh();
    });
    // The ledger is asked for with the number marks, so a change of marks needs a new ledger
    // binding and not just a redraw.
    design::bind(this, m_options.accounts.numberMarks(), [this](const NumberMarks &marks) {
        // The old binding goes before the ledger is reset; left alive, it could deliver a ledger
        // made with the old marks after the new one.
        delete m_ledgerWatch;
        m_ledger.reset();
        m_ledgerWatch = design::bind(
            m_body, m_lists.ledger({.marks = marks}),
            [this](const AccountsLedger &ledger) {
                // A copy is kept, since refresh also runs later for searches, preferences and
                // resizing, when no new ledger arrives.
                m_ledger = ledger;
                refresh();
            },
            [this](const QString &sentence) { return l10n(this).accountsLoadFailed(sentence); });
    });
    // This is the way back for the menus and chips above: they write a preference, and the change
    // returns here as a redraw.
    design::bind(this, m_options.accounts.view().prefs(), [this](const AccountsViewPrefs &) { refresh(); });
    // The shell's print shortcut while this page shows.
    onPrintKey(this, m_options.accounts.navigation(), DestinationId::accounts, [this] { print(); });
}

AccountsPage::~AccountsPage() = default;

void AccountsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Uses the button's preferred size, but at least 40 high.
    const QSize fab = m_add->sizeHint().expandedTo({0, 40});
    // Leaves 24 pixels to the right and 20 below. On a page of 800 by 600, a button of 120 by 40
    // lands at x 656 and y 540.
    m_add->setGeometry(width() - fab.width() - 24, height() - fab.height() - 20, fab.width(), fab.height());
    m_add->raise();
    const bool compact = design::isCompact(this);
    // The first resize event has an old width of -1, so the page is drawn once whatever its size.
    // After that only crossing the compact limit redraws it, not each step of a window drag.
    if (event->oldSize().width() < 0 || compact != m_compact) {
        m_compact = compact;
        refresh();
    }
}

// The user's stored choice wins; without one the ledger suggests a grouping, and before a ledger
// is loaded it is by group.
AccountGroupBy AccountsPage::grouping() const
{
    const AccountsViewPrefs prefs = m_options.accounts.view().prefs().value();
    if (prefs.groupBy)
        return *prefs.groupBy;
    return m_ledger ? m_ledger->defaultGrouping() : AccountGroupBy::group;
}

// Brings the controls and the list into line with the preferences, the search text and the ledger.
// It may be called before a ledger exists, so the controls are set first and each later part runs
// only if its data is there.
void AccountsPage::refresh()
{
    const AppLocalizations &texts = l10n(this);
    const AccountsViewPrefs prefs = m_options.accounts.view().prefs().value();
    // False both while no ledger is loaded and when the ledger has no accounts; in either case the
    // controls that work on a list are hidden.
    const bool any = m_ledger && !m_ledger->accounts.isEmpty();
    const AccountGroupBy groupBy = any ? grouping() : AccountGroupBy::group;
    const bool narrow = design::isCompact(this);
    for (QWidget *w :
        std::initializer_list<QWidget *> {m_search, m_groupBy, m_sortBy, m_showClosed, m_hideZero})
        w->setVisible(any);
    m_available->setVisible(any && !narrow);
    m_viewMenu->setVisible(any && narrow);
    // Making a group is offered only while the list is arranged by group.
    m_newGroup->setVisible(any && groupBy == AccountGroupBy::group);
    m_groupBy->setText(texts.accountsGroupByPill(accountGroupByLabel(texts, groupBy)));
    m_sortBy->setText(texts.accountsSortByPill(accountSortByLabel(texts, prefs.sortBy)));
    // setChecked does not emit triggered, so placing the marks does not write the preference
    // again.
    for (QAction *a : m_groupBy->menu()->actions())
        a->setChecked(a->data().toInt() == int(groupBy));
    for (QAction *a : m_sortBy->menu()->actions())
        a->setChecked(a->data().toInt() == int(prefs.sortBy));
    // The menu holds one action, the available balance item; another item put before it would
    // break this use of front.
    m_viewMenu->menu()->actions().front()->setChecked(prefs.showAvailable);
    m_showClosed->setChecked(prefs.showClosed);
    m_hideZero->setChecked(prefs.hideZero);
    m_available->setChecked(prefs.showAvailable);
    // Returns without touching m_body, so the stack stays on the page it was showing, for example
    // while a new ledger loads after the marks change.
    if (!m_ledger) {
        m_count->setText(texts.accountsCount(0));
        return;
    }
    // Old sections are cleared so that section() cannot find one from an earlier ledger.
    if (!any) {
        m_sections.clear();
        m_count->setText(texts.accountsCount(0));
        m_body->setCurrentIndex(emptyPage);
        return;
    }
    const QString trimmed = m_query.trimmed();
    // The sections get the text as typed; the trimmed copy decides only whether a search is active
    // and what the no-match line says.
    m_sections = m_ledger->sections(groupBy,
        {.showClosed = prefs.showClosed, .hideZero = prefs.hideZero, .query = m_query}, texts, prefs.sortBy);
    // An account can be shown in more than one section, so ids go into a set: 1 and 2 in one
    // section and 2 in another count as two accounts.
    QSet<std::int64_t> shown;
    for (const AccountSection &s : m_sections)
        for (const LedgerAccount &a : s.shown)
            shown.insert(a.id);
    m_count->setText(texts.accountsCount(shown.size()));
    const bool byGroup = groupBy == AccountGroupBy::group;
    // Drags only where the order they write is the one shown.
    m_list->rows().onAccountDrop = byGroup && trimmed.isEmpty() && prefs.sortBy == AccountSortBy::myOrder
        ? std::function([this](const LedgerAccount &a, const QString &key,
                            std::optional<std::int64_t> before) { moveAccount(a, key, before); })
        : nullptr;
    // Unlike account drops, moving a group does not depend on the sort order of the accounts, only
    // on grouping by group with no search. The explicit std::function gives both branches one
    // type, to which nullptr converts as an empty handler.
    m_list->rows().onGroupDrop = byGroup && trimmed.isEmpty()
        ? std::function(
            [this](const LedgerGroup &g, std::optional<std::int64_t> before) { moveGroup(g, before); })
        : nullptr;
    // Called after the drop handlers are set, so the new rows and the handlers belong to the same
    // view. The no-match text is passed only during a search, so a search of blanks does not count
    // as one.
    m_list->showRows(groupedRows(*m_ledger, m_sections, prefs.collapsed, texts,
        {.compact = false,
            .showAvailable = prefs.showAvailable,
            .headerMenus = byGroup,
            .noMatchText
            = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(texts.accountsNoMatch(trimmed))}));
    m_body->setCurrentIndex(listPage);
}

// The pointer leads into m_sections, which refresh replaces, so it must not be kept across a
// refresh. An unknown key gives null.
const AccountSection *AccountsPage::section(const QString &key) const
{
    for (const AccountSection &s : m_sections)
        if (s.key == key)
            return &s;
    return nullptr;
}

// Returns the group ids in the ledger's own order, or an empty list while no ledger is loaded.
QList<std::int64_t> AccountsPage::groupOrder() const
{
    QList<std::int64_t> ids;
    if (m_ledger)
        for (const LedgerGroup &g : m_ledger->groups)
            ids << g.id;
    return ids;
}

} // namespace tl::ui
