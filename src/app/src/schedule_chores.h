#pragma once

#include "tl_core/async/cells.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_ui_shell/session_chores.h"

#include <QObject>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace tl {
class AppState;
class Clock;
namespace document {
class DocumentManager;
}
} // namespace tl

namespace tl::ui {

// The shell's catch-up over the document the manager has open: builds one
// catch-up per job for the active portfolio and words what it reports.
// A child of the shell, whose visibility it checks after every wait; UI thread.
class DocumentScheduleCatchUp final : public QObject, public ScheduleCatchUp {
public:
    DocumentScheduleCatchUp(
        QWidget &shell, AppState &state, document::DocumentManager &documents, Clock &clock);
    [[nodiscard]] Job<CatchUpReport> start() override;

private:
    QCoro::Task<CatchUpReport> run();

    QWidget &m_shell;
    AppState &m_state;
    document::DocumentManager &m_documents;
    Clock &m_clock;
};

} // namespace tl::ui

namespace tl {
namespace schedule {
class ReminderCapability;
class ReminderCheckService;
class ReminderNotifier;
class ReminderPreferences;
class ScheduleService;
} // namespace schedule
} // namespace tl

namespace tl::ui {

// The reminders of the document shown and its active portfolio, for the
// life of the application: a check service built anew whenever the
// document, its database or the portfolio changes.
class DocumentReminders final : public QObject {
public:
    struct Options {
        AppState &state;
        document::DocumentManager *documents = nullptr;
        Clock &clock;
        schedule::ReminderNotifier &notifier;
        schedule::ReminderPreferences &preferences;
        // Checked again as soon as it changes: a yes given meanwhile counts at once.
        schedule::ReminderCapability *capability = nullptr;
    };
    DocumentReminders(QWidget &owner, Options options);
    ~DocumentReminders() override;

    [[nodiscard]] schedule::ReminderCheckService *service() const { return m_service.get(); }

private:
    void rebuildSoon();
    void rebuild();

    QWidget &m_owner;
    Options m_options;
    std::unique_ptr<schedule::ScheduleService> m_schedules;
    std::unique_ptr<schedule::ReminderCheckService> m_service;
    std::vector<CellWatch> m_watches;
    bool m_rebuildPending = false;
};

} // namespace tl::ui
