#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/keyed_rows.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"
#include "tl_report_grid/report_grid.h"
#include "tl_state/entity_lists.h"
#include "tl_state/payee_tidy_runs.h"

#include <QCoro/QCoroTask>
#include <QDialog>
#include <QLabel>
#include <QWidget>

#include <exception>
#include <functional>
#include <memory>

class QAbstractItemModel;
class QBoxLayout;
class QHBoxLayout;
class QPushButton;
class QStackedWidget;

namespace tl {
class Clock;
class ListPageCells;
} // namespace tl

namespace tl::design {
class ActionListView;
class InlineFailure;
class ListActions;
} // namespace tl::design

namespace tl::ui {

// Makes the print dialog of a page; the composition root gives the system's.
using PrintHandOffMaker = std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *parent)>;

// What the application gives each list page. Without a save chooser the
// page offers no export and without a print hand-off no print; the payee
// tidy plans with the import side's planner unless a test gives its own.
struct ListPageOptions {
    ListPageCells &lists;
    const Clock &clock;
    reports::SaveFileChooser saveFile = {};
    PrintHandOffMaker printer = {};
    PayeeTidyPlanning payeeTidy = {};
};

// The rows a page exports and prints: the grid for other programs (plain
// numbers), the grid as shown, and the name of the file and the printout.
struct ListGrids {
    reports::ReportGrid file;
    reports::ReportGrid shown;
    QString title;
};

// The body and the flows every list page shares: the empty state and the
// list in one stack, bound to the page's listing (the kit's cover shows its
// loading and failure); a failed action shown
// once in the failure snack bar; delete unused with its question and undo;
// the trash; the export and print actions. On the UI thread.
class ListPage : public QWidget {
    Q_OBJECT
public:
    ~ListPage() override;

    [[nodiscard]] EntityLists &lists() { return m_lists; }
    // The export and print controls of the header; none without either.

    [[nodiscard]] virtual ListGrids grids() const = 0;
    // "csv", "html" or "txt", saved where the user chooses.
    QCoro::Task<void> exportAs(QString format);
    QCoro::Task<void> print();

protected:
    // The pages of the body, in the order they are added.
    enum BodyPage { emptyPage, listPage };

    ListPage(ListPageOptions options, QWidget *parent);

    // The body stack over `empty` (may be null: the list shows its own) and `list`.
    QStackedWidget *buildBody(QWidget *empty, QWidget *list);
    // Binds the body to the listing of `handle` in place of the one before;
    // its failure is put in the page's words.
    template<design::CellHandle H, class F> void bindBody(H handle, F fn, design::FailureWording wording)
    {
        delete m_bodyWatch;
        m_bodyWatch = design::bind(m_body, std::move(handle), std::move(fn), std::move(wording));
    }
    void showLoaded(bool empty);
    // A sentence of the message table about a number of rows.
    using CountWords = QString (AppLocalizations::*)(qint64) const;
    // The page's column and its header row, which begins with the count;
    // what the page adds to the row next comes before the count's stretch.
    QHBoxLayout *buildCountHeader(QLabel *&count);
    struct CountedList {
        QString exportLabel;
        QString printLabel;
        QString addLabel;
        QString viewName;
        design::IconName emptyIcon;
        QString emptyTitle;
        QString emptyBody;
    };
    // Ends that header with the export and print controls and the add
    // button, draws the line under it, and shows the list view of `model` in
    // the body over the empty state.
    design::ActionListView *buildCountedList(
        QHBoxLayout *header, const CountedList &parts, QPushButton *&add, QAbstractItemModel *model);
    // Binds the body to the rows of `handle`: the count says how many, the
    // model takes them, the empty state shows for none.
    template<design::CellHandle H, class Row, class Key>
    void bindCountedRows(H handle, design::KeyedRows<Row, Key> *model, QLabel *count, CountWords countWords,
        design::FailureFrame loadFailed)
    {
        bindBody(
            std::move(handle),
            [this, model, count, countWords](const QList<Row> &rows) {
                count->setText((l10n(this).*countWords)(rows.size()));
                model->setRows({rows.begin(), rows.end()});
                showLoaded(rows.isEmpty());
            },
            [this, loadFailed](const QString &sentence) { return (l10n(this).*loadFailed)(sentence); });
    }
    // The export and print controls, or none when the application gives neither.
    design::ListActions *buildListActions(const QString &exportLabel, const QString &printLabel);

    [[nodiscard]] LifeGuard::Ptr<ListPage> alive() { return {this, m_life.token()}; }
    // Opens the dialog window-modal and completes when it closed; it goes then.
    QCoro::Task<void> runDialog(QDialog *dialog);

    // Pushes the undo; it reaches the document through the state, so it
    // outlives the page.
    using Restore = std::function<QCoro::Task<void>(EntityLists &)>;
    void pushUndo(const QString &label, Restore restore);

    // The calls of the lists and the words that delete the unused rows of one kind.
    struct UnusedFlow {
        QCoro::Task<QList<std::int64_t>> (EntityLists::*find)();
        QCoro::Task<QList<std::int64_t>> (EntityLists::*remove)();
        QCoro::Task<void> (EntityLists::*restore)(QList<std::int64_t>);
        CountWords question;
        CountWords result; // 0: there were none
    };
    // Finds the unused rows, says so when there are none, else asks, deletes
    // them again in one transaction and offers the undo of exactly those.
    QCoro::Task<void> deleteUnusedWith(UnusedFlow flow);

    // What the trash's buttons do to one deleted row.
    using RowCall = QCoro::Task<void> (EntityLists::*)(std::int64_t);
    QCoro::Task<void> showTrashWith(
        QString title, EntityLists::DeletedItems::Handle items, RowCall restore, RowCall purge);
    // Deletes the row to the trash and offers its undo, "<name> moved to trash".
    QCoro::Task<void> moveToTrash(std::int64_t id, QString name, RowCall remove, RowCall restore);

    ListPageOptions m_options;
    EntityLists &m_lists;

private:
    QStackedWidget *m_body = nullptr;
    QObject *m_bodyWatch = nullptr;
    design::ListActions *m_actions = nullptr;
    // The base's members go after the page's own; nothing a page holds resumes
    // work as it goes, so the guard still ends before a coroutine could look.
    LifeGuard m_life;
};

// The add and edit dialogs of the list pages: the failure line, Cancel and
// the confirming button. A write runs with both disabled, closes the dialog
// when it succeeds and otherwise shows its sentence and leaves the dialog
// usable again.
class ListDialog : public QDialog {
    Q_OBJECT
public:
    ~ListDialog() override;

    [[nodiscard]] QString failureText() const;

    // Checks the fields and writes; shows what is wrong and stays open otherwise.
    virtual QCoro::Task<void> save() = 0;

protected:
    explicit ListDialog(QWidget *parent);

    // The failure line and the buttons at the end of `column`.
    void addFooter(QBoxLayout *column, const QString &confirmLabel, bool filled = false);
    // The size it opens with, at most 70 % of the window's height.
    void fitTo(QWidget *parent, QSize size);
    QCoro::Task<void> write(std::function<QCoro::Task<void>()> work);

private:
    design::InlineFailure *m_failure = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
    LifeGuard m_life;
};

} // namespace tl::ui
