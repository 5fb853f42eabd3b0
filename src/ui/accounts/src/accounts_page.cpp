#include "tl_ui_accounts/accounts_page.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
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
#include "tl_state/app_state.h"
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

enum BodyPage { loadingPage, failurePage, emptyPage, listPage };
constexpr int kNarrow = 600;

QPushButton *chip(const QString &text, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    b->setCheckable(true);
    b->setProperty("buttonStyle", QStringLiteral("chip"));
    return b;
}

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

// Launches only web addresses, checked at the moment of launch, whatever
// put the address into the document.
bool isLaunchable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        && !url.host().isEmpty();
}

// A group's name: asked for, trimmed; none when cancelled or left empty.
QCoro::Task<std::optional<QString>> askGroupName(
    QWidget *parent, QString title, QString button, QString initial)
{
    auto asking = design::askName(parent,
        {.title = std::move(title),
            .initial = std::move(initial),
            .label = l10n(parent).accountsGroupName(),
            .confirmLabel = std::move(button),
            .maxLength = 100});
    const std::optional<QString> answer = co_await asking;
    if (!answer || answer->trimmed().isEmpty())
        co_return std::nullopt;
    co_return answer->trimmed();
}

} // namespace

void openAccountRegister(const AccountsScreenOptions &options, std::int64_t accountId)
{
    options.state.registerView().selectedAccountId().set(accountId);
    options.state.navigation().registerSelectedAccount().set(accountId);
    if (options.goToRegister)
        options.goToRegister();
}

// ---- the page -------------------------------------------------------------------

AccountsPage::AccountsPage(AccountsScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_lists(m_options.state.document().database())
{
    setObjectName(QStringLiteral("accounts-page"));
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    m_banner = design::wholeLedgerDisclosureBanner(QStringLiteral("Accounts"), m_options.state, this);
    column->addWidget(m_banner);

    auto *header = new QWidget(this);
    // One line while there is room, wrapping under the count when not.
    auto *headerRow = new design::FlowLayout(header, 8);
    m_count = new QLabel(header);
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
    for (AccountGroupBy g : kAllGroupings) {
        QAction *action = groupMenu->addAction(accountGroupByLabel(texts, g));
        action->setCheckable(true);
        action->setData(int(g));
        groupChoices->addAction(action);
        connect(action, &QAction::triggered, this,
            [this, g] { m_options.state.lists().accountsView().setGroupBy(g); });
    }
    m_groupBy->setMenu(groupMenu);
    headerRow->addWidget(m_groupBy);

    m_sortBy = pill(design::IconName::barChart, header);
    m_sortBy->setToolTip(texts.accountsSortByTooltip());
    auto *sortMenu = new QMenu(m_sortBy);
    auto *sortChoices = new QActionGroup(sortMenu);
    for (AccountSortBy s : {AccountSortBy::myOrder, AccountSortBy::nameOrder}) {
        QAction *action = sortMenu->addAction(accountSortByLabel(texts, s));
        action->setCheckable(true);
        action->setData(int(s));
        sortChoices->addAction(action);
        connect(action, &QAction::triggered, this,
            [this, s] { m_options.state.lists().accountsView().setSortBy(s); });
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
    connect(m_showClosed, &QPushButton::clicked, this,
        [this](bool on) { m_options.state.lists().accountsView().setShowClosed(on); });
    connect(m_hideZero, &QPushButton::clicked, this,
        [this](bool on) { m_options.state.lists().accountsView().setHideZero(on); });
    connect(m_available, &QPushButton::clicked, this,
        [this](bool on) { m_options.state.lists().accountsView().setShowAvailable(on); });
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
        auto &view = m_options.state.lists().accountsView();
        view.setShowAvailable(!view.prefs().value().showAvailable);
    });
    m_viewMenu->setMenu(viewMenu);
    filterRow->addWidget(m_viewMenu);
    filterRow->addStretch(1);

    m_newGroup = outlined(texts.accountsNewGroup(), design::IconName::folder, header);
    headerRow->addWidget(m_newGroup);
    connect(m_newGroup, &QPushButton::clicked, this, [this] { newGroup(); });

    m_export = pill(design::IconName::share, header);
    m_export->setText(texts.widgetsExport());
    m_export->setToolTip(texts.accountsExportMenu());
    auto *exportMenu = new QMenu(m_export);
    for (const char *format : {"txt", "csv", "qif", "xml", "json"}) {
        const QString id = QString::fromLatin1(format);
        connect(exportMenu->addAction(id.toUpper()), &QAction::triggered, this, [this, id] { exportAs(id); });
    }
    m_export->setMenu(exportMenu);
    headerRow->addWidget(m_export);
    m_print = outlined(texts.widgetsPrint(), design::IconName::print, header);
    m_print->setToolTip(texts.accountsPrintLabel());
    headerRow->addWidget(m_print);
    connect(m_print, &QPushButton::clicked, this, [this] { print(); });
    // Without a print dialog to hand the table to, there is no printing.
    m_print->setEnabled(bool(m_options.printer));
    m_trash = outlined(texts.widgetsViewTrash(), design::IconName::cleaning, header);
    headerRow->addWidget(m_trash);
    connect(m_trash, &QPushButton::clicked, this, [this] { showTrash(); });
    column->addWidget(header);
    column->addLayout(filterRow);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    m_body = new QStackedWidget(this);
    auto *loading = new QLabel(this);
    m_body->addWidget(loading);
    m_failure = new QLabel(this);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setWordWrap(true);
    m_body->addWidget(m_failure);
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
    m_body->addWidget(empty);
    m_list = new GroupedAccountsList(
        {.compact = false,
            .scrollable = true,
            .openRegister = [this](const LedgerAccount &a) { openAccountRegister(m_options, a.id); },
            .onRowClicked = [this](const LedgerAccount &a) { editAccount(a); },
            .onRowButton = [this](const LedgerAccount &a, const QString &action,
                               QPoint at) { runRowButton(a, action, at); },
            .onHeaderMenu = [this](const QString &key, QPoint at) { runHeaderMenu(key, at); },
            .setCollapsed =
                [this](const QString &key, bool collapsed) {
                    m_options.state.lists().accountsView().setCollapsed(key, collapsed, false);
                },
            .openCurrencySettings =
                [this] {
                    m_options.state.navigation().settingsJumpToTab().set(SettingsTab::currencyQuotes);
                    if (m_options.goToSettings)
                        m_options.goToSettings();
                }},
        this);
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
    m_add->raise();
    connect(m_add, &QPushButton::clicked, this, [this] { addAccount(); });

    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        m_query = text;
        refresh();
    });
    design::bind(this, m_options.state.document().database(), [this](DocumentDatabase *) { watch(); });
    design::bind(this, m_options.state.settings().numberMarks(), [this](const NumberMarks &) { watch(); });
    design::bind(this, m_options.state.lists().accountsView().prefs(),
        [this](const AccountsViewPrefs &) { refresh(); });
    // The shell's print shortcut while this page shows.
    onPrintKey(this, m_options.state, DestinationId::accounts, [this] { print(); });
}

