/*
 * A dialog that lists deleted items and offers to restore one or delete it for good. The options
 * supply the work: the item source hands lists to showItems, a restore button starts onRestore,
 * and a delete button goes through confirmPurge first. m_items and the rows of m_model run in
 * step, so a row number from the view indexes both. Neither button takes its row away; the row
 * goes when a later list comes without the item.
 */
#include "tl_design/trash_dialog.h"
#include "tl_design/dialog_end.h"

#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"

#include "tl_design/action_list_view.h"

#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

#include <QCoro/QCoroSignal>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace tl::design {
namespace {

const QString kRestore = QStringLiteral("restore");
const QString kPurge = QStringLiteral("purge");
constexpr int kTrashIdRole = Qt::UserRole + 1;

} // namespace

// No warning leaves the body alone; a warning follows after a blank line. One that is set but
// empty still adds the blank line.
QString trashConfirmText(
    const AppLocalizations &texts, const QString &label, const std::optional<QString> &purgeWarning)
{
    QString body = texts.widgetsTrashConfirmBody(label);
    if (purgeWarning)
        body += QStringLiteral("\n\n") + *purgeWarning;
    return body;
}

TrashDialog::TrashDialog(Options options, QWidget *parent)
    : QDialog(parent)
    , m_options(std::move(options))
    , m_model(new QStandardItemModel(this))
{
    const AppLocalizations &texts = l10n(parent);
    setObjectName(QStringLiteral("trash-dialog"));
    setWindowTitle(m_options.title);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 8);
    auto *heading = new QLabel(m_options.title, this);
    heading->setProperty("textStyle", QStringLiteral("titleMedium"));
    heading->setContentsMargins(16, 0, 16, 8);
    layout->addWidget(heading);

    m_body = new QStackedWidget(this);
    m_body->setFixedSize(440, 360);
    auto *empty = new QLabel(texts.widgetsTrashEmpty(), m_body);
    empty->setObjectName(QStringLiteral("trash-empty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setProperty("textStyle", QStringLiteral("bodyMedium"));
    empty->setProperty("tone", QStringLiteral("muted"));
    m_view = new ActionListView(m_body);
    m_view->setObjectName(QStringLiteral("trash-rows"));
    m_view->setModel(m_model);
    // The order of these two calls fixes the page numbers showItems uses: 0 for the empty text, 1
    // for the rows.
    m_body->addWidget(empty);
    m_body->addWidget(m_view);
    layout->addWidget(m_body);

    auto *buttons = new QDialogButtonBox(this);
    buttons->setContentsMargins(16, 0, 16, 0);
    QPushButton *close = buttons->addButton(texts.widgetsClose(), QDialogButtonBox::RejectRole);
    // A push button in a dialog is auto-default unless told otherwise, and Enter could then close
    // the dialog.
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    layout->addWidget(buttons);

    connect(m_view, &ActionListView::buttonPressed, this, [this](int row, const QString &id) {
        if (row < 0 || row >= m_items.size())
            return;
        // A copy, since a callback that refreshes the list at once would change m_items under a
        // reference.
        const TrashItem item = m_items[row];
        // A restore that fails is said in the window's failure bar, never dropped.
        if (id == kRestore && m_options.onRestore)
            run(this, m_options.onRestore(item.id));
        else if (id == kPurge)
            confirmPurge(item);
    });

    // Loading and a failure stand over the rows until the first list comes.
    if (m_options.items)
        m_options.items(m_body, [this](const QList<TrashItem> &items) { showItems(items); });
}

TrashDialog::~TrashDialog() = default;

void TrashDialog::showItems(const QList<TrashItem> &items)
{
    const AppLocalizations &texts = l10n(this);
    // Patched by id: rows that stay keep their place, focus and scroll.
    for (int row = m_items.size() - 1; row >= 0; --row) {
        // Going from the last row up, a removal shifts only rows already looked at.
        const std::int64_t id = m_items[row].id;
        if (std::none_of(items.begin(), items.end(), [id](const TrashItem &i) { return i.id == id; })) {
            m_model->removeRow(row);
            m_items.removeAt(row);
        }
    }
    const std::vector<RowButton> buttons {
        {kRestore, texts.widgetsRestore()},
        {kPurge, texts.widgetsDeletePermanently(), std::nullopt, true},
    };
    // Before each turn the first rows, up to this one, already match the new list, so the insert
    // is within range. Ids must be unique in a list. With A, B, C shown and C, A, B coming, C's
    // row at 2 is removed and a new one goes in at 0; A and B then match at 1 and 2 and are left
    // alone.
    for (int at = 0; at < items.size(); ++at) {
        const TrashItem &item = items[at];
        if (at < m_items.size() && m_items[at].id == item.id) {
            if (m_items[at] != item) {
                m_items[at] = item;
                m_model->item(at)->setText(item.label);
            }
            continue;
        }
        auto *row = new QStandardItem(item.label);
        row->setData(QVariant::fromValue(item.id), kTrashIdRole);
        row->setData(QVariant::fromValue(buttons), rowButtonsRole);
        // An item that moved is taken out where it was and put in its new place.
        for (int later = at + 1; later < m_items.size(); ++later) {
            if (m_items[later].id == item.id) {
                m_model->removeRow(later);
                m_items.removeAt(later);
                break;
            }
        }
        m_model->insertRow(at, row);
        m_items.insert(at, item);
    }
    m_body->setCurrentIndex(m_items.isEmpty() ? 0 : 1);
}

bool TrashDialog::isShown(std::int64_t id) const
{
    return std::any_of(m_items.begin(), m_items.end(), [id](const TrashItem &i) { return i.id == id; });
}

// The item comes by value because the coroutine outlives the call that started it, and a reference
// could dangle after the first wait.
QCoro::Task<void> TrashDialog::confirmPurge(TrashItem item)
{
    const AppLocalizations &texts = l10n(this);
    const LifeGuard::Token self = m_life.token();
    auto asking = confirm(this,
        {.text = trashConfirmText(texts, item.label, m_options.purgeWarning),
            .title = texts.widgetsDeletePermanentlyQuestion(),
            .confirmLabel = texts.widgetsDeletePermanently(),
            .dangerous = true});
    const bool confirmed = co_await asking;
    // The dialog may be gone after a wait, so the token must be tested before m_options, which is
    // a member of it.
    if (!confirmed || !self || !m_options.onPurge)
        co_return;

    bool failed = false;
    try {
        auto purging = m_options.onPurge(item.id);
        co_await purging;
    } catch (...) {
        failed = true;
    }
    // A failure after the row went is nobody's business any more.
    if (!failed || !self || !isShown(item.id))
        co_return;
    auto *told = new QMessageBox(QMessageBox::Critical, texts.widgetsDeleteFailed(),
        texts.widgetsTrashDeleteFailedBody(item.label), QMessageBox::NoButton, this);
    told->setObjectName(QStringLiteral("trash-delete-failed"));
    // open() does not block, so the coroutine ends with the box still up and the box deletes
    // itself.
    told->setAttribute(Qt::WA_DeleteOnClose);
    told->addButton(texts.widgetsOk(), QMessageBox::AcceptRole);
    told->open();
}

QCoro::Task<void> showTrashDialog(QWidget *parent, TrashDialog::Options options)
{
    // The parent can delete the dialog during the wait; the pointer then reads null and there is
    // nothing left to delete.
    QPointer<TrashDialog> dialog = new TrashDialog(std::move(options), parent);
    dialog->open();
    co_await dialogEnd(dialog.data());
    if (dialog)
        dialog->deleteLater();
}

} // namespace tl::design
