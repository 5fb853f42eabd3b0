// Writes a PNG of the goals page (empty, and with savings, debt-payoff,
// achieved and late goals), of the goal form adding and editing, and of the
// home goals card with four goals, light and dark: goal_screenshots <folder>.
#include "tl_ui_goals/goals_page.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/budget_store.h"

#include "picture_tool.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QListView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>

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

void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    spin([&] { return t.elapsed() > ms; });
}

template<class T> void await(QCoro::Task<T> task)
{
    spin([&] { return task.isReady(); });
}

void save(QWidget &widget, const QString &out, const QString &name, const QString &suffix)
{
    settle(200);
    const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
    widget.grab().save(path);
    QTextStream(stdout) << path << '\n';
}

void fillGoals(db::AppDatabase &d)
{
    db::AccountStore accounts(d);
    const std::int64_t savings = accounts.addAccount(Decimal(4200), QStringLiteral("Savings account"));
    const std::int64_t card = accounts.addAccount(Decimal(-1800), QStringLiteral("Visa card"));
    const std::int64_t holiday = accounts.addAccount(Decimal(2600), QStringLiteral("Holiday pot"));
    db::GoalStore goals(d);
    const auto add
        = [&](const QString &name, int type, std::int64_t account, int amount, std::optional<QDate> day) {
              (void)goals.addGoal(db::GoalsCompanion::insert({.portfolioId = 1,
                  .name = name,
                  .type = type,
                  .linkedAccountId = account,
                  .targetAmount = Decimal(amount),
                  .targetDate = day}));
          };
    add(QStringLiteral("Emergency fund"), 1, savings, 10000, QDate(2027, 12, 31));
    add(QStringLiteral("Pay off the card"), 2, card, 6000, std::nullopt);
    add(QStringLiteral("Summer holiday"), 1, holiday, 2500, QDate(2026, 6, 1));
    add(QStringLiteral("New laptop"), 1, savings, 9000, QDate(2026, 10, 1));
}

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
    AppState state({.supportBase = dir.path(), .sessions = &manager, .userPreferences = &preferences});
    spin([&] { return state.document().database().value() != nullptr; });
    const GoalsScreenOptions options {.state = state, .clock = clock};

    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const QString suffix
            = brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        QWidget window;
        design::applyTheme(
            window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(900, 640);
        window.show();
        QApplication::setActiveWindow(&window);
        const bool first = brightness == design::Brightness::light;
        if (first) {
            auto *empty = new GoalsPage(options, &window);
            empty->setGeometry(0, 0, 900, 640);
            empty->show();
            spin([&] { return empty->showsEmptyState(); });
            save(*empty, out, QStringLiteral("goals_page_empty"), suffix);
            delete empty;
            await(state.document().database().value()->run([](db::AppDatabase &d) { fillGoals(d); }));
        }
        auto *page = new GoalsPage(options, &window);
        page->setGeometry(0, 0, 900, 640);
        page->show();
        spin([&] { return page->model().rowCount() == 4; });
        page->list()->setFocus();
        save(*page, out, QStringLiteral("goals_page"), suffix);
        {
            auto *add = qobject_cast<GoalFormDialog *>(showAddGoalDialog(page, options));
            QTest::keyClicks(add->nameField(), QStringLiteral("House deposit"));
            QTest::keyClicks(add->amountField(), QStringLiteral("25000"));
            save(*add, out, QStringLiteral("goal_form_add"), suffix);
            add->done(0);
            auto *edit = qobject_cast<GoalFormDialog *>(
                showEditGoalDialog(page, options, page->model().rows()[3].goal));
            spin([&] { return edit->accountField()->currentIndex() >= 0; });
            save(*edit, out, QStringLiteral("goal_form_edit"), suffix);
            edit->done(0);
        }
        delete page;
        window.resize(420, 300);
        auto *card = new GoalsSummaryPanel(
            options, [] {}, &window);
        card->setProperty("card", true);
        card->setGeometry(0, 0, 420, 300);
        card->show();
        spin([&] { return !card->moreText().isEmpty(); });
        save(*card, out, QStringLiteral("home_goals_card"), suffix);
        delete card;
    }
    await(manager.dispose());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/goals"), drawPictures);
}