AccountsPage::~AccountsPage() = default;

void AccountsPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize fab = m_add->sizeHint().expandedTo({0, 40});
    m_add->setGeometry(width() - fab.width() - 24, height() - fab.height() - 20, fab.width(), fab.height());
    m_add->raise();
    const bool narrow = width() < kNarrow;
    if (event->oldSize().width() < 0 || (event->oldSize().width() < kNarrow) != narrow)
        refresh();
}

void AccountsPage::watch()
{
    m_watch.reset();
    m_ledger.reset();
    m_body->setCurrentIndex(loadingPage);
    m_watch = m_lists.watchLedger(std::nullopt, m_options.state.settings().numberMarks().value(),
        [this](AsyncValue<AccountsLedger> ledger) { showLedger(ledger); });
}

void AccountsPage::showLedger(const AsyncValue<AccountsLedger> &ledger)
{
    if (ledger.hasError()) {
        m_failure->setText(
            l10n(this).accountsLoadFailed(design::failureSentence(this, ledger.errorOrNull())));
        m_body->setCurrentIndex(failurePage);
        return;
    }
    if (const AccountsLedger *l = ledger.dataOrNull()) {
        m_ledger = *l;
        refresh();
    }
}

AccountGroupBy AccountsPage::grouping() const
{
    const AccountsViewPrefs prefs = m_options.state.lists().accountsView().prefs().value();
    if (prefs.groupBy)
        return *prefs.groupBy;
    return m_ledger ? m_ledger->defaultGrouping() : AccountGroupBy::group;
}

