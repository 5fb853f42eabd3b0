// Writes PNGs of the Connections tab's SimpleFIN section (not connected, a
// refused token, connected) and of its match dialog, in the light and the
// dark theme: bankfeed_pictures <output folder>.
#include "tl_ui_settings/bank_feed_section.h"
#include "tl_ui_settings/settings_page.h"

#include "picture_tool.h"
#include "tl_bankfeed_live_testing/scripted_feed.h"
#include "tl_core/message_ids.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_samples/picture_world.h"
#include "tl_secrets/credential_store.h"
#include "tl_state/app_state.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_testing/find_widget.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace tl::gallery {
namespace {

using tl::test_support::child;
using namespace Qt::StringLiterals;

int drawPictures(const QString &out)
{
    PictureWorld world({.now = QDateTime(QDate(2026, 12, 18), QTime(9, 0), Qt::LocalTime)});
    AppState &state = world.state();
    (void)finish(state.document().database().value()->run([](db::AppDatabase &d) {
        // The accounts go into the world's document once, before any picture, so both themes find
        // the same two there.
        db::AccountStore accounts(d);
        (void)accounts.addAccount(Decimal(), u"Everyday checking"_s);
        return accounts.addAccount(Decimal(), u"Visa card"_s);
    }));
    // Accepts the token "good" and lists two accounts.
    test_support::ScriptedFeed bridge;
    bridge.answer = {.accounts = {{u"CHK"_s, u"Demo Checking"_s, u"Demo Bank of Springfield"_s, {}},
                         {u"CARD"_s, u"Demo Rewards Card"_s, u"Demo Card Services"_s, {}}},
        .errors = {},
        .skippedTransactions = 0};
    // The world and the bridge are shared by both themes, while what is made inside the callback
    // starts afresh for each.
    inBothBrightnesses(out, QSize(760, 460), [&](const Shots &shots, QWidget &window) {
        // A new, empty store and a new feed each time, so the second theme begins unconnected
        // instead of with the token accepted in the first.
        MemoryCredentialStore store;
        BankFeedCells feed({.database = state.document().database(),
            .credentials = store,
            .provider = bridge,
            .tokenPage = QUrl(u"https://bridge.example/simplefin/create"_s)});
        auto *page = new ui::SettingsPage({.area = state.settingsPages(),
                                              .clock = world.clock(),
                                              .openLink = [](QString) {},
                                              .bankFeed = &feed},
            &window);
        page->setGeometry(0, 0, window.width(), window.height());
        page->show();
        // The enum value is used as the tab index, which works only while SettingsTab lists the
        // tabs in the order they are shown.
        child<QTabWidget>(page, u"settings-tabs"_s)->setCurrentIndex(int(SettingsTab::connections));
        spinUntil([&] { return feed.link().value() == BankFeedLink::notConnected; });
        // Kept for both attempts, so the field must stay the same widget after a refusal.
        auto *token = child<QLineEdit>(page, u"bankfeed-token"_s);
        settle(150);
        shots.save(window, u"bankfeed_not_connected"_s);

        token->setFocus();
        // Not the "good" the bridge accepts, so the attempt ends in the error state the next
        // picture needs.
        QTest::keyClicks(token, u"aHR0cHM6Ly9icmlkZ2UuZXhhbXBsZS9jbGFpbS8xMjM="_s);
        QTest::keyClick(token, Qt::Key_Return);
        // The connect button being enabled again is the sign that the attempt is over.
        spinUntil([&] { return child<QPushButton>(page, u"bankfeed-connect"_s)->isEnabled(); });
        settle(150);
        shots.save(window, u"bankfeed_error"_s);

        // Typing adds to what the field holds, so leftover text would run into "good" and the
        // token would be refused again.
        token->clear();
        QTest::keyClicks(token, u"good"_s);
        QTest::keyClick(token, Qt::Key_Return);
        spinUntil([&] { return feed.link().value() == BankFeedLink::connected; });
        settle(150);
        shots.save(window, u"bankfeed_connected"_s);

        QTest::mouseClick(child<QPushButton>(page, u"bankfeed-sync"_s), Qt::LeftButton);
        ui::BankFeedMatchDialog *dialog = nullptr;
        // The dialog appears only after the sync has fetched the accounts. It can exist before it
        // is on screen, so both are waited for.
        spinUntil([&] {
            dialog = page->findChild<ui::BankFeedMatchDialog *>();
            return dialog && dialog->isVisible();
        });
        settle(200);
        shots.dialog(*dialog, u"bankfeed_match_dialog"_s);
        // Turns the match down and lets the sync finish, seen by its button being enabled again,
        // before the page goes.
        dialog->reject();
        spinUntil([&] { return child<QPushButton>(page, u"bankfeed-sync"_s)->isEnabled(); });
        // The page points at the feed, a local of this callback, so it must go first; left to its
        // parent window, it could outlive the feed.
        delete page;
    });
    return 0;
}

} // namespace
} // namespace tl::gallery

int main(int argc, char **argv)
{
    return tl::gallery::runPictureTool(
        argc, argv, QStringLiteral("screenshots/settings"), tl::gallery::drawPictures);
}
