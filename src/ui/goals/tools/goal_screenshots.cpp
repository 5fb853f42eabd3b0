// Writes a PNG of the goals page (empty, and with savings, debt-payoff,
// achieved and late goals), of the goal form adding and editing, and of the
// home goals card with four goals, light and dark: goal_screenshots <folder>.
#include "tl_ui_goals/goals_page.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/budget_store.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <utility>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QTest>

using tl::test_support::child;
using tl::test_support::childOrNull;
using namespace tl;
using namespace tl::ui;

namespace {

// Four goals for the four looks, on the tool's day of 20 November 2026: 4200 of 10000 is 42% and
// on time; a card debt down from 6000 to 1800 is 70% paid; 2600 against 2500 is achieved although
// its date has passed; 4200 of 9000 is about 46% and late. Two goals share the savings account,
// and each counts its whole balance.
void fillGoals(db::AppDatabase &d)
{
    db::AccountStore accounts(d);
    const std::int64_t savings = accounts.addAccount(Decimal(4200), QStringLiteral("Savings account"));
    const std::int64_t card = accounts.addAccount(Decimal(-1800), QStringLiteral("Visa card"));
    const std::int64_t holiday = accounts.addAccount(Decimal(2600), QStringLiteral("Holiday pot"));
    db::GoalStore goals(d);
    // Type 1 is a savings goal and 2 a debt payoff. The new goal's id is dropped, as nothing here
    // needs it.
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

// Both brightness passes share one world, so goals stored in the first pass are still there in the
// second. Each widget is deleted before the next is made on the same window.
int drawPictures(const QString &out)
{
    // The clock is fixed, so which goals are late, and with it the pictures, does not change with
    // the day the tool is run.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    AppState &state = world.state();
    const GoalsScreenOptions options {.goals = state.goals(), .clock = clock};

    bool first = true;
    gallery::inBothBrightnesses(out, QSize(900, 640), [&](const gallery::Shots &shots, QWidget &window) {
        // Gives the widget time to finish laying out and painting before its picture is taken.
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(200);
            shots.save(widget, name);
        };
        // exchange returns the old value and sets false, so this block runs in the first pass
        // only. The empty page must be drawn before the goals are stored, and there is no empty
        // document left for the second pass.
        if (std::exchange(first, false)) {
            auto *empty = new GoalsPage(options, &window);
            empty->setGeometry(0, 0, 900, 640);
            empty->show();
            gallery::spinUntil([&] { return empty->showsEmptyState(); });
            save(*empty, QStringLiteral("goals_page_empty"));
            delete empty;
            gallery::finish(
                state.document().database().value()->run([](db::AppDatabase &d) { fillGoals(d); }));
        }
        auto *page = new GoalsPage(options, &window);
        page->setGeometry(0, 0, 900, 640);
        page->show();
        // Goals are read in the background; a picture taken before all four rows are in would show
        // a partly filled page.
        gallery::spinUntil([&] { return page->model().rowCount() == 4; });
        child<QListView>(page, "goals-list")->setFocus();
        save(*page, QStringLiteral("goals_page"));
        {
            auto *add = qobject_cast<GoalFormDialog *>(showAddGoalDialog(page, options));
            QTest::keyClicks(child<QLineEdit>(add, "goal-name"), QStringLiteral("House deposit"));
            QTest::keyClicks(child<QLineEdit>(add, "goal-amount"), QStringLiteral("25000"));
            save(*add, QStringLiteral("goal_form_add"));
            // Closes the form without saving, so the half-filled goal is never stored and the page
            // keeps its four goals for the pictures that follow.
            add->done(0);
            auto *edit = qobject_cast<GoalFormDialog *>(
                showEditGoalDialog(page, options, page->model().rows()[3].goal));
            // The form selects the goal's account only after the accounts have been read; without
            // the wait the picture could show an empty box.
            gallery::spinUntil([&] { return child<QComboBox>(edit, "goal-account")->currentIndex() >= 0; });
            save(*edit, QStringLiteral("goal_form_edit"));
            edit->done(0);
        }
        delete page;
        window.resize(420, 300);
        // The callback is empty because nothing in the picture is clicked.
        auto *card = new GoalsSummaryPanel(
            options, [] {}, &window);
        // The theme frames widgets that carry this property; it is set before the card is shown,
        // so the first paint already has the frame.
        card->setProperty("card", true);
        card->setGeometry(0, 0, 420, 300);
        card->show();
        // The "more" text appears only when there are more goals than the card's three rows, so
        // with four stored it also tells that they have been read.
        gallery::spinUntil([&] { return !card->moreText().isEmpty(); });
        save(*card, QStringLiteral("home_goals_card"));
        delete card;
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/goals"), drawPictures);
}