void AccountsPage::refresh()
{
    const AppLocalizations &texts = l10n(this);
    const AccountsViewPrefs prefs = m_options.state.lists().accountsView().prefs().value();
    const bool any = m_ledger && !m_ledger->accounts.isEmpty();
    const AccountGroupBy groupBy = any ? grouping() : AccountGroupBy::group;
    const bool narrow = width() > 0 && width() < kNarrow;
    for (QWidget *w :
        std::initializer_list<QWidget *> {m_search, m_groupBy, m_sortBy, m_showClosed, m_hideZero})
        w->setVisible(any);
    m_available->setVisible(any && !narrow);
    m_viewMenu->setVisible(any && narrow);
    m_newGroup->setVisible(any && groupBy == AccountGroupBy::group);
    m_groupBy->setText(texts.accountsGroupByPill(accountGroupByLabel(texts, groupBy)));
    m_sortBy->setText(texts.accountsSortByPill(accountSortByLabel(texts, prefs.sortBy)));
    for (QAction *a : m_groupBy->menu()->actions())
        a->setChecked(a->data().toInt() == int(groupBy));
    for (QAction *a : m_sortBy->menu()->actions())
        a->setChecked(a->data().toInt() == int(prefs.sortBy));
    m_viewMenu->menu()->actions().front()->setChecked(prefs.showAvailable);
    m_showClosed->setChecked(prefs.showClosed);
    m_hideZero->setChecked(prefs.hideZero);
    m_available->setChecked(prefs.showAvailable);
    if (!m_ledger) {
        m_count->setText(texts.accountsCount(0));
        return;
    }
    if (!any) {
        m_sections.clear();
        m_count->setText(texts.accountsCount(0));
        m_body->setCurrentIndex(emptyPage);
        return;
    }
    const QString trimmed = m_query.trimmed();
    m_sections = m_ledger->sections(groupBy,
        {.showClosed = prefs.showClosed, .hideZero = prefs.hideZero, .query = m_query}, texts, prefs.sortBy);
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
    m_list->rows().onGroupDrop = byGroup && trimmed.isEmpty()
        ? std::function(
            [this](const LedgerGroup &g, std::optional<std::int64_t> before) { moveGroup(g, before); })
        : nullptr;
    m_list->showRows(groupedRows(*m_ledger, m_sections, prefs.collapsed, texts,
        {.compact = false,
            .showAvailable = prefs.showAvailable,
            .headerMenus = byGroup,
            .noMatchText
            = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(texts.accountsNoMatch(trimmed))}));
    m_body->setCurrentIndex(listPage);
}

const AccountSection *AccountsPage::section(const QString &key) const
{
    for (const AccountSection &s : m_sections)
        if (s.key == key)
            return &s;
    return nullptr;
}

QList<std::int64_t> AccountsPage::groupOrder() const
{
    QList<std::int64_t> ids;
    if (m_ledger)
        for (const LedgerGroup &g : m_ledger->groups)
            ids << g.id;
    return ids;
}

// ---- rows -----------------------------------------------------------------------

QStringList AccountsPage::rowMenuItems(const LedgerAccount &account) const
{
    QStringList items {QStringLiteral("register")};
    if (m_ledger && m_ledger->importedCounts.value(account.id) > 0)
        items << QStringLiteral("accept");
    if (grouping() == AccountGroupBy::group)
        items << QStringLiteral("move");
    items << QStringLiteral("close");
    return items;
}

void AccountsPage::runRowButton(const LedgerAccount &account, const QString &action, QPoint at)
{
    if (action == QLatin1String("edit")) {
        design::run(this, editAccount(account));
    } else if (action == QLatin1String("delete")) {
        design::run(this, deleteAccount(account));
    } else if (action == QLatin1String("login")) {
        design::run(this, openLogin(account));
    } else if (action == QLatin1String("menu")) {
        const AppLocalizations &texts = l10n(this);
        // Popped up, not run: its choice arrives as a signal, with no loop of its own.
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QString &item : rowMenuItems(account)) {
            const QString label = item == QLatin1String("register") ? texts.accountsOpenRegister()
                : item == QLatin1String("accept")                   ? texts.accountsAcceptImported()
                : item == QLatin1String("move")                     ? texts.accountsMoveToGroup()
                : account.isClosed                                  ? texts.accountsReopenAccount()
                                                                    : texts.accountsCloseAccount();
            menu->addAction(label)->setData(item);
        }
        connect(menu, &QMenu::triggered, this,
            [this, account](QAction *chosen) { runRowMenuItem(account, chosen->data().toString()); });
        menu->popup(at);
    }
}

