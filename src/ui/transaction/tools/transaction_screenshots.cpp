// Writes a PNG of the transaction dialog (new, edit, split, cross-currency
// transfer) and of the reconcile dialog, light and dark, over a temporary
// document: transaction_screenshots <folder>.
#include "tl_document/document_database_calls.h"
#include "tl_ui_transaction/reconcile_dialog.h"
#include "tl_ui_transaction/transaction_dialog.h"

#include "tl_core/time/clock.h"
#include "tl_design/amount_entry.h"
#include "tl_document/document_database.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/document_cells.h"

#include "tl_samples/picture_world.h"
#include "tl_samples/transaction_sample.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <functional>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// Fills a temporary document with sample data, then opens one dialog after another on it, drives
// each with simulated input and saves a picture. The steps in each block depend on order: show the
// dialog, wait until its data has loaded, type or click, save, close. Every dialog shares the same
// services and sample ids, so the sample must be in the database before the first one opens.
int drawPictures(const QString &out)
{
    // The clock starts at a fixed moment, so dates taken from it don't change with the day the
    // tool runs. The world is declared first because clock and state below are references into it
    // and must not outlive it.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    const QString home = world.homePath();
    AppState &state = world.state();
    const QString folder = QDir(world.support()).filePath(QStringLiteral("attachments"));
    // The ids name the rows the dialogs open, so the seeding has to finish here. The closure holds
    // its own copy of folder.
    const gallery::TransactionSample ids = gallery::finish(state.document().database().value()->run(
        [folder](db::AppDatabase &d) { return gallery::seedTransactionSample(d, folder); }));
    const TransactionDialogServices services {
        .area = state.transactionDialogs(), .clock = clock, .documentPath = [home] { return home; }};

    gallery::inBothBrightnesses(out, QSize(960, 760), [&](const gallery::Shots &shots, QWidget &window) {
        const auto ready = [](TransactionDialog *d) {
            // Loading goes on after show(), so input waits for both the ready state and a
            // non-empty account list.
            gallery::spinUntil([d] { return d->dialogState().ready && !d->context().accounts.isEmpty(); });
            gallery::settle(200);
        };

        auto *fresh = new TransactionDialog(services, ids.checking, std::nullopt, &window);
        fresh->show();
        ready(fresh);
        QTest::keyClicks(child<design::AmountLineEdit>(fresh, "transaction-amount"), QStringLiteral("42.50"));
        QTest::keyClicks(child<QLineEdit>(fresh, "transaction-payee"), QStringLiteral("Corner"));
        child<design::AmountLineEdit>(fresh, "transaction-amount")->setFocus();
        shots.save(*fresh, QStringLiteral("transaction_new"));
        fresh->close();

        // Passing a transaction id instead of nullopt opens the dialog on the existing split.
        auto *edit = new TransactionDialog(services, ids.checking, ids.split, &window);
        edit->show();
        ready(edit);
        shots.save(*edit, QStringLiteral("transaction_edit_split"));
        edit->close();

        auto *split = new TransactionDialog(services, ids.checking, std::nullopt, &window);
        split->show();
        ready(split);
        QTest::keyClicks(child<design::AmountLineEdit>(split, "transaction-amount"), QStringLiteral("120"));
        child<QCheckBox>(split, "transaction-split")->click();
        QTest::keyClicks(
            child<QWidget>(split, "split-editor")->findChild<QLineEdit *>(QStringLiteral("split-category")),
            QStringLiteral("Groceries"));
        // findChild takes the first match, while child() throws when several visible fields share
        // a name, as split lines do.
        auto *amount = child<QWidget>(split, "split-editor")
                           ->findChild<design::AmountLineEdit *>(QStringLiteral("split-amount"));
        // Selecting everything first makes the typed 70 replace whatever the field holds instead
        // of being added to it.
        amount->selectAll();
        QTest::keyClicks(amount, QStringLiteral("70"));
        child<QWidget>(split, "split-editor")
            ->findChild<QPushButton *>(QStringLiteral("split-add-line"))
            ->click();
        // Looked up again after the click, so that the list includes the line just added.
        auto second = child<QWidget>(split, "split-editor")
                          ->findChildren<design::AmountLineEdit *>(QStringLiteral("split-amount"));
        if (second.size() > 1) {
            second[1]->setFocus();
            second[1]->selectAll();
            // The sum typed here counts as 25, so the lines come to 70 + 25 = 95 against a total
            // of 120, and the save is refused.
            QTest::keyClicks(second[1], QStringLiteral("20+5"));
        }
        child<QPushButton>(split, "transaction-save")->click(); // shows the split total refusal
        // The refusal may arrive after the click returns, and the picture has to show it.
        gallery::spinUntil([split] { return split->dialogState().refusal != nullptr; }, 3000);
        shots.save(*split, QStringLiteral("transaction_split"));
        split->close();

        auto *transfer = new TransactionDialog(services, ids.checking, std::nullopt, &window);
        transfer->show();
        ready(transfer);
        QTest::keyClicks(
            child<design::AmountLineEdit>(transfer, "transaction-amount"), QStringLiteral("100"));
        child<QPushButton>(transfer, "transaction-type-transfer")->click();
        child<QComboBox>(transfer, "transaction-destination")->setCurrentIndex(1);
        // setCurrentIndex() changes the selection but doesn't emit activated, which Qt keeps for a
        // user's choice. Emitting it by hand runs the handlers a real pick would.
        Q_EMIT child<QComboBox>(transfer, "transaction-destination")->activated(1);
        shots.save(*transfer, QStringLiteral("transaction_transfer_currency"));
        transfer->close();

        auto *reconcile = new ReconcileDialog(services, ids.checking, &window);
        reconcile->show();
        // The lambda ready takes only a TransactionDialog, so here the first row in the list is
        // the sign that loading is done.
        gallery::spinUntil(
            [reconcile] { return child<QListWidget>(reconcile, "reconcile-list")->count() > 0; });
        QTest::keyClicks(
            child<design::AmountLineEdit>(reconcile, "reconcile-balance"), QStringLiteral("1150"));
        shots.save(*reconcile, QStringLiteral("reconcile"));
        reconcile->close();

        // A narrow window: icon buttons; a low one: the whole body scrolls.
        const std::pair<QSize, QString> rooms[] = {{QSize(380, 640), QStringLiteral("reconcile_compact")},
            {QSize(600, 420), QStringLiteral("reconcile_low")}};
        for (const auto &[size, name] : rooms) {
            auto *small = new ReconcileDialog(services, ids.checking, &window);
            small->show();
            // Resized after show(), so this size replaces the one the dialog opened with.
            small->resize(size);
            gallery::spinUntil([small] { return child<QListWidget>(small, "reconcile-list")->count() > 0; });
            QTest::keyClicks(
                child<design::AmountLineEdit>(small, "reconcile-balance"), QStringLiteral("1150"));
            shots.save(*small, name);
            small->close();
        }
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // The value drawPictures returns is passed to the runner, whose own result becomes the exit
    // code.
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/transaction"), drawPictures);
}
