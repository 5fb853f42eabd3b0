/*
 * Carries reads, queries, commits and transactions to the document store over HTTP and turns the
 * replies into documents or failures. Each operation checks its paths, builds a JSON body when it
 * needs one, and goes through exchange, which gets a token, sends the request and repeats it once
 * after a 401. The reply is then reduced to its body or a failure, and read token by token.
 * Results gathered while reading count only after the reader has confirmed that the whole reply
 * was well formed.
 */
#include "tl_cloud_rest/cloud_store_client.h"

#include "tl_cloud_rest/reply_reader.h"
#include "tl_core/async/async.h"
#include "tl_core/io_failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QUrl>

namespace tl::cloud {

Q_LOGGING_CATEGORY(lcCloudStore, "CloudStoreRestClient")

namespace {

using Failed = Unexpected<CloudStoreFailure>;

Failed failed(CloudStoreFailureKind kind, QString message)
{
    return unexpected(CloudStoreFailure {kind, std::move(message)});
}

QString seconds(std::chrono::milliseconds limit)
{
    // Whole seconds only: 15'000 ms gives "15s", and a fraction would be dropped.
    return QStringLiteral("%1s").arg(limit.count() / 1000);
}

// The message of a body {"error": {"message": text}}, when it is one.
std::optional<QString> errorMessageOf(const QByteArray &body)
{
    using json::Token;
    json::Reader in(body);
    Token t = in.next();
    if (t != Token::beginObject)
        return std::nullopt;
    std::optional<QString> message;
    for (t = in.next(); t == Token::key; t = in.next()) {
        const bool isError = json::sameText(in.text(), "error");
        Token v = in.next();
        if (!isError) {
            in.skip(v);
            continue;
        }
        // A repeated "error" member counts by its last occurrence, so what an earlier one gave is
        // dropped, even when the later one is not an object.
        message.reset();
        if (v != Token::beginObject) {
            in.skip(v);
            continue;
        }
        for (v = in.next(); v == Token::key; v = in.next()) {
            const bool isMessage = json::sameText(in.text(), "message");
            const Token m = in.next();
            if (isMessage)
                message
                    = m == Token::text ? std::optional<QString>(QString::fromUtf8(in.text())) : std::nullopt;
            in.skip(m);
        }
    }
    // A message counts only when the whole body reads to its end. A cut-off body yields nothing,
    // and the caller falls back to the raw text.
    if (in.next() != Token::end)
        return std::nullopt;
    return message;
}

// The failure of an answer other than 200.
CloudStoreFailure statusFailure(const net::HttpResponse &response)
{
    // The raw body serves as the message unless the error form is found in it, so a plain-text
    // answer from something in between still reaches the logs.
    QString message = QString::fromUtf8(response.body).trimmed();
    if (std::optional<QString> sent = errorMessageOf(response.body))
        message = std::move(*sent);
    switch (response.status) {
    case 401:
        return {CloudStoreFailureKind::unauthenticated, message};
    case 403:
        return {CloudStoreFailureKind::permissionDenied, message};
    case 404:
        return {CloudStoreFailureKind::notFound, message};
    case 409:
        return {CloudStoreFailureKind::aborted, message};
    default:
        // A 503 with the body "busy" reads "The cloud store replied 503: busy". The message is
        // filled in last, so a "%1" inside it stays as it came.
        return {CloudStoreFailureKind::serverError,
            QStringLiteral("The cloud store replied %1: %2").arg(response.status).arg(message)};
    }
}

Failed unparseable(const ReplyReader &reader)
{
    return failed(
        CloudStoreFailureKind::serverError, QStringLiteral("unparseable reply: ") + reader.failureText());
}

using Answer = Expected<net::HttpResponse, CloudStoreFailure>;

// The body of a 200 answer, or the failure of any other outcome.
Expected<QByteArray, CloudStoreFailure> bodyOf(const Answer &reply)
{
    if (!reply)
        return unexpected(reply.error());
    // Only 200 is a success. Another 2xx status, such as 204, becomes a serverError as well.
    if (reply->status != 200)
        return unexpected(statusFailure(*reply));
    return reply->body;
}

// A 200 answer whose body is not read.
CloudStoreResult<void> doneOf(const Answer &reply)
{
    if (!reply)
        return unexpected(reply.error());
    if (reply->status != 200)
        return unexpected(statusFailure(*reply));
    return {};
}

bool isIoFailure(const Failure &failure)
{
    // These are the failures reported as network trouble. While a token is fetched any other
    // Failure means unauthenticated; while a request is sent it is thrown on.
    return dynamic_cast<const OfflineFailure *>(&failure) || dynamic_cast<const TlsFailure *>(&failure)
        || dynamic_cast<const ConnectionFailure *>(&failure) || dynamic_cast<const ClientFailure *>(&failure);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonObject fieldReference(const QString &path)
{
    return QJsonObject {{QStringLiteral("fieldPath"), path}};
}

} // namespace

QString failureKindText(CloudStoreFailureKind kind)
{
    // Indexed by the enum's value, so the names must keep the enum's order: aborted is 4 and picks
    // the fifth. A new kind needs its name at the same position.
    static const char *const names[]
        = {"network", "unauthenticated", "permissionDenied", "notFound", "aborted", "serverError"};
    return QStringLiteral("CloudStoreFailureKind.") + QLatin1String(names[int(kind)]);
}

bool isUid(QStringView id)
{
    static const QRegularExpression form(QStringLiteral("^[0-9a-f]{32}$"));
    return form.match(id.toString()).hasMatch();
}

bool isPathSegment(QStringView segment)
{
    return !segment.isEmpty() && !segment.contains(QLatin1Char('/')) && segment != QLatin1String(".")
        && segment != QLatin1String("..");
}

std::optional<QString> documentPath(std::initializer_list<QString> segments)
{
    // One refused segment refuses the whole path, so a bad id cannot lead to a different document.
    // An empty list gives an empty path, which isRelativePath refuses.
    QStringList parts;
    for (const QString &segment : segments) {
        if (!isPathSegment(segment))
            return std::nullopt;
        parts.append(segment);
    }
    return parts.join(QLatin1Char('/'));
}

bool isRelativePath(const QString &path)
{
    // The split keeps empty parts, so "", "/a", "a/" and "a//b" each hold an empty segment and are
    // refused.
    const QStringList segments = path.split(QLatin1Char('/'));
    return std::all_of(segments.begin(), segments.end(), [](const QString &s) { return isPathSegment(s); });
}

QString encodedPath(const QString &relativePath)
{
    QStringList segments;
    // Encoding segment by segment keeps the separators: "a b/c" becomes "a%20b/c". Nothing is
    // checked here; callers run isRelativePath first.
    for (const QString &segment : relativePath.split(QLatin1Char('/')))
        segments.append(QString::fromLatin1(QUrl::toPercentEncoding(segment)));
    return segments.join(QLatin1Char('/'));
}

QJsonObject structuredQuery(
    const QString &collectionId, const CloudQuery &query, const QString &resourcePrefix)
{
    // With allDescendants false the query covers the collection directly under its parent, not
    // collections of the same name deeper down.
    QJsonObject structured {{QStringLiteral("from"),
        QJsonArray {QJsonObject {
            {QStringLiteral("collectionId"), collectionId}, {QStringLiteral("allDescendants"), false}}}}};
    auto filterForm = [](const CloudFilter &filter) {
        return QJsonObject {{QStringLiteral("fieldFilter"),
            QJsonObject {{QStringLiteral("field"), fieldReference(filter.fieldPath)},
                {QStringLiteral("op"),
                    filter.op == CloudFilterOp::greaterThanOrEqualTo ? QStringLiteral("GREATER_THAN_OR_EQUAL")
                                                                     : QStringLiteral("LESS_THAN_OR_EQUAL")},
                {QStringLiteral("value"), encodeValue(filter.value)}}}};
    };
    // A single filter is sent bare, two or more are joined under one AND, and with none the
    // "where" member is left out.
    if (query.where.size() == 1) {
        structured.insert(QStringLiteral("where"), filterForm(query.where.front()));
    } else if (query.where.size() > 1) {
        QJsonArray filters;
        for (const CloudFilter &filter : query.where)
            filters.append(filterForm(filter));
        structured.insert(QStringLiteral("where"),
            QJsonObject {{QStringLiteral("compositeFilter"),
                QJsonObject {
                    {QStringLiteral("op"), QStringLiteral("AND")}, {QStringLiteral("filters"), filters}}}});
    }
    if (!query.orderBy.isEmpty()) {
        QJsonArray orders;
        for (const CloudOrderBy &order : query.orderBy)
            orders.append(QJsonObject {{QStringLiteral("field"), fieldReference(order.fieldPath)},
                {QStringLiteral("direction"),
                    order.descending ? QStringLiteral("DESCENDING") : QStringLiteral("ASCENDING")}});
        structured.insert(QStringLiteral("orderBy"), orders);
    }
    if (query.startAfter) {
        QJsonArray values;
        for (const QVariant &value : *query.startAfter) {
            // A reference has to be picked out before encodeValue, which refuses types it does not
            // know. The path "a/b" is sent as the resource prefix, a slash and "a/b".
            if (value.metaType() == QMetaType::fromType<CloudDocumentRef>())
                values.append(QJsonObject {{QStringLiteral("referenceValue"),
                    resourcePrefix + QLatin1Char('/') + value.value<CloudDocumentRef>().path}});
            else
                values.append(encodeValue(value));
        }
        // The wire member is called startAt; "before" set to false is what places the start just
        // after the given values.
        structured.insert(QStringLiteral("startAt"),
            QJsonObject {{QStringLiteral("values"), values}, {QStringLiteral("before"), false}});
    }
    if (query.limit)
        structured.insert(QStringLiteral("limit"), *query.limit);
    return structured;
}

namespace {

// A hit of a query or a batch read: a document with a name and an update time.
bool isHit(const std::optional<ReplyDocument> &document)
{
    // Both parts are needed: without a name the document cannot be matched to a requested path.
    return document && document->name && document->hasUpdateTime;
}

} // namespace

CloudStoreResult<void> readQueryReply(const QByteArray &body, const QueryReplyReading &reading)
{
    using json::Token;
    ReplyReader reader(body);
    const Token first = reader.json().next();
    if (first != Token::beginArray) {
        // The wrong root value is still read to its end, so that broken JSON is reported as
        // unparseable and well-formed JSON of another shape as a missing array.
        reader.json().skip(first);
        if (!reader.finished())
            return unparseable(reader);
        return failed(
            CloudStoreFailureKind::serverError, QStringLiteral("expected a JSON array reply from runQuery"));
    }
    const auto readFields = [&reading, &reader](Token t) { reading.fields(reader, t); };
    // The loop also stops at an error token, which is why finished() must be asked before the
    // outcome counts.
    for (Token t = reader.json().next(); t != Token::endArray && t != Token::error;
         t = reader.json().next()) {
        if (t != Token::beginObject) {
            reader.json().skip(t);
            continue;
        }
        std::optional<ReplyDocumentHead> document;
        for (Token m = reader.json().next(); m == Token::key; m = reader.json().next()) {
            const bool isDocument = json::sameText(reader.json().text(), "document");
            const Token v = reader.json().next();
            if (!isDocument) {
                reader.json().skip(v);
                continue;
            }
            // An element's last "document" member counts, as a JSON object keeps it.
            reading.begin();
            // Assigning replaces what an earlier "document" member gave. A last member that is not
            // an object leaves nothing here, so the element is no hit.
            document = reader.document(v, readFields);
        }
        // The hit is reported only after the element's members are all read, since a later
        // "document" could still replace the name.
        if (document && document->name && document->hasUpdateTime)
            reading.hit(*document->name);
    }
    // By now hits may already have been handed to the caller, who must discard them when this
    // returns a failure.
    if (!reader.finished())
        return unparseable(reader);
    return {};
}

Expected<QList<CloudQueryDocument>, CloudStoreFailure> decodeQueryReply(const QByteArray &body)
{
    QList<CloudQueryDocument> hits;
    QVariantMap fields;
    // The fields are parked in one map until the hit arrives. Clearing it in begin matters for a
    // document without a "fields" member, which would otherwise take over the fields of an earlier
    // document that was no hit.
    const CloudStoreResult<void> read = readQueryReply(body,
        {.begin = [&fields] { fields.clear(); },
            .fields = [&fields](ReplyReader &reader, json::Token first) { fields = reader.fields(first); },
            .hit =
                [&](QByteArrayView name) {
                    // The name's bytes are good only during this call, so they are copied into a
                    // QString. The exchange moves the fields out and leaves an empty map behind.
                    hits.append({QString::fromUtf8(name), std::exchange(fields, {})});
                }});
    if (!read)
        return unexpected(read.error());
    return hits;
}

CloudStoreRestClient::CloudStoreRestClient(
    CloudStoreAddress address, IdTokens tokens, std::unique_ptr<net::HttpClient> http, Clock &clock)
    : m_address(std::move(address))
    , m_tokens(std::move(tokens))
    , m_http(std::move(http))
    , m_clock(clock)
{
    // The answer cap and the time-out are set only on this default client; one that is passed in
    // keeps its own options.
    if (!m_http)
        m_http = std::make_unique<net::QtHttpClient>(net::HttpClientOptions {
            .timeout = kCloudStoreTimeout, .maxResponseBytes = kCloudStoreMaxResponseBytes});
    // The project stands raw in the prefix, which goes into JSON bodies, but percent-encoded in
    // the base path, which goes into the URL. For "a b" these are "projects/a b/..." and
    // "/v1/projects/a%20b/...".
    m_prefix = QStringLiteral("projects/%1/databases/(default)/documents").arg(m_address.project);
    m_basePath = QStringLiteral("/v1/projects/%1/databases/(default)/documents")
                     .arg(QString::fromLatin1(QUrl::toPercentEncoding(m_address.project)));
}

CloudStoreRestClient::~CloudStoreRestClient() = default;

// Sends one request and returns the server's answer, whatever its status; the callers judge that.
// The encoded part is appended directly to the base path, so it must bring its own "/" or ":". A
// body makes the request a POST, and no body makes it a GET. The token and the sending are each
// bounded separately, so a call that is retried may wait four times 15 s, 60 s in all.
QCoro::Task<Expected<net::HttpResponse, CloudStoreFailure>> CloudStoreRestClient::exchange(
    QString encoded, std::optional<QByteArray> body)
{
    const QString limit = seconds(kCloudStoreTimeout);
    auto tokenFrom
        = [this, limit](const IdTokenGetter &getter) -> QCoro::Task<Expected<QString, CloudStoreFailure>> {
        std::optional<QString> token;
        try {
            token = co_await withTimeout(m_clock, kCloudStoreTimeout, getter());
        } catch (const TimeoutFailure &) {
            co_return failed(CloudStoreFailureKind::network,
                QStringLiteral("no reply refreshing the sign-in session within ") + limit);
        } catch (const Failure &failure) {
            // Being offline during a refresh is reported as a network failure, which keeps it
            // apart from a session that the identity service no longer accepts.
            if (isIoFailure(failure))
                co_return failed(CloudStoreFailureKind::network,
                    QStringLiteral("could not refresh the sign-in session: ") + failure.detail());
            co_return failed(CloudStoreFailureKind::unauthenticated,
                QStringLiteral("the sign-in session could not be refreshed: ")
                    + valueNameText(failure.reason()));
        }
        // An empty token counts as signed out, so no request leaves with a bare "Bearer " header.
        if (!token || token->isEmpty())
            co_return failed(CloudStoreFailureKind::unauthenticated,
                QStringLiteral("no signed-in session to attach an ID token from"));
        co_return *token;
    };
    // The path and body are captured by reference. They live in the frame of exchange, which
    // awaits each send before it ends; a send left running past that would read freed memory.
    auto send = [this, &encoded, &body, limit](
                    const QString &token) -> QCoro::Task<Expected<net::HttpResponse, CloudStoreFailure>> {
        net::HttpRequest request {.url = m_address.origin.url(m_basePath + encoded),
            .headers = {{QByteArrayLiteral("Authorization"), QByteArrayLiteral("Bearer ") + token.toUtf8()}},
            .method = body ? net::HttpMethod::post : net::HttpMethod::get,
            .body = body.value_or(QByteArray()),
            .timeout = kCloudStoreTimeout};
        if (body)
            request.headers.append(
                {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
        // Taken before the request is moved into the client, because the log lines in the handlers
        // below still need it.
        const QString address = net::loggableAddress(request.url);
        try {
            co_return co_await withTimeout(m_clock, kCloudStoreTimeout, m_http->send(std::move(request)));
        } catch (const TimeoutFailure &) {
            qCInfo(lcCloudStore) << "no reply in time from" << address;
            co_return failed(CloudStoreFailureKind::network,
                QStringLiteral("no reply from the cloud store within ") + limit);
        } catch (const ClientFailure &failure) {
            co_return failed(CloudStoreFailureKind::network, failure.detail());
        } catch (const Failure &failure) {
            // A Failure of another kind does not become a result here; it is thrown on to whoever
            // awaits the call.
            if (!isIoFailure(failure))
                throw;
            qCInfo(lcCloudStore) << "could not reach" << address;
            co_return failed(CloudStoreFailureKind::network,
                QStringLiteral("could not reach the cloud store: ") + failure.detail());
        }
    };

    Expected<QString, CloudStoreFailure> token = co_await tokenFrom(m_tokens.current);
    if (!token)
        co_return unexpected(token.error());
    Expected<net::HttpResponse, CloudStoreFailure> first = co_await send(token.value());
    // The first outcome stands when it is a failure, when its status is not 401, or when there is
    // no way to force a fresh token.
    if (!first || first->status != 401 || !m_tokens.forceFresh)
        co_return first;
    // One more try with a token the identity service issued just now.
    Expected<QString, CloudStoreFailure> fresh = co_await tokenFrom(m_tokens.forceFresh);
    // When the refresh fails, the original 401 is returned instead of the refresh's own error, so
    // the caller sees unauthenticated even if the refresh failed on the network.
    if (!fresh)
        co_return first;
    // This second outcome is final: another 401 is returned, not retried.
    co_return co_await send(fresh.value());
}

QCoro::Task<CloudStoreResult<std::optional<CloudDocument>>> CloudStoreRestClient::fetch(
    QString path, bool needsUpdateTime)
{
    // Checked before encoding, since "." and ".." are not changed by percent-encoding and could
    // lead the URL elsewhere.
    if (!isRelativePath(path))
        co_return failed(
            CloudStoreFailureKind::serverError, QStringLiteral("refused a malformed document path"));
    const auto reply = co_await exchange(QLatin1Char('/') + encodedPath(path), std::nullopt);
    // For a read, 404 is a normal answer meaning there is no such document. It has to be caught
    // before bodyOf, which would make it a notFound failure.
    if (reply && reply->status == 404)
        co_return std::optional<CloudDocument>();
    const auto body = bodyOf(reply);
    if (!body)
        co_return unexpected(body.error());
    ReplyReader reader(*body);
    const json::Token first = reader.json().next();
    std::optional<ReplyDocument> document = reader.document(first);
    // Asked before the document is looked at: after a read error the document means nothing, and
    // the reader's own text explains more than a missing object would.
    if (!reader.finished())
        co_return unparseable(reader);
    if (!document)
        co_return failed(
            CloudStoreFailureKind::serverError, QStringLiteral("expected a JSON document object"));
    // Only getDocument insists on an update time; get accepts a document without one.
    if (needsUpdateTime && !document->hasUpdateTime)
        co_return failed(
            CloudStoreFailureKind::serverError, QStringLiteral("a document reply with no updateTime"));
    co_return std::optional<CloudDocument>(CloudDocument {std::move(document->fields)});
}

QCoro::Task<CloudStoreResult<std::optional<CloudDocument>>> CloudStoreRestClient::getDocument(QString path)
{
    return fetch(std::move(path), true);
}

QCoro::Task<CloudStoreResult<std::optional<QVariantMap>>> CloudStoreRestClient::get(QString path)
{
    // The result has three outcomes: a failure, an empty optional for an absent document, and a
    // map that may itself be empty for a document without fields.
    const auto document = co_await fetch(std::move(path), false);
    if (!document)
        co_return unexpected(document.error());
    if (!document.value())
        co_return std::optional<QVariantMap>();
    co_return std::optional<QVariantMap>(document.value()->fields);
}

QCoro::Task<CloudStoreResult<QByteArray>> CloudStoreRestClient::runQueryReply(
    QString collectionId, QString parent, CloudQuery query)
{
    // An empty parent stands for the documents root and is let through here, although
    // isRelativePath would refuse it.
    if (!isPathSegment(collectionId) || (!parent.isEmpty() && !isRelativePath(parent)))
        co_return failed(
            CloudStoreFailureKind::serverError, QStringLiteral("refused a malformed document path"));
    // A filter or cursor value that the codec refuses throws here, before anything is sent, and
    // the exception reaches whoever awaits the call.
    const QByteArray body = compact(
        QJsonObject {{QStringLiteral("structuredQuery"), structuredQuery(collectionId, query, m_prefix)}});
    // The parent "a/b" gives "/a/b:runQuery" and an empty one gives ":runQuery", which exchange
    // appends to the base path.
    const QString target = (parent.isEmpty() ? QString() : QLatin1Char('/') + encodedPath(parent))
        + QStringLiteral(":runQuery");
    co_return bodyOf(co_await exchange(target, body));
}

QCoro::Task<CloudStoreResult<QList<CloudQueryDocument>>> CloudStoreRestClient::runQuery(
    QString collectionId, QString parent, CloudQuery query)
{
    const auto reply = co_await runQueryReply(std::move(collectionId), std::move(parent), std::move(query));
    if (!reply)
        co_return unexpected(reply.error());
    // Decoding runs on the calling thread once the reply is in; a caller with large pages can use
    // runQueryReply and decode elsewhere.
    co_return decodeQueryReply(*reply);
}

std::optional<QByteArray> commitBody(
    const QList<CloudWrite> &writes, const std::optional<QString> &transaction, const QString &resourcePrefix)
{
    // The paths are all checked before any text is built, so one malformed path refuses the commit
    // as a whole.
    for (const CloudWrite &write : writes) {
        if (!isRelativePath(writePath(write)))
            return std::nullopt;
    }
    // As Qt writes the object: its members in the order of their keys.
    QByteArray body = "{";
    if (transaction) {
        body += R"("transaction":)";
        appendJsonString(body, *transaction);
        body += ',';
    }
    body += R"("writes":[)";
    for (const CloudWrite &write : writes) {
        appendWriteText(body, write, resourcePrefix);
        body += ',';
    }
    // The comma after the last write is overwritten by the closing bracket: "[A,B," becomes
    // "[A,B]". Without writes the text still ends in "[", and the bracket is added to give
    // {"writes":[]}.
    if (body.back() == ',')
        body.back() = ']';
    else
        body += ']';
    body += '}';
    return body;
}

QCoro::Task<CloudStoreResult<void>> CloudStoreRestClient::commit(
    QList<CloudWrite> writes, std::optional<QString> transaction)
{
    // The resource prefix must be this client's own, since it names the project inside each write.
    // A caller that builds the body itself passes resourcePrefix() for it.
    std::optional<QByteArray> body = commitBody(writes, transaction, m_prefix);
    if (!body)
        co_return failed(
            CloudStoreFailureKind::serverError, QStringLiteral("refused a malformed document path"));
    co_return co_await commitEncoded(std::move(*body));
}

QCoro::Task<CloudStoreResult<void>> CloudStoreRestClient::commitEncoded(QByteArray body)
{
    co_return doneOf(co_await exchange(QStringLiteral(":commit"), std::move(body)));
}

QCoro::Task<CloudStoreResult<QString>> CloudStoreRestClient::beginTransaction()
{
    // The request has no parameters but still needs a body: exchange would send a GET without one.
    const auto body = bodyOf(co_await exchange(QStringLiteral(":beginTransaction"), QByteArrayLiteral("{}")));
    if (!body)
        co_return unexpected(body.error());
    using json::Token;
    json::Reader in(*body);
    std::optional<QString> id;
    Token t = in.next();
    if (t == Token::beginObject) {
        for (t = in.next(); t == Token::key; t = in.next()) {
            const bool isId = json::sameText(in.text(), "transaction");
            const Token v = in.next();
            // The text is copied before the reader moves on. A later "transaction" member replaces
            // an earlier one, and one that is not a string clears it.
            if (isId)
                id = v == Token::text ? std::optional<QString>(QString::fromUtf8(in.text())) : std::nullopt;
            in.skip(v);
        }
    } else {
        in.skip(t);
    }
    // A value after the root, or a read error anywhere in the body, ends up here, even when an id
    // was already found.
    if (in.next() != Token::end)
        co_return failed(CloudStoreFailureKind::serverError,
            QStringLiteral("unparseable reply: ") + in.failure().value_or(json::ReadFailure {}).description);
    if (!id)
        co_return failed(CloudStoreFailureKind::serverError,
            QStringLiteral("beginTransaction replied with no transaction id"));
    co_return *id;
}

QCoro::Task<CloudStoreResult<CloudStoreRestClient::BatchRead>> CloudStoreRestClient::batchGetInTransaction(
    QString transaction, QStringList paths)
{
    QJsonArray names;
    BatchRead result;
    // The result is laid out in request order before sending, each path with no document. Paths
    // the server leaves out then stay empty, and the order of its reply does not matter.
    for (const QString &path : paths) {
        if (!isRelativePath(path))
            co_return failed(
                CloudStoreFailureKind::serverError, QStringLiteral("refused a malformed document path"));
        // These names travel in the JSON body, so they are not percent-encoded as a path in the
        // URL is.
        names.append(m_prefix + QLatin1Char('/') + path);
        result.append({path, std::nullopt});
    }
    const QByteArray body = compact(
        QJsonObject {{QStringLiteral("documents"), names}, {QStringLiteral("transaction"), transaction}});
    const auto reply = bodyOf(co_await exchange(QStringLiteral(":batchGet"), body));
    if (!reply)
        co_return unexpected(reply.error());
    using json::Token;
    ReplyReader reader(*reply);
    const Token first = reader.json().next();
    if (first != Token::beginArray) {
        reader.json().skip(first);
        if (!reader.finished())
            co_return unparseable(reader);
        co_return failed(
            CloudStoreFailureKind::serverError, QStringLiteral("expected a JSON array reply from batchGet"));
    }
    const QString prefix = m_prefix + QLatin1Char('/');
    for (Token t = reader.json().next(); t != Token::endArray && t != Token::error;
         t = reader.json().next()) {
        // An element without a "found" member gives nothing here, and its path keeps the empty
        // entry made above.
        std::optional<ReplyDocument> found = reader.documentIn(t, "found");
        if (!isHit(found))
            continue;
        const QString &name = *found->name;
        // The server sends full resource names, so the prefix is cut off to get back the relative
        // path that was asked for.
        const QString path = name.startsWith(prefix) ? name.mid(prefix.size()) : name;
        // The search goes on after a match, so a path requested twice gets the document in both
        // places.
        for (auto &[requested, document] : result) {
            if (requested == path)
                document = CloudDocument {found->fields};
        }
    }
    // The loop may have stopped at an error with only some documents filled in. Returning them
    // would pass off unread documents as absent.
    if (!reader.finished())
        co_return unparseable(reader);
    co_return result;
}

QCoro::Task<CloudStoreResult<void>> CloudStoreRestClient::rollback(QString transaction)
{
    const QByteArray body = compact(QJsonObject {{QStringLiteral("transaction"), transaction}});
    // The reply's body is ignored, and a status other than 200 is returned as a failure like that
    // of the other calls.
    co_return doneOf(co_await exchange(QStringLiteral(":rollback"), body));
}

} // namespace tl::cloud