void AccountsPage::runRowMenuItem(const LedgerAccount &account, const QString &item)
{
    if (item == QLatin1String("register"))
        openAccountRegister(m_options, account.id);
    else if (item == QLatin1String("accept"))
        design::run(this, acceptImported(account));
    else if (item == QLatin1String("move"))
        design::run(this, moveToGroupDialog(account));
    else if (item == QLatin1String("close"))
        design::run(this, setClosed(account, !account.isClosed));
}

QCoro::Task<void> AccountsPage::addAccount()
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    std::optional<QString> base;
    try {
        auto reading = m_lists.baseCurrencyCode();
        base = co_await reading;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    auto *dialog = new AccountFormDialog({.database = m_options.state.document().database(),
                                             .catalogue = m_options.state.document().catalogSource().value(),
                                             .marks = m_options.state.settings().numberMarks().value(),
                                             .defaultCurrencyCode = base},
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
}

QCoro::Task<void> AccountsPage::editAccount(LedgerAccount account)
{
    auto *dialog = new AccountFormDialog({.database = m_options.state.document().database(),
                                             .catalogue = m_options.state.document().catalogSource().value(),
                                             .marks = m_options.state.settings().numberMarks().value(),
                                             .account = account},
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    co_return;
}

QCoro::Task<void> AccountsPage::deleteAccount(LedgerAccount account)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    try {
        auto deleting = m_lists.deleteAccount(account.id);
        co_await deleting;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    Cell<DocumentDatabase *> *database = &m_options.state.document().database();
    const std::int64_t id = account.id;
    m_options.state.document().undo().push(
        l10n(this).accountsMovedToTrash(account.name), [database, id]() -> QCoro::Task<void> {
            AccountLists lists(*database);
            auto restoring = lists.restoreAccount(id);
            co_await restoring;
        });
}

QCoro::Task<void> AccountsPage::setClosed(LedgerAccount account, bool closed)
{
    co_await design::reported(this, m_lists.setAccountClosed(account.id, closed));
}

QCoro::Task<void> AccountsPage::acceptImported(LedgerAccount account)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    AcceptImportedDone done;
    try {
        auto accepting = m_lists.acceptImported(account.id);
        done = co_await accepting;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
        co_return;
    }
    if (!self || !done.undo)
        co_return;
    QPointer<design::SnackBarHost> snacks = design::snackBarsOf(this);
    auto undo = done.undo;
    QPointer<AccountsPage> page(this);
    m_options.state.document().undo().push(
        l10n(this).registerSelectionChanged(done.changed), [undo, snacks, page]() -> QCoro::Task<void> {
            const int left = co_await undo();
            if (left > 0 && snacks && page)
                snacks->show(design::SnackBar::notice(l10n(page.data()).registerUndoNotPutBack(left)));
        });
}

QCoro::Task<void> AccountsPage::openLogin(LedgerAccount account)
{
    const LedgerBank *bank = nullptr;
    if (m_ledger && account.bankId)
        if (const auto b = m_ledger->banks.constFind(*account.bankId); b != m_ledger->banks.cend())
            bank = &*b;
    const std::optional<QString> address = resolveLoginUrl(account, bank);
    if (!address)
        co_return;
    const QUrl url(*address, QUrl::StrictMode);
    bool opened = false;
    if (isLaunchable(url))
        opened = m_options.openUrl ? m_options.openUrl(url.toString()) : QDesktopServices::openUrl(url);
    if (!opened)
        design::showFailure(this, l10n(this).accountsOpenLoginFailed(*address));
}

// ---- groups ---------------------------------------------------------------------

QList<std::pair<QString, bool>> AccountsPage::headerMenuItems(const QString &sectionKey) const
{
    const AccountSection *s = section(sectionKey);
    if (!s || !s->group)
        return {};
    const QList<std::int64_t> order = groupOrder();
    const qsizetype i = order.indexOf(s->group->id);
    return {{QStringLiteral("rename"), true}, {QStringLiteral("up"), i > 0},
        {QStringLiteral("down"), i >= 0 && i < order.size() - 1}, {QStringLiteral("delete"), true}};
}

void AccountsPage::runHeaderMenu(const QString &sectionKey, QPoint at)
{
    const AccountSection *s = section(sectionKey);
    if (!s || !s->group)
        return;
    const LedgerGroup group = *s->group;
    const AppLocalizations &texts = l10n(this);
    auto *menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto &[item, enabled] : headerMenuItems(sectionKey)) {
        const QString label = item == QLatin1String("rename") ? texts.accountsRenameGroup()
            : item == QLatin1String("up")                     ? texts.accountsMoveGroupUp()
            : item == QLatin1String("down")                   ? texts.accountsMoveGroupDown()
                                                              : texts.accountsDeleteGroup();
        QAction *action = menu->addAction(label);
        action->setData(item);
        action->setEnabled(enabled);
    }
    connect(menu, &QMenu::triggered, this, [this, group](QAction *chosen) {
        const QString item = chosen->data().toString();
        const QList<std::int64_t> order = groupOrder();
        const qsizetype i = order.indexOf(group.id);
        if (item == QLatin1String("rename"))
            design::run(this, renameGroup(group));
        else if (item == QLatin1String("delete"))
            design::run(this, deleteGroup(group));
        else if (item == QLatin1String("up") && i > 0)
            design::run(this, moveGroup(group, order[i - 1]));
        else if (item == QLatin1String("down") && i >= 0)
            design::run(this,
                moveGroup(
                    group, i + 2 < order.size() ? std::optional<std::int64_t>(order[i + 2]) : std::nullopt));
    });
    menu->popup(at);
}

