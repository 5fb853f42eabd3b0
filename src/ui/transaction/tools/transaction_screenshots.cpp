// Writes a PNG of the transaction dialog (new, edit, split, cross-currency
// transfer) and of the reconcile dialog, light and dark, over a temporary
// document: transaction_screenshots <folder>.
#include "tl_document/document_database_calls.h"
#include "tl_ui_transaction/reconcile_dialog.h"
#include "tl_ui_transaction/transaction_dialog.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/amount_entry.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/view_preferences.h"

#include "tl_samples/transaction_sample.h"

#include "picture_tool.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QToolButton>

#include <functional>

using namespace tl;
using namespace tl::ui;

namespace {

void spin(const std::function<bool()> &until, int ms = 30'000)
{
    QElapsedTimer timer;
    timer.start();
    while (!until() && timer.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
}

template<class T> T await(QCoro::Task<T> task)
{
    spin([&] { return task.isReady(); });
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> out;
    [](QCoro::Task<T> &t, auto &o) -> QCoro::Task<void> {
        if constexpr (std::is_void_v<T>) {
            co_await t;
            o = true;
        } else {
            o = co_await t;
        }
    }(task, out);
    if constexpr (!std::is_void_v<T>)
        return std::move(*out);
}

struct Shots {
    QString out;
    QString suffix;
    void save(QWidget &widget, const QString &name)
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
        widget.grab().save(path);
        QTextStream(stdout) << path << '\n';
    }
};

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
    const QString home = QDir(support).filePath(QStringLiteral("tillora.db"));
    document::DocumentManager manager({.clock = &clock,
        .backups = &backups,
        .homePath = home,
        .lock = &lock,
        .recents = &recents});
    manager.start();
    await(manager.bootFinished());
    MemoryUserPreferences preferences;
    AppState state({.supportBase = dir.path(), .sessions = &manager, .userPreferences = &preferences});
    spin([&] { return state.document().database().value() != nullptr; });
    const QString folder = QDir(support).filePath(QStringLiteral("attachments"));
    const gallery::TransactionSample ids = await(state.document().database().value()->run(
        [folder](db::AppDatabase &d) { return gallery::seedTransactionSample(d, folder); }));
    const TransactionDialogServices services {.state = state, .clock = clock, .documentPath = [home] { return home; }};

    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        Shots shots {out, brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark")};
        QWidget window;
        design::applyTheme(window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(960, 760);
        window.show();
        const auto ready = [](TransactionDialog *d) {
            spin([d] { return d->dialogState().ready && !d->context().accounts.isEmpty(); });
            spin([] { return false; }, 200);
        };

        auto *fresh = new TransactionDialog(services, ids.checking, std::nullopt, &window);
        fresh->show();
        ready(fresh);
        QTest::keyClicks(fresh->amountField(), QStringLiteral("42.50"));
        QTest::keyClicks(fresh->payeeField(), QStringLiteral("Corner"));
        fresh->amountField()->setFocus();
        shots.save(*fresh, QStringLiteral("transaction_new"));
        fresh->close();

        auto *edit = new TransactionDialog(services, ids.checking, ids.split, &window);
        edit->show();
        ready(edit);
        shots.save(*edit, QStringLiteral("transaction_edit_split"));
        edit->close();

        auto *split = new TransactionDialog(services, ids.checking, std::nullopt, &window);
        split->show();
        ready(split);
        QTest::keyClicks(split->amountField(), QStringLiteral("120"));
        split->splitBox()->click();
        QTest::keyClicks(split->splitEditor()->findChild<QLineEdit *>(QStringLiteral("split-category")),
            QStringLiteral("Groceries"));
        auto *amount = split->splitEditor()->findChild<design::AmountLineEdit *>(QStringLiteral("split-amount"));
        amount->selectAll();
        QTest::keyClicks(amount, QStringLiteral("70"));
        split->splitEditor()->findChild<QPushButton *>(QStringLiteral("split-add-line"))->click();
        auto second = split->splitEditor()->findChildren<design::AmountLineEdit *>(QStringLiteral("split-amount"));
        if (second.size() > 1) {
            second[1]->setFocus();
            second[1]->selectAll();
            QTest::keyClicks(second[1], QStringLiteral("20+5"));
        }
        split->saveButton()->click(); // shows the split total refusal
        spin([split] { return split->dialogState().refusal != nullptr; }, 3000);
        shots.save(*split, QStringLiteral("transaction_split"));
        split->close();

        auto *transfer = new TransactionDialog(services, ids.checking, std::nullopt, &window);
        transfer->show();
        ready(transfer);
        QTest::keyClicks(transfer->amountField(), QStringLiteral("100"));
        transfer->typeButton(TransactionType::transfer)->click();
        transfer->destinationBox()->setCurrentIndex(1);
        Q_EMIT transfer->destinationBox()->activated(1);
        shots.save(*transfer, QStringLiteral("transaction_transfer_currency"));
        transfer->close();

        auto *reconcile = new ReconcileDialog(services, ids.checking, &window);
        reconcile->show();
        spin([reconcile] { return reconcile->candidateList()->count() > 0; });
        QTest::keyClicks(reconcile->balanceField(), QStringLiteral("1150"));
        shots.save(*reconcile, QStringLiteral("reconcile"));
        reconcile->close();

        // A narrow window: icon buttons; a low one: the whole body scrolls.
        const std::pair<QSize, QString> rooms[] = {{QSize(380, 640), QStringLiteral("reconcile_compact")},
            {QSize(600, 420), QStringLiteral("reconcile_low")}};
        for (const auto &[size, name] : rooms) {
            auto *small = new ReconcileDialog(services, ids.checking, &window);
            small->show();
            small->resize(size);
            spin([small] { return small->candidateList()->count() > 0; });
            QTest::keyClicks(small->balanceField(), QStringLiteral("1150"));
            shots.save(*small, name);
            small->close();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/transaction"), drawPictures);
}
