// Writes a PNG of the accounts page, the account form, the manage-groups
// dialog and the home card, light and dark, over a temporary document with
// several groups, currencies and closed accounts: account_screenshots <folder>.
#include "tl_document/document_database_calls.h"
#include "tl_ui_accounts/account_form_dialog.h"
#include "tl_ui_accounts/accounts_page.h"
#include "tl_ui_accounts/grouped_accounts_view.h"
#include "tl_ui_accounts/home_accounts_card.h"

#include "tl_samples/accounts_sample.h"
#include "tl_samples/picture_world.h"

#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/currency_picker_field.h"
#include "tl_design/feedback.h"
#include "tl_document/document_database.h"
#include "tl_report_grid/system_print.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/accounts/account_cells.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QDragMoveEvent>
#include <QListWidget>
#include <QMimeData>
#include <QStackedWidget>

#include <functional>

using namespace tl;
using namespace tl::ui;
using tl::test_support::child;

namespace {

// The sample world is built once, outside the callback that draws the pictures, so a setting
// changed in one step stays in force for later ones. That is why the steps put back what they
// change, and why their order matters.
int drawPictures(const QString &out)
{
    // A fixed clock, 20 November 2026 at 9:00 local time, keeps whatever is reckoned from it the
    // same on any day the tool runs.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    AppState &state = world.state();
    gallery::finish(state.document().database().value()->run(
        [](db::AppDatabase &d) { gallery::fillAccountsDocument(d); }));

    gallery::inBothBrightnesses(out, QSize(1100, 720), [&](const gallery::Shots &shots, QWidget &window) {
        // The list scrolls its current row into view over a few frames.
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(200);
            shots.save(widget, name);
        };
        // Printing as the application wires it, so the page shows its Print enabled.
        const AccountsScreenOptions options {.accounts = state.accounts(),
            .clock = clock,
            .printer = [](QWidget *parent) { return reports::systemPrintHandOff(parent); }};

        auto *page = new AccountsPage(options, &window);
        page->setGeometry(0, 0, window.width(), window.height());
        page->show();
        // Waits until the body's cover reports data, since a picture taken sooner could show
        // another of its states.
        gallery::spinUntil([&] {
            return design::CellStateCover::shownOver(child<QStackedWidget>(page, "accounts-body"))
                == design::CellStateCover::Shown::data;
        });
        // These settings live in the application state, not in the page, so they are set outright
        // instead of relying on what was there before.
        state.lists().accountsView().setGroupBy(AccountGroupBy::group);
        state.lists().accountsView().setShowClosed(false);
        gallery::settle();
        child<GroupedAccountsList>(page, "accounts-list")->setFocus();
        child<GroupedAccountsList>(page, "accounts-list")
            ->setCurrentIndex(child<GroupedAccountsList>(page, "accounts-list")->rows().index(1));
        save(*page, QStringLiteral("accounts_page"));
        {
            // An account dragged over another group's row: the drop line.
            GroupedAccountsList &list = *child<GroupedAccountsList>(page, "accounts-list");
            // The first account row becomes `from`, and each later one overwrites `over`, which
            // ends as the last. With accounts at rows 1, 2 and 5, `from` is 1 and `over` is 5. The
            // list needs two account rows, or `over` stays -1.
            int from = -1;
            int over = -1;
            for (int i = 0; i < list.rows().rowCount(); ++i)
                if (list.rows().rows()[std::size_t(i)].kind == GroupedRow::Kind::account)
                    (from < 0 ? from : over) = i;
            // The caller owns what mimeData() returns, and the drag events only point to it, so it
            // has to outlive them.
            std::unique_ptr<QMimeData> dragged(list.rows().mimeData({list.rows().index(from)}));
            // visualRect() answers in viewport coordinates, which is why the events go to the
            // viewport and not to the list.
            const QPoint point = list.visualRect(list.rows().index(over)).center();
            // No real drag runs here: the events are sent by hand in Qt's order, enter before
            // move, and sendEvent() returns only once each is handled.
            QDragEnterEvent enter(point, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list.viewport(), &enter);
            QDragMoveEvent move(point, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list.viewport(), &move);
            gallery::settle();
            save(*page, QStringLiteral("accounts_page_drop_line"));
            // Ends the drag, so that the drop line does not stay for the next pictures.
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(list.viewport(), &leave);
        }
        // Under a recent register window, the one-time notice heads the page.
        state.navigation().destinationLabels().set({QStringLiteral("Home"), QStringLiteral("Accounts")});
        // Sections count from zero, so 1 is "Accounts" in the labels just set.
        state.navigation().selectedSection().set(1);
        state.registerView().windowSince().set(QDate(2026, 1, 1));
        gallery::settle();
        save(*page, QStringLiteral("accounts_page_banner"));
        // Without a window start the notice has no cause to head the pictures that follow.
        state.registerView().windowSince().set(std::nullopt);
        state.lists().accountsView().setShowClosed(true);
        state.lists().accountsView().setShowAvailable(true);
        gallery::settle();
        save(*page, QStringLiteral("accounts_page_closed_available"));
        state.lists().accountsView().setShowAvailable(false);
        state.lists().accountsView().setShowClosed(false);
        {
            // The dialogs are opened with show(), as exec() would block before the picture is
            // taken. Being locals of this block, they are gone before the window is resized.
            AccountFormDialog add(
                {.accounts = state.accounts().accounts(), .defaultCurrencyCode = QStringLiteral("USD")},
                &window);
            add.show();
            gallery::spinUntil([&] { return add.currencyField() != nullptr; });
            save(add, QStringLiteral("account_form_add"));
            // Edits the second account of the loaded ledger, so the sample must hold at least two.
            AccountFormDialog edit(
                {.accounts = state.accounts().accounts(), .account = page->ledger()->accounts[1]}, &window);
            edit.show();
            gallery::spinUntil([&] { return edit.currencyField() != nullptr; });
            save(edit, QStringLiteral("account_form_edit"));
            ManageGroupsDialog groups(
                state.accounts().accounts(), [](std::int64_t) {}, &window);
            groups.show();
            // The count is tied to the sample document: if its groups change so that the list no
            // longer holds three rows, this condition is not met.
            gallery::spinUntil(
                [&] { return child<QListWidget>(groups, "manage-groups-list")->count() == 3; });
            save(groups, QStringLiteral("manage_groups_dialog"));
        }
        // The page is placed by hand, not by a layout, so its geometry has to be set along with
        // the window's.
        window.resize(560, 720);
        page->setGeometry(0, 0, 560, 720);
        gallery::settle();
        save(*page, QStringLiteral("accounts_page_narrow"));
        // Deleting the page also takes it out of its parent window, leaving that free for the
        // card.
        delete page;

        window.resize(420, 640);
        auto *card = new HomeAccountsCard(options, &window);
        card->setGeometry(0, 0, 420, 640);
        card->show();
        gallery::spinUntil(
            [&] { return child<GroupedAccountsList>(card, "home-accounts-list")->rows().rowCount() > 0; });
        save(*card, QStringLiteral("home_accounts_card"));
        delete card;
    });
    return 0;
}

} // namespace

// Widgets need a QApplication and none is made here, so drawPictures is handed over to be called
// once one exists.
int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/accounts"), drawPictures);
}
