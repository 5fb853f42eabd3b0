#pragma once

#include "tl_core/money/money.h"
#include "tl_design/keyed_rows.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_state/prefs/formats.h"

#include <QDate>
#include <QWidget>

#include <map>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;

namespace tl::design {
class ActionListView;
}

namespace tl::ui {

// One occurrence of the selected day as its row shows it.
struct ScheduleDayRow {
    std::int64_t scheduleId = 0;
    QString title;
    QString amount;
    QString account;
    bool isNext = false;
    bool overdue = false;
    bool once = false;
    TransactionType type = TransactionType::withdrawal;
    friend bool operator==(const ScheduleDayRow &, const ScheduleDayRow &) = default;
};

class ScheduleDayRowsModel final : public design::KeyedRows<ScheduleDayRow, std::int64_t> {
public:
    explicit ScheduleDayRowsModel(QObject *parent = nullptr);
    [[nodiscard]] QVariant rowData(const ScheduleDayRow &row, int role) const override;
};

// The six-week month grid, painted from the theme: the keys move the
// selected day (arrows, Page Up/Down a month, Home today), Return hands the
// focus on to the day's list.
class ScheduleMonthGrid final : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleMonthGrid(QWidget *parent = nullptr);

    struct Day {
        QDate date;
        QStringList lines {}; // the occurrences' amount texts
        QList<QRgb> colors {};
        bool overdue = false;
        // What a screen reader says of the day: today, the full date, each occurrence.
        QString label {};
    };
    void show(std::vector<Day> days, QDate shownMonth, QDate selected, QDate today);
    [[nodiscard]] QRect cellRect(int index) const;
    [[nodiscard]] const std::vector<Day> &days() const { return m_days; }
    [[nodiscard]] QDate selectedDay() const { return m_selected; }
    // The accessibility tap on a cell: as a press on it.
    void pressCell(int index);

Q_SIGNALS:
    void dayChosen(QDate day);
    void keyMoved(QDate target);
    void enterPressed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    [[nodiscard]] int indexAt(const QPoint &pos) const;

    std::vector<Day> m_days;
    QDate m_month;
    QDate m_selected;
    QDate m_today;
};

// The calendar view of the schedules page: the month bar, the grid and the
// selected day's occurrences with their actions.
class ScheduleCalendarView final : public QWidget {
    Q_OBJECT
public:
    explicit ScheduleCalendarView(QWidget *parent = nullptr);

    struct Look {
        QDate today;
        int firstWeekday = 1;
        NumberMarks marks;
        AtelioDateFormat dates;
    };
    void setListing(const schedule::ScheduleListing &listing, const Look &look);
    // Selects the day when the calendar's range holds it.
    bool select(QDate day);
    [[nodiscard]] QDate selected() const { return m_selected; }

    [[nodiscard]] ScheduleDayRowsModel &dayRows() const { return *m_dayRows; }

Q_SIGNALS:
    // An action on a schedule: "post", "enter", "skip", "edit" or "delete".
    void actionRequested(std::int64_t scheduleId, const QString &action);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    // The day list beside the calendar in a wide view, under it otherwise.
    void placeDayList();

    schedule::ScheduleListing m_listing;
    Look m_look;
    QDate m_selected;
    QDate m_first;
    QDate m_last;
    QToolButton *m_previous = nullptr;
    QLabel *m_title = nullptr;
    QToolButton *m_next = nullptr;
    QPushButton *m_todayButton = nullptr;
    QList<QLabel *> m_weekdays;
    ScheduleMonthGrid *m_grid = nullptr;
    QLabel *m_dayHeading = nullptr;
    design::ActionListView *m_dayList = nullptr;
    ScheduleDayRowsModel *m_dayRows = nullptr;
    class QBoxLayout *m_split = nullptr;
    QWidget *m_calendarColumn = nullptr;
    QWidget *m_dayColumn = nullptr;
    class QFrame *m_divider = nullptr;
};

} // namespace tl::ui
