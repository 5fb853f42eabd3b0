// Writes a PNG of the schedules page (empty, list, calendar), of the
// schedule form (add, edit with a formula, a reminder that won't fire yet),
// of the reminder disclosure and of the question after an entered
// occurrence, light and dark, over a temporary document:
// schedule_screenshots <folder>.
#include "tl_data_services/transaction_hydration.h"
#include "tl_ui_schedules/reminder_permission_prompt.h"
#include "tl_ui_schedules/schedule_calendar_view.h"
#include "tl_ui_schedules/schedule_entry_question.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedules_page.h"

#include "schedule_sample.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_schedule/reminder_notifier.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"

#include "picture_tool.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QPushButton>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

#include <functional>

using namespace tl;
using namespace tl::ui;

namespace {

void spin(const std::function<bool()> &until)
{
    QElapsedTimer timer;
    timer.start();
    while (!until() && timer.elapsed() < 30'000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

template<class T> void await(QCoro::Task<T> task)
{
    spin([&] { return task.isReady(); });
}

// A system that would show reminders once asked.
class PictureNotifier final : public schedule::ReminderNotifier {
public:
    using Capability = schedule::ReminderNotificationCapability;
    QCoro::Task<void> initialize() override { co_return; }
    QCoro::Task<Capability> checkAvailability() override { co_return Capability::available; }
    QCoro::Task<Capability> requestPermission() override { co_return Capability::available; }
    QCoro::Task<schedule::ReminderShowResult> show(QString, std::int32_t, QString) override
    {
        co_return schedule::ReminderShowResult::unconfirmed;
    }
};

void save(QWidget &widget, const QString &out, const QString &name, const QString &suffix)
{
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
    widget.grab().save(path);
    QTextStream(stdout) << path << '\n';
}

} // namespace

namespace {

int drawPictures(const QString &out)
{
    QTemporaryDir dir;
    const QString support = QDir(dir.path()).filePath(QStringLiteral("Tillora"));
    QDir().mkpath(support);
    ManualClock clock(QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime));
    document::BackupService backups(support, dir.path(), clock);
    document::SystemProcessProbe probe;
    document::MachineIdentity machine(dir.path());
    document::DocumentLock lock(probe, machine, clock);
    AtomicFileWriter writer;
    document::RecentDocuments recents(document::recentsFilePath(dir.path()), writer);
    document::DocumentManager manager({.clock = &clock,
        .backups = &backups,
        .homePath = QDir(support).filePath(QStringLiteral("tillora.db")),
        .lock = &lock,
        .recents = &recents});
    manager.start();
    await(manager.bootFinished());
    MemoryUserPreferences preferences;
    await(manager.newDocument(QDir(dir.path()).filePath(QStringLiteral("Schedules.tldb"))));
    AppState state({.supportBase = dir.path(), .sessions = &manager, .userPreferences = &preferences});
    spin([&] { return state.document().database().value() != nullptr; });
    PictureNotifier system;
    const SupportFolder folder(dir.path());
    schedule::FileReminderPreferences reminderPreferences(folder, writer);
    schedule::PermittedReminderNotifier permitted(system, reminderPreferences);
    schedule::ReminderCapability reminders(permitted);

    bool filled = false;
    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const QString suffix
            = brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        QWidget window;
        design::applyTheme(
            window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(980, 640);
        window.show();
        QApplication::setActiveWindow(&window);
        auto *page = new SchedulesPage({.state = state, .clock = clock}, &window);
        page->setGeometry(0, 0, window.width(), window.height());
        page->show();
        spin([&] { return page->body().currentIndex() >= SchedulesPage::emptyPage; });
        if (!filled) {
            save(*page, out, QStringLiteral("schedules_empty"), suffix);
            await(writeScheduleSample(*state.document().database().value()));
            filled = true;
        }
        spin([&] { return page->rows().rowCount() == 6; });
        save(*page, out, QStringLiteral("schedules_list"), suffix);
        page->setGeometry(0, 0, 400, 640);
        save(*page, out, QStringLiteral("schedules_list_narrow"), suffix);
        page->setGeometry(0, 0, window.width(), window.height());
        QTest::mouseClick(&page->calendarButton(), Qt::LeftButton);
        page->calendar().grid().setFocus();
        page->calendar().select(QDate(2026, 11, 20));
        window.resize(980, 800);
        page->setGeometry(0, 0, 980, 800);
        save(*page, out, QStringLiteral("schedules_calendar"), suffix);
        {
            ScheduleFormDialog add({.state = state, .service = page->service(), .clock = clock}, &window);
            add.show();
            add.resize(460, 720);
            save(add, out, QStringLiteral("schedule_form_add"), suffix);
            ScheduleFormDialog edit(
                {.state = state, .service = page->service(), .clock = clock, .item = page->rows().rows()[4]},
                &window);
            edit.show();
            edit.resize(460, 720);
            spin([&] {
                auto *accounts = edit.findChild<QComboBox *>(QStringLiteral("schedule-account"));
                return accounts && accounts->count() == 2;
            });
            save(edit, out, QStringLiteral("schedule_form_edit_formula"), suffix);

            // From a register transaction with two split lines.
            db::HydratedTransaction source;
            source.row.accountId = page->rows().rows()[0].accountId.value_or(0);
            source.row.type = code(TransactionType::withdrawal);
            source.row.amount = Decimal(1450);
            source.row.date = QDate(2026, 10, 31);
            source.row.comment = QStringLiteral("Flat and heating");
            source.payeeName = QStringLiteral("Northside Lettings");
            ScheduleFormDialog prefilled(
                {.state = state,
                    .service = page->service(),
                    .clock = clock,
                    .prefill = schedule::SchedulePrefill::fromRow(source,
                        {{.amount = Decimal(1300)}, {.amount = Decimal(150)}}, {}, QDate(2026, 11, 20))},
                &window);
            prefilled.show();
            prefilled.resize(460, 720);
            spin([&] {
                auto *accounts = prefilled.findChild<QComboBox *>(QStringLiteral("schedule-account"));
                return accounts && accounts->count() == 2;
            });
            save(prefilled, out, QStringLiteral("schedule_form_prefill"), suffix);

            // Lead days before notifications were allowed.
            ScheduleFormDialog reminding(
                {.state = state, .service = page->service(), .clock = clock, .reminders = &reminders}, &window);
            reminding.show();
            reminding.resize(460, 720);
            QTest::keyClicks(reminding.findChild<QLineEdit *>(QStringLiteral("schedule-lead-days")),
                QStringLiteral("3"));
            spin([&] { return reminding.wontFireNotice() && reminding.wontFireNotice()->isVisible(); });
            if (auto *scroll = reminding.findChild<QScrollArea *>())
                scroll->ensureWidgetVisible(reminding.wontFireNotice());
            save(reminding, out, QStringLiteral("schedule_form_reminder_notice"), suffix);
            ReminderDisclosureDialog disclosure(&window);
            disclosure.show();
            save(disclosure, out, QStringLiteral("reminder_disclosure"), suffix);
        }
        // The question after an entered occurrence changed the schedule's amount, or amount and account.
        for (const auto &[ask, name] : {std::pair(schedule::ScheduleUpdateAsk::amount, "schedule_update_amount"),
                 std::pair(schedule::ScheduleUpdateAsk::both, "schedule_update_both")}) {
            QCoro::Task<bool> asking = askScheduleUpdate(&window, ask);
            QDialog *question = nullptr;
            spin([&] { return (question = window.findChild<QDialog *>(QStringLiteral("schedule-update-question"))); });
            save(*question, out, QString::fromLatin1(name), suffix);
            question->findChild<QPushButton *>(QStringLiteral("schedule-update-no"))->click();
            await(std::move(asking));
            spin([&] { return !window.findChild<QDialog *>(QStringLiteral("schedule-update-question")); });
        }
        delete page;
    }
    await(manager.dispose());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/schedules"), drawPictures);
}
