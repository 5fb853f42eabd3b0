/*
 * Wraps the store client's calls in operations that carry a caller's label, so that a failure says
 * which operation it came from. A failed client result becomes a RestTransportFailure, whose
 * reason and message both follow from the client's failure kind. tryCommit hands that failure back
 * as a value, while the other operations throw it. A document that does not exist is an empty
 * optional, not a failure.
 */
#include "tl_cloud_rest/rest_ops.h"

#include "tl_core/message_ids.h"

namespace tl::cloud {

FailureReason failureReasonOf(CloudStoreFailureKind kind)
{
    switch (kind) {
    case CloudStoreFailureKind::network:
        return FailureReason::offline;
    case CloudStoreFailureKind::unauthenticated:
        return FailureReason::unauthorized;
    case CloudStoreFailureKind::permissionDenied:
        return FailureReason::invalid;
    case CloudStoreFailureKind::notFound:
        return FailureReason::invalid;
    case CloudStoreFailureKind::aborted:
        return FailureReason::conflict;
    case CloudStoreFailureKind::serverError:
        return FailureReason::server;
    }
    return FailureReason::internal;
}

// Goes through the reason, not the kind, so kinds that share a reason share a message:
// permissionDenied and notFound both map to invalid, which has no case here and gets the unknown
// text.
Message failureMessageOf(CloudStoreFailureKind kind)
{
    switch (failureReasonOf(kind)) {
    case FailureReason::offline:
        return msg::failureReasonOffline();
    case FailureReason::unauthorized:
        return msg::failureReasonUnauthorized();
    case FailureReason::conflict:
        return msg::failureReasonConflict();
    case FailureReason::server:
        return msg::failureReasonServer();
    default:
        return msg::failureReasonUnknown();
    }
}

namespace {

QString textOf(const QString &label, const CloudStoreFailure &failure)
{
    return QStringLiteral("RestTransportFailure(%1, %2): %3")
        .arg(label, failureKindText(failure.kind), failure.message);
}

} // namespace

// The base class is initialised before the members, so failure.kind and textOf read both arguments
// while they are still whole; the moves into m_label and m_failure come afterwards.
RestTransportFailure::RestTransportFailure(QString label, CloudStoreFailure failure)
    : Failure(failureReasonOf(failure.kind), failureMessageOf(failure.kind), textOf(label, failure))
    , m_label(std::move(label))
    , m_failure(std::move(failure))
{
}

QString RestTransportFailure::text() const
{
    return textOf(m_label, m_failure);
}

// Keeps only a pointer, so the client must outlive this object and the tasks it starts.
RestOps::RestOps(CloudStoreRestClient &client)
    : m_client(&client)
{
}

QCoro::Task<std::optional<QVariantMap>> RestOps::get(QString label, QString path)
{
    auto result = co_await m_client->getDocument(std::move(path));
    if (!result)
        throw RestTransportFailure(std::move(label), result.error());
    if (!result.value())
        co_return std::nullopt;
    co_return result.value()->fields;
}

QCoro::Task<QList<CloudQueryDocument>> RestOps::query(
    QString label, QString collectionId, QString parent, CloudQuery query)
{
    query.where.clear();
    auto result = co_await m_client->runQuery(std::move(collectionId), std::move(parent), std::move(query));
    if (!result)
        throw RestTransportFailure(std::move(label), result.error());
    co_return std::move(result).value();
}

QCoro::Task<std::optional<CloudQueryDocument>> RestOps::highest(
    QString label, QString collectionId, QString parent, QString fieldPath)
{
    // Descending order with a limit of one puts the largest fieldPath value in front: of records
    // with seq 0 to 4, the one with 4 comes back.
    CloudQuery highestFirst;
    highestFirst.orderBy.append(CloudOrderBy {std::move(fieldPath), true});
    highestFirst.limit = 1;
    const QList<CloudQueryDocument> hits = co_await query(
        std::move(label), std::move(collectionId), std::move(parent), std::move(highestFirst));
    if (hits.isEmpty())
        co_return std::nullopt;
    co_return hits.front();
}

QCoro::Task<std::optional<RestTransportFailure>> RestOps::tryCommit(QString label, QList<CloudWrite> writes)
{
    auto result = co_await m_client->commit(std::move(writes));
    if (!result)
        co_return RestTransportFailure(std::move(label), result.error());
    co_return std::nullopt;
}

QCoro::Task<void> RestOps::commit(QString label, QList<CloudWrite> writes)
{
    std::optional<RestTransportFailure> failure = co_await tryCommit(std::move(label), std::move(writes));
    if (failure)
        throw *failure;
}

} // namespace tl::cloud
