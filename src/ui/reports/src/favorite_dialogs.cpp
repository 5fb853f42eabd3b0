/*
 * Dialogs to save a report as a favourite, rename one, and view, rename or delete those stored.
 * The add and rename dialogs share buildNameDialog for their widgets and writeName for the write,
 * which asks before a name in use is replaced; their submit() accepts the dialog once writeName
 * returns true. The organize dialog holds the names in m_names and the current one in m_selected,
 * and select() keeps list row and buttons in step with it. The list of names comes from
 * cells.favorites() through design::bind. The work runs in coroutines, so each guard taken from
 * m_life has to be tested after a co_await before a member is touched.
 */
#include "tl_ui_reports/favorite_dialogs.h"

#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/widget_looks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/reports/report_cells.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

#include <functional>

#include <algorithm>

namespace tl::ui {
namespace {

// Starts hidden, so an empty label takes no room in the layout until setError() gives it text.
QLabel *errorLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setProperty("tone", QStringLiteral("error"));
    label->setWordWrap(true);
    label->hide();
    return label;
}

// An empty text hides the label again, which is how the add dialog clears the error when a name is
// picked.
void setError(QLabel *label, const QString &text)
{
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

// What the two name dialogs share below their field: the error, the failure line and OK.
struct NameDialogParts {
    // Plain pointers without ownership: the widgets belong to their Qt parents inside the dialog
    // and go with it.
    QLabel *error = nullptr;
    design::InlineFailure *failure = nullptr;
    QPushButton *ok = nullptr;
};

// The label over the field, then the error, the failure line, Cancel and OK;
// OK and Return in the field submit.
NameDialogParts buildNameDialog(QDialog *dialog, const QString &label, QWidget *field, QLineEdit *line,
    const std::function<void()> &submit)
{
    // `field` is what the layout and the caption get, `line` is where Return is heard. They differ
    // for the add dialog, which passes its combo box and that box's inner line edit; the rename
    // dialog passes one QLineEdit as both.
    const AppLocalizations &texts = l10n(dialog);
    auto *column = new QVBoxLayout(dialog);
    auto *caption = new QLabel(label, dialog);
    column->addWidget(caption);
    field->setAccessibleName(label);
    caption->setBuddy(field);
    column->addWidget(field);
    NameDialogParts parts;
    parts.error = errorLabel(dialog);
    parts.error->setObjectName(QStringLiteral("report-name-error"));
    column->addWidget(parts.error);
    parts.failure = new design::InlineFailure(dialog);
    parts.failure->setObjectName(QStringLiteral("report-name-failure"));
    column->addWidget(parts.failure);
    auto *buttons = new QDialogButtonBox(dialog);
    buttons->addButton(texts.reportsCancel(), QDialogButtonBox::RejectRole);
    parts.ok = buttons->addButton(texts.reportsOk(), QDialogButtonBox::AcceptRole);
    parts.ok->setObjectName(QStringLiteral("report-name-ok"));
    parts.ok->setDefault(true);
    parts.ok->setProperty("buttonStyle", QStringLiteral("filled"));
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // OK runs `submit` rather than QDialog::accept, so a click does not close the dialog by
    // itself. submit() closes it after the write has succeeded, which lets an empty name or a
    // failure keep it open.
    QObject::connect(parts.ok, &QPushButton::clicked, dialog, submit);
    QObject::connect(line, &QLineEdit::returnPressed, dialog, submit);
    parts.ok->setAutoDefault(false);
    return parts;
}

// Writes under the typed name, asking first before a name in use is
// replaced. True once written; an empty name shows the error, a failed
// write the failure line, and both leave the dialog open. A submit while
// one runs does nothing.
template<typename Outcome>
QCoro::Task<bool> writeName(QDialog *dialog, LifeGuard::Token alive, bool &busy, QLabel *error,
    design::InlineFailure *failure, std::function<QCoro::Task<Outcome>(bool overwrite)> write)
{
    // `busy` is a reference to the dialog's m_busy. It covers the overwrite question too, since it
    // stays true from here until the write is settled, so a second Return or click in that time
    // returns false without writing.
    if (busy)
        co_return false;
    busy = true;
    // `dialog`, `error`, `failure` and `busy` all die with the dialog, while this coroutine may
    // resume after that. So `self` is tested after each co_await, and on a dead dialog the
    // function returns without resetting `busy`.
    const LifeGuard::Ptr<QDialog> self(dialog, std::move(alive));
    const AppLocalizations &texts = l10n(dialog);
    // Takes away the message of an earlier failed try before the new one starts.
    failure->setMessage(std::nullopt);
    try {
        // The first try does not overwrite. For a name in use, write(false) gives `exists`, the
        // question follows, and a yes leads to write(true); a free name needs the first call
        // alone. `Outcome` can be any enum with `exists` and `empty`, which is how add and rename
        // share this.
        auto first = write(false);
        Outcome outcome = co_await first;
        if (!self)
            co_return false;
        if (outcome == Outcome::exists) {
            auto asking = askOverwrite(dialog);
            const bool yes = co_await asking;
            if (!self)
                co_return false;
            // No is not an error: the dialog stays open with the typed name, and resetting `busy`
            // lets the user change it and submit again.
            if (!yes) {
                busy = false;
                co_return false;
            }
            auto again = write(true);
            outcome = co_await again;
            if (!self)
                co_return false;
        }
        busy = false;
        // Tested after the overwrite branch, so it applies to the result of whichever write ran
        // last.
        if (outcome == Outcome::empty) {
            setError(error, texts.reportsNameEmpty());
            co_return false;
        }
        co_return true;
    } catch (...) {
        // The write can also fail after the dialog has gone; the exception then ends here, as
        // there is no line left to show it in.
        if (!self)
            co_return false;
        busy = false;
        failure->setMessage(
            texts.reportsFavoriteSaveFailed(design::failureSentence(dialog, std::current_exception())));
    }
    co_return false;
}

} // namespace

// Gives true for yes. The parent may be destroyed while the question is open, so a caller has to
// check that it is still alive before using it again, as writeName does.
QCoro::Task<bool> askOverwrite(QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    co_return co_await design::confirm(parent,
        {.text = texts.reportsOverwriteQuestion(),
            .confirmLabel = texts.reportsYes(),
            .cancelLabel = texts.reportsNo()});
}

// ---- add ---------------------------------------------------------------------

AddFavoriteDialog::AddFavoriteDialog(ReportCells &cells, QWidget *parent)
    : QDialog(parent)
    , m_cells(cells)
{
    // The widgets are built before design::bind, because the callback fills m_name and the submit
    // path needs m_error and m_failure.
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("report-add-favorite-dialog"));
    setWindowTitle(texts.reportsAddFavoriteTitle());
    // Wide enough that the window's title bar shows the whole title beside its buttons.
    setMinimumWidth(std::max(360, fontMetrics().horizontalAdvance(windowTitle()) + 160));
    m_name = new QComboBox(this);
    m_name->setObjectName(QStringLiteral("report-favorite-name"));
    m_name->setEditable(true);
    // Without this an editable combo box adds the typed text as an entry on Return, and the
    // drop-down would then offer a name that is not stored.
    m_name->setInsertPolicy(QComboBox::NoInsert);
    // No arrow while there is nothing to drop down; the callback below turns it on once the list
    // has names.
    design::showDropArrow(m_name, false);
    const NameDialogParts parts = buildNameDialog(this, texts.reportsReportNameLabel(), m_name,
        m_name->lineEdit(), [this] { design::run(this, submit()); });
    m_error = parts.error;
    m_failure = parts.failure;
    m_ok = parts.ok;
    // The drop-down lists the names in use; picking one clears the error.
    design::bind(this, cells.favorites(), [this](const reports::FavoriteReportList &list) {
        // Refilling a combo box changes its edit text, so what the user has typed is saved and put
        // back. If the list changes while "Ren" is typed, the field still reads "Ren" afterwards.
        // Signals are blocked so that the refill does not look like an edit.
        const QString typed = m_name->currentText();
        m_name->blockSignals(true);
        m_name->clear();
        m_name->addItems(list.names());
        design::showDropArrow(m_name, !list.names().isEmpty());
        m_name->setEditText(typed);
        m_name->blockSignals(false);
    });
    // activated is emitted for a choice by the user and not for changes from code, so refilling
    // the list leaves a shown error alone.
    connect(m_name, &QComboBox::activated, this, [this] { setError(m_error, {}); });
    m_name->setEditText(QString());
    m_name->setFocus();
}

