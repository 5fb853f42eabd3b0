/*
 * Holds what the list pages and their edit dialogs share: the page's frame, export and print,
 * deletion with undo, and a dialog's save cycle. A page first calls buildCountHeader, then
 * buildCountedList, and switches between the empty state and the list with showLoaded. The longer
 * actions are coroutines that may outlive the widget that began them, so they take a life handle
 * before the first await and test it before touching the widget again. Deletions go through
 * m_lists and leave an undo entry that needs only the lists, not the page.
 */
#include "tl_ui_lists/list_page.h"

#include "list_parts.h"

#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/list_actions.h"
#include "tl_design/trash_dialog.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/lists/list_page_cells.h"

#include <QBoxLayout>
#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

namespace tl::ui {
namespace {

// A coroutine of its own, not a lambda's: its arguments live in its frame
// however long the undo stack keeps the entry.
QCoro::Task<void> runRestore(EntityLists *lists, std::function<QCoro::Task<void>(EntityLists &)> restore)
{
    auto restoring = restore(*lists);
    co_await restoring;
}

} // namespace

// m_lists is drawn from m_options, since the parameter has been moved from by then; m_options
// therefore has to be declared before m_lists.
ListPage::ListPage(ListPageOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_lists(m_options.lists.entities(m_options.clock))
{
}

ListPage::~ListPage() = default;

QStackedWidget *ListPage::buildBody(QWidget *empty, QWidget *list)
{
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("list-body"));
    // Insertion order sets the indexes that showLoaded selects, so a blank widget takes the first
    // place when there is no empty state and the list stays second.
    m_body->addWidget(empty ? empty : new QWidget(m_body));
    m_body->addWidget(list);
    return m_body;
}

void ListPage::showLoaded(bool empty)
{
    m_body->setCurrentIndex(empty ? emptyPage : listPage);
}

QHBoxLayout *ListPage::buildCountHeader(QLabel *&count)
{
    // Constructed on the page itself, so it becomes the page's layout, which buildCountedList
    // later fetches with layout().
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QHBoxLayout *header = list_parts::headerRow(column);
    count = list_parts::mutedLabel(QString(), this);
    count->setObjectName(QStringLiteral("list-count"));
    header->addWidget(count);
    return header;
}

// Call after buildCountHeader and with the header it returned: the page's layout is cast to a box
// layout without a check. The actions, when there are any, come before the add button.
design::ActionListView *ListPage::buildCountedList(
    QHBoxLayout *header, const CountedList &parts, QPushButton *&add, QAbstractItemModel *model)
{
    if (design::ListActions *actions = buildListActions(parts.exportLabel, parts.printLabel))
        header->addWidget(actions);
    add = list_parts::headerButton(parts.addLabel, design::IconName::add, this, true);
    add->setObjectName(QStringLiteral("list-add"));
    header->addWidget(add);
    auto *column = static_cast<QBoxLayout *>(layout());
    column->addWidget(list_parts::divider(this));
    auto *view = new design::ActionListView(this);
    view->setModel(model);
    view->setObjectName(parts.viewName);
    column->addWidget(
        buildBody(list_parts::emptyState(parts.emptyIcon, parts.emptyTitle, parts.emptyBody, this), view), 1);
    setFocusProxy(view);
    return view;
}

design::ListActions *ListPage::buildListActions(const QString &exportLabel, const QString &printLabel)
{
    // With neither a file chooser nor a printer there is nothing to offer, and the null result
    // tells buildCountedList to leave the actions out.
    if (!m_options.saveFile && !m_options.printer)
        return nullptr;
    m_actions = new design::ListActions(
        exportLabel, printLabel, [this](QString format) { return exportAs(std::move(format)); },
        [this] { return print(); }, this);
    m_actions->setObjectName(QStringLiteral("listActions"));
    // Only what the application can do is offered.
    m_actions->exportPill().setEnabled(bool(m_options.saveFile));
    m_actions->printPill().setEnabled(bool(m_options.printer));
    // The compact menu repeats the pills' choices, so its entries follow the same rule: the one
    // whose data is "print" depends on the printer, the others on the file chooser.
    if (QMenu *menu = m_actions->compactMenu().menu())
        for (QAction *entry : menu->actions())
            if (!entry->isSeparator())
                entry->setEnabled(entry->data().toString() == QLatin1String("print")
                        ? bool(m_options.printer)
                        : bool(m_options.saveFile));
    return m_actions;
}

QCoro::Task<void> ListPage::exportAs(QString format)
{
    if (!m_options.saveFile)
        co_return;
    // The grids are taken when the export starts. The page is not used after the await, so no life
    // handle is needed here.
    ListGrids grids = this->grids();
    auto saving = design::saveGridExport(this, grids.title, std::move(grids.file), std::move(format),
        std::move(grids.shown), m_options.saveFile);
    co_await saving;
}

QCoro::Task<void> ListPage::print()
{
    if (!m_options.printer)
        co_return;
    auto self = alive();
    ListGrids grids = this->grids();
    // Kept in the coroutine's frame because printGrid gets it by reference and may still need it
    // while the await is suspended.
    const std::unique_ptr<reports::PrintHandOff> handOff = m_options.printer(this);
    try {
        auto printing = reports::printGrid(std::move(grids.shown), grids.title, m_options.clock, *handOff);
        co_await printing;
    } catch (...) {
        // The page may have gone while printing was under way, and the failure can only be shown
        // over a living page.
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

QCoro::Task<void> ListPage::runDialog(QDialog *opened)
{
    auto self = alive();
    // Tracked apart from the page, because the dialog can be destroyed first. open() returns at
    // once; awaiting the dialog's end is what makes this coroutine wait.
    QPointer<QDialog> dialog = opened;
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    (void)co_await design::dialogEnd(dialog.data());
    if (self && dialog)
        dialog->deleteLater();
}

void ListPage::pushUndo(const QString &label, Restore restore)
{
    // The state's lists outlive the page, so the undo may run after it went.
    EntityLists *lists = &m_lists;
    m_options.lists.undo().push(label, [lists, restore] { return runRestore(lists, restore); });
}

// Finds the unused entries, asks, deletes and offers an undo, with the flow's member pointers
// naming the calls and texts for one kind of entry. Each await is followed by a life check, as the
// page may close while the lists work or the question is open.
QCoro::Task<void> ListPage::deleteUnusedWith(UnusedFlow flow)
{
    auto self = alive();
    try {
        auto finding = (m_lists.*flow.find)();
        const QList<std::int64_t> unused = co_await finding;
        if (!self)
            co_return;
        if (unused.isEmpty()) {
            // Nothing unused means no question: the result text for a count of 0 is shown as a
            // notice.
            if (design::SnackBarHost *snacks = design::snackBarsOf(this))
                snacks->show(design::SnackBar::notice((l10n(this).*flow.result)(0)));
            co_return;
        }
        auto asking = design::confirm(this,
            {.text = (l10n(this).*flow.question)(unused.size()), .confirmLabel = l10n(this).widgetsDelete()});
        const bool yes = co_await asking;
        if (!self || !yes)
            co_return;
        // The removal is not handed the ids found earlier, so its own answer counts. If 3 were
        // found but 2 deleted, the question said 3, while the undo label and the restore use the
        // 2.
        auto deleting = (m_lists.*flow.remove)();
        const QList<std::int64_t> deleted = co_await deleting;
        if (!self || deleted.isEmpty())
            co_return;
        pushUndo((l10n(this).*flow.result)(deleted.size()),
            [restore = flow.restore, deleted](EntityLists &lists) { return (lists.*restore)(deleted); });
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

QCoro::Task<void> ListPage::showTrashWith(
    QString title, EntityLists::DeletedItems::Handle items, RowCall restore, RowCall purge)
{
    // The row calls are member pointers applied to m_lists when the dialog reports an id. The
    // callbacks capture the page, so they must not run after it is destroyed.
    design::TrashDialog::Options options {
        .title = std::move(title),
        .items = design::trashItemsOf(std::move(items),
            [](const DeletedItem &item) {
                return design::TrashItem {item.id, item.name};
            }),
        .onRestore = [this, restore](std::int64_t id) { return (m_lists.*restore)(id); },
        .onPurge = [this, purge](std::int64_t id) { return (m_lists.*purge)(id); },
    };
    auto showing = design::reported(this, design::showTrashDialog(this, std::move(options)));
    co_await showing;
}

QCoro::Task<void> ListPage::moveToTrash(std::int64_t id, QString name, RowCall remove, RowCall restore)
{
    auto self = alive();
    try {
        auto deleting = (m_lists.*remove)(id);
        co_await deleting;
    } catch (...) {
        if (self)
            design::reportFailure(this, std::current_exception());
        // Leaving here keeps a failed deletion from getting an undo entry.
        co_return;
    }
    if (self)
        pushUndo(l10n(this).accountsMovedToTrash(name),
            [id, restore](EntityLists &lists) { return (lists.*restore)(id); });
}

// ---- the dialogs ----------------------------------------------------------------------------

ListDialog::ListDialog(QWidget *parent)
    : QDialog(parent)
{
}

ListDialog::~ListDialog() = default;

QString ListDialog::failureText() const
{
    return m_failure->text();
}

// Must run before failureText or write, which use the failure line and the buttons created here
// without a null check.
void ListDialog::addFooter(QBoxLayout *column, const QString &confirmLabel, bool filled)
{
    m_failure = new design::InlineFailure(this);
    column->addWidget(m_failure);
    auto *buttons = new QDialogButtonBox(this);
    m_cancel = buttons->addButton(l10n(this).widgetsCancel(), QDialogButtonBox::RejectRole);
    m_confirm = buttons->addButton(confirmLabel, QDialogButtonBox::AcceptRole);
    m_confirm->setObjectName(QStringLiteral("list-confirm"));
    m_confirm->setDefault(true);
    if (filled)
        m_confirm->setProperty("buttonStyle", QStringLiteral("filled"));
    column->addWidget(buttons);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Confirm starts save() and does not accept the dialog, so it stays open until write() has
    // succeeded.
    connect(m_confirm, &QPushButton::clicked, this, [this] { save(); });
}

void ListDialog::fitTo(QWidget *parent, QSize size)
{
    resize(size);
    // The cap also shrinks the size just set: a height of 800 in a window 1000 high becomes 700.
    // Windows of 400 or less set no cap, as 70% would leave 280 at most.
    if (parent && parent->window() && parent->window()->height() > 400)
        setMaximumHeight(int(parent->window()->height() * 0.7));
}

// Runs the work with both buttons disabled, so that a second press cannot start it twice. Success
// accepts the dialog; failure shows a sentence and leaves it open. The work is a by-value
// parameter, so its captures live in this frame until the await ends.
QCoro::Task<void> ListDialog::write(std::function<QCoro::Task<void>()> work)
{
    auto self = LifeGuard::Ptr<ListDialog>(this, m_life.token());
    // Clears the message of an earlier attempt, so an old failure is not shown during a new one.
    m_failure->setMessage(std::nullopt);
    m_confirm->setEnabled(false);
    m_cancel->setEnabled(false);
    try {
        auto writing = work();
        co_await writing;
    } catch (...) {
        if (!self)
            co_return;
        m_failure->setMessage(design::failureSentence(this, std::current_exception()));
        // Both buttons come back so the user can try again or cancel.
        m_confirm->setEnabled(true);
        m_cancel->setEnabled(true);
        co_return;
    }
    if (self)
        accept();
}

} // namespace tl::ui
