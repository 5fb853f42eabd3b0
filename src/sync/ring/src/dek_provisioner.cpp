/*
 * Keeps a document's keys in the local secure store, one per version, each sealed to this device's
 * own box key. adoptDek writes a key and then lists its version in an index, and the highest
 * version listed is the current one. Reads go through openStored and differ in the version they
 * ask for and in whether a missing key is a nullopt or an exception. A separate refused mark
 * decides which exception ensureDek throws when no key is held.
 */
#include "tl_sync_ring/dek_provisioner.h"

#include "entries.h"

#include "tl_cloud/wrapped_dek.h"
#include "tl_core/message_ids.h"

#include <QLoggingCategory>

#include <algorithm>
#include <stdexcept>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcDek, "SyncDekProvisioner")

namespace {

constexpr QLatin1StringView kFormat {"tl_sync.wrapped_dek.v"};
constexpr QLatin1StringView kSealed {"tl_sync.wrapped_dek.sealed"};
constexpr QLatin1StringView kVersions {"tl_sync.dek_versions"};
constexpr QLatin1StringView kRefused {"tl_sync.dek_refused"};

} // namespace

NoDocumentKeyHeldError::NoDocumentKeyHeldError(const QString &documentUid)
    : Failure(FailureReason::internal, msg::syncNoDocumentKey(),
        QStringLiteral("no document key is held for ") + documentUid)
{
}

DocumentKeyStateError::DocumentKeyStateError(Kind kind, const QString &detail)
    : Failure(FailureReason::internal,
        kind == Kind::refused ? msg::syncDocumentKeyRefused() : msg::syncDocumentKeyUnusable(), detail)
    , m_kind(kind)
{
}

SyncDekProvisioner::SyncDekProvisioner(
    QString accountUid, QString documentUid, DeviceKeyStore &deviceKeys, SystemSecureKeyValueStore &store)
    : m_accountUid(std::move(accountUid))
    , m_documentUid(std::move(documentUid))
    , m_deviceKeys(deviceKeys)
    , m_store(store)
{
}

QString SyncDekProvisioner::entry(QLatin1StringView base) const
{
    return detail::entryKey(base, m_accountUid, m_documentUid);
}

// For version 3 the name is that of entry(base) with ".3" appended.
QString SyncDekProvisioner::entry(QLatin1StringView base, qint64 version) const
{
    // Version 1 keeps the name it had before versions existed.
    return version == 1 ? entry(base) : entry(base) + u'.' + QString::number(version);
}

// Returns the versions in stored order without repeats: "1,3,3" gives 1 and 3. One bad piece
// discards the whole list, so "0,2" gives an empty one.
QCoro::Task<QList<qint64>> SyncDekProvisioner::readIndex()
{
    auto reading = m_store.read(entry(kVersions));
    const std::optional<QString> text = co_await std::move(reading);
    QList<qint64> versions;
    if (!text)
        co_return versions;
    for (const QString &piece : text->split(u',')) {
        const std::optional<qint64> version = detail::decimalOf(piece);
        if (!version || *version < 1) {
            // The next adoption writes the index whole again.
            qCWarning(lcDek) << "the version index does not read as one; taken as empty";
            co_return QList<qint64> {};
        }
        if (!versions.contains(*version))
            versions.append(*version);
    }
    co_return versions;
}

QCoro::Task<void> SyncDekProvisioner::addToIndex(qint64 version)
{
    // Reading and writing happen inside one exclusive section on the index entry; otherwise two
    // adoptions at once could start from the same list and the later write would drop the other's
    // version.
    auto adding = m_store.exclusive(entry(kVersions), [this, version]() -> QCoro::Task<void> {
        auto reading = readIndex();
        QList<qint64> versions = co_await std::move(reading);
        if (versions.contains(version))
            co_return;
        versions.append(version);
        QStringList pieces;
        for (const qint64 v : versions)
            pieces.append(QString::number(v));
        auto writing = m_store.write(entry(kVersions), pieces.join(u','));
        co_await std::move(writing);
    });
    co_await std::move(adding);
}

QCoro::Task<QList<qint64>> SyncDekProvisioner::heldDekVersions()
{
    auto reading = readIndex();
    QList<qint64> versions = co_await std::move(reading);
    // An empty index does not prove that no key is held: a version 1 key may be stored without
    // being listed. It is found by its format entry and listed now, so later calls need no probe.
    // Other versions are not searched for.
    if (versions.isEmpty()) {
        auto probing = m_store.read(entry(kFormat, 1));
        if (co_await std::move(probing)) {
            auto adding = addToIndex(1);
            co_await std::move(adding);
            versions = {1};
        }
    }
    std::sort(versions.begin(), versions.end());
    co_return versions;
}

// The list is sorted, so versions 1, 2 and 5 give 5. With nothing held the answer is 1, which
// makes the callers look for a version 1 key and find it missing.
QCoro::Task<qint64> SyncDekProvisioner::currentDekVersion()
{
    auto reading = heldDekVersions();
    const QList<qint64> versions = co_await std::move(reading);
    co_return versions.isEmpty() ? 1 : versions.last();
}

