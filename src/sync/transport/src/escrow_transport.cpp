/*
 * Reads and writes the key escrow documents kept under a user's folder, and reads the recovery
 * anchors there. Most calls build a path or query, run it through m_ops and turn the field map
 * into a wire struct. Helpers named required throw std::invalid_argument on a bad field, while
 * those named optional give nullopt. The two list reads leave out entries that do not decode, so
 * one bad document does not hide the rest. Marking recovery escrows used is the exception in
 * style: it talks to the client directly, in a transaction that is tried again when its commit is
 * aborted.
 */
#include "tl_sync_transport/escrow_transport.h"

#include "registry_wire_helpers.h"
#include "tl_sync_transport/registry_transport.h"

#include <QLoggingCategory>
#include <QRandomGenerator>

#include <chrono>
#include <limits>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcEscrow, "RestAccountEscrowTransport")
Q_LOGGING_CATEGORY(lcAnchors, "RestRecoveryAnchorTransport")

using cloud::CloudStoreFailureKind;

namespace {

QString escrowLabel(const char *operation)
{
    return QStringLiteral("RestAccountEscrowTransport.") + QLatin1String(operation);
}

// An absent field and one of another type give the same nullopt, because a missing key yields an
// invalid QVariant. A double such as 3.0 is also turned away, not rounded.
std::optional<qint64> optionalInteger(const QVariantMap &fields, const QString &name)
{
    const QVariant value = fields.value(name);
    if (value.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toLongLong();
}

std::optional<QString> optionalText(const QVariantMap &fields, const QString &name)
{
    const QVariant value = fields.value(name);
    if (value.typeId() != QMetaType::QString)
        return std::nullopt;
    return value.toString();
}

// Nullopt covers three cases alike: no such field, a field that is not text, and text that does
// not decode.
std::optional<QByteArray> optionalBase64(const QVariantMap &fields, const QString &name)
{
    const std::optional<QString> text = optionalText(fields, name);
    return text ? fromEitherBase64(*text) : std::nullopt;
}

qint64 requiredInteger(const QVariantMap &fields, const QString &name)
{
    const std::optional<qint64> value = optionalInteger(fields, name);
    if (!value)
        throw std::invalid_argument((name + QLatin1String(": not an integer")).toStdString());
    return *value;
}

QByteArray requiredBase64(const QVariantMap &fields, const QString &name)
{
    std::optional<QByteArray> value = optionalBase64(fields, name);
    if (!value)
        throw std::invalid_argument((name + QLatin1String(": not Base64 text")).toStdString());
    return std::move(*value);
}

// The key and its version must be present, while signer and signature may be missing. The
// signature stays as the stored text and is not decoded here. The last member is left empty for
// probeNewestEscrowPublicKey to fill from the document's id.
AccountEscrowPublicKeyWire publicKeyOf(const QVariantMap &fields)
{
    return {requiredBase64(fields, QStringLiteral("escrowPublicKey")),
        requiredInteger(fields, QStringLiteral("accountKeyVersion")),
        optionalText(fields, QStringLiteral("signerDeviceId")),
        optionalText(fields, QStringLiteral("provenanceSig")), std::nullopt};
}

// A recovery escrow as the newest-first read keeps it: a readable blob, a
// boolean "used", and an id that is its key version, alone or followed by "-".
std::optional<RecoveryEscrowWire> recoveryEscrowOf(const cloud::CloudQueryDocument &hit)
{
    const QVariantMap &f = hit.fields;
    const std::optional<qint64> v = optionalInteger(f, QStringLiteral("v"));
    const std::optional<qint64> kdf = optionalInteger(f, QStringLiteral("kdfParamsVersion"));
    const std::optional<qint64> keyVersion = optionalInteger(f, QStringLiteral("keyVersion"));
    const std::optional<QByteArray> salt = optionalBase64(f, QStringLiteral("salt"));
    const std::optional<QByteArray> wrapped = optionalBase64(f, QStringLiteral("wrapped"));
    const std::optional<QByteArray> mac = optionalBase64(f, QStringLiteral("mac"));
    const QVariant used = f.value(QStringLiteral("used"));
    // The range check has to come before the cast to uint32 below: 4294967296 would otherwise wrap
    // to 0 and pass for another key version.
    if (!v || !kdf || !keyVersion || *keyVersion < 0
        || *keyVersion > std::numeric_limits<std::uint32_t>::max() || !salt || !wrapped || !mac
        || used.typeId() != QMetaType::Bool)
        return std::nullopt;
    const QString id = hit.name.section(QLatin1Char('/'), -1);
    const QString version = QString::number(*keyVersion);
    // The dash matters: for key version 1 the ids "1" and "1-a" are kept, but "12" is not,
    // although it starts with the same digit.
    if (id != version && !id.startsWith(version + QLatin1Char('-')))
        return std::nullopt;
    // A missing createdAt does not cost the escrow its place; it reads as 0.
    return RecoveryEscrowWire {{*v, *kdf, std::uint32_t(*keyVersion), *salt, *wrapped, *mac}, used.toBool(),
        id, optionalInteger(f, QStringLiteral("createdAt")).value_or(0)};
}

// A given id replaces the key version and is not joined to it. To be found again by
// recoveryEscrowOf, it must itself be the version or start with the version and a dash.
QString escrowDocumentId(qint64 keyVersion, const QString &documentId)
{
    return documentId.isEmpty() ? QString::number(keyVersion) : documentId;
}

} // namespace

QString recoveryEscrowCollection(RecoveryEscrowKind kind)
{
    switch (kind) {
    case RecoveryEscrowKind::accountPrivkey:
        return QStringLiteral("recovery_wrapped_privkey");
    case RecoveryEscrowKind::anchorKey:
        return QStringLiteral("recovery_wrapped_anchor");
    case RecoveryEscrowKind::cabinetKey:
        return QStringLiteral("recovery_wrapped_cabinet");
    }
    // Reached only by a value outside the enumerators above. The switch has no default, so
    // compilers can warn when a new kind is not handled.
    throw std::invalid_argument("recoveryEscrowCollection: an unknown kind");
}

RestAccountEscrowTransport::RestAccountEscrowTransport(cloud::CloudStoreRestClient &client, Clock &clock)
    : m_ops(client)
    , m_clock(clock)
{
}

// Newest means the highest accountKeyVersion field, not the highest document id. The id is
// returned beside it as documentIdVersion, so the caller can see whether the two agree.
QCoro::Task<std::optional<AccountEscrowPublicKeyWire>> RestAccountEscrowTransport::probeNewestEscrowPublicKey(
    QString userUid)
{
    const QString parent = userFolder(userUid);
    const std::optional<cloud::CloudQueryDocument> hit
        = co_await m_ops.highest(escrowLabel("probeNewestEscrowPublicKey"), QStringLiteral("escrowPublicKey"),
            parent, QStringLiteral("accountKeyVersion"));
    if (!hit)
        co_return std::nullopt;
    AccountEscrowPublicKeyWire wire = publicKeyOf(hit->fields);
    bool isNumber = false;
    // Takes the last path segment, so a name ending in escrowPublicKey/12 gives 12. An id that is
    // not a plain number leaves documentIdVersion unset and is no error.
    const qint64 id = hit->name.section(QStringLiteral("/documents/"), -1)
                          .section(QLatin1Char('/'), -1)
                          .toLongLong(&isNumber);
    if (isNumber)
        wire.documentIdVersion = id;
    co_return wire;
}

QCoro::Task<std::optional<AccountEscrowPublicKeyWire>>
RestAccountEscrowTransport::fetchEscrowPublicKeyAtVersion(QString userUid, qint64 accountKeyVersion)
{
    const QString path
        = pathUnderUser(userUid, {QStringLiteral("escrowPublicKey"), QString::number(accountKeyVersion)});
    const std::optional<QVariantMap> fields
        = co_await m_ops.get(escrowLabel("fetchEscrowPublicKeyAtVersion"), path);
    if (!fields)
        co_return std::nullopt;
    // The version in the result comes from the document's field and is not compared with the one
    // asked for. documentIdVersion stays empty on this path.
    co_return publicKeyOf(*fields);
}

QCoro::Task<std::optional<WrappedAccountPrivkeyWire>>
RestAccountEscrowTransport::fetchWrappedAccountPrivkeyAtVersion(
    QString userUid, qint64 accountKeyVersion, QString deviceId)
{
    const QString path = pathUnderUser(userUid,
        {QStringLiteral("wrapped_privkeys"), deviceId, QStringLiteral("versions"),
            QString::number(accountKeyVersion)});
    const std::optional<QVariantMap> fields
        = co_await m_ops.get(escrowLabel("fetchWrappedAccountPrivkeyAtVersion"), path);
    if (!fields)
        co_return std::nullopt;
    co_return WrappedAccountPrivkeyWire {requiredInteger(*fields, QStringLiteral("accountKeyVersion")),
        requiredBase64(*fields, QStringLiteral("sealed")),
        optionalText(*fields, QStringLiteral("approverDeviceId")),
        optionalText(*fields, QStringLiteral("provenanceSig"))};
}

QCoro::Task<std::optional<AccountDekEscrowWire>> RestAccountEscrowTransport::fetchDekEscrowAtVersion(
    QString userUid, qint64 dekVersion, QString documentUid)
{
    const QString path = pathUnderUser(userUid,
        {QStringLiteral("documents"), documentUid, QStringLiteral("dek_escrow"),
            QString::number(dekVersion)});
    const std::optional<QVariantMap> fields
        = co_await m_ops.get(escrowLabel("fetchDekEscrowAtVersion"), path);
    if (!fields)
        co_return std::nullopt;
    // Every field is optional here, so a document with unreadable fields still returns a struct
    // with gaps in it. Only an absent document gives nullopt for the whole.
    co_return AccountDekEscrowWire {optionalInteger(*fields, QStringLiteral("dekVersion")),
        optionalBase64(*fields, QStringLiteral("sealed")),
        optionalBase64(*fields, QStringLiteral("anchorMac")),
        optionalInteger(*fields, QStringLiteral("anchorKeyVersion"))};
}

QCoro::Task<void> RestAccountEscrowTransport::createRecoveryEscrows(
    QString userUid, QList<RecoveryEscrowToCreate> escrows, qint64 createdAtMillis)
{
    // All escrows go out in one commit, and all carry the same creation time.
    QList<cloud::CloudWrite> writes;
    for (const RecoveryEscrowToCreate &escrow : escrows) {
        const cloud::KeyEscrowBlob &blob = escrow.blob;
        const QString path = pathUnderUser(userUid,
            {recoveryEscrowCollection(escrow.kind), escrowDocumentId(blob.keyVersion, escrow.documentId)});
        // keyVersion is widened to qint64, the one integer type that optionalInteger accepts when
        // the escrow is read back. "used" must be written as a boolean from the start, since both
        // recoveryEscrowOf and markOnce refuse an escrow without one.
        QVariantMap fields {{QStringLiteral("v"), blob.v},
            {QStringLiteral("kdfParamsVersion"), blob.kdfParamsVersion},
            {QStringLiteral("keyVersion"), qint64(blob.keyVersion)},
            {QStringLiteral("salt"), toBase64(blob.salt)},
            {QStringLiteral("wrapped"), toBase64(blob.wrapped)}, {QStringLiteral("mac"), toBase64(blob.mac)},
            {QStringLiteral("used"), false}, {QStringLiteral("createdAt"), createdAtMillis}};
        // Created only: a set never lands over another, even one written meanwhile.
        writes.append(cloud::UpdateWrite {path, std::move(fields), false});
    }
    co_await m_ops.commit(escrowLabel("createRecoveryEscrows"), std::move(writes));
}

QCoro::Task<QList<RecoveryEscrowWire>> RestAccountEscrowTransport::fetchRecoveryEscrowsNewestFirst(
    QString userUid, RecoveryEscrowKind kind)
{
    cloud::CloudQuery query;
    // Key version decides first and creation time orders escrows of the same version, both
    // descending.
    query.orderBy.append({QStringLiteral("keyVersion"), true});
    query.orderBy.append({QStringLiteral("createdAt"), true});
    // The limit applies before unreadable escrows are dropped below, so the result can be shorter
    // than this even when more are stored.
    query.limit = kRecoveryEscrowsRead;
    const QString parent = userFolder(userUid);
    const QList<cloud::CloudQueryDocument> hits
        = co_await m_ops.query(escrowLabel("fetchRecoveryEscrowsNewestFirst"), recoveryEscrowCollection(kind),
            parent, std::move(query));
    QList<RecoveryEscrowWire> kept;
    for (const cloud::CloudQueryDocument &hit : hits) {
        if (std::optional<RecoveryEscrowWire> escrow = recoveryEscrowOf(hit))
            kept.append(std::move(*escrow));
    }
    co_return kept;
}

// True means this call flipped every listed escrow from unused to used. False covers all else: one
// was already used or missing, a request failed, or each attempt was aborted. The caller cannot
// tell these apart from the result.
QCoro::Task<bool> RestAccountEscrowTransport::markRecoveryEscrowsUsedIfNotAlready(
    QString userUid, QList<RecoveryEscrowRef> escrows)
{
    // Built with the same collection and id helpers as createRecoveryEscrows, so a ref leads to
    // the document that was created for it.
    QStringList paths;
    for (const RecoveryEscrowRef &ref : escrows)
        paths.append(pathUnderUser(
            userUid, {recoveryEscrowCollection(ref.kind), escrowDocumentId(ref.keyVersion, ref.documentId)}));
    // Only an aborted attempt goes round again, each time with a fresh transaction and a fresh
    // read. The counter starts at 1 because it also scales the jitter.
    for (int aborted = 1; aborted <= kMarkUsedAttempts; ++aborted) {
        const Attempt attempt = co_await markOnce(paths);
        if (attempt != Attempt::aborted)
            co_return attempt == Attempt::flipped;
        // Another device flipped or read the same escrows; spread the retries apart.
        const auto jitter = std::chrono::milliseconds(QRandomGenerator::global()->bounded(45 * aborted));
        // bounded excludes its upper end, so the first wait is 15 to 59 ms, the second 15 to 104
        // ms, and so on.
        co_await m_clock.sleep(std::chrono::milliseconds(15) + jitter);
    }
    co_return false;
}

// One read, check and write inside a single transaction. It works on the whole list or not at all:
// a single escrow that is used, missing or mistyped refuses the others too.
QCoro::Task<RestAccountEscrowTransport::Attempt> RestAccountEscrowTransport::markOnce(QStringList paths)
{
    cloud::CloudStoreRestClient &client = m_ops.client();
    const auto transaction = co_await client.beginTransaction();
    // No transaction exists yet, so there is nothing to roll back.
    if (!transaction)
        co_return Attempt::refused;
    const QString id = transaction.value();
    const auto read = co_await client.batchGetInTransaction(id, paths);
    // A failed read, or a reply with fewer documents than paths, counts as not unused, so doubt
    // never leads to a write.
    bool unused = read.hasValue() && read.value().size() == paths.size();
    if (unused) {
        for (const auto &[path, document] : read.value()) {
            // A missing document becomes an invalid QVariant, which fails the type check below
            // just as a field of the wrong type does.
            const QVariant used = document ? document->fields.value(QStringLiteral("used")) : QVariant();
            if (used.typeId() != QMetaType::Bool || used.toBool())
                unused = false;
        }
    }
    // The rollback's own result is ignored, since the answer is already settled as refused.
    if (!unused) {
        (void)co_await client.rollback(id);
        co_return Attempt::refused;
    }
    QList<cloud::CloudWrite> writes;
    for (const QString &path : paths)
        writes.append(cloud::UpdateWrite {path, {{QStringLiteral("used"), true}}});
    // Passing the transaction id ties these writes to the read above. Without it, two devices
    // could both see the escrow unused and both report having flipped it.
    const auto committed = co_await client.commit(std::move(writes), id);
    if (committed)
        co_return Attempt::flipped;
    if (committed.error().kind == CloudStoreFailureKind::aborted)
        co_return Attempt::aborted;
    // Other failures are logged by kind and end the attempts; the caller just gets false.
    qCWarning(lcEscrow) << "marking recovery escrows used failed:"
                        << cloud::failureKindText(committed.error().kind);
    co_return Attempt::refused;
}

RestRecoveryAnchorTransport::RestRecoveryAnchorTransport(cloud::CloudStoreRestClient &client)
    : m_ops(client)
{
}

QCoro::Task<QList<cloud::AnchorBeacon>> RestRecoveryAnchorTransport::fetchAnchorsDescending(
    int limit, QString userUid)
{
    cloud::CloudQuery query;
    query.orderBy.append({QStringLiteral("counter"), true});
    // As with the escrows, the limit counts beacons before the unreadable ones are skipped.
    query.limit = limit;
    const QString parent = userFolder(userUid);
    const QList<cloud::CloudQueryDocument> hits
        = co_await m_ops.query(QStringLiteral("RestRecoveryAnchorTransport.fetchAnchorsDescending"),
            QStringLiteral("recovery_anchor"), parent, std::move(query));
    QList<cloud::AnchorBeacon> beacons;
    for (const cloud::CloudQueryDocument &hit : hits) {
        // The try sits inside the loop so that a bad beacon loses only itself. Only
        // std::invalid_argument is caught; any other exception still ends the fetch.
        try {
            beacons.append(anchorBeaconFromMap(hit.fields));
        } catch (const std::invalid_argument &error) {
            qCDebug(lcAnchors).noquote()
                << QStringLiteral("recovery_anchor %1/%2 failed to decode (%3) — skipped.")
                       .arg(userUid, hit.name.section(QLatin1Char('/'), -1), QString::fromUtf8(error.what()));
        }
    }
    co_return beacons;
}

} // namespace tl::sync
