/*
 * Moves a document's records to and from the cloud store, and watches for newer ones. A write
 * commits the whole batch first and then updates a small head document, whose failure does not
 * undo or fail the write. Reads page through records ordered by server time and then record uid,
 * and set aside the ids of those that do not decode. A watch repeats a one-record query from a
 * fixed position and hands its listener a signal when the first hit changes. Failed requests reach
 * callers as exceptions carrying a reason; in a watch they go to onError instead.
 */
#include "tl_sync_transport/record_transport.h"

#include "record_decoding.h"
#include "tl_cloud_rest/rest_ops.h"
#include "tl_core/async/async.h"
#include "tl_core/async/worker.h"
#include "tl_core/message_ids.h"

#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcRecords, "RecordTransport")

using cloud::CloudInstant;
using cloud::CloudQuery;
using cloud::CloudStoreFailure;
using cloud::CloudStoreFailureKind;

namespace {

const QString kRecords = QStringLiteral("records");
const QString kServerTime = QStringLiteral("serverUpdatedAt");
const QString kRecordUid = QStringLiteral("recordUid");

// Wrapped so the value travels as an instant, not a plain integer: the decoder takes a server time
// only from an instant.
QVariant instantOf(qint64 micros)
{
    return QVariant::fromValue(CloudInstant {micros});
}

// Records can share a server time, so the uid breaks the tie and gives paging one fixed order. The
// values in startAfterOf must follow the same order as these keys.
QList<cloud::CloudOrderBy> recordOrder()
{
    return {{kServerTime}, {kRecordUid}};
}

QList<cloud::CloudOrderBy> highestFirst()
{
    return {{kServerTime, true}};
}

// From position (1000, "b") the next record is "c" at 1000 if there is one, and otherwise the
// first at a later time. With the time alone, "c" would be skipped.
QVariantList startAfterOf(const RecordPosition &position)
{
    return {instantOf(position.serverMicros), position.recordUid};
}

// Zero and negative sizes become 1, and anything above kRecordPageSize is cut down to it, so a
// page may hold fewer records than the caller asked for.
int boundedPage(int pageSize)
{
    return std::clamp(pageSize, 1, kRecordPageSize);
}

// A failed request and a reply that does not decode come back through the same result, so callers
// check for failure once.
QCoro::Task<cloud::CloudStoreResult<QList<RecordHit>>> recordsOf(
    cloud::CloudStoreRestClient &client, QString folder, CloudQuery query)
{
    const auto reply = co_await client.runQueryReply(kRecords, std::move(folder), std::move(query));
    if (!reply)
        co_return unexpected(reply.error());
    co_return decodeRecordReply(*reply);
}

[[noreturn]] void throwFailure(const QString &operation, const CloudStoreFailure &failure)
{
    throw RecordTransportFailure(failure.kind,
        QStringLiteral("RestRecordTransport.%1 failed (%2): %3")
            .arg(operation, cloud::failureKindText(failure.kind), failure.message));
}

} // namespace

SyncWriteRefused::SyncWriteRefused(int changes)
    : Failure(FailureReason::invalid, msg::syncRefusedNotice(changes),
        QStringLiteral("SyncWriteRefused: sync write refused"))
{
}

CloudUnreachable::CloudUnreachable()
    : Failure(FailureReason::offline, msg::failureReasonOffline(), QStringLiteral("CloudUnreachable"))
{
}

RecordTransportFailure::RecordTransportFailure(CloudStoreFailureKind kind, const QString &detail)
    : Failure(cloud::failureReasonOf(kind), cloud::failureMessageOf(kind), detail)
    , m_kind(kind)
{
}

// Uid "abc" at 1700 gives "abc@1700". The time is included so that a record written again under
// the same uid gives a new signal.
QString recordSignal(const QString &recordUid, qint64 serverMicros)
{
    return recordUid + QLatin1Char('@') + QString::number(serverMicros);
}

