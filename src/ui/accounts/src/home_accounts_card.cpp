/*
 * Shows the accounts as a compact grouped list on a card, under a title button that leads to the
 * accounts screen. Two bindings feed it: a change of view preferences redraws from the ledger
 * held, and a change of portfolio replaces the ledger watch, whose ledgers pass through setLedger.
 * Both end in refresh, which builds the sections and rows anew and resizes the list to them.
 */
#include "tl_ui_accounts/home_accounts_card.h"

#include "tl_design/bind.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_ui_accounts/grouped_accounts_view.h"

#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

HomeAccountsCard::HomeAccountsCard(AccountsScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_lists(m_options.accounts.accounts())
{
    setObjectName(QStringLiteral("home-accounts-card"));
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    m_title = new QPushButton(l10n(this).accountsListTitle(), this);
    m_title->setObjectName(QStringLiteral("home-accounts-title"));
    m_title->setFlat(true);
    m_title->setIcon(
        design::icon(design::IconName::chevronRight, QColor::fromRgba(design::schemeOf(this).primary)));
    // Puts the chevron after the text; the absolute left alignment below keeps the button itself
    // on the left whatever the layout direction.
    m_title->setLayoutDirection(Qt::RightToLeft);
    m_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    column->addWidget(m_title, 0, Qt::AlignLeft | Qt::AlignAbsolute);
    connect(m_title, &QPushButton::clicked, this, [this] {
        if (m_options.goToAccounts)
            m_options.goToAccounts();
    });
    // Folding here is stored with the home flag set, and refresh reads homeCollapsed, so the card
    // folds apart from the accounts page.
    m_list = new GroupedAccountsList(
        {.compact = true,
            .openRegister = [this](const LedgerAccount &a) { openAccountRegister(m_options, a.id); },
            .setCollapsed
            = [this](const QString &key,
                  bool collapsed) { m_options.accounts.view().setCollapsed(key, collapsed, true); },
            .openCurrencySettings = [this] { openCurrencySettings(m_options); }},
        this);
    m_list->setObjectName(QStringLiteral("home-accounts-list"));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_list);
    design::bind(this, m_options.accounts.view().prefs(), [this](const AccountsViewPrefs &) { refresh(); });
    design::bind(this, m_options.accounts.activePortfolio(), [this](std::int64_t portfolio) {
        // The old watch must go first, or ledgers of the previous portfolio would keep replacing
        // the new one's.
        delete m_ledgerWatch;
        m_ledgerWatch = design::bind(m_list,
            m_lists.ledger({.portfolioId = portfolio, .marks = m_options.accounts.numberMarks().value()}),
            [this](const AccountsLedger &ledger) { setLedger(ledger); });
    });
}

HomeAccountsCard::~HomeAccountsCard() = default;

void HomeAccountsCard::setLedger(AccountsLedger ledger)
{
    m_ledger = std::move(ledger);
    refresh();
}

void HomeAccountsCard::refresh()
{
    // Preferences can arrive before the first ledger; setLedger calls again once there is one.
    if (!m_ledger)
        return;
    const AppLocalizations &texts = l10n(this);
    const AccountsViewPrefs prefs = m_options.accounts.view().prefs().value();
    // A grouping the person hasn't chosen falls back to the ledger's default.
    const AccountGroupBy groupBy = prefs.groupBy ? *prefs.groupBy : m_ledger->defaultGrouping();
    const QList<AccountSection> sections = m_ledger->sections(
        groupBy, {.showClosed = prefs.showClosed, .hideZero = prefs.hideZero}, texts, prefs.sortBy);
    m_list->showRows(groupedRows(*m_ledger, sections, prefs.homeCollapsed, texts, {.compact = true}));
    // The list has no scroll bar, so its height must follow its content on every refresh or rows
    // would be cut off.
    m_list->setFixedHeight(m_list->contentHeight() + 4);
}

} // namespace tl::ui
