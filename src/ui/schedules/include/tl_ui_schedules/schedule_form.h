#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_schedule/schedule_feed.h"

#include <QCoro/QCoroTask>
#include <QDate>
#include <QDialog>

#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tl {
class Clock;
class ScheduleCells;
} // namespace tl

namespace tl::design {
class InfoNotice;
class UnderstoodLine;
} // namespace tl::design

namespace tl::schedule {
class ReminderCapability;
enum class ReminderNotificationCapability;
} // namespace tl::schedule

namespace tl::ui {

class ReminderWontFireNotice;

// Adds a schedule, or edits one: account, type, a fixed amount or a
// formula, payee or transfer account, category, comment, frequency, start,
// number of payments, reminder lead days and automatic posting. Checks only
// when the confirm button is pressed; a refusal stands in the error line.
class ScheduleFormDialog final : public QDialog {
    Q_OBJECT
public:
    struct Options {
        ScheduleCells &schedules;
        schedule::ScheduleService &service;
        const Clock &clock;
        std::optional<schedule::ScheduleItem> item = std::nullopt; // edit mode
        std::optional<QDate> start = std::nullopt;
        std::optional<schedule::SchedulePrefill> prefill = std::nullopt; // a register transaction
        // Whether reminders can fire; none: the form says nothing of it.
        schedule::ReminderCapability *reminders = nullptr;
    };
    explicit ScheduleFormDialog(Options options, QWidget *parent = nullptr);
    ~ScheduleFormDialog() override;

    [[nodiscard]] bool formulaMode() const { return m_formulaMode; }
    [[nodiscard]] QDate startDate() const { return m_anchor; }
    // Null without a capability to show.

private:
    void fillLists(const schedule::ScheduleFormLists &lists);
    void setType(TransactionType type);
    void refreshShape();
    void noteCapability(const AsyncValue<schedule::ReminderNotificationCapability> &value);
    void showStart();
    QCoro::Task<void> pickStart();
    // The lines that say how each amount text reads, in its account's places.
    void rebuildAmountLines();
    [[nodiscard]] std::optional<QString> refusal(schedule::ScheduleDraft &draft) const;
    QCoro::Task<void> save();

    Options m_options;
    schedule::ScheduleFormLists m_lists;
    TransactionType m_type = TransactionType::withdrawal;
    bool m_formulaMode = false;
    bool m_saving = false;
    QLabel *m_error = nullptr;
    QComboBox *m_account = nullptr;
    QPushButton *m_expense = nullptr;
    QPushButton *m_income = nullptr;
    QPushButton *m_transfer = nullptr;
    QLineEdit *m_amount = nullptr;
    QLabel *m_formulaHelp = nullptr;
    QLabel *m_transferToLabel = nullptr;
    QComboBox *m_transferTo = nullptr;
    QLabel *m_transferAmountLabel = nullptr;
    QLineEdit *m_transferAmount = nullptr;
    QLabel *m_payeeLabel = nullptr;
    QLineEdit *m_payee = nullptr;
    QLineEdit *m_category = nullptr;
    QLineEdit *m_comment = nullptr;
    QComboBox *m_frequency = nullptr;
    QDate m_anchor;
    QLabel *m_start = nullptr;
    QPushButton *m_changeStart = nullptr;
    QWidget *m_fields = nullptr; // what the lists' loading and failure stand over
    QWidget *m_amountLineSlot = nullptr;
    QWidget *m_transferLineSlot = nullptr;
    design::UnderstoodLine *m_amountLine = nullptr;
    design::UnderstoodLine *m_transferLine = nullptr;
    int m_linePlaces = -1;
    int m_transferLinePlaces = -1;
    QPushButton *m_continuous = nullptr;
    QPushButton *m_numbered = nullptr;
    QLineEdit *m_count = nullptr;
    QLineEdit *m_leadDays = nullptr;
    design::InfoNotice *m_leadDaysOff = nullptr;
    ReminderWontFireNotice *m_wontFire = nullptr;
    std::optional<schedule::ReminderNotificationCapability> m_capability;
    CellWatch m_capabilityWatch;
    QCheckBox *m_automatic = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
    LifeGuard m_life;
};

} // namespace tl::ui