// No value gives 60 seconds, 2 or a negative number gives 5, and 90 stays 90.
Duration pollPeriodFor(std::optional<int> pollSeconds)
{
    constexpr int kDefault = 60;
    constexpr int kLeast = 5;
    return std::chrono::seconds(std::max(pollSeconds.value_or(kDefault), kLeast));
}

RestRecordTransport::RestRecordTransport(cloud::CloudStoreRestClient &client,
    WriterDeviceIdGetter writerDeviceId, Clock &clock, PollingPolicy policy, Duration headWriteBound)
    : m_client(&client)
    , m_writerDeviceId(std::move(writerDeviceId))
    , m_clock(clock)
    , m_policy(policy)
    , m_headWriteBound(headWriteBound)
{
    // poll uses this pointer without checking it, so it must be set before any watch starts.
    if (!m_policy.timers)
        m_policy.timers = &m_clock;
}

QString RestRecordTransport::documentPath(const QString &userUid, const QString &documentUid)
{
    const std::optional<QString> path = cloud::documentPath(
        {QStringLiteral("sync_docs"), userUid, QStringLiteral("documents"), documentUid});
    if (!path)
        throw std::invalid_argument("documentPath: a uid that is not a path segment");
    return *path;
}

cloud::SetWrite RestRecordTransport::recordWrite(const QString &documentFolder, const RecordToWrite &record)
{
    const cloud::SyncRecordContainer &c = record.container;
    // The uid is joined into the path below as it stands, so one that is not a single segment
    // would address some other place.
    if (!cloud::isPathSegment(c.recordUid))
        throw std::invalid_argument("recordWrite: a record uid that is not a path segment");
    // serverUpdatedAt is written as instant zero, whatever the container holds, and is named again
    // at the end of the SetWrite. The casts widen the key version and bucket length to qint64, the
    // integer type the decoder reads back.
    QVariantMap fields {
        {kRecordUid, c.recordUid},
        {QStringLiteral("v"), c.v},
        {QStringLiteral("keyVersion"), qint64(c.keyVersion)},
        {QStringLiteral("updatedAt"), c.updatedAtMillis},
        {kServerTime, instantOf(0)},
        {QStringLiteral("deletedAt"), c.deletedAt},
        {QStringLiteral("bucketLen"), qint64(c.bucketLen)},
        {QStringLiteral("nonce"), c.nonce},
        {QStringLiteral("ct"), c.ct},
    };
    // Scope fields are left out when unset, not written as null. The record decoder reads past
    // both of them.
    if (record.scope.date)
        fields.insert(QStringLiteral("date"), *record.scope.date);
    if (record.scope.accountId)
        fields.insert(QStringLiteral("accountId"), *record.scope.accountId);
    return cloud::SetWrite {documentFolder + QLatin1Char('/') + kRecords + QLatin1Char('/') + c.recordUid,
        std::move(fields), {kServerTime}};
}

QCoro::Task<void> RestRecordTransport::writeRecords(
    QString userUid, QString documentUid, QList<RecordToWrite> records)
{
    // An empty batch sends nothing and leaves the head untouched.
    if (records.isEmpty())
        co_return;
    const QString folder = documentPath(userUid, documentUid);
    // Counted now because the list is moved into the worker below, and the refusal message still
    // needs the number.
    const int count = int(records.size());
    // A batch's body is some hundreds of KiB of JSON, built off this thread
    // so the screens keep their frames.
    QCoro::Task<std::optional<QByteArray>> encoding
        = onWorker([records = std::move(records), folder, prefix = m_client->resourcePrefix()] {
              // Runs on the worker with only what was captured: the records, the folder and the
              // prefix, which was fetched from the client beforehand. Keep the transport's own
              // members out of here.
              QList<cloud::CloudWrite> writes;
              writes.reserve(records.size());
              for (const RecordToWrite &record : records)
                  writes.append(recordWrite(folder, record));
              return cloud::commitBody(writes, std::nullopt, prefix);
          });
    // Nullopt means the body could not be built, so nothing has been sent at that point.
    std::optional<QByteArray> body = co_await std::move(encoding);
    if (!body)
        throwFailure(QStringLiteral("writeRecords"),
            {CloudStoreFailureKind::serverError, QStringLiteral("refused a malformed document path")});
    const auto committed = co_await m_client->commitEncoded(std::move(*body));
    if (!committed) {
        // A refusal gets its own type with the size of the whole batch, since the commit does not
        // tell which record was at fault.
        if (committed.error().kind == CloudStoreFailureKind::permissionDenied)
            throw SyncWriteRefused(count);
        // Whether a commit that got no answer was applied is unknown: the
        // caller sends the same records again, which changes nothing.
        if (committed.error().kind == CloudStoreFailureKind::network)
            throw CloudUnreachable();
        throwFailure(QStringLiteral("writeRecords"), committed.error());
    }
    // Runs only after the records are committed, so the head never announces a batch that failed.
    // It is awaited, so a slow head write delays the caller too.
    co_await bumpHead(std::move(userUid), folder);
}

