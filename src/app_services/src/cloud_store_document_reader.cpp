/*
 * Fetches a document through the REST client and flattens the outcome: an error becomes a default
 * CloudDocumentRead, a success carries ok = true and the fields. The client is borrowed and must
 * outlive the reader.
 */
#include "tl_app_services/cloud_store_document_reader.h"

#include "tl_cloud_rest/cloud_store_client.h"

namespace tl {

CloudStoreDocumentReader::CloudStoreDocumentReader(cloud::CloudStoreRestClient &client)
    : m_client(&client)
{
}

QCoro::Task<CloudDocumentRead> CloudStoreDocumentReader::get(QString path)
{
    const auto result = co_await m_client->get(std::move(path));
    if (!result)
        co_return CloudDocumentRead {};
    co_return CloudDocumentRead {.ok = true, .fields = result.value()};
}

} // namespace tl
