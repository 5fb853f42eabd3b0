#pragma once

#include "tl_design/icons.h"
#include "tl_ui_shell/destinations.h"

#include <QAbstractListModel>
#include <QDialog>

#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QLineEdit;
class QListView;

namespace tl {
class SearchCells;
struct SearchCorpus;
class Timer;
} // namespace tl

namespace tl::ui {

class ShellState;

// One row of global search: where choosing it leads.
struct SearchResult {
    design::IconName icon;
    QString title;
    QString subtitle;
    DestinationId target;
    // A transaction hit's transaction, which the register is sent to; 0 for any other row.
    std::int64_t transactionId = 0;
};

// The rows shown; reset for each new result list, which is never an edit of the old.
class SearchResultModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setResults(QList<SearchResult> results);
    [[nodiscard]] const QList<SearchResult> &results() const { return m_results; }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

private:
    QList<SearchResult> m_results;
};

// The search box over the shell (Ctrl+K, the top bar's button): finds
// accounts, payees, categories, holdings, report kinds and transactions of
// the open document, at most ten rows, and leads to the chosen one's page.
// Typing applies after 250 ms; the results follow the document's data.
// Reads its area; the area and the shell outlive it. UI thread.
class GlobalSearchDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int shownResults = 10;

    GlobalSearchDialog(SearchCells &search, ShellState &shell, QWidget *parent);
    ~GlobalSearchDialog() override;

    [[nodiscard]] const QList<SearchResult> &results() const { return m_model->results(); }
    // The line under the results: no results, loading, or how many more.
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] int total() const { return m_total; }
    // The query the rows were built for, and whether transactions are still loading.
    [[nodiscard]] const QString &appliedQuery() const { return m_applied; }
    [[nodiscard]] bool isLoading() const { return m_loading; }

Q_SIGNALS:
    // A row was chosen; the dialog has closed.
    void destinationChosen(tl::ui::DestinationId target);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    void rebuild();
    void choose(const QModelIndex &index);
    void place();

    SearchCells &m_search;
    ShellState &m_shell;
    QLineEdit *m_field = nullptr;
    QListView *m_view = nullptr;
    SearchResultModel *m_model = nullptr;
    QLabel *m_status = nullptr;
    // Runs while typed text waits to be applied.
    std::unique_ptr<Timer> m_debounce;
    QWidget *m_probe = nullptr;
    QString m_applied;
    int m_total = 0;
    std::shared_ptr<const SearchCorpus> m_corpus;
    bool m_loading = true;
};

// Opens the search over the window of `from`; choosing a row selects its
// page in the shell.
GlobalSearchDialog *openGlobalSearch(SearchCells &search, ShellState &shell, QWidget *from);

} // namespace tl::ui
