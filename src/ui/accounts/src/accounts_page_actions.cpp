// What the accounts page's header, rows and sections run: the account and
// group commands, export, print and the trash.
#include "tl_ui_accounts/accounts_page.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"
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
    // A name made only of spaces counts as no name, so callers need a single test for both a
    // cancelled and a blank answer.
    if (!answer || answer->trimmed().isEmpty())
        co_return std::nullopt;
    co_return answer->trimmed();
}

// What an export or a print lists: every account, closed ones too, in
// English whatever the screen's language, with the totals.
struct ListLines {
    // Rows and totals travel together: with no ledger, or one without accounts, the rows are empty
    // and the totals unset.
    QList<AccountListRow> rows;
    std::optional<AccountListTotals> totals;
};

ListLines listLines(const std::optional<AccountsLedger> &ledger, AccountGroupBy groupBy, bool numbers)
{
    // A ledger that has not been read and one that holds no accounts give the same empty result,
    // so callers need no check of their own.
    if (!ledger || ledger->accounts.isEmpty())
        return {};
    const AppLocalizationsEn english;
    return {accountListRows(*ledger, ledger->sections(groupBy, {.showClosed = true}, english), numbers),
        accountListTotals(*ledger)};
}

} // namespace

// ---- rows -----------------------------------------------------------------------

QStringList AccountsPage::rowMenuItems(const LedgerAccount &account) const
{
    // The keys come in the order the menu shows them. Each one needs a label in runRowButton and a
    // branch in runRowMenuItem, or it would show the wrong text or do nothing.
    QStringList items {QStringLiteral("register")};
    // value() gives 0 for an account with no entry, so accepting is offered only when something
    // imported is waiting.
    if (m_ledger && m_ledger->importedCounts.value(account.id) > 0)
        items << QStringLiteral("accept");
    if (grouping() == AccountGroupBy::group)
        items << QStringLiteral("move");
    items << QStringLiteral("close");
    return items;
}

// Carries out the button a row reports by its key; an unknown key does nothing. The position
// matters only for "menu" and is in global coordinates, as QMenu::popup expects.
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
        // The page is the menu's parent, so without this each opened menu would stay in memory
        // until the page itself goes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        for (const QString &item : rowMenuItems(account)) {
            // The last two labels share the key "close": the account's present state decides which
            // is shown, and runRowMenuItem flips that same state.
            const QString label = item == QLatin1String("register") ? texts.accountsOpenRegister()
                : item == QLatin1String("accept")                   ? texts.accountsAcceptImported()
                : item == QLatin1String("move")                     ? texts.accountsMoveToGroup()
                : account.isClosed                                  ? texts.accountsReopenAccount()
                                                                    : texts.accountsCloseAccount();
            // The key rides in the action's data, so the handler does not depend on the translated
            // label.
            menu->addAction(label)->setData(item);
        }
        // The account is captured by copy, since the ledger may be read anew while the menu is
        // open. The choice then acts on the state its label was made from.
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
    // The page can be destroyed while the currency is being read. self tells whether it still
    // exists and has to be tested after the wait, before any member is used.
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    std::optional<QString> base;
    try {
        auto reading = m_lists.baseCurrencyCode();
        base = co_await reading;
    } catch (...) {
        // With the page gone there is nowhere to show the failure, so it is dropped.
        if (self)
            design::reportFailure(this, std::current_exception());
        co_return;
    }
    if (!self)
        co_return;
    // No account means a new one; the base currency is handed on as the default and may itself be
    // unset.
    openAccountForm(std::nullopt, base);
}

QCoro::Task<void> AccountsPage::editAccount(LedgerAccount account)
{
    // An existing account is handed over whole, so no default currency is looked up and there is
    // nothing to wait for.
    openAccountForm(account, std::nullopt);
    // This statement makes the function a coroutine, so that it can return a task like the other
    // commands started through design::run.
    co_return;
}

