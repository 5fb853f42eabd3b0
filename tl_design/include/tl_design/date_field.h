#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_design/date_picker.h"

#include <QDate>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace tl::design {

// A day typed in the user's format, or picked from the calendar beside it:
// a field and a calendar button, two stops of the Tab chain. A typed day
// that reads and lies within the range becomes the date as it is typed; one
// that does not stays in the field as typed, with the date sentence under it, until it
// is mended, and the owner refuses to save while it stands. UI thread.
class DateField final : public QWidget {
    Q_OBJECT
public:
    DateField(DatePickerSettings settings, QDate first, QDate last, QWidget *parent = nullptr);

    void setDate(QDate date);
    [[nodiscard]] QDate date() const noexcept { return m_date; }
    void setSettings(DatePickerSettings settings);
    [[nodiscard]] QLineEdit *entry() const noexcept { return m_entry; }
    [[nodiscard]] QToolButton *pickButton() const noexcept { return m_pick; }
    [[nodiscard]] QLabel *problem() const noexcept { return m_problem; }
    // The typed text does not read as a day in the range.
    [[nodiscard]] bool unreadable() const noexcept { return m_unreadable; }

Q_SIGNALS:
    // The user typed or picked a new day.
    void dateChanged(QDate date);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void typed(const QString &text);
    QCoro::Task<void> pick();

    DatePickerSettings m_settings;
    QDate m_first;
    QDate m_last;
    QDate m_date;
    QLineEdit *m_entry;
    QToolButton *m_pick;
    QLabel *m_problem;
    bool m_unreadable = false;
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::design
