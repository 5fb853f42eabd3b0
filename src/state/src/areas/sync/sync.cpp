/*
 * Turns the state of automatic sync into what the screens show, and finds out which documents
 * there are to sync. The status notifier and the paused flag feed a derived line, and listeners
 * copy each new value into the page's cells. Two async cells ask the overrides' actions for the
 * local document uid and for the discovery result. Their sources carry a round number, so a
 * refresh can make them ask again.
 */
#include "tl_state/areas/sync/sync.h"

#include "tl_core/message_ids.h"
#include "tl_l10n/app_localizations.h"
#include "tl_state/areas/account/identity.h"
#include "tl_state/areas/document_cells.h"
#include "tl_sync_engine/auto_sync_status.h"
#include "tl_sync_engine/live_sync_controller.h"

namespace tl {

namespace {

// Renders in English with US formats, whatever the app language is.
SyncStatusLine lineOf(const sync::AutoSyncStatus &status, bool paused)
{
    const AppLocalizationsEn en;
    SyncStatusLine line;
    line.needsAttention = status.needsAttention;
    line.paused = paused;
    // While paused, the single paused text replaces the status lines and no warning is set, but
    // needsAttention is still passed on.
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
        // The parts of the warning are joined by spaces into one line, whereas the status lines
        // above are joined by line breaks: A and B give "A B" here.
        QStringList parts;
        for (const Message &m : sync::lineTexts(*status.line))
            parts.append(en.render(m));
        line.warning = parts.join(QLatin1Char(' '));
    }
    return line;
}

AutoSyncStatus pageStatusOf(const sync::AutoSyncStatus &status)
{
    return {.lastSynced = status.lastSyncedAt,
        .changesWaiting = status.waiting,
        .waitingForConnection = status.waitingForConnection};
}

} // namespace

// The controller's status and what it is turned into for the screens: each
// change is written into the page's cells as it happens.
struct SyncCells::Live {
    sync::AutoSyncStatusNotifier status;
    SettableCell<bool> paused {false};
    SettableCell<int> generation {0};
    ValueCell<SyncStatusLine> line {[this] { return lineOf(status.value(), paused.value()); }};
    std::unique_ptr<Listener<SyncStatusLine>> lineWrites;
    std::unique_ptr<Listener<sync::AutoSyncStatus>> statusWrites;
    std::unique_ptr<sync::LiveSyncController> controller; // last: it writes the status
};

SyncCells::SyncCells(SyncOverrides overrides, IdentityCells &identity, DocumentCells &document)
    : m_overrides(overrides)
    , m_gateOpen(
          [this, &identity] { return identity.currentUserUid().value().has_value() && m_switchOpen.value(); })
    , m_documentUid(
          [this, &document] {
              // The uid is left out because this lookup does not depend on the user, so signing in
              // or out does not repeat it. The database is not used by the reader either; it is
              // there so that another document changes the source.
              return Source {.actions = m_overrides.actions,
                  .uid = std::nullopt,
                  .database = document.database().value(),
                  .round = m_round.value()};
          },
          [](Source source) -> QCoro::Task<std::optional<QString>> {
              if (!source.actions)
                  co_return std::nullopt;
              co_return co_await source.actions->localDocumentUid();
          })
    , m_discovery(
          [this, &identity, &document] {
              return Source {.actions = m_overrides.actions,
                  .uid = identity.currentUserUid().value(),
                  .database = document.database().value(),
                  .round = m_round.value()};
          },
          [](Source source) -> QCoro::Task<DocumentDiscoveryResult> {
              // Without actions or a user the result is an empty discovery, not an error.
              if (!source.actions || !source.uid)
                  co_return DocumentDiscoveryResult {};
              co_return co_await source.actions->discoverDocuments(*source.uid);
          })
    , m_live(std::make_unique<Live>())
{
    // The listeners below report changes only, so the starting values are copied by hand first.
    m_statusLine.set(m_live->line.value());
    m_autoSync.set(pageStatusOf(m_live->status.value()));
    m_live->lineWrites = m_live->line.listen(
        [this](const SyncStatusLine &, const SyncStatusLine &next) { m_statusLine.set(next); });
    m_live->statusWrites = m_live->status.listen([this](const sync::AutoSyncStatus &, const sync::AutoSyncStatus &next) {
        m_autoSync.set(pageStatusOf(next));
    });
}

SyncCells::~SyncCells() = default;

sync::AutoSyncStatusNotifier &SyncCells::autoSyncStatus()
{
    return m_live->status;
}

SettableCell<bool> &SyncCells::paused()
{
    return m_live->paused;
}

Cell<int> &SyncCells::liveSyncGeneration()
{
    return m_live->generation;
}

void SyncCells::restartLiveSync()
{
    // Only the number moves here; the controller is not touched, so a restart is up to whoever
    // follows the generation cell.
    m_live->generation.set(m_live->generation.value() + 1);
}

void SyncCells::setLiveSyncController(std::unique_ptr<sync::LiveSyncController> controller)
{
    m_live->controller = std::move(controller);
}

sync::LiveSyncController *SyncCells::liveSyncController()
{
    return m_live->controller.get();
}

void SyncCells::refreshDocument()
{
    // The round is part of both sources, so going from 3 to 4 makes them differ even if user and
    // document are the same.
    m_round.set(m_round.value() + 1);
}

} // namespace tl