// Serves both adding and editing: an unset account opens the form for a new one. The catalogue and
// number marks are read once, as they stand when the form opens.
void AccountsPage::openAccountForm(
    std::optional<LedgerAccount> account, std::optional<QString> defaultCurrencyCode)
{
    auto *dialog = new AccountFormDialog({.accounts = m_options.accounts.accounts(),
                                             .catalogue = m_options.accounts.catalogSource().value(),
                                             .marks = m_options.accounts.numberMarks().value(),
                                             .account = std::move(account),
                                             .defaultCurrencyCode = std::move(defaultCurrencyCode)},
        this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once, so neither caller waits for the form to be finished; the dialog
    // deletes itself on closing.
    dialog->open();
}

QCoro::Task<void> AccountsPage::deleteAccount(LedgerAccount account)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    auto deleting = design::succeeded(this, m_lists.deleteAccount(account.id));
    // The undo entry is pushed only after the delete has succeeded, so a failed delete leaves
    // nothing to undo.
    if (!co_await deleting)
        co_return;
    // The undo step needs just the lists and the id; it does not go through the page to restore
    // the account.
    AccountLists *lists = &m_lists;
    const std::int64_t id = account.id;
    m_options.accounts.undo().push(
        l10n(this).accountsMovedToTrash(account.name), [lists, id]() -> QCoro::Task<void> {
            auto restoring = lists->restoreAccount(id);
            co_await restoring;
        });
}

QCoro::Task<void> AccountsPage::setClosed(LedgerAccount account, bool closed)
{
    // closed is the state wanted, not a toggle: true closes the account and false reopens it. The
    // row menu passes the opposite of the present state.
    co_await design::reported(this, m_lists.setAccountClosed(account.id, closed));
}

QCoro::Task<void> AccountsPage::acceptImported(LedgerAccount account)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    // Declared outside the try block so that the result is still there for the undo entry below.
    AcceptImportedDone done;
    try {
        auto accepting = m_lists.acceptImported(account.id);
        done = co_await accepting;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
        co_return;
    }
    // Without an undo step no entry is pushed, and so no message about the change is made either.
    if (!self || !done.undo)
        co_return;
    // The undo may run long after this command has ended, when the page or its snack bar host may
    // be gone. These pointers turn null in that case instead of dangling.
    QPointer<design::SnackBarHost> snacks = design::snackBarsOf(this);
    auto undo = done.undo;
    QPointer<AccountsPage> page(this);
    m_options.accounts.undo().push(
        l10n(this).registerSelectionChanged(done.changed), [undo, snacks, page]() -> QCoro::Task<void> {
            // The undo itself runs whether or not the page still exists; only the notice needs it.
            // A result of 0 stays silent, while 2 tells the user that two could not be put back.
            const int left = co_await undo();
            if (left > 0 && snacks && page)
                snacks->show(design::SnackBar::notice(l10n(page.data()).registerUndoNotPutBack(left)));
        });
}

QCoro::Task<void> AccountsPage::openLogin(LedgerAccount account)
{
    // Stays null when the ledger is unread, the account has no bank, or the bank's id is not in
    // the ledger; resolveLoginUrl is then asked with the account alone. The pointer leads into
    // m_ledger, which holds because nothing is awaited before its use.
    const LedgerBank *bank = nullptr;
    if (m_ledger && account.bankId)
        if (const auto b = m_ledger->banks.constFind(*account.bankId); b != m_ledger->banks.cend())
            bank = &*b;
    const std::optional<QString> address = resolveLoginUrl(account, bank);
    if (!address)
        co_return;
    // Strict parsing makes a malformed address invalid instead of repairing it, so isLaunchable
    // turns it down.
    const QUrl url(*address, QUrl::StrictMode);
    bool opened = false;
    // A callback in the options takes the place of the desktop's own opener, but the address check
    // comes first for both.
    if (isLaunchable(url))
        opened = m_options.openUrl ? m_options.openUrl(url.toString()) : QDesktopServices::openUrl(url);
    // An address that was refused and one that failed to open end in the same message, which shows
    // the address.
    if (!opened)
        design::showFailure(this, l10n(this).accountsOpenLoginFailed(*address));
}

// ---- groups ---------------------------------------------------------------------

QList<std::pair<QString, bool>> AccountsPage::headerMenuItems(const QString &sectionKey) const
{
    const AccountSection *s = section(sectionKey);
    // A section that stands for no group has nothing to rename, move or delete, so it gets no menu
    // items.
    if (!s || !s->group)
        return {};
    const QList<std::int64_t> order = groupOrder();
    const qsizetype i = order.indexOf(s->group->id);
    // With the order 5, 8, 9, group 5 can only go down and 9 only up. A group missing from the
    // order has index -1, which disables both moves.
    return {{QStringLiteral("rename"), true}, {QStringLiteral("up"), i > 0},
        {QStringLiteral("down"), i >= 0 && i < order.size() - 1}, {QStringLiteral("delete"), true}};
}

