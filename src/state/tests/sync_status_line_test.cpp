// The sync area's status line: what automatic sync says, rendered.

#include "tl_state/app_state.h"
#include "tl_state/areas/sync/sync.h"
#include "tl_state/view_preferences.h"
#include "tl_sync_engine/auto_sync_status.h"
#include "tl_sync_engine/push_triage.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tl;

namespace {

// Drives the cells of a real AppState by hand: a sync status goes in, and the rendered line, its
// warning and the page's own cell are read back.
TEST(SyncStatusLine, FollowsTheStatusAndSaysWhenSyncIsPaused)
{
    QTemporaryDir dir;
    // Declared before state, which keeps to its address, so that it is destroyed after it.
    MemoryUserPreferences user;
    AppState state({.supportBase = dir.path(), .userPreferences = &user});
    SyncCells &cells = state.sync();
    EXPECT_EQ(cells.statusLine().value(), SyncStatusLine {});
    EXPECT_EQ(cells.autoSync().value(), AutoSyncStatus {});

    int changes = 0;
    const CellWatch watch = cells.statusLine().subscribe([&] { ++changes; });
    cells.autoSyncStatus().update([](const sync::AutoSyncStatus &s) {
        // The one refused push and the two too-large changes end up in the warning; the three
        // waiting changes and the missing connection make the two lines of the text.
        return s.copyWith({.line = sync::AutoSyncLine {.notice = sync::refusedPushNotice(1), .tooLarge = 2},
            .needsAttention = true,
            .waiting = 3,
            .waitingForConnection = true});
    });
    const SyncStatusLine offline = cells.statusLine().value();
    // No exact count: the test leaves open how many notifications one update causes.
    EXPECT_GE(changes, 1);
    EXPECT_EQ(offline.lines, (QStringList {"3 changes waiting to sync.", "Waiting for a connection."}));
    EXPECT_EQ(offline.text, QStringLiteral("3 changes waiting to sync.\nWaiting for a connection."));
    EXPECT_EQ(offline.warning,
        QStringLiteral("1 change couldn't be synced. It'll be retried. 2 changes are too "
                       "large to sync. Check Document lists them."));
    EXPECT_TRUE(offline.needsAttention);
    EXPECT_FALSE(offline.paused);
    EXPECT_EQ(offline.controllerLine(), offline.warning);
    // The page's own cell follows the same status.
    EXPECT_EQ(cells.autoSync().value(), (AutoSyncStatus {.changesWaiting = 3, .waitingForConnection = true}));

    // The status above is left in place, so this shows that pausing outranks both its text and its
    // warning.
    cells.paused().set(true);
    EXPECT_EQ(cells.statusLine().value().text, QStringLiteral("Sync is paused."));
    EXPECT_TRUE(cells.statusLine().value().paused);
    EXPECT_EQ(cells.statusLine().value().controllerLine(), QStringLiteral("Sync is paused."));

    // Compared with the value just before, as earlier steps may already have moved it.
    const int before = cells.liveSyncGeneration().value();
    cells.restartLiveSync();
    EXPECT_EQ(cells.liveSyncGeneration().value(), before + 1);
}

} // namespace