QCoro::Task<void> RestRecordTransport::bumpHead(QString userUid, QString folder)
{
    // The records are in; a head that lags only delays other devices until they open.
    try {
        QCoro::Task<void> write = writeHead(std::move(userUid), std::move(folder));
        // Any std::exception from the head write ends in the warning below. If it escaped, the
        // caller would take a committed batch for a failed one and send it again.
        co_await withTimeout(m_clock, m_headWriteBound, std::move(write));
    } catch (const std::exception &error) {
        qCWarning(lcRecords) << "the head bump failed, the records are committed and other devices catch up "
                                "when opened:"
                             << error.what();
    }
}

QCoro::Task<void> RestRecordTransport::writeHead(QString userUid, QString folder)
{
    // Without a getter, or with no device id from it, the head is skipped quietly and this is not
    // treated as a failure.
    if (!m_writerDeviceId)
        co_return;
    const std::optional<QString> deviceId = co_await m_writerDeviceId(std::move(userUid));
    if (!deviceId || deviceId->isEmpty())
        co_return;
    // In spite of its name, this field is written as an instant and not as a number of
    // milliseconds.
    const QString atMillis = QStringLiteral("atMillis");
    QVariantMap fields;
    fields.insert(QStringLiteral("writerDeviceId"), *deviceId);
    fields.insert(atMillis, instantOf(0));
    QList<cloud::CloudWrite> writes;
    writes.append(cloud::SetWrite {folder + QStringLiteral("/meta/head"), std::move(fields), {atMillis}});
    const auto committed = co_await m_client->commit(std::move(writes));
    // Thrown for bumpHead to catch and log; it does not reach the caller of writeRecords.
    if (!committed)
        throw std::runtime_error(
            QStringLiteral("head write failed (%1): %2")
                .arg(cloud::failureKindText(committed.error().kind), committed.error().message)
                .toStdString());
}

QCoro::Task<RecordPage> RestRecordTransport::page(QString operation, QString folder, CloudQuery query)
{
    auto hits = co_await recordsOf(*m_client, std::move(folder), std::move(query));
    if (!hits)
        throwFailure(operation, hits.error());
    QList<RecordHit> found = std::move(hits).value();
    RecordPage page;
    // Counts every hit, readable or not. With three hits of which one does not decode, hits is 3,
    // records holds 2 and quarantinedUids holds 1.
    page.hits = int(found.size());
    page.records.reserve(page.hits);
    for (RecordHit &hit : found) {
        // The position moves on before the record is checked, so an unreadable record cannot make
        // the next page start at the same place again. A hit without a server time leaves the
        // position where it was.
        if (hit.serverMicros)
            page.last = RecordPosition {hit.id, *hit.serverMicros};
        if (!hit.record) {
            page.quarantinedUids.append(hit.id);
            continue;
        }
        page.records.append(std::move(*hit.record));
    }
    if (!page.quarantinedUids.isEmpty())
        qCWarning(lcRecords) << operation << "skipped records that do not read:" << page.quarantinedUids;
    co_return page;
}