QCoro::Task<void> AddFavoriteDialog::submit()
{
    const auto self = m_life.guard(this);
    // The name, report kind and criteria are taken once, here. The lambda below holds this copy,
    // so the write after the overwrite question saves the same favourite as the first try, even if
    // the field or the criteria changed in between.
    const reports::FavoriteReport favorite {
        m_name->currentText(), m_cells.selectedReport().value(), m_cells.criteria().value()};
    auto writing = writeName<reports::FavoriteAddOutcome>(this, m_life.token(), m_busy, m_error, m_failure,
        [this, favorite](bool overwrite) { return m_cells.favorites().add(favorite, overwrite); });
    // The await comes first in the condition, so `self` is tested after the write has ended;
    // accept() needs both a written favourite and a living dialog.
    if (co_await writing && self)
        accept();
}

// ---- rename ------------------------------------------------------------------

RenameFavoriteDialog::RenameFavoriteDialog(ReportCells &cells, QString current, QWidget *parent)
    : QDialog(parent)
    , m_cells(cells)
    , m_current(std::move(current))
{
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("report-rename-favorite-dialog"));
    setWindowTitle(texts.reportsRenameTitle());
    m_name = new QLineEdit(m_current, this);
    m_name->setObjectName(QStringLiteral("report-rename-field"));
    // The old name is selected as a whole, so typing replaces it.
    m_name->selectAll();
    const NameDialogParts parts = buildNameDialog(
        this, texts.reportsRenameTitle(), m_name, m_name, [this] { design::run(this, submit()); });
    m_error = parts.error;
    m_failure = parts.failure;
    // Return in the field already reaches submit() through returnPressed, so OK does not have to
    // be the default button here.
    parts.ok->setDefault(false);
    m_name->setFocus();
}

