// Writes PNGs of the splits page (empty, and with two groups of expenses),
// the split sheet in each method, settling up and the balances, light and
// dark: splits_screenshots <folder>.
#include "tl_ui_splits/splits_page.h"

#include "tl_state/app_state.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/splits/split_cells.h"

#include "tl_samples/picture_world.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTabBar>
#include <QTest>

using tl::test_support::child;
using namespace tl;
using namespace tl::ui;

namespace {

// Builds an expense that one person paid in full, with the total given as plain text such as
// "86.40". It sets no split method, so the default of SplitExpense applies.
split::SplitExpense expense(const QString &uid, const char *what, const char *total, const QString &payer,
    const QStringList &ids, QDate day, const char *currency = "USD")
{
    split::SplitExpense e;
    e.uid = uid;
    e.currency = QString::fromLatin1(currency);
    e.total = Decimal::parse(std::string_view(total));
    // The single payment equals the total, so the line that parses the total has to run first.
    e.payments = {{payer, e.total}};
    e.participantIds = ids;
    e.description = QString::fromUtf8(what);
    // Yen have no smaller unit, so "4800" in JPY gets 0 digits, while "86.40" in USD gets 2.
    // Another currency without two decimals would need its own case here.
    e.minorUnitDigits = e.currency == QLatin1String("JPY") ? 0 : 2;
    e.occurredAt = QDateTime(day, QTime(19, 0), Qt::UTC);
    return e;
}

// Finds the widget by its object name and sends it a real left click, so the page reacts as it
// would to a user.
void clickNamed(QWidget *under, const QString &name)
{
    QTest::mouseClick(child<QWidget>(under, name), Qt::LeftButton);
}

// Works in a fixed order: the empty page is drawn while the store holds nothing, then people and
// expenses are saved once, then the remaining pictures are drawn from that data.
int drawPictures(const QString &out)
{
    // A fixed time, later than each expense's day, keeps whatever depends on today the same from
    // run to run.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    AppState &state = world.state();
    SplitStore &store = state.splits().store();
    gallery::spinUntil([&] { return store.status() == SplitStore::Status::ready; });
    QString ann, bob, cy;

    gallery::inBothBrightnesses(out, QSize(900, 640), [&](const gallery::Shots &shots, QWidget &window) {
        auto *empty = new SplitsPage(state.splits(), state.lists().accountLists(), nullptr, &window);
        empty->setGeometry(0, 0, 900, 640);
        empty->show();
        gallery::settle(200);
        shots.save(*empty, QStringLiteral("splits_page_empty"));
        delete empty;
    });
    // The uids are kept because they serve both as participants of the expenses and as endings of
    // widget names on the sheet, such as "person-" plus the uid.
    ann = gallery::finish(store.addPerson(QStringLiteral("Ann"))).uid;
    bob = gallery::finish(store.addPerson(QStringLiteral("Bob"))).uid;
    cy = gallery::finish(store.addPerson(QStringLiteral("Cy"))).uid;
    // Two groups: a flat's shared bills in dollars, a trip in yen.
    gallery::finish(store.saveExpense(expense(QStringLiteral("e1"), "Groceries", "86.40", split::kMe,
        {split::kMe, ann, bob}, QDate(2026, 11, 18))));
    gallery::finish(store.saveExpense(
        expense(QStringLiteral("e2"), "Internet", "45", ann, {split::kMe, ann, bob}, QDate(2026, 11, 2))));
    // Differs from the first two in currency and in participants, which sets it apart as the
    // second group.
    gallery::finish(store.saveExpense(expense(
        QStringLiteral("e3"), "Ramen in Kyoto", "4800", cy, {split::kMe, cy}, QDate(2026, 10, 12), "JPY")));

    gallery::inBothBrightnesses(out, QSize(900, 640), [&](const gallery::Shots &shots, QWidget &window) {
        const auto save = [&shots](QWidget &widget, const QString &name) {
            gallery::settle(200);
            shots.save(widget, name);
        };
        auto *page = new SplitsPage(state.splits(), state.lists().accountLists(), nullptr, &window);
        page->setGeometry(0, 0, 900, 640);
        page->show();
        auto *list = child<QListView>(page, "splits-list");
        // Three expenses were saved, so the page is filled at three rows. Saving or removing one
        // above means changing this number, or the wait is not met.
        gallery::spinUntil([&] { return list->model()->rowCount() == 3; });
        save(*page, QStringLiteral("splits_page"));

        // Each word is used twice: "equal" picks the button "method-equal" and names the picture
        // "split_sheet_equal".
        const char *methods[] = {"equal", "weights", "percentage", "exact", "items"};
        for (const char *method : methods) {
            // Opened by the page's own button, so it starts in the document's currency.
            clickNamed(page, QStringLiteral("new-split"));
            SplitSheet *sheet = nullptr;
            gallery::spinUntil([&] {
                // The condition also stores what it finds, so sheet is set once the wait succeeds.
                return (sheet = page->findChild<SplitSheet *>(QStringLiteral("split-sheet"))) != nullptr;
            });
            QTest::keyClicks(child<QLineEdit>(sheet, "split-description"), QStringLiteral("Dinner"));
            QTest::keyClicks(child<QLineEdit>(sheet, "split-total"), QStringLiteral("90"));
            clickNamed(sheet, QStringLiteral("person-") + ann);
            clickNamed(sheet, QStringLiteral("person-") + bob);
            clickNamed(sheet, QStringLiteral("method-") + QLatin1String(method));
            if (QLatin1String(method) == QLatin1String("weights"))
                clickNamed(sheet, QStringLiteral("weight-more-") + ann);
            // 50, 25 and 25 add up to 100 percent; of the 90 typed as total that is 45, 22.50 and
            // 22.50.
            if (QLatin1String(method) == QLatin1String("percentage")) {
                QTest::keyClicks(
                    child<QLineEdit>(sheet, QStringLiteral("per-person-") + ann), QStringLiteral("50"));
                QTest::keyClicks(
                    child<QLineEdit>(sheet, QStringLiteral("per-person-") + bob), QStringLiteral("25"));
                QTest::keyClicks(child<QLineEdit>(sheet, QStringLiteral("per-person-") + split::kMe),
                    QStringLiteral("25"));
            }
            // 40 and 30 make 70 of the 90; nothing is typed for split::kMe.
            if (QLatin1String(method) == QLatin1String("exact")) {
                QTest::keyClicks(
                    child<QLineEdit>(sheet, QStringLiteral("per-person-") + ann), QStringLiteral("40"));
                QTest::keyClicks(
                    child<QLineEdit>(sheet, QStringLiteral("per-person-") + bob), QStringLiteral("30"));
            }
            // Item fields are numbered from 0 and looked up only after the click that adds them.
            // 60 and 30 make up the total of 90; just the first item gets an assignee clicked.
            if (QLatin1String(method) == QLatin1String("items")) {
                clickNamed(sheet, QStringLiteral("add-item"));
                QTest::keyClicks(
                    child<QLineEdit>(sheet, QStringLiteral("item-amount-0")), QStringLiteral("60"));
                clickNamed(sheet, QStringLiteral("item-0-assignee-") + ann);
                clickNamed(sheet, QStringLiteral("add-item"));
                QTest::keyClicks(
                    child<QLineEdit>(sheet, QStringLiteral("item-amount-1")), QStringLiteral("30"));
            }
            QTest::keyClicks(child<QLineEdit>(sheet, "split-tip"), QStringLiteral("0"));
            // The methods show different fields, so the sheet is fitted to its content before its
            // picture.
            sheet->adjustSize();
            save(*sheet, QStringLiteral("split_sheet_") + QLatin1String(method));
            // Must go before the next round, whose search by name could otherwise find this old
            // sheet. It is dropped without saving, so the store still holds three expenses.
            delete sheet;
        }

        auto *tabs = child<QTabBar>(page, "splits-tabs");
        tabs->setCurrentIndex(1);
        save(*page, QStringLiteral("splits_balances"));
        auto *debts = child<QListView>(page, "balances-list");
        debts->setCurrentIndex(debts->model()->index(1, 0));
        // Made directly, not through a button of the page. The 13 is a set figure, not read from
        // the balances.
        auto *settle = new SettleUpSheet(store, QStringLiteral("USD"), {ann, split::kMe, Decimal(13)}, page);
        settle->show();
        save(*settle, QStringLiteral("settle_up_sheet"));
        // The sheet is a child of the page, so it goes first; deleting the page would already
        // destroy it and leave this pointer dangling.
        delete settle;
        delete page;
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/splits"), drawPictures);
}
