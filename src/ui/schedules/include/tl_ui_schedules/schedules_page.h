#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_core/money/money.h"
#include "tl_design/keyed_rows.h"
#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"
#include "tl_report_grid/report_grid.h"
#include "tl_schedule/calendar_months.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_state/prefs/formats.h"

#include <QColor>
#include <QCoro/QCoroTask>
#include <QDate>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tl {
class Clock;
class ScheduleCells;
} // namespace tl

namespace tl::schedule {
class ReminderCapability;
}

namespace tl::design {
class ActionListView;
class ListActions;
} // namespace tl::design

namespace tl::ui {

class ScheduleCalendarView;

// The export and print table of schedules, one row per schedule in the order
// given: Next Date, Frequency, Transaction, Payee, Category, Auto, Amount,
// Comment, in English whatever the interface language. The amount is the
// stored one (a formula is not worked out), negative for a withdrawal.
[[nodiscard]] reports::ReportGrid scheduleGrid(const QList<schedule::ScheduleItem> &schedules,
    const std::function<QString(QDate)> &date,
    const std::function<QString(const Decimal &, int places)> &amount);

// The schedules as the page's list shows them.
class ScheduleRowsModel final : public design::KeyedRows<schedule::ScheduleItem, std::int64_t> {
public:
    explicit ScheduleRowsModel(QObject *parent = nullptr);

    struct Look {
        QDate today;
        NumberMarks marks;
        AtelioDateFormat dates;
        bool compact = false; // skip, edit and delete behind one menu
        // The amount's colour by type.
        QRgb deposit = 0;
        QRgb withdrawal = 0;
        QRgb transfer = 0;
    };
    void setLook(Look look);
    [[nodiscard]] QVariant rowData(const schedule::ScheduleItem &row, int role) const override;

private:
    Look m_look;
};

// The page of the shell's Schedule destination: the active portfolio's live
// schedules as a list or on the month calendar, with the count, the view
// switch, the trash and Add, and the actions on each schedule.
class SchedulesPage : public QWidget {
    Q_OBJECT
public:
    struct Options {
        ScheduleCells &schedules;
        const Clock &clock;
        reports::SaveFileChooser saveFile = {}; // none: the platform's dialog
        std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *)> printer = {}; // none: no printing
        // Ties the shell's print key to the page's print; none: no key.
        std::function<void(QWidget *page, std::function<void()> print)> printKey = {};
        // What the schedule form says of reminders; none: nothing.
        schedule::ReminderCapability *reminders = nullptr;
    };
    explicit SchedulesPage(Options options, QWidget *parent = nullptr);
    ~SchedulesPage() override;

    [[nodiscard]] ScheduleRowsModel &rows() const { return *m_model; }
    [[nodiscard]] schedule::ScheduleView shownView() const { return m_shown; }
    [[nodiscard]] schedule::ScheduleService &service() { return m_service; }

    // The schedules now shown, to a file in a format ("csv", "html", "txt")
    // or to the printer; nothing before they have loaded.
    QCoro::Task<void> exportAs(QString format);
    QCoro::Task<void> print();

    // The pages of the body, in the order they are added.
    enum BodyPage { emptyPage, listPage, calendarPage };

Q_SIGNALS:
    // "Enter into register": the transaction dialog opens on the occurrence.
    void enterIntoRegisterRequested(const schedule::ScheduleEntry &entry);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void showListing();
    void setView(schedule::ScheduleView view);
    QCoro::Task<void> act(schedule::ScheduleItem item, QString action);
    QCoro::Task<void> openForm(std::optional<schedule::ScheduleItem> item, std::optional<QDate> start);
    QCoro::Task<void> showTrash();
    QCoro::Task<void> restoreFromTrash(std::int64_t id);
    [[nodiscard]] QDate today() const;
    void buildListActions();
    void placeListActions();

    Options m_options;
    schedule::ScheduleService m_service;
    schedule::ScheduleListing m_listing;
    schedule::ScheduleView m_shown = schedule::ScheduleView::list;
    bool m_loaded = false;
    bool m_compact = false;
    QLabel *m_count = nullptr;
    QPushButton *m_listButton = nullptr;
    QPushButton *m_calendarButton = nullptr;
    QPushButton *m_trash = nullptr;
    QPushButton *m_add = nullptr;
    design::ListActions *m_actions = nullptr;
    QStackedWidget *m_body = nullptr;
    design::ActionListView *m_view = nullptr;
    ScheduleRowsModel *m_model = nullptr;
    ScheduleCalendarView *m_calendar = nullptr;
    QObject *m_listingWatch = nullptr;
    LifeGuard m_life;
};

} // namespace tl::ui