// Only a missing key can give nullopt, and only when refuseWhenMissing is false. A key that is
// stored but cannot be decoded or unwrapped throws in either case, so damage is not mistaken for
// absence.
QCoro::Task<std::optional<SecretBytes>> SyncDekProvisioner::openStored(qint64 version, bool refuseWhenMissing)
{
    auto ensuring = m_deviceKeys.ensureKeyPair(m_accountUid);
    const DeviceBoxKeyPair device = co_await std::move(ensuring);
    auto readingFormat = m_store.read(entry(kFormat, version));
    const std::optional<QString> format = co_await std::move(readingFormat);
    auto readingSealed = m_store.read(entry(kSealed, version));
    const std::optional<QString> sealed = co_await std::move(readingSealed);
    // Either entry missing counts as no key, which covers a first adoption cut off between its two
    // writes.
    if (!format || !sealed) {
        if (!refuseWhenMissing)
            co_return std::nullopt;
        // The refused mark is read only here, so it has no effect on a key that is held.
        auto asking = isRefused();
        if (co_await std::move(asking))
            throw DocumentKeyStateError(DocumentKeyStateError::Kind::refused,
                QStringLiteral("this device's escrow for document %1 was refused (FORGED or "
                               "UNANCHORED) during account recovery — ensureDek() will not "
                               "mint a replacement silently.")
                    .arg(m_documentUid));
        throw NoDocumentKeyHeldError(m_documentUid);
    }
    const std::optional<qint64> formatVersion = detail::decimalOf(*format);
    const std::optional<QByteArray> sealedBytes = detail::bytesOfBase64(*sealed);
    if (!formatVersion || !sealedBytes)
        throw detail::storedValueFailure(QStringLiteral("wrapped document key"));
    // The record stores no public key; the current pair supplies it. A key sealed to an earlier
    // pair therefore fails here as unusable.
    cloud::UnwrapDekResult opened
        = cloud::unwrapDek(device.secretKey, {*formatVersion, device.publicKey, *sealedBytes});
    if (auto *refused = std::get_if<cloud::DekUnwrapQuarantined>(&opened))
        throw DocumentKeyStateError(DocumentKeyStateError::Kind::unusable,
            QStringLiteral("this device's stored wrapped DEK (version %1) failed to unwrap: %2")
                .arg(version)
                .arg(refused->reason));
    co_return std::move(std::get<cloud::DekUnwrapped>(opened).plaintext);
}

QCoro::Task<std::optional<SecretBytes>> SyncDekProvisioner::dekForVersion(qint64 version)
{
    auto opening = openStored(version, false);
    co_return co_await std::move(opening);
}

QCoro::Task<std::optional<SecretBytes>> SyncDekProvisioner::peekDek()
{
    auto current = currentDekVersion();
    const qint64 version = co_await std::move(current);
    auto opening = openStored(version, false);
    co_return co_await std::move(opening);
}

QCoro::Task<SecretBytes> SyncDekProvisioner::ensureDek()
{
    auto current = currentDekVersion();
    const qint64 version = co_await std::move(current);
    auto opening = openStored(version, true);
    std::optional<SecretBytes> dek = co_await std::move(opening);
    // Dereferencing is sound because openStored, told to refuse when missing, either returns a key
    // or throws.
    co_return std::move(*dek);
}

QCoro::Task<void> SyncDekProvisioner::adoptDek(const SecretBytes &dek, qint64 version)
{
    if (dek.size() != 32)
        throw std::invalid_argument("dek: must be 32 bytes");
    // A lower number must not reach the index: readIndex would then take the whole list as empty
    // and lose sight of the other versions.
    if (version < 1)
        throw std::invalid_argument("version: must be at least 1");
    // The caller's key may be gone after the first wait: the adoption holds its own.
    const SecretBytes held(dek.bytes());
    auto ensuring = m_deviceKeys.ensureKeyPair(m_accountUid);
    const DeviceBoxKeyPair device = co_await std::move(ensuring);
    const cloud::WrappedDek wrapped = cloud::wrapDek(held.bytes(), device.publicKey);
    // The index comes last, so a new higher version does not become current before both of its
    // entries are written.
    auto writingFormat = m_store.write(entry(kFormat, version), QString::number(wrapped.v));
    co_await std::move(writingFormat);
    auto writingSealed = m_store.write(entry(kSealed, version), detail::base64Of(wrapped.sealed));
    co_await std::move(writingSealed);
    auto indexing = addToIndex(version);
    co_await std::move(indexing);
}

// adoptDek does not clear this mark; it simply goes unread while the current key is held.
QCoro::Task<void> SyncDekProvisioner::markRefused()
{
    auto writing = m_store.write(entry(kRefused), QStringLiteral("true"));
    co_await std::move(writing);
}

QCoro::Task<bool> SyncDekProvisioner::isRefused()
{
    auto reading = m_store.read(entry(kRefused));
    // An absent entry, or any text other than "true", reads as not refused.
    co_return co_await std::move(reading) == QStringLiteral("true");
}

} // namespace tl::sync
