#pragma once

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>

class QCalendarWidget;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tl::design {

// How the picker writes and reads the typed date and where its weeks start:
// the user's date order and region, made into settings by the caller.
struct DatePickerSettings {
    // None: the toolkit's default first weekday.
    std::optional<Qt::DayOfWeek> firstWeekday;
    QString entryHint; // "dd/mm/yyyy", "mm/dd/yyyy" or "yyyy-mm-dd"
    std::function<QString(QDate)> format;
    std::function<std::optional<QDate>(const QString &)> parse;
};

// Settings whose entry reads and hints `pattern` (Qt's date format) and
// whose dates are written by `format`; weeks start where the toolkit says.
[[nodiscard]] DatePickerSettings typedDateSettings(const QString &pattern, std::function<QString(QDate)> format);

// The one date dialog: a month grid with a typed entry above it.
class DatePickerDialog : public QDialog {
    Q_OBJECT
public:
    DatePickerDialog(DatePickerSettings settings, QDate initial, QDate first, QDate last,
        const QString &helpText = {}, QWidget *parent = nullptr);
    [[nodiscard]] QDate selectedDate() const;
    [[nodiscard]] QCalendarWidget *calendar() const noexcept { return m_calendar; }
    [[nodiscard]] QLineEdit *entry() const noexcept { return m_entry; }

    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void readEntry();
    void restyle();

    DatePickerSettings m_settings;
    QCalendarWidget *m_calendar;
    QLineEdit *m_entry;
    QLabel *m_problem;
    QPushButton *m_ok;
};

// Opens the dialog window-modal and completes with the picked day; none when
// cancelled or when parent went meanwhile.
[[nodiscard]] QCoro::Task<std::optional<QDate>> pickDate(QWidget *parent, DatePickerSettings settings,
    QDate initial, QDate first, QDate last, QString helpText = {});

// The previous value when the picked one falls on the same calendar day (each
// read in its own time zone), so a stored time of day survives and the caller
// can tell nothing changed; otherwise the picked value.
[[nodiscard]] QDateTime pickedDay(const QDateTime &picked, const std::optional<QDateTime> &previous);

} // namespace tl::design