QCoro::Task<RecordPage> RestRecordTransport::fetchRecordsUpdatedAfter(
    QString userUid, QString documentUid, RecordPosition after, int pageSize)
{
    CloudQuery query {
        .orderBy = recordOrder(), .startAfter = startAfterOf(after), .limit = boundedPage(pageSize)};
    const QString folder = documentPath(userUid, documentUid);
    co_return co_await page(QStringLiteral("fetchRecordsUpdatedAfter"), folder, std::move(query));
}

QCoro::Task<RecordPage> RestRecordTransport::fetchRecordsInOverlapWindow(QString userUid, QString documentUid,
    std::optional<RecordPosition> after, qint64 upperMicros, qint64 lowerMicros, int pageSize)
{
    CloudQuery query {.orderBy = recordOrder(), .limit = boundedPage(pageSize)};
    // Both ends of the window are inclusive. To page through it, keep the bounds the same and pass
    // the last position as after.
    query.where.append({kServerTime, cloud::CloudFilterOp::greaterThanOrEqualTo, instantOf(lowerMicros)});
    query.where.append({kServerTime, cloud::CloudFilterOp::lessThanOrEqualTo, instantOf(upperMicros)});
    if (after)
        query.startAfter = startAfterOf(*after);
    const QString folder = documentPath(userUid, documentUid);
    co_return co_await page(QStringLiteral("fetchRecordsInOverlapWindow"), folder, std::move(query));
}

QCoro::Task<std::optional<qint64>> RestRecordTransport::fetchHighestServerMicros(
    QString userUid, QString documentUid)
{
    CloudQuery query {.orderBy = highestFirst(), .limit = 1};
    const QString folder = documentPath(userUid, documentUid);
    auto hits = co_await recordsOf(*m_client, folder, std::move(query));
    if (!hits)
        throwFailure(QStringLiteral("fetchHighestServerMicros"), hits.error());
    if (hits.value().isEmpty())
        co_return std::nullopt;
    // A newest record whose server time is not an instant gives nullopt too, the same answer as
    // for a document with no records.
    co_return hits.value().front().serverMicros;
}

// Fetches the records one at a time, in the order asked. Uids with no document are left out of the
// page entirely, not even counted in hits, and last stays unset because this is no position in the
// server's order.
QCoro::Task<RecordPage> RestRecordTransport::fetchRecordsByUid(
    QString userUid, QString documentUid, QStringList recordUids)
{
    const QString folder = documentPath(userUid, documentUid);
    RecordPage page;
    for (const QString &uid : recordUids) {
        // A uid that names no document (it came from a record's fields) has no record.
        if (!cloud::isPathSegment(uid))
            continue;
        auto got = co_await m_client->get(folder + QLatin1Char('/') + kRecords + QLatin1Char('/') + uid);
        if (!got)
            throwFailure(QStringLiteral("fetchRecordsByUid"), got.error());
        if (!got.value())
            continue;
        ++page.hits;
        std::optional<cloud::SyncRecordContainer> record = recordFromFields(*got.value());
        // The uid inside the record must match the id it was fetched by; a record stored under
        // another's id is quarantined, not returned.
        if (record && record->recordUid == uid)
            page.records.append(std::move(*record));
        else
            page.quarantinedUids.append(uid);
    }
    co_return page;
}

// --- the watch -----------------------------------------------------------

struct RestRecordTransport::Watch {
    // A plain pointer that keeps nothing alive: the transport has to outlast its watches.
    RestRecordTransport *transport = nullptr;
    QString folder;
    // Polling does not move this position. Each probe asks for the first record after the same
    // place, and a caller who has caught up starts a new watch from there.
    RecordPosition after;
    StreamHandlers<QString> handlers;
    // Set when the subscription ends or a probe fails. poll looks at it again after each wait and
    // after onData, since either may have ended the watch.
    bool cancelled = false;
    // Holds this watch through its callback; the subscription's end drops it.
    std::unique_ptr<Timer> pending;
    std::optional<QString> lastSignal;
};