void AccountsPage::runHeaderMenu(const QString &sectionKey, QPoint at)
{
    const AccountSection *s = section(sectionKey);
    if (!s || !s->group)
        return;
    // Copied because the section belongs to the page's data, which may be replaced while the menu
    // is open.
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
    // The group order is read again at the moment of choice, since it may have changed after the
    // items were enabled. Moving down aims two places on, because the group must pass its
    // neighbour: with 5, 8, 9, moving 5 puts it before 9 and gives 8, 5, 9. Moving 8 finds nothing
    // two places on, so it goes last.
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
    // The name dialog can outlast the page, so both the page and the answer are checked before
    // anything is saved.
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
    // An unchanged name ends here and writes nothing.
    if (!self || !name || *name == group.name)
        co_return;
    co_await design::reported(this, m_lists.renameGroup(group.id, *name));
}

QCoro::Task<void> AccountsPage::deleteGroup(LedgerGroup group)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    const AppLocalizations &texts = l10n(this);
    const QString text = texts.accountsDeleteGroupQuestion(group.name, texts.accountsSectionOther());
    // The confirmation is awaited before the delete is started, so declining it leaves the group
    // untouched.
    auto asking = design::confirm(this, {.text = text, .confirmLabel = texts.accountsDeleteGroup()});
    const bool yes = co_await asking;
    if (!self || !yes)
        co_return;
    co_await design::reported(this, m_lists.deleteGroup(group.id));
}

// Places the group in front of the one named by before; unset, or an id not in the order, means
// last. The whole new order is sent, not just the one move.
QCoro::Task<void> AccountsPage::moveGroup(LedgerGroup group, std::optional<std::int64_t> before)
{
    QList<std::int64_t> order = groupOrder();
    // Taken out first, so the target's index is counted without it. Moving 9 before 5 in 5, 8, 9
    // leaves 5, 8, finds index 0 and gives 9, 5, 8.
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
    // The section is looked up when the command runs, so a key that no longer exists ends the move
    // quietly.
    const AccountSection *target = section(sectionKey);
    if (!target)
        co_return;
    // Starts from the section's accounts without the moved one, which serves both a reorder inside
    // the section and an arrival from another.
    QList<std::int64_t> order;
    for (const LedgerAccount &a : target->accounts)
        if (a.id != account.id)
            order << a.id;
    // An unset or unknown neighbour gives -1, and the account is then put last.
    const qsizetype at = before ? order.indexOf(*before) : -1;
    if (at >= 0)
        order.insert(at, account.id);
    else
        order.push_back(account.id);
    const std::optional<std::int64_t> group = target->group ? std::optional(target->group->id) : std::nullopt;
    // The second argument says whether the group changes: an account of group 3 dropped within
    // group 3 sends false, and only its place is new.
    co_await design::reported(this, m_lists.moveAccount(account.id, account.groupId != group, group, order));
}