QCoro::Task<void> AccountsPage::newGroup()
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    const AppLocalizations &texts = l10n(this);
    const QList<std::int64_t> order = groupOrder();
    auto asking = askGroupName(this, texts.accountsNewGroup(), texts.accountsCreate(), QString());
    const std::optional<QString> name = co_await asking;
    if (!self || !name)
        co_return;
    co_await design::reported(this, m_lists.addGroupLast(*name, order));
}

QCoro::Task<void> AccountsPage::renameGroup(LedgerGroup group)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    const AppLocalizations &texts = l10n(this);
    auto asking = askGroupName(this, texts.accountsRenameGroup(), texts.widgetsSave(), group.name);
    const std::optional<QString> name = co_await asking;
    if (!self || !name || *name == group.name)
        co_return;
    co_await design::reported(this, m_lists.renameGroup(group.id, *name));
}

QCoro::Task<void> AccountsPage::deleteGroup(LedgerGroup group)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    const AppLocalizations &texts = l10n(this);
    const QString text = texts.accountsDeleteGroupQuestion(group.name, texts.accountsSectionOther());
    auto asking = design::confirm(this, {.text = text, .confirmLabel = texts.accountsDeleteGroup()});
    const bool yes = co_await asking;
    if (!self || !yes)
        co_return;
    co_await design::reported(this, m_lists.deleteGroup(group.id));
}

QCoro::Task<void> AccountsPage::moveGroup(LedgerGroup group, std::optional<std::int64_t> before)
{
    QList<std::int64_t> order = groupOrder();
    order.removeAll(group.id);
    const qsizetype at = before ? order.indexOf(*before) : -1;
    if (at >= 0)
        order.insert(at, group.id);
    else
        order.push_back(group.id);
    co_await design::reported(this, m_lists.reorderGroups(order));
}

QCoro::Task<void> AccountsPage::moveAccount(
    LedgerAccount account, QString sectionKey, std::optional<std::int64_t> before)
{
    const AccountSection *target = section(sectionKey);
    if (!target)
        co_return;
    QList<std::int64_t> order;
    for (const LedgerAccount &a : target->accounts)
        if (a.id != account.id)
            order << a.id;
    const qsizetype at = before ? order.indexOf(*before) : -1;
    if (at >= 0)
        order.insert(at, account.id);
    else
        order.push_back(account.id);
    const std::optional<std::int64_t> group = target->group ? std::optional(target->group->id) : std::nullopt;
    co_await design::reported(this, m_lists.moveAccount(account.id, account.groupId != group, group, order));
}

