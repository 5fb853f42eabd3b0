// Writes a PNG of the accounts page, the account form, the manage-groups
// dialog and the home card, light and dark, over a temporary document with
// several groups, currencies and closed accounts: account_screenshots <folder>.
#include "tl_document/document_database_calls.h"
#include "tl_ui_accounts/account_form_dialog.h"
#include "tl_ui_accounts/accounts_page.h"
#include "tl_ui_accounts/home_accounts_card.h"
#include "tl_ui_accounts/grouped_accounts_view.h"

#include "tl_samples/accounts_sample.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/feedback.h"
#include "tl_design/theme.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_database.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_report_grid/system_print.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"

#include "picture_tool.h"

#include <QApplication>
#include <QDir>
#include <QDragMoveEvent>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMimeData>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTextStream>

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

void settle(int ms = 300)
{
    QElapsedTimer t;
    t.start();
    spin([&] { return t.elapsed() > ms; });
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

void save(QWidget &widget, const QString &out, const QString &name, const QString &suffix)
{
    settle(200);
    const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
    widget.grab().save(path);
    QTextStream(stdout) << path << '\n';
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
    AppState state({.supportBase = dir.path(), .sessions = &manager, .userPreferences = &preferences});
    spin([&] { return state.document().database().value() != nullptr; });
    await(state.document().database().value()->run(
        [](db::AppDatabase &d) { gallery::fillAccountsDocument(d); }));

    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const QString suffix
            = brightness == design::Brightness::light ? QStringLiteral("light") : QStringLiteral("dark");
        QWidget window;
        design::applyTheme(
            window, design::AppTheme::fromAccent(design::themePresets().front().accent, brightness));
        window.resize(1100, 720);
        window.show();
        QApplication::setActiveWindow(&window);
        // Printing as the application wires it, so the page shows its Print enabled.
        const AccountsScreenOptions options {.state = state, .clock = clock, .printer = [](QWidget *parent) {
                                                 return reports::systemPrintHandOff(parent);
                                             }};

        auto *page = new AccountsPage(options, &window);
        page->setGeometry(0, 0, window.width(), window.height());
        page->show();
        spin([&] {
            return design::CellStateCover::shownOver(&page->body()) == design::CellStateCover::Shown::data;
        });
        state.lists().accountsView().setGroupBy(AccountGroupBy::group);
        state.lists().accountsView().setShowClosed(false);
        settle();
        page->list().setFocus();
        page->list().setCurrentIndex(page->list().rows().index(1));
        save(*page, out, QStringLiteral("accounts_page"), suffix);
        {
            // An account dragged over another group's row: the drop line.
            GroupedAccountsList &list = page->list();
            int from = -1;
            int over = -1;
            for (int i = 0; i < list.rows().rowCount(); ++i)
                if (list.rows().rows()[std::size_t(i)].kind == GroupedRow::Kind::account)
                    (from < 0 ? from : over) = i;
            std::unique_ptr<QMimeData> dragged(list.rows().mimeData({list.rows().index(from)}));
            const QPoint point = list.visualRect(list.rows().index(over)).center();
            QDragEnterEvent enter(point, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list.viewport(), &enter);
            QDragMoveEvent move(point, Qt::MoveAction, dragged.get(), Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list.viewport(), &move);
            settle();
            save(*page, out, QStringLiteral("accounts_page_drop_line"), suffix);
            QDragLeaveEvent leave;
            QCoreApplication::sendEvent(list.viewport(), &leave);
        }
        // Under a recent register window, the one-time notice heads the page.
        state.navigation().destinationLabels().set({QStringLiteral("Home"), QStringLiteral("Accounts")});
        state.navigation().selectedSection().set(1);
        state.registerView().windowSince().set(QDate(2026, 1, 1));
        settle();
        save(*page, out, QStringLiteral("accounts_page_banner"), suffix);
        state.registerView().windowSince().set(std::nullopt);
        state.lists().accountsView().setShowClosed(true);
        state.lists().accountsView().setShowAvailable(true);
        settle();
        save(*page, out, QStringLiteral("accounts_page_closed_available"), suffix);
        state.lists().accountsView().setShowAvailable(false);
        state.lists().accountsView().setShowClosed(false);
        {
            AccountFormDialog add(
                {.database = state.document().database(), .defaultCurrencyCode = QStringLiteral("USD")},
                &window);
            add.show();
            spin([&] { return add.currencyField() != nullptr; });
            save(add, out, QStringLiteral("account_form_add"), suffix);
            AccountFormDialog edit(
                {.database = state.document().database(), .account = page->ledger()->accounts[1]}, &window);
            edit.show();
            spin([&] { return edit.currencyField() != nullptr; });
            save(edit, out, QStringLiteral("account_form_edit"), suffix);
            ManageGroupsDialog groups(
                state.document().database(), [](std::int64_t) {}, &window);
            groups.show();
            spin([&] { return groups.groups().count() == 3; });
            save(groups, out, QStringLiteral("manage_groups_dialog"), suffix);
        }
        window.resize(560, 720);
        page->setGeometry(0, 0, 560, 720);
        settle();
        save(*page, out, QStringLiteral("accounts_page_narrow"), suffix);
        delete page;

        window.resize(420, 640);
        auto *card = new HomeAccountsCard(options, &window);
        card->setGeometry(0, 0, 420, 640);
        card->show();
        spin([&] { return card->list().rows().rowCount() > 0; });
        save(*card, out, QStringLiteral("home_accounts_card"), suffix);
        delete card;
    }
    await(manager.dispose());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("screenshots/accounts"), drawPictures);
}
