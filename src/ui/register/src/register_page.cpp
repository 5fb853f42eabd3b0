/*
 * Shows the register of one account under a row with an account picker and a switch to hide
 * reconciled rows, or a notice while there are no accounts. Watches on the accounts, the last
 * account's uid and the selected account lead to refresh(), which works out the account, refills
 * the picker and gives the account to the body when it changed. Picking an account only writes the
 * selected-account cell, and the page follows through its watch. In the compact layout the picker
 * row is hidden and the body gets the account list instead.
 */
#include "tl_ui_register/register_page.h"

#include "tl_design/bind.h"
#include "tl_design/compact.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/register_cells.h"
#include "tl_ui_register/register_body.h"
#include "tl_ui_register/register_file_export.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tl::ui {

RegisterPage::RegisterPage(
    RegisterCells &cells, SettingsCells &settings, RegisterServices services, ListCells *lists, QWidget *parent)
    : QWidget(parent)
    , m_cells(cells)
{
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_stack = new QStackedWidget(this);
    column->addWidget(m_stack);

    // Added first, so it is page 0 of the stack and the register page 1; refresh() switches to the
    // register by that index.
    m_noAccounts = new QLabel(texts.registerNoAccounts(), m_stack);
    m_noAccounts->setAlignment(Qt::AlignCenter);
    m_noAccounts->setWordWrap(true);
    m_stack->addWidget(m_noAccounts);

    auto *shown = new QWidget(m_stack);
    auto *shownColumn = new QVBoxLayout(shown);
    shownColumn->setContentsMargins(0, 0, 0, 0);
    shownColumn->setSpacing(0);
    m_pickerRow = new QWidget(shown);
    auto *row = new QHBoxLayout(m_pickerRow);
    row->setContentsMargins(12, 8, 12, 8);
    auto *label = new QLabel(texts.registerAccountLabel(), m_pickerRow);
    row->addWidget(label);
    m_picker = new QComboBox(m_pickerRow);
    m_picker->setObjectName(QStringLiteral("register-account-dropdown"));
    m_picker->setMinimumContentsLength(18);
    m_picker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    label->setBuddy(m_picker);
    row->addWidget(m_picker, 1);
    row->addStretch(1);
    m_hide = new QCheckBox(texts.registerHideReconciled(), m_pickerRow);
    m_hide->setObjectName(QStringLiteral("register-hide-reconciled"));
    m_hide->setAccessibleName(texts.registerHideReconciled());
    row->addWidget(m_hide);
    // Ignored lets the page become narrower than the picker and the switch would like; otherwise
    // this row would set the page's smallest width.
    m_pickerRow->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    shownColumn->addWidget(m_pickerRow);
    auto *divider = new QFrame(shown);
    divider->setProperty("divider", true);
    divider->setFrameShape(QFrame::HLine);
    shownColumn->addWidget(divider);
    // With the accounts known already, the shown account's rows are read on
    // the database thread while the body is built; the body's own watch
    // takes the read over when it is given the account below.
    std::optional<CellFamily<std::int64_t, RegisterCells::ViewCell>::Handle> early;
    Lease reading;
    const auto accounts = m_cells.accounts().value();
    if (const auto *known = accounts.dataOrNull(); known && !known->isEmpty()) {
        // accountToShow() goes by m_accounts and m_lastUid, so both are filled here, ahead of the
        // watches that keep them up to date later.
        m_accounts = *known;
        const auto lastUid = m_cells.lastAccountUid().value();
        if (const auto *uid = lastUid.dataOrNull())
            m_lastUid = *uid;
        early = m_cells.view(accountToShow());
        // The handle and the lease are locals of the constructor, so they last past the watches
        // set up at its end.
        reading = (*early)->lease();
    }
    // `services` is copied, not moved, because the export below still takes its clock, file and
    // printer parts from it.
    m_body = new RegisterBody(cells, settings, services, lists, shown);
    m_body->setObjectName(QStringLiteral("registerBody"));
    new RegisterExport(*m_body, cells, settings,
        {.clock = services.clock, .saveFile = services.saveFile, .printer = services.printer});
    connect(m_body, &RegisterBody::newTransactionRequested, this, &RegisterPage::newTransactionRequested);
    connect(m_body, &RegisterBody::editTransactionRequested, this, &RegisterPage::editTransactionRequested);
    connect(m_body, &RegisterBody::reconcileRequested, this, &RegisterPage::reconcileRequested);
    connect(m_body, &RegisterBody::duplicateRequested, this, &RegisterPage::duplicateRequested);
    connect(m_body, &RegisterBody::addToScheduleRequested, this, &RegisterPage::addToScheduleRequested);
    shownColumn->addWidget(m_body, 1);
    m_stack->addWidget(shown);

    // activated comes only from a choice by the user, so refilling the picker in refresh() never
    // counts as one.
    connect(m_picker, &QComboBox::activated, this, [this](int index) { choose(m_picker->itemData(index).toLongLong()); });
    // Only the user toggles it (the binding below sets it quietly), so a
    // choice made before the stored value arrives wins over it.
    connect(m_hide, &QCheckBox::toggled, this, [this](bool on) {
        // Before the first account is shown there is no cell to write to.
        if (m_shown)
            m_cells.hideReconciled(*m_shown).set(on);
    });
    setTabOrder(m_picker, m_hide);

    // The watches may report in any order, since refresh() works with what has arrived so far;
    // until there are accounts it shows the notice.
    design::bind(this, m_cells.accounts(), [this](const QList<RegisterAccount> &accounts) {
        m_accounts = accounts;
        refresh();
    });
    design::bind(this, m_cells.lastAccountUid(), [this](const std::optional<QString> &uid) {
        m_lastUid = uid;
        m_lastUidKnown = true;
        refresh();
    });
    design::bind(this, m_cells.selectedAccountId(), [this](const std::optional<std::int64_t> &) { refresh(); });
}