QCoro::Task<void> AccountsPage::moveToGroupDialog(LedgerAccount account)
{
    auto self = LifeGuard::Ptr<AccountsPage>(this, m_life.token());
    if (!m_ledger)
        co_return;
    // A copy, because the page's ledger may be replaced while the dialog is open. The new order is
    // worked out from the same data the list was filled from.
    const AccountsLedger ledger = *m_ledger;
    const bool byName = m_options.accounts.view().prefs().value().sortBy == AccountSortBy::nameOrder;
    // Unset means the dialog was left without a choice, which differs from choosing the entry for
    // no group.
    std::optional<std::int64_t> picked;
    {
        const AppLocalizations &texts = l10n(this);
        // The dialog is a child of the page and is destroyed with it, possibly during the wait
        // below; the guarded pointer is null then.
        QPointer<QDialog> dialog = new QDialog(this);
        dialog->setWindowTitle(texts.accountsMoveToGroup());
        auto *column = new QVBoxLayout(dialog);
        auto *list = new QListWidget(dialog);
        for (const LedgerGroup &g : ledger.groups) {
            auto *item = new QListWidgetItem(g.name, list);
            item->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(g.id));
            // Marks where the account is now. Setting the current item does not emit itemClicked,
            // so it does not count as a choice.
            if (account.groupId == g.id)
                list->setCurrentItem(item);
        }
        auto *other = new QListWidgetItem(texts.accountsSectionOther(), list);
        // -1 stands for no group in the item data and is turned back into an unset id after the
        // dialog ends.
        other->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(-1));
        if (!account.groupId)
            list->setCurrentItem(other);
        column->addWidget(list);
        auto *buttons = new QDialogButtonBox(dialog);
        buttons->addButton(texts.widgetsCancel(), QDialogButtonBox::RejectRole);
        column->addWidget(buttons);
        // Shared with the click handler, so the choice can still be read here even if the dialog
        // has been destroyed.
        auto choice = std::make_shared<std::optional<std::int64_t>>();
        connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        // A single click both chooses and closes, which is why the button box holds nothing but
        // Cancel.
        connect(list, &QListWidget::itemClicked, dialog, [dialog, choice](QListWidgetItem *item) {
            *choice = item->data(Qt::UserRole).toLongLong();
            dialog->accept();
        });
        dialog->setWindowModality(Qt::WindowModal);
        dialog->open();
        (void)co_await design::dialogEnd(dialog.data());
        if (dialog)
            dialog->deleteLater();
        picked = *choice;
    }
    if (!self || !picked)
        co_return;
    // A picked 7 stays group 7, while -1 becomes an unset id that can be compared with the
    // account's own group.
    const std::optional<std::int64_t> target = *picked == -1 ? std::nullopt : std::optional(*picked);
    // Choosing the group the account is already in changes nothing, not even its place.
    if (target == account.groupId)
        co_return;
    QList<std::int64_t> order;
    // When accounts are sorted by name the order is sent empty. Otherwise the account goes last:
    // joining a group that holds 11 and 14, account 20 gives 11, 14, 20.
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
    // A format outside the list ends the command before any question is asked.
    if (!formats.contains(format))
        co_return;
    const AppLocalizations &texts = l10n(this);
    bool include = false;
    // For qif the question is skipped and the numbers stay out.
    if (format != QLatin1String("qif")) {
        auto asking = design::confirm(this,
            {.text = texts.accountsIncludeNumbersBody(),
                .title = texts.accountsIncludeNumbersTitle(),
                .confirmLabel = texts.accountsIncludeNumbers(),
                .cancelLabel = texts.accountsExcludeNumbers()});
        // Declining does not cancel the export; it goes on without the account numbers.
        include = co_await asking;
    }
    if (!self)
        co_return;
    // Read after the question has been answered, so the list follows the ledger and grouping as
    // they are then.
    const auto [rows, totals] = listLines(m_ledger, grouping(), include);
    const AccountsViewPrefs prefs = m_options.accounts.view().prefs().value();
    const std::optional<QString> text = accountListText(
        format, rows, totals, prefs.showAvailable, m_options.accounts.numberMarks().value());
    if (!text)
        co_return;
    // A chooser in the options replaces the system's save dialog.
    reports::SaveFileChooser chooser
        = m_options.saveFile ? m_options.saveFile : reports::systemSaveFileChooser(this);
    try {
        // The suggested name is the list's title with the format as its extension, such as ".csv".
        auto saving = reports::saveTextFile(
            *text, format, texts.accountsListTitle() + QLatin1Char('.') + format, chooser);
        const std::optional<QString> path = co_await saving;
        // The page is tested again because saving may have outlasted it. The file is written
        // either way; only the notice is dropped.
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
    // Printing does not ask about account numbers as an export does: it always leaves them out.
    const auto [rows, totals] = listLines(m_ledger, grouping(), false);
    const AccountsViewPrefs prefs = m_options.accounts.view().prefs().value();
    const reports::ReportGrid grid = reports::withoutColumn(
        accountListGrid(rows, totals, m_options.accounts.numberMarks().value(), prefs.showAvailable));
    // Without a print callback in the options the command ends without a message.
    if (!m_options.printer)
        co_return;
    // Owned by this coroutine until the print is done, because printGrid is given only a reference
    // to it.
    std::unique_ptr<reports::PrintHandOff> handOff = m_options.printer(this);
    co_await design::reported(
        this, reports::printGrid(grid, l10n(this).accountsListTitle(), m_options.clock, *handOff));
}

QCoro::Task<void> AccountsPage::showTrash()
{
    // Restore is wrapped so that its failure is reported on the page, whereas the purge task goes
    // to the dialog unwrapped, leaving its failure for the dialog to handle.
    design::TrashDialog::Options options {
        .title = l10n(this).accountsTrashTitle(),
        .items = design::trashItemsOf(m_lists.deletedAccounts(),
            [](const DeletedItem &item) {
                return design::TrashItem {item.id, item.name};
            }),
        // A failed restore is shown once, here, and the dialog stays.
        .onRestore = [this](std::int64_t id) { return design::reported(this, m_lists.restoreAccount(id)); },
        .onPurge = [this](std::int64_t id) { return m_lists.purgeAccount(id); },
        .purgeWarning = l10n(this).accountsPurgeWarning(),
    };
    // Waits for the dialog's task, and reports on the page a failure that comes out of it.
    co_await design::reported(this, design::showTrashDialog(this, std::move(options)));
}

} // namespace tl::ui
