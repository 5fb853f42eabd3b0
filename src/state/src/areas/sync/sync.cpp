#include "tl_state/areas/sync/sync.h"

#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"
#include "tl_sync_engine/auto_sync_status.h"
#include "tl_sync_engine/live_sync_controller.h"

namespace tl {

namespace {

SyncStatusLine lineOf(const sync::AutoSyncStatus &status, bool paused)
{
    const AppLocalizationsEn en;
    SyncStatusLine line;
    line.needsAttention = status.needsAttention;
    line.paused = paused;
    if (paused) {
        line.text = en.render(msg::syncPaused());
        line.lines = {line.text};
        return line;
    }
    for (const Message &m :
        sync::autoSyncStatusLines(status, QLocale(QLocale::English, QLocale::UnitedStates)))
        line.lines.append(en.render(m));
    line.text = line.lines.join(QLatin1Char('\n'));
    if (status.line) {
        QStringList parts;
        for (const Message &m : sync::lineTexts(*status.line))
            parts.append(en.render(m));
        line.warning = parts.join(QLatin1Char(' '));
    }
    return line;
}

} // namespace

struct SyncCells::Parts {
    sync::AutoSyncStatusNotifier status;
    SettableCell<bool> paused {false};
    SettableCell<int> generation {0};
    ValueCell<SyncStatusLine> line {[this] { return lineOf(status.value(), paused.value()); }};
    std::unique_ptr<sync::LiveSyncController> controller; // last: it writes the status
};

SyncCells::SyncCells(SyncOverrides)
    : m(std::make_unique<Parts>())
{
}

SyncCells::~SyncCells() = default;

Cell<SyncStatusLine> &SyncCells::statusLine()
{
    return m->line;
}

sync::AutoSyncStatusNotifier &SyncCells::autoSyncStatus()
{
    return m->status;
}

SettableCell<bool> &SyncCells::paused()
{
    return m->paused;
}

Cell<int> &SyncCells::liveSyncGeneration()
{
    return m->generation;
}

void SyncCells::restartLiveSync()
{
    m->generation.set(m->generation.value() + 1);
}

void SyncCells::setLiveSyncController(std::unique_ptr<sync::LiveSyncController> controller)
{
    m->controller = std::move(controller);
}

sync::LiveSyncController *SyncCells::liveSyncController()
{
    return m->controller.get();
}

} // namespace tl