QCoro::Task<void> RenameFavoriteDialog::submit()
{
    const auto self = m_life.guard(this);
    // Copied before the write, so that the name written and the name handed on below are the same
    // even if the field is edited meanwhile.
    const QString typed = m_name->text();
    auto writing = writeName<reports::FavoriteRenameOutcome>(this, m_life.token(), m_busy, m_error, m_failure,
        [this, typed](bool overwrite) { return m_cells.favorites().rename(m_current, typed, overwrite); });
    if (!co_await writing || !self)
        co_return;
    const QString trimmed = typed.trimmed();
    // Must be set before accept(): renameSelected() reads given() in its handler of the accepted
    // signal, which accept() emits.
    if (!trimmed.isEmpty())
        m_given = trimmed;
    accept();
}

// ---- organize ------------------------------------------------------------------

OrganizeFavoritesDialog::OrganizeFavoritesDialog(ReportCells &cells, QWidget *parent)
    : QDialog(parent)
    , m_cells(cells)
{
    const AppLocalizations &texts = l10n(this);
    setObjectName(QStringLiteral("report-organize-dialog"));
    setWindowTitle(texts.reportsOrganizeTitle());
    auto *column = new QVBoxLayout(this);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("report-favorites-list"));
    m_list->setFixedSize(320, 220);
    m_list->setTextElideMode(Qt::ElideRight);
    column->addWidget(m_list);
    m_failure = new design::InlineFailure(this);
    m_failure->setObjectName(QStringLiteral("report-organize-failure"));
    column->addWidget(m_failure);
    auto *row = new QHBoxLayout();
    m_view = new QPushButton(texts.reportsView(), this);
    m_view->setObjectName(QStringLiteral("report-favorite-view"));
    m_rename = new QPushButton(texts.reportsRename(), this);
    m_rename->setObjectName(QStringLiteral("report-favorite-rename"));
    m_delete = new QPushButton(texts.reportsDelete(), this);
    m_delete->setObjectName(QStringLiteral("report-favorite-delete"));
    m_close = new QPushButton(texts.reportsClose(), this);
    for (QPushButton *b : {m_view, m_rename, m_delete, m_close})
        row->addWidget(b);
    column->addLayout(row);
    // An empty text means that no row is current. It is skipped here; the code that empties the
    // list calls select() itself.
    connect(m_list, &QListWidget::currentTextChanged, this, [this](const QString &text) {
        if (!text.isEmpty())
            select(text);
    });
    connect(m_view, &QPushButton::clicked, this, [this] {
        // The favourite is looked up at the click, not kept from the selection, so the stored
        // version of that moment is opened. If the list has no value or no longer holds the name,
        // nothing happens and the dialog stays.
        const auto value = m_cells.favorites().value();
        if (!m_selected || !value.dataOrNull())
            return;
        if (const std::optional<reports::FavoriteReport> favorite = value.dataOrNull()->named(*m_selected)) {
            m_cells.open(*favorite);
            accept();
        }
    });
    connect(m_rename, &QPushButton::clicked, this, [this] { design::run(this, renameSelected()); });
    connect(m_delete, &QPushButton::clicked, this, [this] { design::run(this, deleteSelected()); });
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    design::bind(this, cells.favorites(),
        [this](const reports::FavoriteReportList &list) { showNames(list.names()); });
    // Until the list has loaded, showing no names selects nothing and so disables View, Rename and
    // Delete.
    if (cells.favorites().value().isLoading())
        showNames({});
}