class RestRecordTransport::Stream final : public RecordSignalStream {
    class Hold final : public Subscription {
    public:
        explicit Hold(std::shared_ptr<Watch> watch)
            : m_watch(std::move(watch))
        {
        }
        ~Hold() override
        {
            // A probe may be waiting for its reply right now. It holds the watch through its own
            // shared_ptr, sees this flag when it resumes, and stops without calling the listener.
            m_watch->cancelled = true;
            // The timer's callback holds the watch and the watch holds the timer. Dropping the
            // timer breaks that circle, which would otherwise keep both alive.
            m_watch->pending.reset();
        }

    private:
        std::shared_ptr<Watch> m_watch;
    };

public:
    explicit Stream(std::shared_ptr<Watch> watch)
        : m_watch(std::move(watch))
    {
    }

    std::unique_ptr<Subscription> listen(StreamHandlers<QString> handlers) override
    {
        if (!m_watch)
            throw std::logic_error("a record watch serves one listener");
        // Leaves the stream empty, so a second listen throws.
        const std::shared_ptr<Watch> watch = std::exchange(m_watch, nullptr);
        watch->handlers = std::move(handlers);
        // Made before the first poll, so the subscription already exists if a handler is called
        // early. The task from poll is dropped on purpose: a QCoro task starts at once and runs on
        // without being awaited.
        auto hold = std::make_unique<Hold>(watch);
        poll(watch);
        return hold;
    }

private:
    std::shared_ptr<Watch> m_watch;
};

std::unique_ptr<RecordSignalStream> RestRecordTransport::watchRecordsAfter(
    QString userUid, QString documentUid, RecordPosition after)
{
    auto watch = std::make_shared<Watch>();
    watch->transport = this;
    watch->folder = documentPath(userUid, documentUid);
    watch->after = std::move(after);
    return std::make_unique<Stream>(std::move(watch));
}

// Takes the shared_ptr by value so the watch outlives each wait, even when the subscription is
// dropped meanwhile. One call makes one probe and then sets the timer for the next.
QCoro::Task<void> RestRecordTransport::poll(std::shared_ptr<Watch> watch)
{
    if (watch->cancelled)
        co_return;
    RestRecordTransport &self = *watch->transport;
    CloudQuery probe {.orderBy = recordOrder(), .startAfter = startAfterOf(watch->after), .limit = 1};
    auto hits = co_await recordsOf(*self.m_client, watch->folder, std::move(probe));
    if (watch->cancelled)
        co_return;
    if (!hits) {
        const CloudStoreFailureKind kind = hits.error().kind;
        // The server's message stays out of what the listener is handed.
        const std::exception_ptr error = kind == CloudStoreFailureKind::network
            ? std::make_exception_ptr(CloudUnreachable())
            : std::make_exception_ptr(RecordTransportFailure(kind,
                QStringLiteral("RecordTransport.watchRecordsAfter failed (%1)")
                    .arg(cloud::failureKindText(kind))));
        // The handlers are moved to a local first, so the watch no longer refers to the listener
        // while it is being told of the end.
        const StreamHandlers<QString> handlers = std::exchange(watch->handlers, {});
        // A failure ends the watch for good: no timer is started, and the listener gets onError
        // followed by onDone. To go on, the caller must ask for a new watch.
        watch->cancelled = true;
        if (handlers.onError)
            handlers.onError(error);
        if (handlers.onDone)
            handlers.onDone();
        co_return;
    }
    if (!hits.value().isEmpty()) {
        const RecordHit &hit = hits.value().front();
        if (hit.serverMicros) {
            const QString signal = recordSignal(hit.id, *hit.serverMicros);
            // The same first hit comes back on each probe until something changes, so it is
            // reported once.
            if (signal != watch->lastSignal) {
                watch->lastSignal = signal;
                if (watch->handlers.onData)
                    watch->handlers.onData(signal);
                // The handler may have dropped the subscription. Going on would start a timer that
                // nothing is left to cancel.
                if (watch->cancelled)
                    co_return;
            }
        }
    }
    // Started only once this probe is finished, so probes of one watch do not overlap, and the
    // real spacing is the period plus the time a probe takes.
    watch->pending = self.m_policy.timers->startTimer(self.m_policy.period, [watch] { poll(watch); });
}

} // namespace tl::sync
