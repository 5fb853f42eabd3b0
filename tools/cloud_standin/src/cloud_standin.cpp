/*
 * Imitates a cloud document store and its account, feed and split services on one local port, with
 * failures injected on demand. Impl::serve counts and logs each request there, takes a matching
 * fault, and lets route choose the service by path; a client's commits pass three sets of rules
 * before the store accepts a write. A second port steers the same object through its public
 * methods. Both share one Impl without locks, so everything has to stay on one thread. start must
 * come before writeCloudConfig and before down has any effect.
 */
#include "tl_cloud_standin/cloud_standin.h"

#include "document_store.h"
#include "feeds/simplefin_bridge.h"
#include "identity/identity_service.h"
#include "record_controls.h"
#include "ring_rules.h"
#include "split_functions.h"
#include "sync_registry_rules.h"
#include "tl_core/time/clock.h"
#include "two_step_reset.h"
#include "update_feed/update_feed.h"

#include <QAbstractHttpServer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHttpServerRequest>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMessageAuthenticationCode>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

#include <functional>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace tl::standin {

Q_LOGGING_CATEGORY(lcStandin, "CloudStandin")

namespace {

// A finished answer as a plain value with its body already serialized. It refers to nothing in the
// request, so serve can copy it into a timer and write it later.
struct Reply {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers = {}; // a Content-Type here replaces the JSON one
};

// A value that is not an array is written as an object, so a null or a scalar comes out as {}
// instead of failing.
Reply json(const QJsonValue &value, int status = 200)
{
    const QJsonDocument document
        = value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return {status, document.toJson(QJsonDocument::Compact)};
}

// The code is used twice, as the HTTP status and inside the body. A 404 gives
// {"error":{"code":404,"message":"...","status":"NOT_FOUND"}}, and a client may read either.
Reply error(const StoreError &e)
{
    return json(QJsonObject {{QStringLiteral("error"),
                    QJsonObject {{QStringLiteral("code"), e.code}, {QStringLiteral("message"), e.message},
                        {QStringLiteral("status"), e.status}}}},
        e.code);
}

Reply error(int code, const char *status, const QString &message)
{
    return error(StoreError {code, QLatin1String(status), message});
}

// The default keeps the status line well formed for codes outside the list, which an injected
// fault can ask for: 429 is sent as "HTTP/1.1 429 Status".
QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 302:
        return "Found";
    case 304:
        return "Not Modified";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 409:
        return "Conflict";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The answer is written as bytes, so a late one needs nothing of the
// request it answers.
// Only the head and the body's first `bodyBytes` bytes go, then the connection.
void writeCutReply(QTcpSocket *socket, const Reply &reply, qint64 bodyBytes);

void writeReply(QTcpSocket *socket, const Reply &reply)
{
    // A negative length means no cut: the whole body goes out and the connection stays open for
    // the client's next request.
    writeCutReply(socket, reply, -1);
}

void writeCutReply(QTcpSocket *socket, const Reply &reply, qint64 bodyBytes)
{
    QByteArray head
        = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    // Remembers whether the reply brought its own Content-Type, so that the JSON one is not added
    // as a second. Header names ignore case, hence the comparison without it.
    bool typed = false;
    for (const auto &[name, value] : reply.headers) {
        head += name + ": " + value + "\r\n";
        typed = typed || name.compare("Content-Type", Qt::CaseInsensitive) == 0;
    }
    if (!typed)
        head += "Content-Type: application/json\r\n";
    // This is the size of the full body even when the body is cut, and that is how a client
    // notices. With 1000 bytes cut at 100 the head promises 1000, 100 arrive and the connection
    // ends.
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n\r\n";
    if (bodyBytes < 0) {
        socket->write(head + reply.body);
        return;
    }
    // A length of 0 sends the head alone, and one beyond the body's size sends all of it; in both
    // cases the connection is still ended.
    socket->write(head + reply.body.left(bodyBytes));
    // abort throws away what is still in the socket's write buffer, so the bytes meant to arrive
    // are handed to the system first.
    socket->flush();
    // Queued, because the server code that delivered the request is still on the stack and may
    // touch the socket after the handler returns.
    QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
}

// Collects the differences of all byte pairs instead of stopping at the first, so the time taken
// does not tell how much of a guessed token or signature was right. Only a different length ends
// it early.
bool sameBytes(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The form a JWT uses, with "-" and "_" for "+" and "/" and no padding: a 32-byte signature
// becomes 43 characters, not 44. mint and uidOfToken must both use it, since signatures are
// compared as encoded text.
QByteArray base64Url(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Fills whole 32-bit words, so the size has to be a multiple of 4. The callers ask for 16 and 32
// bytes; a size of 18 would leave the last two bytes zero.
QByteArray randomBytes(int size)
{
    QByteArray bytes(size, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), size / 4);
    return bytes;
}

// The content goes to a temporary file that replaces the old one on commit, so a reader meets
// either the old file or the complete new one. A file that cannot be opened for writing is skipped
// without telling the caller.
void writePrivateFile(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    // The mode is set before the content is written, so the key or token is not readable by others
    // in the meantime.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(content);
    (void)file.commit();
}

// Gives the first header of that name, whatever its case. A missing header and an empty one both
// come back as an empty array, which the callers treat as absent.
QByteArray headerValue(const QHttpServerRequest &request, const QByteArray &name)
{
    for (const auto &[key, value] : request.headers()) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

// The text serves the log, the matching of faults and the routes alike. A method outside the five,
// such as HEAD, becomes "OTHER", which the comparisons with GET or POST in route turn away.
const char *methodName(QHttpServerRequest::Method method)
{
    switch (method) {
    case QHttpServerRequest::Method::Get:
        return "GET";
    case QHttpServerRequest::Method::Post:
        return "POST";
    case QHttpServerRequest::Method::Put:
        return "PUT";
    case QHttpServerRequest::Method::Patch:
        return "PATCH";
    case QHttpServerRequest::Method::Delete:
        return "DELETE";
    default:
        return "OTHER";
    }
}

// "*" stands for any run of characters, "/" included.
bool globMatches(const QString &glob, const QString &text)
{
    // The text between the stars is escaped, so dots and parentheses in a path match only
    // themselves. "a*b" splits into "a" and "b" and gives "^a.*b.*"; the chop leaves "^a.*b", and
    // "$" closes it.
    QString pattern = QStringLiteral("^");
    for (const QString &part : glob.split(QLatin1Char('*')))
        pattern += QRegularExpression::escape(part) + QStringLiteral(".*");
    // Takes off the ".*" that the loop put after the last part. Splitting gives at least one part
    // even for an empty glob, so there is one to remove, and the empty glob matches only an empty
    // path.
    pattern.chop(2);
    return QRegularExpression(pattern + QLatin1Char('$')).match(text).hasMatch();
}

// The documents that may be written once and never replaced or deleted.
// Later routes add theirs here.
const QList<QRegularExpression> &createOnlyDocuments()
{
    // Each pattern is anchored at both ends and "[^/]+" stays within one segment.
    // "sync_docs/u1/meta/capture_partition" matches, while a document stored beneath it does not.
    static const QList<QRegularExpression> patterns {
        QRegularExpression(QStringLiteral("^sync_docs/[^/]+/escrowPublicKey/[^/]+$")),
        QRegularExpression(QStringLiteral("^sync_docs/[^/]+/meta/capture_partition$")),
        QRegularExpression(QStringLiteral("^sync_docs/[^/]+/partitions/[^/]+/spk_escrow/[^/]+$")),
    };
    return patterns;
}

// The folders a signed-in user reaches: their own under these.
bool isOwnFolder(const QStringList &segments, const QString &uid)
{
    // The folder's name and the uid are both needed, so the bare collection "users" is refused and
    // nobody can list other people's folders through it. The uid must equal the whole second
    // segment.
    static const QStringList own {
        QStringLiteral("sync_docs"), QStringLiteral("users"), QStringLiteral("plaid_sync")};
    return segments.size() >= 2 && own.contains(segments[0]) && segments[1] == uid;
}

// Whether uid may reach path (a document or a collection).
std::optional<StoreError> ruleFor(
    SplitFunctions &splits, const QString &uid, const QString &path, bool write, bool isDelete, bool exists)
{
    // The result is the refusal, so an empty one means allowed. The checks go from the shared
    // places, flags and split groups, to the user's own folders, and the later ones concern writes
    // alone.
    const QStringList segments = path.split(QLatin1Char('/'));
    const StoreError denied {
        403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions.")};
    // Signed-in users may read the flags but not write them in a commit; setFlag goes through put,
    // which does not ask these rules.
    if (segments.value(0) == QLatin1String("feature_flags"))
        return write ? std::optional(denied) : std::nullopt;
    // A split is shared between people and lies outside any one user's folder, so SplitFunctions
    // decides here and the ownership test below must not be reached.
    if (segments.value(0) == QLatin1String("split_groups"))
        return splits.allows(uid, path, write) ? std::nullopt : std::optional(denied);
    if (!isOwnFolder(segments, uid))
        return denied;
    // Owning the folder is enough for a read. The callers that read pass false for exists and
    // isDelete, which have a meaning only from here on.
    if (!write)
        return std::nullopt;
    // Account notices are the backend's to write.
    if (segments.size() >= 3 && segments[0] == QLatin1String("users")
        && segments[2] == QLatin1String("account_notices"))
        return denied;
    // The first write of such a document passes because nothing exists yet; a second write or a
    // delete meets the stored one and is refused.
    if (exists) {
        for (const QRegularExpression &pattern : createOnlyDocuments()) {
            if (pattern.match(path).hasMatch())
                return denied;
        }
    }
    // A device's own document can be created and changed but not deleted by the client. The
    // pattern ends after the device's id, so documents below it are not covered.
    static const QRegularExpression device(QStringLiteral("^sync_docs/[^/]+/devices/[^/]+$"));
    if (isDelete && device.match(path).hasMatch())
        return denied;
    return std::nullopt;
}

// A listener whose connections acknowledge what they receive at once. A
// connection kept alive after an answer otherwise delays its
// acknowledgements, and a client that writes a request's head and body
// apart holds the body's last packet for that acknowledgement: some 40 ms
// of idle time on every large request but the first.
class PromptAckServer final : public QTcpServer {
protected:
    // Takes the place of the default way a QTcpServer accepts, so it has to do the whole job: make
    // the socket, give it the descriptor and queue it.
    void incomingConnection(qintptr descriptor) override
    {
        // The server is the parent, which frees the socket with it and is one of the two places
        // where down looks for open connections.
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
#ifdef TCP_QUICKACK
        // The mode lapses as the connection goes on, so each read renews it.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [descriptor] {
            // The socket is the connection's context object, so this stops running once the socket
            // is destroyed. The result is ignored because a failure costs only time.
            const int on = 1;
            (void)::setsockopt(int(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
        });
#endif
        // Without this the connection would be accepted but never offered to the HTTP server,
        // which takes its clients from the pending queue.
        addPendingConnection(socket);
    }
};

// The request dispatcher of one listening port.
class HttpPort final : public QAbstractHttpServer {
public:
    using Handler = std::function<void(const QHttpServerRequest &, QTcpSocket *)>;
    explicit HttpPort(Handler handler)
        : m_handler(std::move(handler))
    {
    }

protected:
    // Returning true tells the base class that the request is dealt with, even when the handler
    // only starts a timer or schedules the connection's end. Unknown paths are therefore answered
    // by the handlers themselves.
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        m_handler(request, socket);
        return true;
    }
    void missingHandler(const QHttpServerRequest &, QTcpSocket *socket) override
    {
        writeReply(socket, error(404, "NOT_FOUND", QStringLiteral("no such route")));
    }

private:
    Handler m_handler;
};

// An open transaction, made by beginTransaction, filled by batchGet and used up by commit or
// rollback. batchGet and commit treat another user's id as unknown.
struct Transaction {
    QString uid;
    // Relative document path to the update time seen when it was read, in the store's own unit; 0
    // records that the document was absent.
    QHash<QString, qint64> reads;
};

} // namespace

// Measures the nesting with a plain scan before the real parser runs, so a body that is too deep
// is turned away without being parsed. An empty body does not parse either and gives nothing.
std::optional<QJsonValue> parseRequestJson(const QByteArray &body)
{
    // Counts opening and closing brackets without pairing their kinds; a mismatch such as "[}" is
    // left for the parser to refuse.
    int depth = 0;
    bool inString = false;
    for (qsizetype i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (inString) {
            // Skips the character after a backslash, so an escaped quote does not end the string.
            // In "a\"[" the bracket is still text and is not counted.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            // The depth is raised before it is compared, so 64 nested levels pass and the 65th
            // opening bracket is refused.
            if (++depth > kMaxJsonDepth)
                return std::nullopt;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return std::nullopt;
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

// All state behind the public class. The two ports' handlers, the identity callbacks and the timer
// of down use it through raw pointers, which hold because Impl itself owns those objects.
struct CloudStandin::Impl {
    StandinOptions options;
    // The full name of the documents root without a closing slash, such as
    // "projects/demo-local/databases/(default)/documents". batchGet takes it off the names that
    // clients send.
    QString prefix;
    // Declared ahead of splits, which is built on it, so that it is destroyed after it.
    std::unique_ptr<DocumentStore> store;
    QByteArray signingKey;
    QTcpServer *tcp = nullptr; // owned by the port
    std::unique_ptr<HttpPort> http;
    std::unique_ptr<HttpPort> control;
    // Owned by control in the same way. Null means that the control port was not opened, which
    // mailbox and controlPort test.
    QTcpServer *controlTcp = nullptr;
    QByteArray controlToken;
    // Kept in the order they were added; the first that matches a request is used, so an earlier
    // broad fault hides a later narrow one until it is spent.
    QList<Fault> faults;
    // Open transactions by their id. They live in memory only, so a restart makes the ids handed
    // out before it unknown.
    QHash<QString, Transaction> transactions;
    std::unique_ptr<IdentityService> identity;
    std::unique_ptr<SimpleFinBridge> simplefin;
    std::unique_ptr<SplitFunctions> splits;
    bool isDown = false;
    // The port really in use, which differs from options.port when that is 0. down keeps it
    // unchanged, so the same port can be opened again and origin() stays the same.
    quint16 listeningPort = 0;
    std::unique_ptr<QTimer> upAgain;
    int requests = 0;
    std::unique_ptr<QFile> requestLog;

    // Finds the first fault that fits and uses up one of its counts. Call it once a request,
    // because asking already spends the fault.
    [[nodiscard]] std::optional<Fault> takeFault(const QString &method, const QString &path)
    {
        for (qsizetype i = 0; i < faults.size(); ++i) {
            Fault &fault = faults[i];
            if (fault.method != QLatin1String("*") && fault.method.compare(method, Qt::CaseInsensitive) != 0)
                continue;
            if (!globMatches(fault.pathGlob, path))
                continue;
            // A copy, since removing the entry below would leave the reference pointing at
            // nothing.
            const Fault taken = fault;
            // With a count of 2 the first matching request leaves 1 and the second leaves 0, which
            // removes the fault, so the third is served normally.
            if (--fault.count <= 0)
                faults.removeAt(i);
            return taken;
        }
        return std::nullopt;
    }

    // Builds and signs an HS256 token in the form uidOfToken checks: "sub" carries the uid and
    // "aud" the project, and changing either on one side alone would make fresh tokens fail.
    [[nodiscard]] QString mint(const IdentityService::Claims &claims, std::chrono::seconds lifetime) const
    {
        // Issue and expiry times come from this one reading. At 1000 a lifetime of 3600 s gives an
        // "exp" of 4600, and one of -60 s gives 940, a token that has expired from the start.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QJsonObject payload {{QStringLiteral("iss"), QStringLiteral("standin")},
            {QStringLiteral("aud"), options.project}, {QStringLiteral("sub"), claims.uid},
            {QStringLiteral("user_id"), claims.uid}, {QStringLiteral("iat"), now},
            {QStringLiteral("exp"), now + lifetime.count()}};
        // mintToken passes no address, so its tokens carry neither e-mail claim, and a missing
        // "email_verified" is not the same as false.
        if (!claims.email.isEmpty()) {
            payload.insert(QStringLiteral("email"), claims.email);
            payload.insert(QStringLiteral("email_verified"), claims.emailVerified);
        }
        // The claim the client reads the sign-in provider from.
        if (!claims.provider.isEmpty())
            payload.insert(QStringLiteral("firebase"),
                QJsonObject {{QStringLiteral("sign_in_provider"), claims.provider}});
        // The signature covers the two encoded parts with the dot between them, exactly as sent.
        // The check hashes the received text again and never has to rebuild the JSON.
        const QByteArray signingInput = base64Url(R"({"alg":"HS256","typ":"JWT"})") + '.'
            + base64Url(QJsonDocument(payload).toJson(QJsonDocument::Compact));
        const QByteArray signature
            = QMessageAuthenticationCode::hash(signingInput, signingKey, QCryptographicHash::Sha256);
        return QString::fromLatin1(signingInput + '.' + base64Url(signature));
    }

    // The uid of a valid bearer token, or nothing.
    [[nodiscard]] std::optional<QString> uidOf(const QHttpServerRequest &request) const
    {
        const QByteArray authorization = headerValue(request, "authorization");
        // The scheme is matched with its case and its space, seven characters in all, which is
        // what mid(7) then cuts off.
        if (!authorization.startsWith("Bearer "))
            return std::nullopt;
        return uidOfToken(authorization.mid(7).trimmed());
    }

    // The uid of a valid ID token, or nothing.
    [[nodiscard]] std::optional<QString> uidOfToken(const QByteArray &token) const
    {
        const QList<QByteArray> parts = token.split('.');
        if (parts.size() != 3)
            return std::nullopt;
        // The signature is recomputed and compared before the payload is decoded, so no claim is
        // read from a token that this key did not sign. The token's own "alg" header is not
        // consulted.
        const QByteArray expected = base64Url(QMessageAuthenticationCode::hash(
            parts[0] + '.' + parts[1], signingKey, QCryptographicHash::Sha256));
        if (!sameBytes(expected, parts[2]))
            return std::nullopt;
        const auto payload = QByteArray::fromBase64Encoding(parts[1], QByteArray::Base64UrlEncoding);
        if (!payload)
            return std::nullopt;
        const QJsonObject claims = QJsonDocument::fromJson(payload.decoded).object();
        const QString uid = claims.value(QLatin1String("sub")).toString();
        // A missing "exp" reads as 0 and so counts as expired, and a token is already refused in
        // the very second it names. A token made for another project fails on "aud".
        if (uid.isEmpty() || claims.value(QLatin1String("aud")).toString() != options.project
            || claims.value(QLatin1String("exp")).toInteger() <= QDateTime::currentSecsSinceEpoch())
            return std::nullopt;
        return uid;
    }

    // Runs one request of the main port. The order decides what the client can observe: dropped
    // and status faults act before route and change nothing, while late and cut answers come after
    // route has applied the request.
    void serve(const QHttpServerRequest &request, QTcpSocket *socket)
    {
        // Counted ahead of the checks, so requests that are dropped or refused below are included
        // in requestCount.
        ++requests;
        if (requestLog) {
            requestLog->write(QByteArray::number(systemClock().now().toMSecsSinceEpoch()) + ' '
                + methodName(request.method()) + ' ' + request.url().path().toUtf8() + '\n');
            requestLog->flush();
        }
        // Closing the listener does not by itself rule out a request on a connection accepted
        // earlier, so one that still gets here during a down is cut off as well.
        if (isDown) {
            socket->abort();
            return;
        }
        const QString method = QLatin1String(methodName(request.method()));
        // Routing works on the encoded path, where an escaped slash or colon inside a name does
        // not yet look like a separator. Faults are matched against the decoded path, so a glob is
        // written in plain characters.
        const QString encoded = request.url().path(QUrl::FullyEncoded);
        const std::optional<Fault> fault = takeFault(method, QUrl::fromPercentEncoding(encoded.toUtf8()));
        // The request is not applied. Among the effects of one fault, drop goes before status,
        // status before dropAfterBytes and that before delayMs, and only the first one set takes
        // place.
        if (fault && fault->drop) {
            QMetaObject::invokeMethod(socket, &QTcpSocket::abort, Qt::QueuedConnection);
            return;
        }
        // Also answered without applying the request. Statuses from 500 up are labelled INTERNAL
        // and lower ones FAILED_PRECONDITION, whatever the number, so a 401 injected here has that
        // label too.
        if (fault && fault->status) {
            writeReply(socket,
                error(fault->status, fault->status >= 500 ? "INTERNAL" : "FAILED_PRECONDITION",
                    fault->message.isEmpty() ? QStringLiteral("an injected fault") : fault->message));
            return;
        }
        // From here on the store may have changed. A client that loses the answer to a cut or a
        // delay and repeats its commit meets its own earlier write.
        const Reply reply = route(request, method, encoded);
        if (fault && fault->dropAfterBytes >= 0) {
            writeCutReply(socket, reply, fault->dropAfterBytes);
            return;
        }
        if (fault && fault->delayMs > 0) {
            // The socket is the timer's context, so nothing is written if the client has gone and
            // the socket was destroyed before the delay ended.
            QTimer::singleShot(fault->delayMs, socket, [socket, reply] { writeReply(socket, reply); });
            return;
        }
        writeReply(socket, reply);
    }

    // Tries the services one after another and returns the first answer; the document calls come
    // last, as their path check ends in a 404 for everything left over. The size limit stands
    // first so that it holds for all of them.
    Reply route(const QHttpServerRequest &request, const QString &method, const QString &encoded)
    {
        if (request.body().size() > kMaxRequestBytes)
            return error(400, "INVALID_ARGUMENT", QStringLiteral("the request is too large"));
        // The bridge is given the raw authorization header and judges it itself; the ID tokens of
        // the document store play no part here.
        if (SimpleFinBridge::serves(encoded)) {
            const BridgeReply answer
                = simplefin->serve(method, encoded, headerValue(request, "authorization"));
            return {answer.status, answer.body, {{QByteArrayLiteral("Content-Type"), answer.contentType}}};
        }
        if (encoded.startsWith(QLatin1String("/range/")))
            return breachRange(request, encoded.mid(7));
        // Gives nothing for a path it does not serve, and the search goes on. desktopSignIn and
        // the split functions below take part in the same way.
        if (std::optional<FeedReply> feed = serveUpdateFeed(options.dataDir, method, encoded,
                headerValue(request, "if-none-match"), headerValue(request, "range")))
            return {feed->status, std::move(feed->body), std::move(feed->headers)};
        if (encoded.startsWith(QLatin1String("/v1/accounts:")) || encoded == QLatin1String("/v1/token")) {
            if (method != QLatin1String("POST"))
                return error(400, "INVALID_ARGUMENT", QStringLiteral("this call is a POST"));
            IdentityReply answer;
            if (encoded == QLatin1String("/v1/token")) {
                // The token call receives the raw body, while the accounts calls get a JSON object
                // that was parsed here. mid(13) cuts off "/v1/accounts:" and leaves the name of
                // the call.
                answer = identity->token(request.query(), request.body());
            } else {
                const std::optional<QJsonValue> body = parseRequestJson(request.body());
                if (!body || !body->isObject())
                    return error(400, "INVALID_ARGUMENT", QStringLiteral("INVALID_JSON"));
                answer = identity->accounts(encoded.mid(13), request.query(), body->toObject());
            }
            return json(answer.body, answer.status);
        }
        if (encoded == QLatin1String("/account/two-step-reset/cancel")) {
            if (method != QLatin1String("POST"))
                return error(400, "INVALID_ARGUMENT", QStringLiteral("this call is a POST"));
            // The account is taken from the token alone, so a user can cancel only the request
            // made for their own uid.
            const std::optional<QString> uid = uidOf(request);
            if (!uid)
                return error(401, "UNAUTHENTICATED", QStringLiteral("a fresh ID token is needed"));
            return {200, cancelTwoStepReset(*store, *uid)};
        }
        if (std::optional<PageReply> page = identity->desktopSignIn(
                method, QUrl::fromPercentEncoding(encoded.toUtf8()), request.query(), request.body()))
            return {page->status, std::move(page->body), std::move(page->headers)};
        if (std::optional<FunctionReply> called = splits->serve(method,
                QUrl::fromPercentEncoding(encoded.toUtf8()), request.query(), request.body(), uidOf(request)))
            return {called->status, std::move(called->body),
                {{QByteArrayLiteral("Content-Type"), called->contentType}}};
        if (encoded.startsWith(QLatin1String("/v2/accounts/"))) {
            if (method != QLatin1String("POST"))
                return error(400, "INVALID_ARGUMENT", QStringLiteral("this call is a POST"));
            const std::optional<QJsonValue> body = parseRequestJson(request.body());
            if (!body || !body->isObject())
                return error(400, "INVALID_ARGUMENT", QStringLiteral("INVALID_JSON"));
            const IdentityReply answer
                = identity->secondFactor(encoded.mid(13), request.query(), body->toObject());
            return json(answer.body, answer.status);
        }
        // /v1/projects/{p}/databases/(default)/documents[/path][:verb]
        QStringList segments = encoded.split(QLatin1Char('/'));
        // The leading slash makes segment 0 empty, so "v1" is 1, the project 3, the database 5,
        // "documents" 6, and the document's own path starts at 7. Clients may send the database's
        // parentheses escaped or not, and both are accepted.
        if (segments.size() < 7 || !segments[0].isEmpty() || segments[1] != QLatin1String("v1")
            || segments[2] != QLatin1String("projects") || segments[4] != QLatin1String("databases")
            || (segments[5] != QLatin1String("(default)") && segments[5] != QLatin1String("%28default%29")))
            return error(404, "NOT_FOUND", QStringLiteral("no such route"));
        if (QUrl::fromPercentEncoding(segments[3].toUtf8()) != options.project)
            return error(404, "NOT_FOUND", QStringLiteral("no such project"));
        QString verb;
        QString &last = segments.last();
        // The call's name follows the first colon of the last segment. It is cut off before
        // segment 6 is compared, because in "documents:commit" that segment carries it. A colon
        // that belongs to a document's id has to arrive as %3A.
        if (const qsizetype colon = last.indexOf(QLatin1Char(':')); colon >= 0) {
            verb = last.mid(colon + 1);
            last.truncate(colon);
        }
        if (segments[6] != QLatin1String("documents"))
            return error(404, "NOT_FOUND", QStringLiteral("no such route"));
        QStringList relative;
        for (qsizetype i = 7; i < segments.size(); ++i) {
            // Decoded only now, after the path has been split. An empty segment, as a doubled or
            // closing slash leaves, is refused together with "." and "..".
            const QString segment = QUrl::fromPercentEncoding(segments[i].toUtf8());
            if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
                return error(400, "INVALID_ARGUMENT", QStringLiteral("a malformed document path"));
            relative.append(segment);
        }
        const QString path = relative.join(QLatin1Char('/'));

        // The calls below all act for a signed-in user, so the token is checked once here and the
        // uid is passed on.
        const std::optional<QString> uid = uidOf(request);
        if (!uid)
            return error(
                401, "UNAUTHENTICATED", QStringLiteral("Request had invalid authentication credentials."));

        if (verb.isEmpty()) {
            if (method != QLatin1String("GET"))
                return error(400, "INVALID_ARGUMENT", QStringLiteral("only GET reads a document"));
            // Collections and documents alternate, so a document's path has an even number of
            // segments: "users/u1" is a document and "users/u1/notes" is a collection.
            if (relative.size() % 2 != 0)
                return error(400, "INVALID_ARGUMENT", QStringLiteral("not a document path"));
            // Asked before the store is read, so someone without access gets 403 whether or not
            // the document exists.
            if (auto refused = ruleFor(*splits, *uid, path, false, false, false))
                return error(*refused);
            const std::optional<StoredDocument> document = store->get(path);
            if (!document)
                return error(404, "NOT_FOUND", QStringLiteral("Document not found"));
            return json(store->documentJson(*document));
        }
        if (method != QLatin1String("POST"))
            return error(400, "INVALID_ARGUMENT", QStringLiteral("this call is a POST"));
        const std::optional<QJsonValue> body = parseRequestJson(request.body());
        if (!body || !body->isObject())
            return error(400, "INVALID_ARGUMENT", QStringLiteral("the body is not a JSON object"));
        const QJsonObject object = body->toObject();
        // This call may name a parent document in its path, so it has to come before the test that
        // lets the remaining calls through at the root only.
        if (verb == QLatin1String("runQuery"))
            return runQuery(*uid, relative, object);
        if (!relative.isEmpty())
            return error(404, "NOT_FOUND", QStringLiteral("no such route"));
        if (verb == QLatin1String("commit"))
            return commit(*uid, object);
        // The id is 16 random bytes, 24 characters in base64, and is tied to the user who asked.
        // Nothing has been read yet; batchGet adds the versions.
        if (verb == QLatin1String("beginTransaction")) {
            const QString id = QString::fromLatin1(randomBytes(16).toBase64());
            transactions.insert(id, Transaction {*uid, {}});
            return json(QJsonObject {{QStringLiteral("transaction"), id}});
        }
        if (verb == QLatin1String("batchGet"))
            return batchGet(*uid, object);
        if (verb == QLatin1String("rollback")) {
            // remove tells whether the id was there, so a transaction that was already committed
            // or rolled back is answered with 400.
            if (!transactions.remove(object.value(QLatin1String("transaction")).toString()))
                return error(400, "INVALID_ARGUMENT", QStringLiteral("the transaction is not active"));
            return json(QJsonObject {});
        }
        return error(404, "NOT_FOUND", QStringLiteral("no such call"));
    }

    // The breached-password range: the fixture's suffixes under a five-digit
    // SHA-1 prefix, and count-0 filler lines when padding is asked for.
    Reply breachRange(const QHttpServerRequest &request, const QString &prefix)
    {
        static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]{5}$"));
        if (request.method() != QHttpServerRequest::Method::Get || !hex.match(prefix).hasMatch())
            return {400, QByteArrayLiteral("The hash prefix was not in a valid format")};
        // A few passwords every breach list holds, with made-up counts.
        static const std::pair<const char *, int> breached[] = {
            {"Password1!", 254'211}, {"password", 9'659'365}, {"123456", 37'359'195}, {"letmein", 2'581'254}};
        // The digests below are in upper case, so a prefix sent as "5baa6" is raised to match
        // them.
        const QByteArray wanted = prefix.toUpper().toLatin1();
        QByteArray body;
        for (const auto &[password, count] : breached) {
            const QByteArray digest
                = QCryptographicHash::hash(password, QCryptographicHash::Sha1).toHex().toUpper();
            if (digest.startsWith(wanted))
                body += digest.mid(5) + ':' + QByteArray::number(count) + "\r\n";
        }
        if (headerValue(request, "add-padding").compare("true", Qt::CaseInsensitive) == 0) {
            // The filler is the hash of the prefix and a digit from 0 to 3, so the same question
            // gets the same answer each time. Its count of 0 marks lines that stand for no breach.
            for (int i = 0; i < 4; ++i)
                body += QCryptographicHash::hash(wanted + char('0' + i), QCryptographicHash::Sha1)
                            .toHex()
                            .toUpper()
                            .mid(5)
                    + ":0\r\n";
        }
        return {200, body};
    }

    Reply runQuery(const QString &uid, const QStringList &parent, const QJsonObject &body)
    {
        // The parent must be a document or the root, which has no segments, so its length is even;
        // adding the collection's name below makes it odd.
        if (parent.size() % 2 != 0)
            return error(400, "INVALID_ARGUMENT", QStringLiteral("the parent is not a document"));
        const QJsonObject query = body.value(QLatin1String("structuredQuery")).toObject();
        // Only the first entry of "from" is used. Without one the name is empty, and at the root
        // such a path is refused by ruleFor.
        const QString collection = query.value(QLatin1String("from"))
                                       .toArray()
                                       .at(0)
                                       .toObject()
                                       .value(QLatin1String("collectionId"))
                                       .toString();
        QStringList collectionPath = parent;
        collectionPath.append(collection);
        // The rule is asked for the collection as a whole, not for each document found: parent
        // "users/u1" with "notes" is checked as "users/u1/notes".
        if (auto refused = ruleFor(*splits, uid, collectionPath.join(QLatin1Char('/')), false, false, false))
            return error(*refused);
        auto result = store->runQuery(parent.join(QLatin1Char('/')), query);
        if (const auto *e = std::get_if<StoreError>(&result))
            return error(*e);
        // The store delivers the answer as finished JSON bytes, so it is sent as it is and not
        // parsed again.
        return {200, std::get<QByteArray>(result)};
    }

    Reply commit(const QString &uid, const QJsonObject &body)
    {
        QHash<QString, qint64> reads;
        const QJsonValue transaction = body.value(QLatin1String("transaction"));
        // The transaction is optional. Without one the reads stay empty and the store gets no
        // earlier versions to hold the commit against.
        if (!transaction.isUndefined()) {
            auto found = transactions.find(transaction.toString());
            if (found == transactions.end() || found->uid != uid)
                return error(400, "INVALID_ARGUMENT", QStringLiteral("the transaction is not active"));
            // Copied and erased before the store is asked, so the transaction is used up even if
            // the commit fails; the client then has to begin a new one and read again.
            reads = found->reads;
            transactions.erase(found);
        }
        const QJsonArray writes = body.value(QLatin1String("writes")).toArray();
        // Given the whole list of writes, because check later sees a single path at a time. It has
        // to outlive the store's commit, as the callback refers to it.
        const RingCommitRules ringRules(uid, writes, prefix);
        auto result = store->commit(
            writes,
            [this, &uid, &ringRules](const QString &path, bool isDelete,
                const std::optional<StoredDocument> &current,
                const QJsonObject &write) -> std::optional<StoreError> {
                // Three sets of rules look at each write and the first refusal stands: who may
                // reach the path, then the ring's rules, then those of the sync registry. The last
                // one alone also needs the stored document and the write's content.
                if (auto refused = ruleFor(*splits, uid, path, true, isDelete, current.has_value()))
                    return refused;
                if (auto refused = ringRules.check(path, isDelete, current.has_value()))
                    return refused;
                return syncRegistryRule(path, isDelete, current, write);
            },
            reads);
        if (const auto *e = std::get_if<StoreError>(&result))
            return error(*e);
        return json(std::get<QJsonObject>(result));
    }

    Reply batchGet(const QString &uid, const QJsonObject &body)
    {
        Transaction *transaction = nullptr;
        const QJsonValue id = body.value(QLatin1String("transaction"));
        if (!id.isUndefined()) {
            auto found = transactions.find(id.toString());
            if (found == transactions.end() || found->uid != uid)
                return error(400, "INVALID_ARGUMENT", QStringLiteral("the transaction is not active"));
            // A pointer into the hash, which stays valid because the loop below adds and removes
            // no transactions.
            transaction = &*found;
        }
        // The closing slash matters: without it a name under "documentsX" would pass as one of
        // this database. With the prefix taken off, ".../documents/users/u1" becomes "users/u1".
        const QString prefix = this->prefix + QLatin1Char('/');
        // Read once, so that all entries of one answer carry the same time.
        const QString readTime = timeText(store->now());
        QJsonArray reply;
        for (const QJsonValue &name : body.value(QLatin1String("documents")).toArray()) {
            // One bad or forbidden name refuses the whole call, and the documents gathered up to
            // then are not sent.
            if (!name.toString().startsWith(prefix))
                return error(
                    400, "INVALID_ARGUMENT", QStringLiteral("a document name outside this database"));
            const QString path = name.toString().mid(prefix.size());
            if (auto refused = ruleFor(*splits, uid, path, false, false, false))
                return error(*refused);
            const std::optional<StoredDocument> document = store->get(path);
            // An absent document is recorded too, with 0, so that the commit can tell "read and
            // not there" from "not read".
            if (transaction)
                transaction->reads.insert(path, document ? document->updateUs : 0);
            if (document)
                reply.append(QJsonObject {{QStringLiteral("found"), store->documentJson(*document)},
                    {QStringLiteral("readTime"), readTime}});
            else
                reply.append(
                    QJsonObject {{QStringLiteral("missing"), name}, {QStringLiteral("readTime"), readTime}});
        }
        return json(reply);
    }

    // A mailed link: the code is its own proof, as a browser that follows
    // the link carries no control token. A reset wants the new password in
    // a POST body, never in the address.
    Reply followLink(const QHttpServerRequest &request)
    {
        // A browser that follows the link sends no JSON, which leaves an empty object here, and
        // the code is then taken from the query. A code in the body takes precedence.
        const QJsonObject body = parseRequestJson(request.body()).value_or(QJsonValue()).toObject();
        const QString code = body.value(QLatin1String("code"))
                                 .toString(request.query().queryItemValue(QStringLiteral("code")));
        const std::optional<QString> refused
            = identity->followLink(code, body.value(QLatin1String("newPassword")).toString());
        // The identity service returns its error code on failure and nothing on success, so a
        // value here means that the link did not work.
        if (refused)
            return error(400, "INVALID_ARGUMENT", *refused);
        return json(QJsonObject {{QStringLiteral("done"), true}});
    }

    // Needs an open control port, which mailbox checks before it calls. The address is the one
    // route of that port that works without the token.
    [[nodiscard]] QString linkFor(const QString &code) const
    {
        return QStringLiteral("http://127.0.0.1:%1/__standin/oob?code=%2")
            .arg(controlTcp->serverPort())
            .arg(code);
    }

    // Both operations go through the public methods, so a test in the same process and the ctl
    // program have the same effect.
    static Reply simpleFinControl(CloudStandin &standin, const QJsonObject &body)
    {
        const QString op = body.value(QLatin1String("op")).toString();
        if (op == QLatin1String("token"))
            return json(QJsonObject {{QStringLiteral("token"), standin.simpleFinSetupToken()}});
        if (op == QLatin1String("add-transaction")) {
            if (standin.addSimpleFinTransaction(body.value(QLatin1String("account")).toString(),
                    body.value(QLatin1String("amount")).toString(),
                    body.value(QLatin1String("payee")).toString()))
                return json(QJsonObject {});
            return error(
                400, "INVALID_ARGUMENT", QStringLiteral("an account of the fixture and a decimal amount"));
        }
        return error(400, "INVALID_ARGUMENT", QStringLiteral("simplefin token or add-transaction"));
    }

    void serveControl(const QHttpServerRequest &request, QTcpSocket *socket, CloudStandin &standin)
    {
        // Stands ahead of the token check, since a mailed link has to work for whoever holds its
        // code.
        if (request.url().path() == QLatin1String("/__standin/oob")) {
            writeReply(socket, followLink(request));
            return;
        }
        // A missing header is read as empty and differs in length from the token, so it is refused
        // like a wrong one.
        if (!sameBytes(headerValue(request, "x-standin-token"), controlToken)) {
            writeReply(socket, error(401, "UNAUTHENTICATED", QStringLiteral("the control token is missing")));
            return;
        }
        const QString path = request.url().path();
        // A body that is missing or does not parse becomes an empty object, and each route then
        // works with its defaults or reports what it lacks.
        const QJsonObject body = parseRequestJson(request.body()).value_or(QJsonValue()).toObject();
        // The answer for calls that have nothing to report; the branches replace it when there is
        // a result or an error.
        Reply reply = json(QJsonObject {});
        if (path == QLatin1String("/__standin/fault")) {
            // The defaults repeat those of Fault itself. dropAfterBytes in particular must fall
            // back to -1, because 0 would cut every matching answer after its head.
            standin.addFault(
                Fault {.method = body.value(QLatin1String("method")).toString(QStringLiteral("*")),
                    .pathGlob = body.value(QLatin1String("path")).toString(QStringLiteral("*")),
                    .status = body.value(QLatin1String("status")).toInt(),
                    .delayMs = body.value(QLatin1String("delayMs")).toInt(),
                    .drop = body.value(QLatin1String("drop")).toBool(),
                    .dropAfterBytes = body.value(QLatin1String("dropAfterBytes")).toInteger(-1),
                    .count = body.value(QLatin1String("count")).toInt(1),
                    .message = body.value(QLatin1String("message")).toString()});
        } else if (path == QLatin1String("/__standin/clear")) {
            standin.clearFaults();
        } else if (path == QLatin1String("/__standin/down")) {
            // Zero seconds closes the port and opens it again at the next turn of the event loop,
            // which is how "up" ends a longer down.
            standin.down(std::chrono::seconds(body.value(QLatin1String("seconds")).toInt()));
        } else if (path == QLatin1String("/__standin/flag")) {
            standin.setFlag(
                body.value(QLatin1String("name")).toString(), body.value(QLatin1String("on")).toBool());
        } else if (path == QLatin1String("/__standin/token")) {
            const QString uid = body.value(QLatin1String("uid")).toString();
            // A uid is one segment of a document path, so a slash in it would point somewhere else
            // than the user's folder.
            if (uid.isEmpty() || uid.contains(QLatin1Char('/')))
                reply = error(400, "INVALID_ARGUMENT", QStringLiteral("a uid is needed"));
            else
                reply = json(QJsonObject {{QStringLiteral("token"), standin.mintToken(uid)}});
        } else if (path == QLatin1String("/__standin/user")) {
            const QString op = body.value(QLatin1String("op")).toString();
            const QString uid = body.value(QLatin1String("uid")).toString();
            if (op == QLatin1String("add")) {
                const std::optional<QString> added
                    = standin.addUser(body.value(QLatin1String("email")).toString(),
                        body.value(QLatin1String("password")).toString());
                reply = added ? json(QJsonObject {{QStringLiteral("uid"), *added}})
                              : error(409, "ALREADY_EXISTS", QStringLiteral("EMAIL_EXISTS"));
            } else if (op == QLatin1String("disable")) {
                standin.disableUser(uid);
            } else if (op == QLatin1String("revoke-tokens")) {
                standin.revokeTokens(uid);
            } else {
                reply = error(400, "INVALID_ARGUMENT", QStringLiteral("user add, disable or revoke-tokens"));
            }
        } else if (path == QLatin1String("/__standin/two-step-reset")) {
            const QString uid = body.value(QLatin1String("uid")).toString();
            const QString notBefore = body.value(QLatin1String("notBefore")).toString();
            // An empty text also gives an invalid time, so the tests below ask for emptiness
            // separately: absent means no waiting time, and unreadable is an error.
            const QDateTime when = QDateTime::fromString(notBefore, Qt::ISODateWithMs);
            if (uid.isEmpty() || uid.contains(QLatin1Char('/')) || uid == QLatin1String(".")
                || uid == QLatin1String(".."))
                reply = error(400, "INVALID_ARGUMENT", QStringLiteral("a uid is needed"));
            else if (!notBefore.isEmpty() && !when.isValid())
                reply = error(400, "INVALID_ARGUMENT", QStringLiteral("--not-before takes an ISO 8601 time"));
            else
                standin.requestTwoStepReset(uid, notBefore.isEmpty() ? std::nullopt : std::optional(when));
        } else if (path == QLatin1String("/__standin/totp")) {
            const std::optional<QString> code
                = standin.currentCode(body.value(QLatin1String("uid")).toString());
            reply = code ? json(QJsonObject {{QStringLiteral("code"), *code}})
                         : error(404, "NOT_FOUND", QStringLiteral("no authenticator for this user"));
        } else if (path == QLatin1String("/__standin/mailbox")) {
            QJsonArray mails;
            // The code itself is not listed on its own, as it is part of the link.
            for (const StandinMail &mail : standin.mailbox())
                mails.append(QJsonObject {{QStringLiteral("to"), mail.to},
                    {QStringLiteral("requestType"), mail.requestType}, {QStringLiteral("link"), mail.link}});
            reply = json(QJsonObject {{QStringLiteral("mails"), mails}});
        } else if (path == QLatin1String("/__standin/simplefin")) {
            reply = simpleFinControl(standin, body);
        } else if (path == QLatin1String("/__standin/ring")) {
            const QString uid = body.value(QLatin1String("uid")).toString();
            if (uid.isEmpty() || uid.contains(QLatin1Char('/')) || uid == QLatin1String(".")
                || uid == QLatin1String(".."))
                reply = error(400, "INVALID_ARGUMENT", QStringLiteral("a uid is needed"));
            else
                reply = json(QJsonObject {{QStringLiteral("text"), standin.ringTable(uid)}});
        } else if (path == QLatin1String("/__standin/tamper") || path == QLatin1String("/__standin/replay")) {
            const QString record = body.value(QLatin1String("path")).toString();
            // Both give false when the record is missing, and replay also does when it has no
            // earlier version, so one message has to cover both.
            const bool done
                = path.endsWith(QLatin1String("tamper")) ? standin.tamper(record) : standin.replay(record);
            if (!done)
                reply
                    = error(404, "NOT_FOUND", QStringLiteral("no such record, or no earlier version of it"));
        } else if (path == QLatin1String("/__standin/move")) {
            const std::optional<QString> copy = standin.move(
                body.value(QLatin1String("path")).toString(), body.value(QLatin1String("to")).toString());
            // The ctl program prints a text exactly as it comes, so the line break is added here.
            reply = copy ? json(QJsonObject {{QStringLiteral("text"), *copy + QLatin1Char('\n')}})
                         : error(404, "NOT_FOUND", QStringLiteral("no such record, or no document folder"));
        } else if (path == QLatin1String("/__standin/dump")) {
            const std::optional<QJsonObject> document
                = standin.dump(body.value(QLatin1String("path")).toString());
            reply
                = document ? json(*document) : error(404, "NOT_FOUND", QStringLiteral("Document not found"));
        } else {
            reply = error(404, "NOT_FOUND", QStringLiteral("no such control"));
        }
        writeReply(socket, reply);
    }
};

// Sets everything up but does not listen yet; start does that. The folder comes first because the
// store opens its file in it, and the signing key before any token can be asked for.
CloudStandin::CloudStandin(StandinOptions options, QObject *parent)
    : QObject(parent)
    , m_impl(std::make_unique<Impl>())
{
    m_impl->options = std::move(options);
    QDir().mkpath(m_impl->options.dataDir);
    const QDir dir(m_impl->options.dataDir);
    m_impl->prefix = QStringLiteral("projects/%1/databases/(default)/documents").arg(m_impl->options.project);
    m_impl->store
        = std::make_unique<DocumentStore>(dir.filePath(QStringLiteral("standin.db")), m_impl->prefix);
    // The signing key outlives a restart, so tokens minted before it still hold.
    QFile key(dir.filePath(QStringLiteral("signing.key")));
    if (key.open(QIODevice::ReadOnly))
        m_impl->signingKey = key.readAll();
    // A missing file leaves the key empty, and one of another length is not used either. A new key
    // is then made and saved, and tokens signed with the former one stop being accepted.
    if (m_impl->signingKey.size() != 32) {
        m_impl->signingKey = randomBytes(32);
        writePrivateFile(key.fileName(), m_impl->signingKey);
    }
    // The identity service gets functions for making and checking tokens, so its tokens and those
    // of mintToken share one key and one form. They last an hour.
    m_impl->identity = std::make_unique<IdentityService>(
        dir.filePath(QStringLiteral("standin.db")), QStringLiteral("standin-api-key"),
        [impl = m_impl.get()](
            const IdentityService::Claims &claims) { return impl->mint(claims, std::chrono::hours(1)); },
        [impl = m_impl.get()](const QByteArray &token) { return impl->uidOfToken(token); });
    // The address is passed as a function because the port is not known until start; a string made
    // here would end in ":0".
    m_impl->simplefin = std::make_unique<SimpleFinBridge>(dir.filePath(QStringLiteral("standin.db")),
        QStringLiteral(TL_STANDIN_FEED_FIXTURES "/accounts.json"), [this] { return origin(); });
    m_impl->splits = std::make_unique<SplitFunctions>(*m_impl->store, QStringLiteral("atsplit_"));
    // Only the handler is set here; the listener is bound to it in start.
    m_impl->http = std::make_unique<HttpPort>(
        [impl = m_impl.get()](const QHttpServerRequest &r, QTcpSocket *s) { impl->serve(r, s); });
}

CloudStandin::~CloudStandin() = default;

bool CloudStandin::start()
{
    // Opened before the port, so a log that cannot be written stops the start with nothing
    // listening. Appending keeps earlier lines, and the second test avoids opening it again when
    // start is repeated after a failed listen.
    if (!m_impl->options.requestLog.isEmpty() && !m_impl->requestLog) {
        auto log = std::make_unique<QFile>(m_impl->options.requestLog);
        if (!log->open(QIODevice::WriteOnly | QIODevice::Append)) {
            qCWarning(lcStandin) << "cannot write the request log" << log->fileName();
            return false;
        }
        m_impl->requestLog = std::move(log);
    }
    auto tcp = std::make_unique<PromptAckServer>();
    if (!tcp->listen(QHostAddress::LocalHost, m_impl->options.port)) {
        qCWarning(lcStandin) << "cannot listen on port" << m_impl->options.port << tcp->errorString();
        return false;
    }
    // With a requested port of 0 the system picks one, and only the listener knows which.
    m_impl->listeningPort = tcp->serverPort();
    // The plain pointer is kept for down before the ownership passes to the HTTP port on the next
    // line.
    m_impl->tcp = tcp.get();
    m_impl->http->bind(tcp.release()); // the port owns it
    return true;
}

quint16 CloudStandin::port() const
{
    return m_impl->listeningPort;
}

QString CloudStandin::origin() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

const QString &CloudStandin::project() const
{
    return m_impl->options.project;
}

void CloudStandin::addFault(Fault fault)
{
    // A fault with a count of 0 or less is ignored. takeFault lowers the count only after a match,
    // so such an entry would otherwise still strike once.
    if (fault.count > 0)
        m_impl->faults.append(std::move(fault));
}

void CloudStandin::clearFaults()
{
    m_impl->faults.clear();
}

// Closes the listener, cuts the open connections and leaves a timer to open the port again. It
// returns at once, so the port comes back only while the event loop runs.
void CloudStandin::down(std::chrono::milliseconds duration)
{
    if (!m_impl->tcp)
        return;
    m_impl->isDown = true;
    m_impl->tcp->close();
    // close only stops new connections. Those already accepted may belong to the listener or to
    // the HTTP port, so both are searched.
    for (QObject *owner : {static_cast<QObject *>(m_impl->tcp), static_cast<QObject *>(m_impl->http.get())}) {
        for (QTcpSocket *socket : owner->findChildren<QTcpSocket *>())
            socket->abort();
    }
    // A new timer replaces the one of an earlier down, so the latest call decides: ten seconds
    // followed by zero brings the port back at the next turn of the loop.
    m_impl->upAgain = std::make_unique<QTimer>();
    m_impl->upAgain->setSingleShot(true);
    QObject::connect(m_impl->upAgain.get(), &QTimer::timeout, this, [impl = m_impl.get()] {
        impl->isDown = false;
        // Uses the port found at the start and not the requested one, which may be 0 and would
        // give clients a different address.
        if (!impl->tcp->listen(QHostAddress::LocalHost, impl->listeningPort))
            qCWarning(lcStandin) << "cannot listen again on port" << impl->listeningPort;
    });
    m_impl->upAgain->start(duration);
}

void CloudStandin::setFlag(const QString &name, bool on)
{
    // Writes the typed form that documents are stored in, {"enabled":{"booleanValue":true}}, past
    // the rule that forbids clients to write flags.
    put(QStringLiteral("feature_flags/") + name,
        QJsonObject {{QStringLiteral("enabled"), QJsonObject {{QStringLiteral("booleanValue"), on}}}});
}

QString CloudStandin::mintToken(const QString &uid, std::chrono::seconds lifetime)
{
    // The uid is not looked up, so a token can be made for a user without an account.
    return m_impl->mint({.uid = uid, .email = {}, .emailVerified = false, .provider = {}}, lifetime);
}

std::optional<QString> CloudStandin::addUser(const QString &email, const QString &password)
{
    return m_impl->identity->addUser(email, password);
}

void CloudStandin::disableUser(const QString &uid)
{
    m_impl->identity->disableUser(uid);
}

void CloudStandin::revokeTokens(const QString &uid)
{
    m_impl->identity->revokeTokens(uid);
}

QList<StandinMail> CloudStandin::mailbox() const
{
    QList<StandinMail> mails;
    // A mail keeps its code even while the control port is closed; only its link is then empty,
    // and followLink can still be called with the code.
    for (const IdentityService::Mail &mail : m_impl->identity->mailbox())
        mails.append({mail.to, mail.requestType, mail.code,
            m_impl->controlTcp ? m_impl->linkFor(mail.code) : QString()});
    return mails;
}

std::optional<QString> CloudStandin::followLink(const QString &code, const QString &newPassword)
{
    return m_impl->identity->followLink(code, newPassword);
}

std::optional<QString> CloudStandin::currentCode(const QString &uid)
{
    return m_impl->identity->currentCode(uid, QDateTime::currentSecsSinceEpoch());
}

const QString &CloudStandin::apiKey() const
{
    return m_impl->identity->apiKey();
}

std::optional<QJsonObject> CloudStandin::dump(const QString &path)
{
    // Reads past the access rules but gives the same JSON as a GET of the document, so a test can
    // compare the two.
    const std::optional<StoredDocument> document = m_impl->store->get(path);
    if (!document)
        return std::nullopt;
    return m_impl->store->documentJson(*document);
}

void CloudStandin::requestTwoStepReset(const QString &uid, const std::optional<QDateTime> &notBefore)
{
    writeTwoStepResetRequest(*m_impl->store, uid, notBefore);
}

QString CloudStandin::ringTable(const QString &uid)
{
    // The qualified name picks the free function; the bare one would find this method itself,
    // which takes other arguments.
    return standin::ringTable(*m_impl->store, uid);
}

void CloudStandin::put(const QString &path, const QJsonObject &fields)
{
    m_impl->store->put(path, fields);
}

bool CloudStandin::tamper(const QString &documentPath)
{
    return tamperRecord(*m_impl->store, documentPath);
}

bool CloudStandin::replay(const QString &documentPath)
{
    return replayRecord(*m_impl->store, documentPath);
}

std::optional<QString> CloudStandin::move(const QString &documentPath, const QString &toFolder)
{
    return moveRecord(*m_impl->store, documentPath, toFolder);
}

QString CloudStandin::seedDemo()
{
    // May be repeated on the same folder: the flag is simply written again, and the fixed password
    // can be returned even when the user is already there.
    setFlag(QStringLiteral("atelio_sync_enabled"), true);
    const QString password = QStringLiteral("Demo-Passw0rd!");
    (void)addUser(QStringLiteral("demo@example.test"), password); // kept from an earlier seed otherwise
    return password;
}

void CloudStandin::writeCloudConfig() const
{
    QSettings ini(QDir(m_impl->options.dataDir).filePath(QStringLiteral("cloud.ini")), QSettings::IniFormat);
    ini.setValue(QStringLiteral("cloud/project"), m_impl->options.project);
    ini.setValue(QStringLiteral("cloud/apiKey"), apiKey());
    // One port serves all these services and tells them apart by path, so they share one address.
    // It is right only after start, when the port is known.
    ini.setValue(QStringLiteral("cloud/documents"), origin());
    ini.setValue(QStringLiteral("cloud/identity"), origin());
    ini.setValue(QStringLiteral("cloud/tokens"), origin());
    ini.setValue(QStringLiteral("cloud/accountApi"), origin());
    ini.setValue(QStringLiteral("cloud/functions"), origin());
    ini.setValue(QStringLiteral("cloud/invites"), origin());
    ini.setValue(QStringLiteral("cloud/splitClaimPrefix"), m_impl->splits->claimPrefix());
    ini.setValue(QStringLiteral("feeds/breach"), origin());
    writeUpdateFeedConfig(ini, m_impl->options.dataDir, origin());
    IdentityService::writeIdentityProviderConfig(ini, origin());
    ini.setValue(QStringLiteral("feeds/simplefin"), origin());
    ini.sync();
}

// Opens the second listener and publishes how to reach it. If listening fails, nothing has been
// changed and the temporary listener is freed on return.
bool CloudStandin::startControl(quint16 port)
{
    auto tcp = std::make_unique<PromptAckServer>();
    if (!tcp->listen(QHostAddress::LocalHost, port))
        return false;
    // Made anew for each start and sent as 64 hex digits, so a control.json left from an earlier
    // run no longer opens the port.
    m_impl->controlToken = randomBytes(32).toHex();
    m_impl->controlTcp = tcp.get();
    m_impl->control = std::make_unique<HttpPort>(
        [this](const QHttpServerRequest &r, QTcpSocket *s) { m_impl->serveControl(r, s, *this); });
    m_impl->control->bind(tcp.release());
    // The port is asked from the listener, since 0 may have been requested. The file comes last,
    // so a program that finds this token can connect at once.
    const QJsonObject file {{QStringLiteral("port"), int(m_impl->controlTcp->serverPort())},
        {QStringLiteral("token"), QString::fromLatin1(m_impl->controlToken)}};
    writePrivateFile(QDir(m_impl->options.dataDir).filePath(QStringLiteral("control.json")),
        QJsonDocument(file).toJson(QJsonDocument::Compact));
    return true;
}

quint16 CloudStandin::controlPort() const
{
    return m_impl->controlTcp ? m_impl->controlTcp->serverPort() : 0;
}

QString CloudStandin::simpleFinSetupToken()
{
    return m_impl->simplefin->newSetupToken();
}

bool CloudStandin::addSimpleFinTransaction(
    const QString &account, const QString &amount, const QString &payee)
{
    return m_impl->simplefin->addTransaction(account, amount, payee);
}

void CloudStandin::expireSplitInvites()
{
    m_impl->splits->expireInvites();
}

const QString &CloudStandin::splitClaimPrefix() const
{
    return m_impl->splits->claimPrefix();
}

int CloudStandin::requestCount() const
{
    // Counts what reached serve on the main port; control calls and connections refused while the
    // port was closed are not in it.
    return m_impl->requests;
}

} // namespace tl::standin