// The user's (or the shell's) choice is remembered as the last account; the
// default never is.
void RegisterPage::choose(std::int64_t accountId)
{
    m_cells.selectedAccountId().set(accountId);
}

// The selected account counts only while it is in the list. With accounts 3 and 5, a choice of 5
// gives 5, while a choice of 9 falls back to the default worked out from the last uid.
std::int64_t RegisterPage::accountToShow() const
{
    if (const auto chosen = m_cells.selectedAccountId().value())
        for (const RegisterAccount &a : m_accounts)
            if (a.id == *chosen)
                return a.id;
    return defaultRegisterAccountId(m_accounts, m_lastUid);
}

void RegisterPage::refresh()
{
    // Returns before anything asks for a default, so accountToShow() is not called from here with
    // an empty list.
    if (m_accounts.isEmpty()) {
        m_stack->setCurrentWidget(m_noAccounts);
        return;
    }
    m_stack->setCurrentIndex(1);
    const std::optional<std::int64_t> shown = accountToShow();
    // Only a chosen account that is in the list and has a uid is remembered. The comparison with
    // m_lastUid also ends the circle: the stored uid comes back through its watch and calls
    // refresh() again.
    if (const auto chosen = m_cells.selectedAccountId().value())
        for (const RegisterAccount &a : std::as_const(m_accounts))
            if (a.id == *chosen && a.uid && m_lastUid != a.uid)
                design::run(this, m_cells.lastAccountUid().set(a.uid));
    const QSignalBlocker quiet(m_picker);
    m_picker->clear();
    for (const RegisterAccount &a : std::as_const(m_accounts))
        m_picker->addItem(a.name, QVariant::fromValue<qlonglong>(a.id));
    // The id is looked up as qlonglong, the type it was stored with above.
    m_picker->setCurrentIndex(m_picker->findData(QVariant::fromValue<qlonglong>(*shown)));
    // refresh() also runs when only the account list or the uid changed; the body and the switch's
    // watch are then left alone.
    if (m_shown != shown) {
        m_shown = shown;
        // The old watch has to go first, or the previous account's stored value could still set
        // the switch.
        delete m_hideWatch;
        m_hideWatch = design::bind(m_hide, m_cells.hideReconciled(*shown), [this](bool hide) {
            // Without the blocker, setChecked() would raise toggled and write the value just read
            // back as if the user had chosen it.
            const QSignalBlocker quietSwitch(m_hide);
            m_hide->setChecked(hide);
        });
        m_body->setAccount(*shown);
    }
    applyLayout();
}

void RegisterPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

void RegisterPage::applyLayout()
{
    const bool compact = design::isCompact(this);
    const bool changed = compact != m_compact;
    m_compact = compact;
    m_pickerRow->setVisible(!compact);
    // In compact form the list is passed on at each call, as accounts may have been added or
    // renamed. In wide form the body is told only once, on leaving compact, with an empty list;
    // further wide resizes do not touch it.
    if (changed || compact)
        m_body->setCompact(compact, compact ? m_accounts : QList<RegisterAccount> {});
}

} // namespace tl::ui