QCoro::Task<void> AccountsPage::moveToGroupDialog(LedgerAccount account)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    if (!m_ledger)
        co_return;
    const AccountsLedger ledger = *m_ledger;
    const bool byName
        = m_options.state.lists().accountsView().prefs().value().sortBy == AccountSortBy::nameOrder;
    std::optional<std::int64_t> picked;
    {
        const AppLocalizations &texts = l10n(this);
        QPointer<QDialog> dialog = new QDialog(this);
        dialog->setWindowTitle(texts.accountsMoveToGroup());
        auto *column = new QVBoxLayout(dialog);
        auto *list = new QListWidget(dialog);
        for (const LedgerGroup &g : ledger.groups) {
            auto *item = new QListWidgetItem(g.name, list);
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(g.id));
            if (account.groupId == g.id)
                list->setCurrentItem(item);
        }
        auto *other = new QListWidgetItem(texts.accountsSectionOther(), list);
        other->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(-1));
        if (!account.groupId)
            list->setCurrentItem(other);
        column->addWidget(list);
        auto *buttons = new QDialogButtonBox(dialog);
        buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
        column->addWidget(buttons);
        auto choice = std::make_shared<std::optional<std::int64_t>>();
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        connect(list, &QListWidget::itemClicked, dialog, [dialog, choice](QListWidgetItem *item) {
            *choice = item->data(Qt::UserRole).toLongLong();
            dialog->accept();
        });
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        (void)co_await qCoro(dialog.data(), &QDialog::finished);
        if (dialog)
            dialog->deleteLater();
        picked = *choice;
    }
    if (!self || !picked)
        co_return;
    const std::optional<std::int64_t> target = *picked == -1 ? std::nullopt : std::optional(*picked);
    if (target == account.groupId)
        co_return;
    QList<std::int64_t> order;
    if (!byName) {
        for (const LedgerAccount &a : ledger.accounts)
            if (a.id != account.id && a.groupId == target)
                order << a.id;
        order << account.id;
    }
    co_await design::reported(this, m_lists.moveAccount(account.id, true, target, order));
}

// ---- export, print and trash ------------------------------------------------------

QCoro::Task<void> AccountsPage::exportAs(QString format)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    const QStringList formats {QStringLiteral("txt"), QStringLiteral("csv"), QStringLiteral("qif"),
        QStringLiteral("xml"), QStringLiteral("json")};
    if (!formats.contains(format))
        co_return;
    const AppLocalizations &texts = l10n(this);
    bool include = false;
    if (format != QLatin1String("qif")) {
        auto asking = design::confirm(this,
            {.text = texts.accountsIncludeNumbersBody(),
                .title = texts.accountsIncludeNumbersTitle(),
                .confirmLabel = texts.accountsIncludeNumbers(),
                .cancelLabel = texts.accountsExcludeNumbers()});
        include = co_await asking;
    }
    if (!self)
        co_return;
    QList<AccountListRow> rows;
    std::optional<AccountListTotals> totals;
    if (m_ledger && !m_ledger->accounts.isEmpty()) {
        const AppLocalizationsEn english;
        rows = accountListRows(
            *m_ledger, m_ledger->sections(grouping(), {.showClosed = true}, english), include);
        totals = accountListTotals(*m_ledger);
    }
    const AccountsViewPrefs prefs = m_options.state.lists().accountsView().prefs().value();
    const std::optional<QString> text = accountListText(
        format, rows, totals, prefs.showAvailable, m_options.state.settings().numberMarks().value());
    if (!text)
        co_return;
    reports::SaveFileChooser chooser
        = m_options.saveFile ? m_options.saveFile : reports::systemSaveFileChooser(this);
    try {
        auto saving = reports::saveTextFile(
            *text, format, texts.accountsListTitle() + QLatin1Char('.') + format, chooser);
        const std::optional<QString> path = co_await saving;
        design::SnackBarHost *snacks = self ? design::snackBarsOf(this) : nullptr;
        if (path && snacks)
            snacks->show(design::SnackBar::notice(reports::describeSaveResult(l10n(this), *path)));
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception(), &AppLocalizations::accountsExportFailed);
    }
}

QCoro::Task<void> AccountsPage::print()
{
    QList<AccountListRow> rows;
    std::optional<AccountListTotals> totals;
    if (m_ledger && !m_ledger->accounts.isEmpty()) {
        const AppLocalizationsEn english;
        rows = accountListRows(
            *m_ledger, m_ledger->sections(grouping(), {.showClosed = true}, english), false);
        totals = accountListTotals(*m_ledger);
    }
    const AccountsViewPrefs prefs = m_options.state.lists().accountsView().prefs().value();
    const reports::ReportGrid grid = reports::withoutColumn(
        accountListGrid(rows, totals, m_options.state.settings().numberMarks().value(), prefs.showAvailable));
    if (!m_options.printer)
        co_return;
    std::unique_ptr<reports::PrintHandOff> handOff = m_options.printer(this);
    co_await design::reported(
        this, reports::printGrid(grid, l10n(this).accountsListTitle(), m_options.clock, *handOff));
}

