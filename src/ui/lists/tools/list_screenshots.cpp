// Writes a PNG of each list page and dialog, light and dark, over a
// temporary document with sample lists: list_screenshots <folder>.
#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/category_editor.h"
#include "tl_ui_lists/payee_tidy_dialog.h"
#include "tl_ui_lists/payees_page.h"
#include "tl_ui_lists/tags_banks_pages.h"

#include "tl_samples/picture_world.h"
#include "tl_samples/sample_documents.h"

#include "tl_core/time/clock.h"
#include "tl_design/action_list_view.h"
#include "tl_design/bind.h"
#include "tl_design/entity_list.h"
#include "tl_design/feedback.h"
#include "tl_design/merge_dialog.h"
#include "tl_document/document_database.h"
#include "tl_document/document_manager.h"
#include "tl_state/app_state.h"

#include "picture_tool.h"
#include "tl_testing/find_widget.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTest>
#include <QTreeView>

#include <functional>

using namespace tl;
using namespace tl::ui;
using tl::test_support::child;

namespace {

// Puts a freshly made page over the whole of the window and returns it once it shows data, so a
// caller can read rows or take a picture straight away. The size is copied from the window once,
// at the time of the call: a window of 960 by 600 gives a page of 960 by 600, and later window
// resizes need their own setGeometry.
template<class P> P *page(QWidget &window, P *made)
{
    made->setParent(&window);
    made->setGeometry(0, 0, window.width(), window.height());
    made->show();
    // A plain QWidget pointer keeps the findChild call below independent of P, which would
    // otherwise need the template keyword.
    QWidget *shown = made;
    gallery::spinUntil([&] {
        // findChild gives null while the page has no stacked widget, so the check on body must
        // come before the cover is asked about it.
        auto *body = shown->findChild<QStackedWidget *>();
        return body && design::CellStateCover::shownOver(body) == design::CellStateCover::Shown::data;
    });
    gallery::settle(); // lets the rows settle
    return made;
}

} // namespace

