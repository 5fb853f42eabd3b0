#pragma once

// The categories page and its rows. The page is owned by the shell's page
// stack, the model by the page, both on the UI thread; they follow the
// state's cells and have no signals beyond the item model's.

#include "tl_core/async/life_guard.h"
#include "tl_core/money/money.h"
#include "tl_design/keyed_rows.h"
#include "tl_state/entity_lists.h"
#include "tl_ui_lists/category_tree.h"
#include "tl_ui_lists/list_page.h"

#include <QCoro/QCoroTask>
#include <QSet>
#include <QWidget>

#include <memory>

class QGridLayout;
class QVBoxLayout;

namespace tl::design {
class ActionListView;
} // namespace tl::design

namespace tl::ui {

// The shown rows of the categories tree, with their painted controls.
class CategoryRowsModel final : public design::KeyedRows<CategoryRow, QString> {
public:
    explicit CategoryRowsModel(QObject *parent = nullptr);

    struct Look {
        bool severalPortfolios = false;
        QString activePortfolioName;
        bool compact = false;
        QString baseSymbol = QStringLiteral("$");
        int basePlaces = 2;
        NumberMarks marks;
        // The codes of the currencies a figure counts at face value.
        QHash<std::int64_t, QString> unratedCodes;
    };
    void setLook(Look look);
    [[nodiscard]] const Look &look() const { return m_look; }
    [[nodiscard]] QVariant rowData(const CategoryRow &row, int role) const override;

private:
    Look m_look;
};

// The text of a row's budget cell: empty without budget and actual, the used
// amount alone without a budget, else "used / budget" and the period's short
// label after " /" when it is not monthly.
[[nodiscard]] QString budgetCellText(const std::optional<BudgetFigure> &figure, const QString &shortLabel,
    const std::function<QString(const Decimal &)> &money);

// The page of the shell's Categories destination: the tree of the active
// portfolio's categories with their budget figures, the editor, merge,
// delete to the trash with undo, delete unused, and the trash.
class CategoriesPage : public ListPage {
    Q_OBJECT
public:
    using Options = ListPageOptions;
    explicit CategoriesPage(Options options, QWidget *parent = nullptr);
    ~CategoriesPage() override;

    [[nodiscard]] CategoryRowsModel &rows() const { return *m_model; }
    // Every category by its full name with its figure: used, budget and the
    // period's long label.
    [[nodiscard]] ListGrids grids() const override;

    // The page's actions, as its controls start them.
    QCoro::Task<void> add(QString prefix);
    QCoro::Task<void> merge();
    QCoro::Task<void> deleteUnused();
    QCoro::Task<void> showTrash();
    QCoro::Task<void> edit(CategoryItem category);
    QCoro::Task<void> remove(CategoryRow row);
    QCoro::Task<void> choosePortfolio(CategoryItem category, std::optional<std::int64_t> portfolioId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showListing(const CategoryListing &listing);
    void refreshRows();
    void refreshLook();
    void placeHeaderButtons(bool wide);
    // The width the header needs with its words and every button in one row.
    [[nodiscard]] int oneRowHeaderWidth() const;
    void toggle(const QString &path);
    void pressed(int row, const QString &button);
    void showRowMenu(int row);

    CategoryListing m_listing;
    QSet<QString> m_collapsed;
    QBoxLayout *m_headerLayout;
    QGridLayout *m_buttons;
    QVBoxLayout *m_words = nullptr;
    QLabel *m_count;
    QPushButton *m_merge;
    QPushButton *m_deleteUnused;
    QPushButton *m_trash;
    QPushButton *m_add;
    design::ListActions *m_actions = nullptr;
    CategoryRowsModel *m_model;
    design::ActionListView *m_view;
};

} // namespace tl::ui
