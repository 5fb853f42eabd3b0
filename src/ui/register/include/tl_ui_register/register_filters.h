#pragma once

#include "tl_core/money/money.h"
#include "tl_core/time/period.h"
#include "tl_register/register_query.h"
#include "tl_state/view_preferences.h"

#include <QDate>
#include <QDialog>
#include <QList>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// The named date periods a register filter offers, in the order shown.
inline constexpr std::array<PeriodType, 5> registerFilterPeriods {PeriodType::currentMonth,
    PeriodType::previousMonth, PeriodType::last30Days, PeriodType::currentYear, PeriodType::last12Months};

// The first named period that resolves today to exactly this range: a range
// stays named only while it still equals that period.
[[nodiscard]] std::optional<PeriodType> matchRegisterPeriod(
    const std::optional<DateRange> &range, QDate today, const FiscalYearStart &fiscal);
[[nodiscard]] DateRange resolveRegisterPeriod(PeriodType period, QDate today, const FiscalYearStart &fiscal);
// Throws std::logic_error for a period the filters do not offer.
[[nodiscard]] QString registerPeriodLabel(const AppLocalizations &texts, PeriodType period);
// A transaction state's name, as the state chips and the search's summary show it.
[[nodiscard]] QString registerStateLabel(const AppLocalizations &texts, TransactionState state);

// The modal "Filters" dialog of the register: every filter of the account's
// query except its text, edited on a copy and handed back only on Apply.
class RegisterFiltersDialog final : public QDialog {
    Q_OBJECT
public:
    struct Choice {
        std::int64_t id = 0;
        QString name;
    };
    struct Options {
        reg::RegisterQuery query = {};
        QList<Choice> categories = {};
        QList<Choice> payees = {};
        QList<Choice> tags = {};
        QString symbol = {};
        NumberMarks marks = {};
        FiscalYearStart fiscal = {};
        QDate today = {};
    };
    explicit RegisterFiltersDialog(Options options, QWidget *parent = nullptr);

    // The query after Apply; none before it or after any other close.
    [[nodiscard]] const std::optional<reg::RegisterQuery> &result() const noexcept { return m_result; }

    // Null when the dialog was given nothing to choose from.

private:
    void apply();
    void clearAll();

    Options m_options;
    std::optional<reg::RegisterQuery> m_result;
    QList<TransactionState> m_chosenStates;
    bool m_cleared = false; // Clear all was pressed: nothing chosen before counts
    QButtonGroup *m_types = nullptr;
    QComboBox *m_period = nullptr;
    QLineEdit *m_min = nullptr;
    QLineEdit *m_max = nullptr;
    QList<QAbstractButton *> m_states;
    QCheckBox *m_unreconciled = nullptr;
    QListWidget *m_categories = nullptr;
    QListWidget *m_payees = nullptr;
    QListWidget *m_tags = nullptr;
    QPushButton *m_apply = nullptr;
    QPushButton *m_clearAll = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace tl::ui
