#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/icons.h"

#include <QAbstractListModel>
#include <QCoro/QCoroTask>
#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSortFilterProxyModel;
class QStackedWidget;

namespace tl::design {

class ActionListView;

// One row of a managed list.
struct ManagedEntity {
    std::int64_t id = 0;
    QString name;
    std::optional<std::int64_t> portfolioId = std::nullopt; // none: available in all portfolios
    bool inactive = false;

    bool operator==(const ManagedEntity &) const = default;
};

// An extra control the host puts on a row, before the list's own.
struct EntityRowAction {
    QString id;
    QString label;
    IconName icon;
};

// The name the add flow creates, from the dialog's answer: trimmed, none
// when cancelled or blank.
[[nodiscard]] std::optional<QString> addedName(const std::optional<QString> &answer);
// The new name of the rename flow: trimmed, none when cancelled, blank or
// exactly the current name.
[[nodiscard]] std::optional<QString> renamedName(
    const QString &current, const std::optional<QString> &answer);

struct NamePrompt {
    QString title;
    QString initial = {};
    // A line under the field ("Use : to nest"); none: no line.
    QString caption = {};
    // The field's label; none: "Name".
    QString label = {};
    // The button that gives the name; none: "Save".
    QString confirmLabel = {};
    // Names the field completes from, matched anywhere, ignoring case.
    QStringList completions = {};
    // The longest text the field takes; 0: no limit of its own.
    int maxLength = 0;
};

// Asks for a name in a window-modal dialog with one field, focused, holding
// the initial text; the confirming button or Enter gives the text as typed,
// Cancel, Escape or closing gives none. It checks nothing.
[[nodiscard]] QCoro::Task<std::optional<QString>> askName(QWidget *parent, NamePrompt prompt);

// The rows of a managed list, patched from each new list by id so the
// current row and the scroll survive an edit.
class ManagedEntityModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit ManagedEntityModel(QObject *parent = nullptr);

    struct Presentation {
        bool showPortfolio = false;
        QString allPortfoliosText;
        QString onlyPortfolioText;
        std::function<std::optional<QString>(const ManagedEntity &)> subtitleFor = {};
        std::function<std::vector<EntityRowAction>(const ManagedEntity &)> trailingFor = {};
        QString deleteLabel;
        QString availableInLabel;
        QString renameLabel;
        QString selectLabel;
        IconName icon = IconName::store;
    };
    void setPresentation(Presentation presentation);
    void setEntities(const std::vector<ManagedEntity> &entities);
    void setSelectedIds(const std::set<std::int64_t> &ids);

    [[nodiscard]] const std::vector<ManagedEntity> &entities() const { return m_rows; }
    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

private:
    [[nodiscard]] QString subtitleOf(const ManagedEntity &e) const;

    std::vector<ManagedEntity> m_rows;
    std::set<std::int64_t> m_selected;
    Presentation m_look;
};

// The shared body of a page that manages one kind of named entity: the count,
// the host's toolbar and an add button; a search field when the host names
// it; then the rows with selection, rename, delete and per-portfolio
// availability. It reads and writes nothing: the host passes the rows and the
// texts, and hears of every action through its callbacks, which the list
// awaits and whose failures it leaves to the caller's error handling.
class ManagedEntityList : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString addLabel; // the add button and the add dialog's title
        QString emptyTitle;
        QString deleteLabel;
        QString renameTitle;
        std::function<QString(qint64)> countLabel;
        IconName icon = IconName::store;
        QString nameCaption;
        bool showPortfolio = false;
        std::int64_t activePortfolioId = 0;
        QString activePortfolioName;
        std::function<QCoro::Task<void>(QString)> onAdd;
        std::function<QCoro::Task<void>(std::int64_t, QString)> onRename;
        std::function<QCoro::Task<void>(std::int64_t, std::optional<std::int64_t>)> onSetPortfolio;
        std::function<QCoro::Task<void>(ManagedEntity)> onDelete;
        std::function<void(std::int64_t)> onToggleSelected;
        std::function<std::optional<QString>(const ManagedEntity &)> subtitleFor = {};
        std::function<std::vector<EntityRowAction>(const ManagedEntity &)> trailingFor = {};
        std::function<void(const QString &, const ManagedEntity &)> onRowAction = {};
        // The search field's placeholder; none: no search field.
        std::optional<QString> searchPlaceholder = std::nullopt;
    };

    explicit ManagedEntityList(Options options, QWidget *parent = nullptr);
    ~ManagedEntityList() override;

    void setEntities(const std::vector<ManagedEntity> &entities);
    void setSelectedIds(const std::set<std::int64_t> &ids);
    // The host's controls, shown in the header between the count and the add button.
    void setToolbar(QWidget *toolbar);

    [[nodiscard]] ActionListView &view() const { return *m_view; }
    [[nodiscard]] QPushButton &addButton() const { return *m_add; }
    [[nodiscard]] QLineEdit *searchField() const { return m_search; }
    [[nodiscard]] bool headerInOneRow() const { return m_oneRow; }

    // The flows the controls start; each asks for a name and calls back.
    QCoro::Task<void> add();
    QCoro::Task<void> rename(ManagedEntity entity);

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void layoutHeader(int width);
    void refresh();
    void pressButton(int row, const QString &id);
    void showPortfolioMenu(const ManagedEntity &entity, const QRect &at);
    [[nodiscard]] std::optional<ManagedEntity> entityAtViewRow(int row) const;

    Options m_options;
    ManagedEntityModel *m_model;
    QSortFilterProxyModel *m_filter;
    QWidget *m_header;
    QGridLayout *m_headerLayout;
    QLabel *m_count;
    QWidget *m_toolbar = nullptr;
    QPushButton *m_add;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_body;
    QLabel *m_noMatch;
    QLabel *m_emptyIcon = nullptr;
    ActionListView *m_view;
    bool m_oneRow = true;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::design