QCoro::Task<void> AccountsPage::showTrash()
{
    design::TrashDialog::Options options {
        .title = l10n(this).accountsTrashTitle(),
        .items =
            [this](StreamHandlers<QList<design::TrashItem>> handlers) {
                return m_lists.watchDeletedAccounts([handlers](AsyncValue<QList<DeletedItem>> items) {
                    if (items.hasError() && handlers.onError)
                        handlers.onError(items.errorOrNull());
                    if (const auto *list = items.dataOrNull()) {
                        QList<design::TrashItem> shown;
                        for (const DeletedItem &item : *list)
                            shown.push_back({item.id, item.name});
                        handlers.onData(shown);
                    }
                });
            },
        // A failed restore is shown once, here, and the dialog stays.
        .onRestore = [this](std::int64_t id) { return design::reported(this, m_lists.restoreAccount(id)); },
        .onPurge = [this](std::int64_t id) { return m_lists.purgeAccount(id); },
        .purgeWarning = l10n(this).accountsPurgeWarning(),
    };
    co_await design::reported(this, design::showTrashDialog(this, std::move(options)));
}

// ---- the home card ----------------------------------------------------------------

HomeAccountsCard::HomeAccountsCard(AccountsScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_lists(m_options.state.document().database())
{
    setObjectName(QStringLiteral("home-accounts-card"));
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    m_title = new QPushButton(l10n(this).accountsListTitle(), this);
    m_title->setObjectName(QStringLiteral("home-accounts-title"));
    m_title->setFlat(true);
    m_title->setIcon(
        design::icon(design::IconName::chevronRight, QColor::fromRgba(design::schemeOf(this).primary)));
    m_title->setLayoutDirection(Qt::RightToLeft);
    m_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    column->addWidget(m_title, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    connect(m_title, &QPushButton::clicked, this, [this] {
        if (m_options.goToAccounts)
            m_options.goToAccounts();
    });
    m_list = new GroupedAccountsList(
        {.compact = true,
            .openRegister = [this](const LedgerAccount &a) { openAccountRegister(m_options, a.id); },
            .setCollapsed =
                [this](const QString &key, bool collapsed) {
                    m_options.state.lists().accountsView().setCollapsed(key, collapsed, true);
                },
            .openCurrencySettings =
                [this] {
                    m_options.state.navigation().settingsJumpToTab().set(SettingsTab::currencyQuotes);
                    if (m_options.goToSettings)
                        m_options.goToSettings();
                }},
        this);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_list);
    design::bind(this, m_options.state.lists().accountsView().prefs(),
        [this](const AccountsViewPrefs &) { refresh(); });
    const auto watchPortfolio = [this] {
        m_watch = m_lists.watchLedger(m_options.state.lists().activePortfolio().value(),
            m_options.state.settings().numberMarks().value(), [this](AsyncValue<AccountsLedger> ledger) {
                if (const AccountsLedger *l = ledger.dataOrNull())
                    setLedger(*l);
            });
    };
    design::bind(this, m_options.state.document().database(),
        [watchPortfolio](DocumentDatabase *) { watchPortfolio(); });
    design::bind(this, m_options.state.lists().activePortfolio(),
        [watchPortfolio](std::int64_t) { watchPortfolio(); });
}

HomeAccountsCard::~HomeAccountsCard() = default;

void HomeAccountsCard::setLedger(AccountsLedger ledger)
{
    m_ledger = std::move(ledger);
    refresh();
}

void HomeAccountsCard::refresh()
{
    if (!m_ledger)
        return;
    const AppLocalizations &texts = l10n(this);
    const AccountsViewPrefs prefs = m_options.state.lists().accountsView().prefs().value();
    const AccountGroupBy groupBy = prefs.groupBy ? *prefs.groupBy : m_ledger->defaultGrouping();
    const QList<AccountSection> sections = m_ledger->sections(
        groupBy, {.showClosed = prefs.showClosed, .hideZero = prefs.hideZero}, texts, prefs.sortBy);
    m_list->showRows(groupedRows(*m_ledger, sections, prefs.homeCollapsed, texts, {.compact = true}));
    m_list->setFixedHeight(m_list->contentHeight() + 4);
}

} // namespace tl::ui
