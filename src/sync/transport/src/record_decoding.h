#pragma once

#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_store_client.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tl::sync {

// One hit of a query over record documents: its id (the name's last
// segment), its server time when that is an instant, and the container, or
// nothing when one of its fields is missing or of another type.
struct RecordHit {
    QString id;
    std::optional<qint64> serverMicros;
    std::optional<cloud::SyncRecordContainer> record;
};

} // namespace tl::sync

// A page's list of hits grows by moving its memory, not each hit.
Q_DECLARE_TYPEINFO(tl::sync::RecordHit, Q_RELOCATABLE_TYPE);

namespace tl::sync {

// A runQuery reply over record documents, read straight off its tokens:
// a page holds hundreds, too many for a map of values each.
[[nodiscard]] cloud::CloudStoreResult<QList<RecordHit>> decodeRecordReply(const QByteArray &body);

// A record document's fields read one by one (a single GET), by the same
// rule as a page's.
[[nodiscard]] std::optional<cloud::SyncRecordContainer> recordFromFields(const QVariantMap &fields);

} // namespace tl::sync
