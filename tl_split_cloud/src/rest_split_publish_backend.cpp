/*
 * Writes publish documents through the store's REST client. Both methods end in commitAll, which
 * sends a single commit and turns a failed result into SplitPublishFailure; a lone document is
 * simply a batch of one.
 */
#include "tl_split_cloud/rest_split_publish_backend.h"

#include "tl_cloud_rest/cloud_store_client.h"

namespace tl::split {

namespace {

QCoro::Task<void> commitAll(cloud::CloudStoreRestClient &client, SplitMergeBatch batch)
{
    QList<cloud::CloudWrite> writes;
    writes.reserve(batch.size());
    // The batch is this coroutine's own copy, so its paths and field maps can be moved out.
    for (auto &[path, fields] : batch)
        writes.append(cloud::UpdateWrite {.path = std::move(path), .fields = std::move(fields)});
    const cloud::CloudStoreResult<void> done = co_await client.commit(std::move(writes));
    if (!done)
        throw SplitPublishFailure(QStringLiteral("split publish failed (%1): %2")
                                      .arg(cloud::failureKindText(done.error().kind), done.error().message)
                                      .toStdString());
}

} // namespace

RestSplitPublishBackend::RestSplitPublishBackend(cloud::CloudStoreRestClient &client)
    : m_client(client)
{
}

QCoro::Task<void> RestSplitPublishBackend::setMerge(QString path, QVariantMap fields)
{
    // Not a coroutine itself: the batch moves by value into commitAll's frame, so the task does
    // not depend on these parameters after the return.
    return commitAll(m_client, {{std::move(path), std::move(fields)}});
}

QCoro::Task<void> RestSplitPublishBackend::commitMergeBatch(SplitMergeBatch batch)
{
    return commitAll(m_client, std::move(batch));
}

} // namespace tl::split
