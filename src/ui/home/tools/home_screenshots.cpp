// Writes a PNG of the home dashboard over an empty document (the welcome
// state) and over a seeded one (every card: mixed currencies with the
// fallback mark, overdue and formula bills, goals of both kinds, budget
// goals), wide and 599 px, and of the customise dialog, light and dark:
// home_screenshots <folder>.
#include "tl_ui_accounts/home_accounts_card.h"
#include "tl_ui_home/dashboard_page.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/companions.h"
#include "tl_schema/table_classes.h"
#include "tl_schema/table_registry.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_state/onboarding.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/budget_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/new_transaction.h"
#include "tl_store/store_access.h"
#include "tl_store/transaction_store.h"
#include "tl_ui_goals/goals_page.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QScrollArea>

#include <utility>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// Runs on top of the loaded sample, inside one database->run call. Accounts come first because the
// transaction, the schedules and the goals all store the ids that addAccount returns.
void addExtras(db::AppDatabase &d, QDate today)
{
    db::AccountStore accounts(d);
    // Despite its name, euro holds the id of the CHF currency. Only the ski trip account uses it,
    // which puts a second currency into the totals.
    const std::int64_t euro = db::CurrencyStore(d).findOrCreateCurrency(QStringLiteral("CHF"));
    const std::int64_t travelId
        = accounts.addAccount(Decimal(640), QStringLiteral("Ski trip (CHF)"), {.currencyId = euro});
    db::TransactionStore t(d);
    (void)t.addTransaction({.accountId = travelId,
        .date = today.addDays(-3),
        .type = TransactionType::withdrawal,
        .amount = Decimal(120)});
    const std::int64_t card = accounts.addAccount(Decimal(-2400), QStringLiteral("Visa card"));
    const std::int64_t savings = accounts.addAccount(Decimal(3200), QStringLiteral("Rainy day"));
    // Inserts one monthly schedule row directly through the table. The anchor and the next date
    // start out equal, so the given day is both the pending occurrence and the start of the
    // rhythm. Without a formula the parsed amount stands alone.
    const auto schedule = [&](std::int64_t account, TransactionType type, const char *amount, QDate next,
                              std::optional<QString> formula = std::nullopt) {
        db::ScheduledTransactionsCompanion c;
        c.accountId = account;
        c.type = code(type);
        c.amount = Decimal::parse(std::string_view(amount));
        c.frequencyCode = code(FrequencyType::oneMonth);
        c.anchorDate = next;
        c.nextDate = next;
        c.amountExpression = db::detail::present(formula);
        (void)d.tables().scheduledTransactions().insert(c);
    };
    // Forty days before the fixed clock date of 20 November 2026 is 11 October, so this bill is
    // overdue in every run.
    schedule(card, TransactionType::withdrawal, "85.00", today.addDays(-40));
    // The stored amount is just a zero beside the formula. The bracketed text must match the name
    // given to the card account above, so rename both together.
    schedule(
        savings, TransactionType::withdrawal, "0", today.addDays(4), QStringLiteral("[Visa card] * 0.1"));
    schedule(savings, TransactionType::deposit, "2450.00", today.addDays(9));
    db::GoalStore goals(d);
    (void)goals.addGoal(db::GoalsCompanion::insert({.portfolioId = 1,
        .name = QStringLiteral("Emergency fund"),
        .type = 1,
        .linkedAccountId = savings,
        .targetAmount = Decimal(5000)}));
    (void)goals.addGoal(db::GoalsCompanion::insert({.portfolioId = 1,
        .name = QStringLiteral("Clear the card"),
        .type = 2,
        .linkedAccountId = card,
        .targetAmount = Decimal(4000)}));
}

// The order matters: both passes share one world, so the welcome pictures must be taken before
// loadSample and addExtras fill its document.
int drawPictures(const QString &out)
{
    // A fixed clock keeps due dates and overdue marks the same whatever day the tool runs.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    AppState &state = world.state();
    // Builds fresh options for each page. The card factories capture clock and state by reference,
    // which holds because every page is deleted before this function returns.
    const auto options = [&] {
        return DashboardOptions {.home = state.home(),
            .clock = clock,
            .accountsCard = [&state, &clock](QWidget *parent) -> QWidget * {
                return new HomeAccountsCard({.accounts = state.accounts(), .clock = clock}, parent);
            },
            .goalsCard = [&state, &clock](QWidget *parent) -> QWidget * {
                auto *card = new GoalsSummaryPanel(
                    {.goals = state.goals(), .clock = clock}, [] {}, parent);
                card->setProperty("card", true);
                return card;
            },
            // As the application has it: the import page is reachable.
            .importData = [] {}};
    };
    // Call this once the cards are filled, since the height comes from their size hint. A hint of
    // 1200 gives 1290; a hint of 500 gives 590, which is raised to 640.
    const auto tall = [](DashboardPage &page, int width) {
        // The whole column, not the window's slice of it.
        const int height = child<QWidget>(page, "home-cards")->sizeHint().height() + 90;
        page.resize(width, std::max(640, height));
    };

    gallery::inBothBrightnesses(out, QSize(1000, 640), [&](const gallery::Shots &shots, QWidget &window) {
        auto *empty = new DashboardPage(options(), &window);
        empty->setGeometry(0, 0, 1000, 640);
        empty->show();
        gallery::spinUntil([&] { return empty->showsEmptyState(); });
        gallery::settle(200);
        shots.save(*empty, QStringLiteral("home_empty"));
        delete empty;
    });
    DocumentDatabase *database = state.document().database().value();
    // The next statement dereferences the catalog source, so it has to be there first.
    gallery::spinUntil([&] { return state.document().catalogSource().value() != nullptr; });
    auto loading = loadSample(*database, *state.document().catalogSource().value(), clock.now().date());
    (void)gallery::finish(std::move(loading));
    const QDate today = clock.now().date();
    // Starts only after the sample load has finished. The date is captured by value, so the job
    // needs nothing from this stack frame.
    gallery::finish(database->run([today](db::AppDatabase &d) { addExtras(d, today); }));

    gallery::inBothBrightnesses(out, QSize(1000, 760), [&](const gallery::Shots &shots, QWidget &window) {
        for (const int width : {1000, 599}) {
            auto *page = new DashboardPage(options(), &window);
            page->setGeometry(0, 0, width, 760);
            page->show();
            // Figures may be missing at first, so they are tested before use. Waiting for accounts
            // and upcoming bills keeps a half-loaded page out of the picture.
            gallery::spinUntil([&] {
                return page->figures() && !page->figures()->noAccounts
                    && !page->figures()->upcoming.isEmpty();
            });
            gallery::settle(400);
            // Growing the page triggers a new layout, hence the second settle before saving.
            tall(*page, width);
            gallery::settle(300);
            shots.save(*page, width == 599 ? QStringLiteral("home_compact") : QStringLiteral("home"));
            // The layout is changed only after the home picture is saved, so that one shows the
            // default arrangement.
            if (width == 1000) {
                page->layoutController().setVisible(home::HomeCard::accounts, false);
                page->layoutController().move(home::HomeCard::upcoming, -8);
                CustomizeHomeDialog *dialog = showCustomizeHomeDialog(page, page->layoutController());
                gallery::settle(200);
                shots.dialog(*dialog, QStringLiteral("home_customize"));
                dialog->close();
                // Puts the default layout back, so the change cannot reach the 599 px page or the
                // next brightness through the shared state.home().
                page->layoutController().reset();
            }
            // The window outlives the loop, so without this the old page would stay in it beside
            // the next one.
            delete page;
        }
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/home"), drawPictures);
}
