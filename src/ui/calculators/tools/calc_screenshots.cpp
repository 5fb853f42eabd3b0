// Writes a PNG of each calculator, light and dark: at its defaults, the
// mortgage with mortgage insurance, in a narrow window, and with its wide
// table scrolled: calc_screenshots <folder>.
#include "tl_ui_calculators/calculator_dialogs.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"

#include "picture_tool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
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

void type(CalculatorDialog *dialog, const QString &key, const QString &text)
{
    QLineEdit *edit = dialog->field(key)->edit();
    edit->selectAll();
    QTest::keyClicks(edit, text);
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
    const CalculatorEnv env {state, clock};

    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const QString suffix
            = brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        QWidget window;
        design::applyTheme(
            window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(1200, 800);
        window.show();
        QApplication::setActiveWindow(&window);
        const auto shot
            = [&](CalculatorDialog *dialog, const QString &name, const std::function<void()> &prepare = {}) {
                  spin([&] { return !dialog->result(0)->value().isEmpty(); });
                  if (prepare)
                      prepare();
                  save(*dialog, out, name, suffix);
                  dialog->done(0);
                  settle(50);
              };
        shot(showLoanCalculator(&window, env), QStringLiteral("loan_calculator"));
        shot(showMortgageCalculator(&window, env), QStringLiteral("mortgage_calculator"));
        {
            CalculatorDialog *mortgage = showMortgageCalculator(&window, env);
            shot(mortgage, QStringLiteral("mortgage_calculator_pmi"),
                [&] { type(mortgage, QStringLiteral("loan"), QStringLiteral("90000")); });
        }
        shot(showSavingsCalculator(&window, env), QStringLiteral("savings_calculator"));
        window.resize(560, 760);
        settle(50);
        shot(showLoanCalculator(&window, env), QStringLiteral("loan_calculator_compact"));
        {
            CalculatorDialog *mortgage = showMortgageCalculator(&window, env);
            shot(mortgage, QStringLiteral("mortgage_calculator_compact_scrolled"), [&] {
                mortgage->table()->body()->horizontalScrollBar()->setValue(160);
                mortgage->table()->body()->verticalScrollBar()->setValue(300);
            });
        }
        // The calculators remember their last inputs: start each theme afresh.
        QFile::remove(calculatorsStoreOf(state).path());
    }
    await(manager.dispose());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/calculators"), drawPictures);
}
