#pragma once

#include "tl_core/message.h"
#include "tl_core/time/clock.h"
#include "tl_secrets/system_secure_key_value_store.h"
#include "tl_sync_engine/pull.h"
#include "tl_sync_ring/document_binding.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <variant>

namespace tl::db {
class DatabaseThread;
}

namespace tl::sync {

class SyncService;

// Joined; the first pull's counts.
struct DocumentJoined {
    PullCounts firstPull;
};
// The file already has a cloud identity.
struct DocumentJoinAlreadyBoundLocally { };
// The file holds at least one account.
struct DocumentJoinRefusedNotEmpty {
    // "Join needs a genuinely empty document."
    [[nodiscard]] static Message message();
};
using DocumentJoinResult
    = std::variant<DocumentJoined, DocumentJoinAlreadyBoundLocally, DocumentJoinRefusedNotEmpty>;

// Binds a fresh, empty document file to an existing cloud document of the
// user and fills it by a first pull. The join's settings, the binding's file
// half and the default portfolio's release are written inside the pull's
// one apply transaction, so the file is joined exactly when the first pull
// applied, and left as it was when anything fails; this device's half of
// the binding and the file's location follow. Exceptions propagate. UI
// thread; the database thread and the store must outlive it.
class DocumentMaterializationService {
public:
    DocumentMaterializationService(
        db::DatabaseThread &database, SystemSecureKeyValueStore &store, Clock &clock);

    // firstPull: the sync service of this file for the document uid and the
    // user, holding the document's keys (std::invalid_argument otherwise).
    [[nodiscard]] QCoro::Task<DocumentJoinResult> join(
        QString documentUid, QString userUid, SyncService &firstPull);

private:
    db::DatabaseThread &m_database;
    DocumentBinding m_binding;
    DocumentLocationStore m_locations;
    Clock &m_clock;
};

} // namespace tl::sync
