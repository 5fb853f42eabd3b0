#pragma once

#include "tl_cloud_rest/cloud_value.h"
#include "tl_core/expected.h"
#include "tl_core/time/clock.h"
#include "tl_net/endpoint.h"
#include "tl_net/http_client.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tl::json {
enum class Token : std::uint8_t;
}

namespace tl::cloud {

enum class CloudStoreFailureKind {
    network,
    unauthenticated,
    permissionDenied,
    notFound,
    aborted,
    serverError
};

// "CloudStoreFailureKind.network".
[[nodiscard]] QString failureKindText(CloudStoreFailureKind kind);

// Why a call to the cloud store failed; the message is for the logs and
// never holds the token.
struct CloudStoreFailure {
    CloudStoreFailureKind kind = CloudStoreFailureKind::serverError;
    QString message;
    friend bool operator==(const CloudStoreFailure &, const CloudStoreFailure &) = default;
};

template<class T> using CloudStoreResult = Expected<T, CloudStoreFailure>;

class ReplyReader;

struct CloudDocument {
    QVariantMap fields;
    friend bool operator==(const CloudDocument &, const CloudDocument &) = default;
};

struct CloudQueryDocument {
    QString name; // the full resource name as the server sent it
    QVariantMap fields;
};

struct CloudOrderBy {
    QString fieldPath; // sent verbatim
    bool descending = false;
};

enum class CloudFilterOp { greaterThanOrEqualTo, lessThanOrEqualTo };

struct CloudFilter {
    QString fieldPath; // sent verbatim
    CloudFilterOp op = CloudFilterOp::greaterThanOrEqualTo;
    QVariant value;
};

// A document as a cursor value of a query, sent as a reference.
struct CloudDocumentRef {
    QString path; // relative to the documents root
};

struct CloudQuery {
    QList<CloudFilter> where = {};
    QList<CloudOrderBy> orderBy = {};
    // Values of the order fields (a CloudDocumentRef for "__name__"); the
    // query starts just after them.
    std::optional<QVariantList> startAfter = std::nullopt;
    std::optional<int> limit = std::nullopt;
};

// The body of a commit of the writes, as commit sends it; nothing when a
// write's path is malformed. Throws std::invalid_argument for a value the
// codec refuses. Touches nothing but its arguments, so any thread may build it.
[[nodiscard]] std::optional<QByteArray> commitBody(const QList<CloudWrite> &writes,
    const std::optional<QString> &transaction, const QString &resourcePrefix);

// The structured query of one collection, as runQuery sends it.
[[nodiscard]] QJsonObject structuredQuery(
    const QString &collectionId, const CloudQuery &query, const QString &resourcePrefix);

// A 200 reply of runQuery: its hits in reply order. Elements without a
// document with a name and an update time (a read time alone) are skipped.
[[nodiscard]] Expected<QList<CloudQueryDocument>, CloudStoreFailure> decodeQueryReply(const QByteArray &body);

// The same reply with each hit's fields read by the caller straight off the
// reply's tokens, for a collection whose documents have a shape of their own.
// Per element: begin, then fields for each "fields" member of its document
// (maybe never), then hit with the document's name when it is a hit.
struct QueryReplyReading {
    std::function<void()> begin;
    // Reads all of the fields value that `first` began.
    std::function<void(ReplyReader &reader, json::Token first)> fields;
    // The name in UTF-8, good during the call.
    std::function<void(QByteArrayView name)> hit;
};
[[nodiscard]] CloudStoreResult<void> readQueryReply(const QByteArray &body, const QueryReplyReading &reading);

// Where the cloud store answers and which project it serves.
struct CloudStoreAddress {
    net::Endpoint origin;
    QString project;
};

// Yields the current ID token, or nothing when no one is signed in.
using IdTokenGetter = std::function<QCoro::Task<std::optional<QString>>()>;

struct IdTokens {
    IdTokenGetter current; // may answer from a cache
    IdTokenGetter forceFresh; // always asks the identity service; may be empty
};

// The largest answer read: a batch read of 500 records.
inline constexpr qint64 kCloudStoreMaxResponseBytes = 8 * 1024 * 1024;
// The bound on the token and, separately, on the exchange.
inline constexpr std::chrono::milliseconds kCloudStoreTimeout {15'000};

// The one client of the cloud document store's REST interface. Every call
// asks the token getter anew, attaches the token only in the Authorization
// header, and turns every fault of the session, the network, the server or
// the reply into a CloudStoreFailure; nothing a server sends makes it
// throw. A 401 is sent once more with a forced fresh token. A relative path
// with an empty, "." or ".." segment fails the call before anything is sent.
//
// Lives on the thread whose event loop runs its calls; the HTTP client and
// the clock must outlive every call in flight. Keeps no per-call state.
class CloudStoreRestClient {
public:
    CloudStoreRestClient(
        CloudStoreAddress address, IdTokens tokens, std::unique_ptr<net::HttpClient> http, Clock &clock);
    ~CloudStoreRestClient();
    CloudStoreRestClient(const CloudStoreRestClient &) = delete;
    CloudStoreRestClient &operator=(const CloudStoreRestClient &) = delete;

    // "projects/{p}/databases/(default)/documents".
    [[nodiscard]] const QString &resourcePrefix() const noexcept { return m_prefix; }

    // The fields of a document (empty when it has none); nothing when it is absent.
    [[nodiscard]] QCoro::Task<CloudStoreResult<std::optional<QVariantMap>>> get(QString path);
    [[nodiscard]] QCoro::Task<CloudStoreResult<std::optional<CloudDocument>>> getDocument(QString path);
    // parent: a document path, or empty for a top-level collection.
    [[nodiscard]] QCoro::Task<CloudStoreResult<QList<CloudQueryDocument>>> runQuery(
        QString collectionId, QString parent, CloudQuery query = {});
    // The same query's 200 reply as it came, for readQueryReply.
    [[nodiscard]] QCoro::Task<CloudStoreResult<QByteArray>> runQueryReply(
        QString collectionId, QString parent, CloudQuery query = {});
    // All or none. Throws std::invalid_argument, before sending, for a value
    // the codec refuses.
    [[nodiscard]] QCoro::Task<CloudStoreResult<void>> commit(
        QList<CloudWrite> writes, std::optional<QString> transaction = std::nullopt);
    // The same with the body commitBody made, for a caller that builds a
    // large one off this thread.
    [[nodiscard]] QCoro::Task<CloudStoreResult<void>> commitEncoded(QByteArray body);
    [[nodiscard]] QCoro::Task<CloudStoreResult<QString>> beginTransaction();
    // Every requested path, in request order, with its document or nothing.
    using BatchRead = QList<std::pair<QString, std::optional<CloudDocument>>>;
    [[nodiscard]] QCoro::Task<CloudStoreResult<BatchRead>> batchGetInTransaction(
        QString transaction, QStringList paths);
    [[nodiscard]] QCoro::Task<CloudStoreResult<void>> rollback(QString transaction);

private:
    [[nodiscard]] QCoro::Task<CloudStoreResult<std::optional<CloudDocument>>> fetch(
        QString path, bool needsUpdateTime);
    [[nodiscard]] QCoro::Task<Expected<net::HttpResponse, CloudStoreFailure>> exchange(
        QString encodedPath, std::optional<QByteArray> body);

    CloudStoreAddress m_address;
    IdTokens m_tokens;
    std::unique_ptr<net::HttpClient> m_http;
    Clock &m_clock;
    QString m_prefix;
    QString m_basePath;
};

// The checks on cloud-supplied ids joined into paths.
// A record or user id of this system: 32 lowercase hex digits.
[[nodiscard]] bool isUid(QStringView id);
// A path segment: not empty, no "/", not "." or "..".
[[nodiscard]] bool isPathSegment(QStringView segment);
// The segments joined with "/", or nothing when one is not a segment.
[[nodiscard]] std::optional<QString> documentPath(std::initializer_list<QString> segments);
// Every segment of a relative path is a segment.
[[nodiscard]] bool isRelativePath(const QString &path);
// Each segment percent-encoded, the slashes kept.
[[nodiscard]] QString encodedPath(const QString &relativePath);

} // namespace tl::cloud

Q_DECLARE_METATYPE(tl::cloud::CloudDocumentRef)
