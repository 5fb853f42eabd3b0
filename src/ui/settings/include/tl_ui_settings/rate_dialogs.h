#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_ui_settings/currency_rates.h"

#include <QCoro/QCoroTask>
#include <QDialog>

#include <optional>

class QButtonGroup;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tl {
namespace design {
class AmountLineEdit;
class InlineFailure;
class UnderstoodLine;
} // namespace design

// Adds a typed rate between the base and one other currency, or replaces a
// stored rate by a typed one, on a chosen day and in either direction.
class RateDialog : public QDialog {
    Q_OBJECT
public:
    RateDialog(RatesBook &book, CurrencyInfo currency, CurrencyInfo base, std::optional<RateInfo> existing,
        DateTexts dates, NumberMarks marks, QWidget *parent = nullptr);

    [[nodiscard]] QDate day() const noexcept { return m_day; }
    [[nodiscard]] bool currencyToBase() const noexcept { return m_currencyToBase; }
    [[nodiscard]] QPushButton *segment(bool currencyToBase) const;
    [[nodiscard]] QString errorText() const;
    [[nodiscard]] std::optional<QString> fieldProblem() const;

    // Picks the day through the date picker, opened over the dialog.
    void pickDate();
    void setDay(QDate day);
    void flip(bool currencyToBase);
    void save();

private:
    QCoro::Task<void> saving();
    void refreshDirection();
    void setBusy(bool busy);

    RatesBook &m_book;
    CurrencyInfo m_currency;
    CurrencyInfo m_base;
    std::optional<RateInfo> m_existing;
    DateTexts m_dates;
    NumberMarks m_marks;
    QDate m_day;
    bool m_currencyToBase = true;
    RateEditStart m_start;

    QPushButton *m_dateButton;
    QButtonGroup *m_segments;
    QLabel *m_prefix;
    QLabel *m_suffix;
    design::AmountLineEdit *m_rate;
    design::InlineFailure *m_problem;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_save;
    LifeGuard m_life; // last: ends before the members above go
};

// Adds a currency without an ISO code to the open document.
class CustomCurrencyDialog : public QDialog {
    Q_OBJECT
public:
    explicit CustomCurrencyDialog(RatesBook &book, QWidget *parent = nullptr);

    [[nodiscard]] std::optional<QString> codeProblem() const;
    [[nodiscard]] std::optional<QString> nameProblem() const;
    [[nodiscard]] QString errorText() const;
    void save();

private:
    QCoro::Task<void> saving();
    void setBusy(bool busy);

    RatesBook &m_book;
    QLineEdit *m_code;
    QLineEdit *m_name;
    QLineEdit *m_symbol;
    QComboBox *m_places;
    design::InlineFailure *m_codeProblem;
    design::InlineFailure *m_nameProblem;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_add;
    LifeGuard m_life; // last: ends before the members above go
};

// Every currency of the document but the base, with its rate in use and,
// opened, all its rates; typed rates are added, edited and deleted here.
class CurrencyRatesPanel : public QWidget {
    Q_OBJECT
public:
    CurrencyRatesPanel(RatesBook &book, DateTexts dates, NumberMarks marks, QWidget *parent = nullptr);
    void setMarks(const NumberMarks &marks);
    void setDateTexts(DateTexts dates);

private:
    void rebuild();

    RatesBook &m_book;
    DateTexts m_dates;
    NumberMarks m_marks;
    QWidget *m_tiles;
    QSet<std::int64_t> m_expanded;
};

} // namespace tl
