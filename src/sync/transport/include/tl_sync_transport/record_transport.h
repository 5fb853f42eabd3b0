#pragma once

#include "tl_cloud/sync_record_codec.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_core/async/stream.h"
#include "tl_core/failure.h"
#include "tl_core/time/clock.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tl::sync {

// The plain fields a transaction's record carries for scoped fetches. The
// server sees them: a day and an account id, never amounts, payees or memos.
struct ScopedFetchMetadata {
    std::optional<qint64> date; // whole days since the Unix epoch
    std::optional<QString> accountId;
};

struct RecordToWrite {
    cloud::SyncRecordContainer container;
    ScopedFetchMetadata scope = {};
};

// A place in a document's record order: server time, then record uid.
struct RecordPosition {
    QString recordUid; // empty: before every record of that time
    qint64 serverMicros = 0;
    friend bool operator==(const RecordPosition &, const RecordPosition &) = default;
};

// One page of fetched records. Hits that do not read as records are left
// out and named in `quarantinedUids`; `last` still moves past them, so a
// cursor kept from it never reads them again.
struct RecordPage {
    QList<cloud::SyncRecordContainer> records;
    QStringList quarantinedUids;
    int hits = 0; // documents the server returned, readable or not
    std::optional<RecordPosition> last;
};

inline constexpr int kRecordPageSize = 500;
inline constexpr std::chrono::milliseconds kHeadWriteBound {8'000};

// A write the server's rules refused; the user reads how many changes it held.
class SyncWriteRefused : public Failure {
public:
    explicit SyncWriteRefused(int changes);
};

// The cloud could not be reached.
class CloudUnreachable : public Failure {
public:
    CloudUnreachable();
};

// Any other failure of a record transport's call; the detail names the
// operation and the kind.
class RecordTransportFailure : public Failure {
public:
    RecordTransportFailure(cloud::CloudStoreFailureKind kind, const QString &detail);
    [[nodiscard]] cloud::CloudStoreFailureKind kind() const noexcept { return m_kind; }

private:
    cloud::CloudStoreFailureKind m_kind;
};

// A stream of record signals ("uid@micros") that serves one listener and
// starts its work only when that listener comes.
class RecordSignalStream {
public:
    virtual ~RecordSignalStream() = default;
    // A second listen is a programming error (std::logic_error).
    [[nodiscard]] virtual std::unique_ptr<Subscription> listen(StreamHandlers<QString> handlers) = 0;
};

// What sync writes and reads its records through. The user uid and the
// document uid come first in every call; both are path segments.
class RecordChangeWatcher {
public:
    virtual ~RecordChangeWatcher() = default;

    // All or none; the head bump after it never fails the call. Throws
    // SyncWriteRefused for a write the rules refuse and CloudUnreachable when
    // no answer came (the records may still have been applied).
    [[nodiscard]] virtual QCoro::Task<void> writeRecords(
        QString userUid, QString documentUid, QList<RecordToWrite> records)
        = 0;
    // Records strictly after the position, in record order; at most 500.
    [[nodiscard]] virtual QCoro::Task<RecordPage> fetchRecordsUpdatedAfter(
        QString userUid, QString documentUid, RecordPosition after, int pageSize = kRecordPageSize)
        = 0;
    // Records whose server time lies in [lower, upper], after the position when given.
    [[nodiscard]] virtual QCoro::Task<RecordPage> fetchRecordsInOverlapWindow(QString userUid,
        QString documentUid, std::optional<RecordPosition> after, qint64 upperMicros, qint64 lowerMicros,
        int pageSize = kRecordPageSize)
        = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<qint64>> fetchHighestServerMicros(
        QString userUid, QString documentUid)
        = 0;
    // The records of these uids as they are now, in the order given; a uid
    // the cloud holds no record of is left out. `last` stays empty.
    [[nodiscard]] virtual QCoro::Task<RecordPage> fetchRecordsByUid(
        QString userUid, QString documentUid, QStringList recordUids)
        = 0;
    // Signals the first record after the position, once per change of it.
    [[nodiscard]] virtual std::unique_ptr<RecordSignalStream> watchRecordsAfter(
        QString userUid, QString documentUid, RecordPosition after)
        = 0;
};

// This device's id for a user; nothing when it has none.
using WriterDeviceIdGetter = std::function<QCoro::Task<std::optional<QString>>(QString userUid)>;

// How often a watch polls, and the clock whose timers it waits on.
struct PollingPolicy {
    Duration period = std::chrono::seconds(60);
    Clock *timers = nullptr; // null: the transport's clock
};

// The records of a document over the cloud store's REST interface; its
// watch polls for the first record after its position.
class RestRecordTransport final : public RecordChangeWatcher {
public:
    // The client and the clocks must outlive the transport, every call in
    // flight and every watch it hands out.
    RestRecordTransport(cloud::CloudStoreRestClient &client, WriterDeviceIdGetter writerDeviceId,
        Clock &clock, PollingPolicy policy = {}, Duration headWriteBound = kHeadWriteBound);

    // "sync_docs/{uid}/documents/{doc}"; std::invalid_argument when either is not a segment.
    [[nodiscard]] static QString documentPath(const QString &userUid, const QString &documentUid);
    // The set write of one record under a document folder, its server time
    // left to the server.
    [[nodiscard]] static cloud::SetWrite recordWrite(
        const QString &documentFolder, const RecordToWrite &record);

    QCoro::Task<void> writeRecords(
        QString userUid, QString documentUid, QList<RecordToWrite> records) override;
    QCoro::Task<RecordPage> fetchRecordsUpdatedAfter(
        QString userUid, QString documentUid, RecordPosition after, int pageSize = kRecordPageSize) override;
    QCoro::Task<RecordPage> fetchRecordsInOverlapWindow(QString userUid, QString documentUid,
        std::optional<RecordPosition> after, qint64 upperMicros, qint64 lowerMicros,
        int pageSize = kRecordPageSize) override;
    QCoro::Task<std::optional<qint64>> fetchHighestServerMicros(
        QString userUid, QString documentUid) override;
    QCoro::Task<RecordPage> fetchRecordsByUid(
        QString userUid, QString documentUid, QStringList recordUids) override;
    std::unique_ptr<RecordSignalStream> watchRecordsAfter(
        QString userUid, QString documentUid, RecordPosition after) override;

private:
    struct Watch;
    class Stream;

    QCoro::Task<void> bumpHead(QString userUid, QString folder);
    QCoro::Task<void> writeHead(QString userUid, QString folder);
    QCoro::Task<RecordPage> page(QString operation, QString folder, cloud::CloudQuery query);
    static QCoro::Task<void> poll(std::shared_ptr<Watch> watch);

    cloud::CloudStoreRestClient *m_client;
    WriterDeviceIdGetter m_writerDeviceId;
    Clock &m_clock;
    PollingPolicy m_policy;
    Duration m_headWriteBound;
};

// "uid@micros".
[[nodiscard]] QString recordSignal(const QString &recordUid, qint64 serverMicros);

// The poll period a configuration asks for: 60 s without one, never below 5 s.
[[nodiscard]] Duration pollPeriodFor(std::optional<int> pollSeconds);

} // namespace tl::sync
