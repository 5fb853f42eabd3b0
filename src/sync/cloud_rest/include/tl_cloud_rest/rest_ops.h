#pragma once

#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_core/failure.h"

namespace tl::cloud {

// What a failure of the kind means to the code above, and the sentence a user reads for it.
[[nodiscard]] FailureReason failureReasonOf(CloudStoreFailureKind kind);
[[nodiscard]] Message failureMessageOf(CloudStoreFailureKind kind);

// A failed cloud store call of a REST transport, named by the operation
// that made it ("RestDocumentRegistryTransport.enableDocumentSync").
class RestTransportFailure : public Failure {
public:
    RestTransportFailure(QString label, CloudStoreFailure failure);
    [[nodiscard]] const QString &label() const noexcept { return m_label; }
    [[nodiscard]] CloudStoreFailureKind kind() const noexcept { return m_failure.kind; }
    [[nodiscard]] const CloudStoreFailure &failure() const noexcept { return m_failure; }
    // "RestTransportFailure(label, CloudStoreFailureKind.kind): message".
    [[nodiscard]] QString text() const;

private:
    QString m_label;
    CloudStoreFailure m_failure;
};

// The REST transports' thin layer over the client: a failure becomes a
// thrown RestTransportFailure (tryCommit returns it). The client must
// outlive this object and its calls.
class RestOps {
public:
    explicit RestOps(CloudStoreRestClient &client);

    [[nodiscard]] CloudStoreRestClient &client() const noexcept { return *m_client; }
    [[nodiscard]] QCoro::Task<std::optional<QVariantMap>> get(QString label, QString path);
    [[nodiscard]] QCoro::Task<QList<CloudQueryDocument>> query(
        QString label, QString collectionId, QString parent, CloudQuery query = {});
    // The hit with the highest value of fieldPath, or nothing.
    [[nodiscard]] QCoro::Task<std::optional<CloudQueryDocument>> highest(
        QString label, QString collectionId, QString parent, QString fieldPath);
    [[nodiscard]] QCoro::Task<std::optional<RestTransportFailure>> tryCommit(
        QString label, QList<CloudWrite> writes);
    [[nodiscard]] QCoro::Task<void> commit(QString label, QList<CloudWrite> writes);

private:
    CloudStoreRestClient *m_client;
};

} // namespace tl::cloud
