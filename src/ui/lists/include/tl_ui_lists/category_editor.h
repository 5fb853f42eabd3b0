#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/money/money.h"
#include "tl_design/keyed_rows.h"
#include "tl_state/entity_lists.h"
#include "tl_ui_lists/list_page.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <functional>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tl::design {
class ActionListView;
class InlineFailure;
} // namespace tl::design

namespace tl::ui {

struct CategoryEditorContext {
    EntityLists &lists;
    const Clock &clock;
    QString baseSymbol = QStringLiteral("$");
    int basePlaces = 2;
    NumberMarks marks = {};
};

// The periods the editor offers: weekly, twice a month, monthly, quarterly,
// every 6 months, yearly, and the stored one when it is none of these, in
// the order of their stored codes.
[[nodiscard]] std::vector<BudgetPeriod> periodChoices(BudgetPeriod stored);

// An amount field's text after it lost the focus: a formula's result with
// the currency's places; none when the text is no formula or unreadable.
[[nodiscard]] std::optional<QString> expressionResultText(
    const QString &text, const NumberMarks &marks, int places);

// A category's monthly budget amounts, written as soon as they are changed.
class MonthlyAmountsSection : public QWidget {
    Q_OBJECT
public:
    MonthlyAmountsSection(CategoryEditorContext context, std::int64_t categoryId,
        std::function<bool()> isExpense, QWidget *parent = nullptr);
    ~MonthlyAmountsSection() override;

    [[nodiscard]] const QList<MonthlyAmount> &amounts() const { return m_amounts; }

    QCoro::Task<void> reload();
    QCoro::Task<void> openDialog(std::optional<MonthlyAmount> existing);
    QCoro::Task<void> remove(MonthlyAmount amount);
    QCoro::Task<void> undo();

private:
    void show(QList<MonthlyAmount> amounts);

    CategoryEditorContext m_context;
    std::int64_t m_categoryId;
    std::function<bool()> m_isExpense;
    QList<MonthlyAmount> m_amounts;
    std::optional<MonthlyAmount> m_removed;
    QLabel *m_none;
    design::ActionListView *m_view;
    design::KeyedRows<MonthlyAmount, std::int64_t> *m_model;
    QWidget *m_removedLine;
    QPushButton *m_undo;
    QPushButton *m_add;
    LifeGuard m_life; // last
};

// The dialog of one month's amount: its answer is the first day of the
// chosen month and the signed amount.
class MonthlyAmountDialog : public QDialog {
    Q_OBJECT
public:
    MonthlyAmountDialog(const CategoryEditorContext &context, std::optional<MonthlyAmount> existing,
        QList<MonthlyAmount> listed, bool expense, QWidget *parent = nullptr);

    [[nodiscard]] std::optional<std::pair<QDate, Decimal>> answer() const { return m_answer; }

    void save();

private:
    void refreshReplaces();

    NumberMarks m_marks;
    int m_places;
    bool m_adding;
    bool m_expense;
    QList<MonthlyAmount> m_listed;
    QComboBox *m_month;
    QComboBox *m_year;
    QLineEdit *m_amount;
    design::InlineFailure *m_amountError;
    QLabel *m_replaces;
    std::optional<std::pair<QDate, Decimal>> m_answer;
};

// Edits a category's name, kind, budget, period, code and notes; Save writes
// the changed ones in one transaction and closes, a failed write stays open
// with its sentence.
class CategoryEditor : public ListDialog {
    Q_OBJECT
public:
    CategoryEditor(CategoryEditorContext context, CategoryItem category, QWidget *parent = nullptr);
    ~CategoryEditor() override;

    [[nodiscard]] QString nameError() const;
    [[nodiscard]] QString amountError() const;

    QCoro::Task<void> save() override;

private:
    CategoryEditorContext m_context;
    CategoryItem m_category;
    std::vector<BudgetPeriod> m_periods;
    QLineEdit *m_name;
    design::InlineFailure *m_nameError;
    QPushButton *m_expense;
    QPushButton *m_income;
    QLineEdit *m_amount;
    design::InlineFailure *m_amountError;
    QComboBox *m_period;
    MonthlyAmountsSection *m_monthly;
    QLineEdit *m_code;
    QPlainTextEdit *m_notes;
};

// Opens the editor modally; completes when it closes.
QCoro::Task<void> editCategory(QWidget *parent, CategoryEditorContext context, CategoryItem category);

} // namespace tl::ui
