#pragma once

// The document world a picture tool draws its screens in: a real document
// manager over a temporary folder and a fixed clock, and the app state over
// it once the tool has opened what it needs. Owned by the tool's main
// thread; the state goes first and the manager is disposed last.
#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <memory>

namespace tl::gallery {

struct PictureWorldOptions {
    QDateTime now;
    // The lock's view of other processes; none: the system's.
    document::ProcessProbe *probe = nullptr;
    // For the encryption steps; none: loaded at the real costs.
    const crypto::Sodium *sodium = nullptr;
    // Whether opened documents join the recent list.
    bool keepRecents = true;
};

class PictureWorld {
public:
    explicit PictureWorld(PictureWorldOptions options);
    ~PictureWorld();
    PictureWorld(const PictureWorld &) = delete;
    PictureWorld &operator=(const PictureWorld &) = delete;

    [[nodiscard]] QString folder() const { return m_dir.path(); }
    [[nodiscard]] QString support() const;
    [[nodiscard]] QString homePath() const;
    [[nodiscard]] QString file(const QString &name) const;

    [[nodiscard]] ManualClock &clock() { return m_clock; }
    [[nodiscard]] document::DocumentManager &manager() { return *m_manager; }
    [[nodiscard]] AtomicFileWriter &writer() { return m_writer; }
    [[nodiscard]] document::MachineIdentity &machine() { return m_machine; }
    // The state over the manager, made on the first call, which waits until
    // the open document's database is there.
    [[nodiscard]] AppState &state();

private:
    QTemporaryDir m_dir;
    ManualClock m_clock;
    document::BackupService m_backups;
    document::SystemProcessProbe m_systemProbe;
    document::MachineIdentity m_machine;
    document::DocumentLock m_lock;
    AtomicFileWriter m_writer;
    document::RecentDocuments m_recents;
    std::unique_ptr<document::DocumentManager> m_manager;
    MemoryUserPreferences m_preferences;
    std::unique_ptr<AppState> m_state;
};

} // namespace tl::gallery
