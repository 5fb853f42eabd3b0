#pragma once

#include "tl_core/async/cells.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace tl::sync {
class AutoSyncStatusNotifier;
class LiveSyncController;
} // namespace tl::sync

namespace tl {

// What automatic sync shows: the status block's sentences and the marks of
// the shell and the cloud page.
struct SyncStatusLine {
    QString text; // the status block, one sentence a line; "Sync is paused." while paused
    bool needsAttention = false;
    bool paused = false;

    // --- live sync ---------------------------------------------------------
    QStringList lines = {}; // the status block's sentences
    QString warning = {}; // the last push's warning line; empty when none

    friend bool operator==(const SyncStatusLine &, const SyncStatusLine &) = default;
};

struct SyncOverrides { };

// The cells of sync the screens bind, and the live sync controller the
// application wires over them.
class SyncCells {
public:
    explicit SyncCells(SyncOverrides overrides = {});
    ~SyncCells();
    SyncCells(const SyncCells &) = delete;
    SyncCells &operator=(const SyncCells &) = delete;

    [[nodiscard]] Cell<SyncStatusLine> &statusLine();

    // --- live sync ---------------------------------------------------------
    // The one automatic sync status, whichever document is open.
    [[nodiscard]] sync::AutoSyncStatusNotifier &autoSyncStatus();
    // True while a signed-in user's sync is switched off from the cloud.
    [[nodiscard]] SettableCell<bool> &paused();
    // Raised by restartLiveSync (after an identity wipe, after a manual pull
    // that succeeded): the controller is built again.
    [[nodiscard]] Cell<int> &liveSyncGeneration();
    void restartLiveSync();
    // The controller, kept for the life of the state once the application
    // made it; it goes before the status it writes.
    void setLiveSyncController(std::unique_ptr<sync::LiveSyncController> controller);
    [[nodiscard]] sync::LiveSyncController *liveSyncController();

private:
    struct Parts;
    std::unique_ptr<Parts> m;
};

} // namespace tl