namespace {

// Works through two documents in turn: the sample lists for the pages and their dialogs, then the
// tidy document for the tidy dialog. Both use the same world, clock and application state, so the
// second part must wait until the state has moved on to the second document.
int drawPictures(const QString &out)
{
    // The clock is set to a fixed moment, 09:00 on 20 November 2026, and goes to the sample
    // writers and the pages alike, so their dates agree and do not follow the day of the run.
    gallery::PictureWorld world({.now = QDateTime(QDate(2026, 11, 20), QTime(9, 0), Qt::LocalTime)});
    ManualClock &clock = world.clock();
    document::DocumentManager &manager = world.manager();
    const QString sample = world.file(QStringLiteral("Lists.tldb"));
    gallery::writeListsDocument(sample, clock);
    gallery::finish(manager.openDocument(sample));
    AppState &state = world.state();

    gallery::inBothBrightnesses(out, {960, 600}, [&](const gallery::Shots &shots, QWidget &window) {
        // Export and print are offered as the application offers them; nothing is saved here.
        const auto options = [&] {
            // Each page gets its own options value. The save callback answers with no path and the
            // printer callback with a null pointer.
            return ListPageOptions {.lists = state.listPages(),
                .clock = clock,
                .saveFile
                = [](reports::SaveRequest) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                .printer = [](QWidget *) { return std::unique_ptr<reports::PrintHandOff>(); }};
        };
        auto *categories = page(window, new CategoriesPage(options(), &window));
        child<design::ActionListView>(categories, "categories-list")->setFocus();
        child<design::ActionListView>(categories, "categories-list")
            ->setCurrentIndex(categories->rows().index(1));
        shots.save(*categories, QStringLiteral("categories_page"));
        window.resize(480, 600);
        // Nothing here puts the page in a layout, so narrowing the window does not narrow the
        // page; both are set to 480 by 600.
        categories->setGeometry(0, 0, 480, 600);
        shots.save(*categories, QStringLiteral("categories_page_narrow"));
        window.resize(960, 600);
        {
            window.resize(960, 1100);
            // Index 4 is the fifth row, and its category is dereferenced below, so the sample
            // document must keep a real category in that place.
            const CategoryRow groceries = categories->rows().rows()[4];
            CategoryEditor editor({.lists = categories->lists(),
                                      .clock = clock,
                                      .baseSymbol = QStringLiteral("$"),
                                      .basePlaces = 2},
                *groceries.category, &window);
            editor.resize(460, 720);
            editor.show();
            // The section fills after the editor is shown. The 2 is the number of monthly amounts
            // the sample gives this category and has to change along with it.
            gallery::spinUntil([&] {
                return child<MonthlyAmountsSection>(editor, "monthly-amounts")->amounts().size() == 2;
            });
            shots.save(editor, QStringLiteral("category_editor"));
            MonthlyAmountDialog monthly({.lists = categories->lists(), .clock = clock}, std::nullopt,
                child<MonthlyAmountsSection>(editor, "monthly-amounts")->amounts(), true, &window);
            shots.dialog(monthly, QStringLiteral("monthly_amount_dialog"));
            // The next page takes its size from the window, so the height of 600 must be back
            // before it is made.
            window.resize(960, 600);
        }
        // The editor and the monthly dialog use this page's lists, so the inner scope ends them
        // first. Deleting the page also takes it out of the window before the next one is added.
        delete categories;

        auto *payees = page(window, new PayeesPage(options(), &window));
        QTest::mouseClick(child<QPushButton>(payees, "payees-show-inactive"), Qt::LeftButton);
        // The click changes which payees are listed, and the new listing may arrive later. 14 is
        // the sample's count with inactive payees included, so adding a payee to the sample means
        // changing it here.
        gallery::spinUntil([&] { return payees->listing().payees.size() == 14; });
        child<design::ManagedEntityList>(payees, "payees-list")->setSelectedIds({});
        shots.save(*payees, QStringLiteral("payees_page"));
        {
            // Taking the front needs a listing that is not empty, which the wait for 14 payees has
            // already ensured.
            const PayeeItem first = payees->listing().payees.front();
            PayeeDetailsDialog details(payees->lists(), first, &window);
            shots.dialog(details, QStringLiteral("payee_details_dialog"), false);
            DefaultCategoryDialog category(
                first.name, {QStringLiteral("Food:Groceries")}, QStringLiteral("Food:Groceries"), &window);
            shots.dialog(category, QStringLiteral("payee_default_category_dialog"));
            // The two payees and their ids are made up for the picture, and the merge callback
            // returns at once, so no payee in the document is merged.
            design::MergeDialog merge(
                {{1, QStringLiteral("Corner shop")}, {2, QStringLiteral("Market stall")}},
                [](std::optional<design::MergeChoice>, design::MergeChoice) -> QCoro::Task<void> {
                    co_return;
                },
                [](const design::MergeRefused &) { return QString(); }, QStringLiteral("Merge payee"),
                QStringLiteral("with"), QStringLiteral("Merge payees"),
                {.fixedSourcesText = QStringLiteral("Selected payees")}, &window);
            shots.dialog(merge, QStringLiteral("payees_merge_dialog"));
        }
        delete payees;

        auto *tags = page(window, new TagsPage(options(), &window));
        shots.save(*tags, QStringLiteral("tags_page"));
        {
            // The dialog opens on the first tag, so the sample needs at least one.
            TagDialog dialog(tags->lists(), tags->rows().rows().front(), &window);
            shots.dialog(dialog, QStringLiteral("tag_dialog"));
        }
        delete tags;

        auto *banks = page(window, new BanksPage(options(), &window));
        shots.save(*banks, QStringLiteral("banks_page"));
        {
            BankDialog dialog(banks->lists(), banks->rows().rows().front(), &window);
            shots.dialog(dialog, QStringLiteral("bank_dialog"), false);
        }
        delete banks;
    });

    // The tidy over payees as bank statements spell them, planned for real.
    const QString noisy = world.file(QStringLiteral("Tidy.tldb"));
    gallery::writeTidyDocument(noisy, clock);
    // The old pointer is taken before the second document opens, as it is what the wait below
    // compares with. It is only compared, never dereferenced, after that.
    DocumentDatabase *lists = state.document().database().value();
    gallery::finish(manager.openDocument(noisy));
    gallery::spinUntil([&] {
        DocumentDatabase *now = state.document().database().value();
        // A null database counts as not ready, so the wait ends only on a database that is present
        // and differs from the first one.
        return now && now != lists;
    });
    gallery::inBothBrightnesses(out, {960, 800}, [&](const gallery::Shots &shots, QWidget &window) {
        PayeeTidyDialog tidy(PayeeTidyRuns(state.document().database(), {}), state.settings().numberMarks(),
            state.settings().atelioDateFormat(), &window);
        tidy.show();
        // A loaded result alone is not enough: the dialog must also have stopped working, or the
        // preview could be pictured halfway.
        gallery::spinUntil([&] { return tidy.loaded().has_value() && !tidy.busy(); });
        // The large merge first, opened to its first names.
        QTreeView *preview = child<QTreeView>(tidy, "tidy-preview");
        // Only the first top-level row is opened; the others stay as they are.
        preview->expand(preview->model()->index(0, 0));
        shots.save(tidy, QStringLiteral("payee_tidy_dialog"));
        // The same dialog moves on to its suggestions, so this step must follow the preview
        // picture.
        tidy.showStep(PayeeTidyDialog::Step::suggestions);
        child<QTreeView>(tidy, "tidy-suggestions")->expandAll();
        shots.save(tidy, QStringLiteral("payee_tidy_suggestions"));
    });
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // drawPictures creates widgets, which need a QApplication, and none is made here;
    // runPictureTool has to set one up before it calls the function.
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/lists"), drawPictures);
}
