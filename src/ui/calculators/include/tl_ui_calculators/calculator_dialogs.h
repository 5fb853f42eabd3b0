#pragma once

// The loan, mortgage and savings calculators: each opens with the inputs
// the user last typed (kept across documents in the support folder) and
// recomputes its results and table on every accepted keystroke. They read
// and write no document data. UI thread.

#include "tl_core/async/life_guard.h"
#include "tl_core/money/money_style.h"
#include "tl_state/calculators_store.h"
#include "tl_ui_calculators/calc_form.h"
#include "tl_ui_calculators/calc_widgets.h"

#include <QCoro/QCoroTask>
#include <QDate>

#include <map>
#include <memory>

namespace tl {
class AtelioDateFormat;
class CalculatorCells;
} // namespace tl

namespace tl::ui {

// What a calculator reads of the application: the number and date formats,
// the base currency's style, the store and today. Both outlive the dialogs.
struct CalculatorEnv {
    CalculatorCells &calculators;
    Clock &clock;
};

// What the three dialogs share: the form, the finiteness of the last
// result, the fields by key and the money and date texts.
class CalculatorDialog : public CalcDialogFrame {
    Q_OBJECT
public:
    [[nodiscard]] CalcForm &form() const { return *m_form; }
    [[nodiscard]] CalcInputField *field(const QString &key) const { return m_fields.at(key); }
    [[nodiscard]] CalcResult *result(int index) const { return m_results.at(std::size_t(index)); }
    [[nodiscard]] bool lastResultFinite() const { return m_finite; }
    void done(int code) override;

protected:
    CalculatorDialog(
        const QString &title, const QString &name, CalcInputs saved, CalculatorEnv env, QWidget *parent);
    // Builds the grids and the table once the keys are registered.
    void addField(CalcGrid *grid, const QString &key, const QString &label);
    void showRefusal(const QString &key);
    CalcResult *addResult(CalcGrid *grid, const QString &label);
    void finishLayout(CalcGrid *inputs, CalcGrid *results);
    // Works out the results and rows from the form's values.
    virtual void recompute() = 0;
    void redraw();
    [[nodiscard]] QString money(double value) const;
    [[nodiscard]] QString day(QDate date) const;
    [[nodiscard]] QDate today() const;
    [[nodiscard]] QCoro::Task<std::optional<QDate>> pick(QDate initial);
    // A field whose text is refused leaves no result to show.
    void setFinite(bool finite) { m_finite = finite && !m_form->anyRefused(); }
    void setTableRows(std::vector<CalcColumn> columns, int rows);

private:
    CalculatorEnv m_env;
    std::unique_ptr<CalcForm> m_form;
    std::map<QString, CalcInputField *> m_fields;
    std::vector<CalcResult *> m_results;
    CalcTable *m_table = nullptr;
    bool m_finite = true;
    bool m_built = false;
};

class LoanCalculatorDialog final : public CalculatorDialog {
    Q_OBJECT
public:
    LoanCalculatorDialog(CalcInputs saved, CalculatorEnv env, QWidget *parent);

protected:
    void recompute() override;
};

class MortgageCalculatorDialog final : public CalculatorDialog {
    Q_OBJECT
public:
    MortgageCalculatorDialog(CalcInputs saved, CalculatorEnv env, QWidget *parent);
    [[nodiscard]] QDate closing() const { return m_closing; }
    void setClosing(QDate date);

protected:
    void recompute() override;

private:
    QCoro::Task<void> pickClosing();
    QDate m_closing;
    CalcDateField *m_closingField = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

class SavingsCalculatorDialog final : public CalculatorDialog {
    Q_OBJECT
public:
    SavingsCalculatorDialog(CalcInputs saved, CalculatorEnv env, QWidget *parent);
    [[nodiscard]] QDate start() const { return m_start; }
    // A picked start date: shown, and remembered.
    void setStart(QDate date);

protected:
    void recompute() override;

private:
    QCoro::Task<void> pickStart();
    QDate m_start;
    CalcDateField *m_startField = nullptr;
    LifeGuard m_life; // last: ends before the members above go
};

// Each opens its dialog window-modal over `over`'s window with the inputs
// saved under "loan", "mortgage" or "savings", and deletes it when it closes.
CalculatorDialog *showLoanCalculator(QWidget *over, CalculatorEnv env);
CalculatorDialog *showMortgageCalculator(QWidget *over, CalculatorEnv env);
CalculatorDialog *showSavingsCalculator(QWidget *over, CalculatorEnv env);

} // namespace tl::ui
