// Writes a PNG of each list page and dialog, light and dark, over a
// temporary document with sample lists: list_screenshots <folder>.
#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/category_editor.h"
#include "tl_ui_lists/payee_tidy_dialog.h"
#include "tl_ui_lists/payees_page.h"
#include "tl_ui_lists/tags_banks_pages.h"

#include "tl_samples/sample_documents.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/action_list_view.h"
#include "tl_design/bind.h"
#include "tl_design/entity_list.h"
#include "tl_design/feedback.h"
#include "tl_design/merge_dialog.h"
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
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTreeView>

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
        // Layouts settle over a few rounds of posted requests.
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
        const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
        widget.grab().save(path);
        QTextStream(stdout) << path << '\n';
    }
    // A dialog whose fields scroll keeps the size it gave itself.
    void dialog(QDialog &dialog, const QString &name, bool fit = true)
    {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QApplication::processEvents();
        if (fit)
            dialog.adjustSize();
        save(dialog, name);
    }
};

// Draws once in each brightness, over a themed window of the size.
void inBothBrightnesses(const QString &out, QSize size, const std::function<void(Shots &, QWidget &)> &draw)
{
    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        Shots shots {
            out, brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark")};
        QWidget window;
        design::applyTheme(
            window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(size);
        window.show();
        QApplication::setActiveWindow(&window);
        draw(shots, window);
    }
}

template<class P> P *page(QWidget &window, P *made)
{
    made->setParent(&window);
    made->setGeometry(0, 0, window.width(), window.height());
    made->show();
    QWidget *shown = made;
    spin([&] {
        auto *body = shown->findChild<QStackedWidget *>();
        return body && design::CellStateCover::shownOver(body) == design::CellStateCover::Shown::data;
    });
    QElapsedTimer settle;
    settle.start();
    spin([&] { return settle.elapsed() > 300; }); // lets the rows settle
    return made;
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
    const QString sample = QDir(dir.path()).filePath(QStringLiteral("Lists.tldb"));
    gallery::writeListsDocument(sample, clock);
    await(manager.openDocument(sample));
    AppState state({.supportBase = dir.path(), .sessions = &manager, .userPreferences = &preferences});
    spin([&] { return state.document().database().value() != nullptr; });

    inBothBrightnesses(out, {960, 600}, [&](Shots &shots, QWidget &window) {
        // Export and print are offered as the application offers them; nothing is saved here.
        const auto options = [&] {
            return ListPageOptions {.state = state,
                .clock = clock,
                .saveFile
                = [](reports::SaveRequest) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; },
                .printer = [](QWidget *) { return std::unique_ptr<reports::PrintHandOff>(); }};
        };
        auto *categories = page(window, new CategoriesPage(options(), &window));
        categories->view().setFocus();
        categories->view().setCurrentIndex(categories->rows().index(1));
        shots.save(*categories, QStringLiteral("categories_page"));
        window.resize(480, 600);
        categories->setGeometry(0, 0, 480, 600);
        shots.save(*categories, QStringLiteral("categories_page_narrow"));
        window.resize(960, 600);
        {
            window.resize(960, 1100);
            const CategoryRow groceries = categories->rows().rows()[4];
            CategoryEditor editor({.lists = categories->lists(),
                                      .clock = clock,
                                      .baseSymbol = QStringLiteral("$"),
                                      .basePlaces = 2},
                *groceries.category, &window);
            editor.resize(460, 720);
            editor.show();
            spin([&] { return editor.monthly().amounts().size() == 2; });
            shots.save(editor, QStringLiteral("category_editor"));
            MonthlyAmountDialog monthly({.lists = categories->lists(), .clock = clock}, std::nullopt,
                editor.monthly().amounts(), true, &window);
            shots.dialog(monthly, QStringLiteral("monthly_amount_dialog"));
            window.resize(960, 600);
        }
        delete categories;

        auto *payees = page(window, new PayeesPage(options(), &window));
        QTest::mouseClick(&payees->showInactiveChip(), Qt::LeftButton);
        spin([&] { return payees->listing().payees.size() == 14; });
        payees->list().setSelectedIds({});
        shots.save(*payees, QStringLiteral("payees_page"));
        {
            const PayeeItem first = payees->listing().payees.front();
            PayeeDetailsDialog details(payees->lists(), first, &window);
            shots.dialog(details, QStringLiteral("payee_details_dialog"), false);
            DefaultCategoryDialog category(
                first.name, {QStringLiteral("Food:Groceries")}, QStringLiteral("Food:Groceries"), &window);
            shots.dialog(category, QStringLiteral("payee_default_category_dialog"));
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
    const QString noisy = QDir(dir.path()).filePath(QStringLiteral("Tidy.tldb"));
    gallery::writeTidyDocument(noisy, clock);
    DocumentDatabase *lists = state.document().database().value();
    await(manager.openDocument(noisy));
    spin([&] {
        DocumentDatabase *now = state.document().database().value();
        return now && now != lists;
    });
    inBothBrightnesses(out, {960, 800}, [&](Shots &shots, QWidget &window) {
        PayeeTidyDialog tidy(PayeeTidyRuns(state.document().database(), {}), state.settings().numberMarks(),
            state.settings().atelioDateFormat(), &window);
        tidy.show();
        spin([&] { return tidy.loaded().has_value() && !tidy.busy(); });
        // The large merge first, opened to its first names.
        tidy.previewList().view().expand(tidy.previewList().rows().index(0, 0));
        shots.save(tidy, QStringLiteral("payee_tidy_dialog"));
        tidy.showStep(PayeeTidyDialog::Step::suggestions);
        tidy.suggestionsView().expandAll();
        shots.save(tidy, QStringLiteral("payee_tidy_suggestions"));
    });
    await(manager.dispose());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/lists"), drawPictures);
}