// Keeps the selection if its name is still in the list, else takes the first name, else none. With
// A, B, C and B selected, a new list A, C selects A. m_names has to match the rows in order,
// because select() uses an index in it as the row number.
void OrganizeFavoritesDialog::showNames(const QStringList &names)
{
    m_names = names;
    // clear() changes the current row, which would call select() halfway through the refill and
    // disturb m_selected before it is compared with the new names.
    m_list->blockSignals(true);
    m_list->clear();
    m_list->addItems(names);
    m_list->blockSignals(false);
    select(m_selected && names.contains(*m_selected) ? m_selected
            : names.isEmpty()                        ? std::nullopt
                                                     : std::optional<QString>(names.first()));
}

// A name that is not in m_names is kept in m_selected but gives row -1, so no row is highlighted.
void OrganizeFavoritesDialog::select(std::optional<QString> name)
{
    m_selected = std::move(name);
    const int row = m_selected ? int(m_names.indexOf(*m_selected)) : -1;
    // setCurrentRow emits currentTextChanged, which is connected to this method; blocking it
    // prevents the call back into select().
    m_list->blockSignals(true);
    m_list->setCurrentRow(row);
    m_list->blockSignals(false);
    const auto value = m_cells.favorites().value();
    // View needs the stored favourite itself, so it also requires a loaded list that has the name.
    // Rename and Delete work from the name alone.
    const bool found = m_selected && value.dataOrNull() && value.dataOrNull()->named(*m_selected);
    m_view->setEnabled(found);
    m_rename->setEnabled(m_selected.has_value());
    m_delete->setEnabled(m_selected.has_value());
}

QCoro::Task<void> OrganizeFavoritesDialog::deleteSelected()
{
    if (!m_selected)
        co_return;
    // A copy, since select() below overwrites m_selected.
    const QString name = *m_selected;
    const int at = int(m_names.indexOf(name));
    // The selection moves on first: to the next name, else the one before.
    if (at + 1 < m_names.size())
        select(m_names[at + 1]);
    else if (at > 0)
        select(m_names[at - 1]);
    else
        select(std::nullopt);
    const auto self = m_life.guard(this);
    m_failure->setMessage(std::nullopt);
    try {
        co_await m_cells.favorites().remove(name);
    } catch (...) {
        // The stored list is shown again, the favourite in it; say why once.
        if (self)
            m_failure->setMessage(l10n(self.get())
                                      .reportsFavoriteDeleteFailed(
                                          design::failureSentence(self.get(), std::current_exception())));
    }
}

QCoro::Task<void> OrganizeFavoritesDialog::renameSelected()
{
    if (!m_selected)
        co_return;
    const auto self = m_life.guard(this);
    auto *dialog = new RenameFavoriteDialog(m_cells, *m_selected, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<RenameFavoriteDialog> rename(dialog);
    dialog->open();
    // Filled by reference from the handler below, so this coroutine's frame has to be alive when
    // accepted is emitted. It stays empty after a cancel, and then the selection is left as it is.
    std::optional<QString> given;
    connect(dialog, &QDialog::accepted, this, [rename, &given] {
        if (rename)
            given = rename->given();
    });
    co_await design::dialogEnd(dialog);
    if (self && given) {
        // The new list may or may not have arrived by now. If m_names has the new name, its row is
        // selected. If not, showNames() falls back to another name, and select() puts the new one
        // back into m_selected without a row, so that the next list holding it highlights it.
        m_selected = given;
        showNames(m_names);
        select(given);
    }
}

} // namespace tl::ui
