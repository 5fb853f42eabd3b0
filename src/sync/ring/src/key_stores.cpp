/*
 * Keeps the account, anchor, cabinet and device keys as text entries in a
 * SystemSecureKeyValueStore, with the user's uid in each entry's name. One key spans several
 * entries that cannot be written at once, so the steps are ordered to make a cut-off write read as
 * absent and be repeatable, and most multi-entry work runs under an exclusive lock per user.
 * Account, anchor and cabinet keys carry a version that acts as a floor against older keys. Device
 * keys and the device id have none and are made on first use.
 */
#include "tl_sync_ring/key_stores.h"

#include "entries.h"

#include "tl_core/crypto/sodium.h"
#include "tl_core/ids/uid.h"

#include <QLoggingCategory>

#include <sodium.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcKeyStores, "AccountKeyStore")

using detail::base64Of;
using detail::decimalOf;
using detail::entryKey;

namespace {

constexpr QLatin1StringView kAccountPublic {"tl_sync.account_public_key"};
constexpr QLatin1StringView kAccountSecret {"tl_sync.account_secret_key"};
constexpr QLatin1StringView kAccountVersion {"tl_sync.account_key_version"};
constexpr QLatin1StringView kMintProvenance {"tl_sync.account_key_mint_provenance"};
constexpr QLatin1StringView kRecoveryProvenance {"tl_sync.account_key_recovery_provenance"};
constexpr QLatin1StringView kReAnchored {"tl_sync.account_key_reanchored"};
constexpr QLatin1StringView kMinted {"tl_sync.account_key_minted"};
constexpr QLatin1StringView kAnchorKey {"tl_sync.anchor_key"};
constexpr QLatin1StringView kAnchorVersion {"tl_sync.anchor_key_version"};
constexpr QLatin1StringView kCabinetKey {"tl_sync.cabinet_key"};
constexpr QLatin1StringView kCabinetVersion {"tl_sync.cabinet_key_version"};
constexpr QLatin1StringView kDevicePublic {"tl_sync.device_public_key"};
constexpr QLatin1StringView kDeviceSecret {"tl_sync.device_secret_key"};

// This list serves both wipeLegacyEntriesOnce, which uses the bare names, and clear, which adds
// the uid. An account entry left out of it would survive both. The public key stands first, so a
// clear that is cut off after one step already reads as absent.
constexpr std::array<QLatin1StringView, 7> kAccountEntries {{kAccountPublic, kAccountSecret, kAccountVersion,
    kMintProvenance, kRecoveryProvenance, kReAnchored, kMinted}};

constexpr QLatin1StringView kTrue {"true"};

void requireKeyLength(const char *what, std::size_t size)
{
    // Account, anchor and cabinet keys are all 32 bytes; the message names the argument but never
    // shows its bytes.
    if (size != 32)
        throw std::invalid_argument(std::string(what) + ": must be 32 bytes");
}

void requireVersion(qint64 version)
{
    // Versions start at 1, so 0 and negative numbers are a caller's error and throw instead of
    // returning false.
    if (version < 1)
        throw std::invalid_argument("version: must be at least 1");
}

// Reads each entry in turn; an empty entry reads as none.
QCoro::Task<std::optional<QString>> readEntry(SystemSecureKeyValueStore &store, QString key)
{
    auto reading = store.read(std::move(key));
    co_return co_await std::move(reading);
}

QCoro::Task<void> writeEntry(SystemSecureKeyValueStore &store, QString key, QString value)
{
    auto writing = store.write(std::move(key), std::move(value));
    co_await std::move(writing);
}

QCoro::Task<void> writeSecretEntry(SystemSecureKeyValueStore &store, QString key, const SecretBytes &secret)
{
    // The base64 text is as secret as the key, so it is wiped on both ways out, after a failed
    // write as well as after a good one.
    QString text = base64Of(secret.bytes());
    try {
        auto writing = store.write(std::move(key), text);
        co_await std::move(writing);
    } catch (...) {
        detail::wipeText(text);
        throw;
    }
    detail::wipeText(text);
}

QCoro::Task<void> wipeLegacy(
    SystemSecureKeyValueStore &store, bool &wiped, std::span<const QLatin1StringView> keys)
{
    // The flag belongs to the calling store object. As it is set before the first wait, a second
    // call that arrives during the wipe returns at once.
    if (wiped)
        co_return;
    // Set first: a wipe that fails part-way is not tried again by this store.
    wiped = true;
    for (const QLatin1StringView key : keys) {
        // The legacy entries are those under the bare name, without a uid. They are blanked, not
        // carried over to any user; the current entries have a uid in their names and are not
        // touched.
        auto reading = readEntry(store, QString(key));
        if (co_await std::move(reading)) {
            auto clearing = writeEntry(store, QString(key), QString());
            co_await std::move(clearing);
        }
    }
}

QByteArray publicKeyOf(const SecretBytes &secret)
{
    // The secret must be 32 bytes long, because the curve function reads that many without asking.
    // AccountKeyStore::read checks the size first for this reason.
    ensureSodium();
    QByteArray derived(crypto_scalarmult_BYTES, Qt::Uninitialized);
    if (crypto_scalarmult_base(reinterpret_cast<unsigned char *>(derived.data()), secret.data()) != 0)
        return {};
    return derived;
}

struct VersionedKey {
    SecretBytes key;
    qint64 version;
};

// The key of a versioned pair, or none while either entry is missing.
QCoro::Task<std::optional<VersionedKey>> readVersionedKey(
    SystemSecureKeyValueStore &store, QString keyEntry, QString versionEntry, const char *what)
{
    auto readingKey = readEntry(store, keyEntry);
    std::optional<QString> text = co_await std::move(readingKey);
    auto readingVersion = readEntry(store, versionEntry);
    const std::optional<QString> versionText = co_await std::move(readingVersion);
    // A key without a version, or the reverse, is what a cut-off write leaves behind, so it counts
    // as absent. The key text is wiped here too.
    if (!text || !versionText) {
        if (text)
            detail::wipeText(*text);
        co_return std::nullopt;
    }
    std::optional<SecretBytes> key = detail::secretOfBase64(*text);
    detail::wipeText(*text);
    const std::optional<qint64> version = decimalOf(*versionText);
    // Both entries are there but do not parse: that is damage and throws, unlike a missing entry,
    // which gives none.
    if (!key || key->size() != 32 || !version)
        throw detail::storedValueFailure(QString::fromLatin1(what));
    co_return VersionedKey {std::move(*key), *version};
}

// Only a higher version than the one held; the same one again only while no
// key is held, which finishes a write cut off after its version.
QCoro::Task<bool> writeVersionedKey(SystemSecureKeyValueStore &store, QString keyEntry, QString versionEntry,
    const SecretBytes &key, qint64 version)
{
    // Runs inside the lock taken by writeKeyOfUser, since the decision below must still hold when
    // the entries are written.
    auto readingVersion = readEntry(store, versionEntry);
    const std::optional<QString> storedVersion = co_await std::move(readingVersion);
    auto readingKey = readEntry(store, keyEntry);
    std::optional<QString> storedKey = co_await std::move(readingKey);
    const bool keyHeld = storedKey.has_value();
    // The stored key is read just to learn whether there is one, and its text is wiped at once.
    if (storedKey)
        detail::wipeText(*storedKey);
    if (storedVersion) {
        const std::optional<qint64> stored = decimalOf(*storedVersion);
        // With version 3 and its key held, a write of 2 or 3 is refused and 4 goes through. With
        // version 3 but no key, 3 goes through as well. A stored version that does not parse
        // refuses every write, because no floor can be read from it.
        if (!stored || *stored > version || (*stored == version && keyHeld))
            co_return false;
    }
    if (keyHeld) {
        // The old key goes before the version changes. Otherwise a cut after the version write
        // would leave the old key labelled with the new version.
        auto blanking = writeEntry(store, keyEntry, QString());
        co_await std::move(blanking);
    }
    // The version is written before the key, so the floor is already raised if the key write
    // fails, and the same version can then be tried again.
    auto versioning = writeEntry(store, versionEntry, QString::number(version));
    co_await std::move(versioning);
    auto keying = writeSecretEntry(store, keyEntry, key);
    co_await std::move(keying);
    co_return true;
}

QString accountLock(const QString &uid)
{
    // This name is for locking and is not the name of an entry. read, wouldAccept, write and clear
    // must share it, because the account key is spread over several entries.
    return entryKey(QLatin1StringView("tl_sync.account_key"), uid);
}

} // namespace

// ---- account key ---------------------------------------------------------------

QCoro::Task<void> AccountKeyStore::wipeLegacyEntriesOnce()
{
    auto wiping = wipeLegacy(m_store, m_legacyWiped, kAccountEntries);
    co_await std::move(wiping);
}

QCoro::Task<std::optional<AccountKeyRecord>> AccountKeyStore::read(QString uid)
{
    auto wiping = wipeLegacyEntriesOnce();
    co_await std::move(wiping);
    auto reading
        = m_store.exclusive(accountLock(uid), [this, uid]() -> QCoro::Task<std::optional<AccountKeyRecord>> {
              // All three entries are read under one lock, so the public key, secret and version
              // cannot come from two different writes.
              auto readingPublic = readEntry(m_store, entryKey(kAccountPublic, uid));
              const std::optional<QString> publicText = co_await std::move(readingPublic);
              auto readingSecret = readEntry(m_store, entryKey(kAccountSecret, uid));
              std::optional<QString> secretText = co_await std::move(readingSecret);
              auto readingVersion = readEntry(m_store, entryKey(kAccountVersion, uid));
              const std::optional<QString> versionText = co_await std::move(readingVersion);
              if (!publicText || !secretText || !versionText) {
                  if (secretText)
                      detail::wipeText(*secretText);
                  co_return std::nullopt;
              }
              std::optional<SecretBytes> secret = detail::secretOfBase64(*secretText);
              detail::wipeText(*secretText);
              const std::optional<QByteArray> publicKey = detail::bytesOfBase64(*publicText);
              const std::optional<qint64> version = decimalOf(*versionText);
              // Text that does not parse throws, whereas keys that parse but do not belong
              // together read as absent below.
              if (!secret || !publicKey || !version)
                  throw detail::storedValueFailure(QStringLiteral("account key"));
              // The size test stands first and short-circuits, so publicKeyOf never sees a secret
              // of another length. The public key is derived again from the secret, which catches
              // halves of two different pairs.
              if (secret->size() != 32 || publicKeyOf(*secret) != *publicKey) {
                  qCWarning(lcKeyStores) << "the stored account public key is not its secret's; read as"
                                            " absent";
                  co_return std::nullopt;
              }
              co_return AccountKeyRecord {*publicKey, std::move(*secret), *version};
          });
    co_return co_await std::move(reading);
}

QCoro::Task<bool> AccountKeyStore::floorAccepts(
    qint64 version, const QString &uid, const QByteArray &publicKey)
{
    // Must be called with the account lock held, as wouldAccept and write do; otherwise the
    // version and the public key read here could belong to different writes.
    auto readingVersion = readEntry(m_store, entryKey(kAccountVersion, uid));
    const std::optional<QString> storedVersion = co_await std::move(readingVersion);
    // With no stored version there is no floor, so any version is accepted, also after clear.
    if (!storedVersion)
        co_return true;
    const std::optional<qint64> stored = decimalOf(*storedVersion);
    // With version 3 stored, 2 is refused here. A stored version that does not parse also refuses,
    // since it cannot be compared.
    if (!stored || version < *stored)
        co_return false;
    // A higher version may bring a different key; an equal one is held to the stored public key
    // below.
    if (version > *stored)
        co_return true;
    auto readingPublic = readEntry(m_store, entryKey(kAccountPublic, uid));
    const std::optional<QString> storedPublic = co_await std::move(readingPublic);
    // No key held at this version: a write that was cut off is being finished.
    if (!storedPublic)
        co_return true;
    const std::optional<QByteArray> storedBytes = detail::bytesOfBase64(*storedPublic);
    // At the same version the same key may be written again, but a different one is refused: one
    // version never stands for two keys.
    co_return storedBytes &&*storedBytes == publicKey;
}

QCoro::Task<bool> AccountKeyStore::wouldAccept(qint64 version, QString uid, QByteArray publicKey)
{
    auto wiping = wipeLegacyEntriesOnce();
    co_await std::move(wiping);
    // The answer holds just while the lock does. A caller that goes on to write relies on write,
    // which judges again under its own lock.
    auto judging = m_store.exclusive(
        accountLock(uid), [this, version, uid, publicKey] { return floorAccepts(version, uid, publicKey); });
    co_return co_await std::move(judging);
}

QCoro::Task<bool> AccountKeyStore::write(
    qint64 version, QString uid, QByteArray publicKey, const SecretBytes &secret)
{
    // All arguments are checked before the first wait, so a bad call changes no entry, not even a
    // legacy one.
    requireVersion(version);
    requireKeyLength("publicKey", std::size_t(publicKey.size()));
    requireKeyLength("secret", secret.size());
    // The caller's secret may be gone after the first wait: the write holds its own.
    auto held = std::make_shared<const SecretBytes>(secret.bytes());
    auto wiping = wipeLegacyEntriesOnce();
    co_await std::move(wiping);
    auto writing
        = m_store.exclusive(accountLock(uid), [this, version, uid, publicKey, held]() -> QCoro::Task<bool> {
              // Judged under the same lock as the writes that follow, so no other write can raise
              // the floor in between.
              auto judging = floorAccepts(version, uid, publicKey);
              if (!co_await std::move(judging))
                  co_return false;
              const QString publicText = base64Of(publicKey);
              auto readingPublic = readEntry(m_store, entryKey(kAccountPublic, uid));
              const std::optional<QString> storedPublic = co_await std::move(readingPublic);
              // From here until the public key is written, the set reads as absent.
              if (storedPublic && *storedPublic != publicText) {
                  auto blanking = writeEntry(m_store, entryKey(kAccountPublic, uid), QString());
                  co_await std::move(blanking);
              }
              // Say version 2 is held and key B comes with version 3. If the write stops after
              // this step, read finds no public key and gives none, a write of version 2 is
              // refused, and writing B with version 3 again is accepted.
              auto versioning = writeEntry(m_store, entryKey(kAccountVersion, uid), QString::number(version));
              co_await std::move(versioning);
              auto securing = writeSecretEntry(m_store, entryKey(kAccountSecret, uid), *held);
              co_await std::move(securing);
              // The public key goes last and acts as the commit: once it is there, the version and
              // the secret that belong to it are already stored.
              auto publishing = writeEntry(m_store, entryKey(kAccountPublic, uid), publicText);
              co_await std::move(publishing);
              co_return true;
          });
    co_return co_await std::move(writing);
}

QCoro::Task<void> AccountKeyStore::clear(QString uid)
{
    auto clearing = m_store.exclusive(accountLock(uid), [this, uid]() -> QCoro::Task<void> {
        // Blanks the flags and the record of the minted key along with the key itself. The version
        // goes too, so the floor starts anew.
        for (const QLatin1StringView base : kAccountEntries) {
            auto blanking = writeEntry(m_store, entryKey(base, uid), QString());
            co_await std::move(blanking);
        }
    });
    co_await std::move(clearing);
}

namespace {

QCoro::Task<bool> flagSet(SystemSecureKeyValueStore &store, QString key)
{
    auto reading = readEntry(store, std::move(key));
    // Anything but the exact text "true" is not set, a missing entry included.
    co_return co_await std::move(reading) == QString(kTrue);
}

} // namespace

QCoro::Task<void> AccountKeyStore::markMintedByThisDevice(QString uid)
{
    // The three mark methods each write a single entry and take no account lock. There is no way
    // to unset one flag alone; clear blanks them all.
    return writeEntry(m_store, entryKey(kMintProvenance, uid), QString(kTrue));
}

QCoro::Task<bool> AccountKeyStore::wasMintedByThisDevice(QString uid)
{
    return flagSet(m_store, entryKey(kMintProvenance, uid));
}

QCoro::Task<void> AccountKeyStore::markObtainedViaRecovery(QString uid)
{
    return writeEntry(m_store, entryKey(kRecoveryProvenance, uid), QString(kTrue));
}

QCoro::Task<bool> AccountKeyStore::wasObtainedViaRecovery(QString uid)
{
    return flagSet(m_store, entryKey(kRecoveryProvenance, uid));
}

QCoro::Task<void> AccountKeyStore::markReAnchored(QString uid)
{
    return writeEntry(m_store, entryKey(kReAnchored, uid), QString(kTrue));
}

QCoro::Task<bool> AccountKeyStore::wasReAnchored(QString uid)
{
    return flagSet(m_store, entryKey(kReAnchored, uid));
}

QCoro::Task<bool> AccountKeyStore::needsReAnchor(QString uid)
{
    auto recovered = wasObtainedViaRecovery(uid);
    // True just for a key that came by recovery and has not been anchored again since. A key
    // obtained any other way answers false without a look at the second flag.
    if (!co_await std::move(recovered))
        co_return false;
    auto reAnchored = wasReAnchored(std::move(uid));
    co_return !co_await std::move(reAnchored);
}

QCoro::Task<void> AccountKeyStore::recordMintedKey(QString uid, QByteArray publicKey)
{
    auto wiping = wipeLegacyEntriesOnce();
    co_await std::move(wiping);
    // The text is the version, a dot and the key, and the version is fixed at 1. A 32-byte key
    // gives "1." followed by 44 base64 characters.
    auto writing = writeEntry(m_store, entryKey(kMinted, uid), QStringLiteral("1.") + base64Of(publicKey));
    co_await std::move(writing);
}

QCoro::Task<std::optional<MintedAccountKey>> AccountKeyStore::mintedKey(QString uid)
{
    auto wiping = wipeLegacyEntriesOnce();
    co_await std::move(wiping);
    auto reading = readEntry(m_store, entryKey(kMinted, uid));
    const std::optional<QString> value = co_await std::move(reading);
    if (!value)
        co_return std::nullopt;
    const qsizetype dot = value->indexOf(u'.');
    // The base64 alphabet has no dot, so the first one separates version and key. No dot gives -1
    // and a leading dot gives 0, and in both cases there is no version to read.
    if (dot <= 0)
        co_return std::nullopt;
    const std::optional<qint64> version = decimalOf(value->left(dot));
    const std::optional<QByteArray> key = detail::bytesOfBase64(value->mid(dot + 1));
    // An unreadable record gives none and does not throw, unlike the keys themselves. The key's
    // length is checked here because recordMintedKey does not check it.
    if (!version || *version < 1 || !key || key->size() != 32)
        co_return std::nullopt;
    co_return MintedAccountKey {*key, *version};
}

// ---- anchor and cabinet keys ------------------------------------------------------

QCoro::Task<void> AnchorKeyStore::wipeLegacyEntriesOnce()
{
    // The bare names of the anchor key and its version; these are blanked once for each store
    // object, as for the account key.
    static constexpr std::array<QLatin1StringView, 2> legacy {{kAnchorKey, kAnchorVersion}};
    auto wiping = wipeLegacy(m_store, m_legacyWiped, legacy);
    co_await std::move(wiping);
}

namespace {

// One user's versioned key, read and written one call at a time.
QCoro::Task<std::optional<VersionedKey>> readKeyOfUser(SystemSecureKeyValueStore &store,
    QLatin1StringView keyBase, QLatin1StringView versionBase, QString uid, const char *what)
{
    // Reading and writing lock on the same name, the user's key entry, so a reader cannot meet a
    // write between its blanked key and its new one.
    auto reading = store.exclusive(entryKey(keyBase, uid), [&store, keyBase, versionBase, uid, what] {
        return readVersionedKey(store, entryKey(keyBase, uid), entryKey(versionBase, uid), what);
    });
    co_return co_await std::move(reading);
}

QCoro::Task<bool> writeKeyOfUser(SystemSecureKeyValueStore &store, QLatin1StringView keyBase,
    QLatin1StringView versionBase, QString uid, std::shared_ptr<const SecretBytes> key, qint64 version)
{
    // The closure shares ownership of the key, so the bytes stay alive until the queued write has
    // run.
    auto writing = store.exclusive(entryKey(keyBase, uid), [&store, keyBase, versionBase, uid, key, version] {
        return writeVersionedKey(store, entryKey(keyBase, uid), entryKey(versionBase, uid), *key, version);
    });
    co_return co_await std::move(writing);
}

// The caller's key may be gone after the first wait: the write holds its own.
std::shared_ptr<const SecretBytes> heldKeyOfVersion(const SecretBytes &key, qint64 version)
{
    // Called before the first wait of both write methods, while the caller's reference is still
    // good to read.
    requireVersion(version);
    requireKeyLength("key", key.size());
    return std::make_shared<const SecretBytes>(key.bytes());
}

} // namespace

QCoro::Task<std::optional<AnchorKeyRecord>> AnchorKeyStore::read(QString uid)
{
    auto wiping = wipeLegacyEntriesOnce();
    co_await std::move(wiping);
    auto reading = readKeyOfUser(m_store, kAnchorKey, kAnchorVersion, uid, "anchor key");
    std::optional<VersionedKey> held = co_await std::move(reading);
    // None covers both a key never stored and one whose write was cut off; a damaged entry throws
    // instead.
    if (!held)
        co_return std::nullopt;
    co_return AnchorKeyRecord {std::move(held->key), held->version};
}

QCoro::Task<bool> AnchorKeyStore::write(QString uid, const SecretBytes &key, qint64 version)
{
    auto held = heldKeyOfVersion(key, version);
    auto wiping = wipeLegacyEntriesOnce();
    co_await std::move(wiping);
    // False means the version was refused and nothing changed: it was too low, it was already held
    // with a key, or the stored version did not parse.
    auto writing = writeKeyOfUser(m_store, kAnchorKey, kAnchorVersion, uid, std::move(held), version);
    co_return co_await std::move(writing);
}

QCoro::Task<std::optional<CabinetKeyRecord>> CabinetKeyStore::read(QString uid)
{
    // Cabinet keys follow the same rules as anchor keys, except that there are no legacy entries
    // to wipe first.
    auto reading = readKeyOfUser(m_store, kCabinetKey, kCabinetVersion, uid, "cabinet key");
    std::optional<VersionedKey> held = co_await std::move(reading);
    if (!held)
        co_return std::nullopt;
    co_return CabinetKeyRecord {std::move(held->key), held->version};
}

QCoro::Task<bool> CabinetKeyStore::write(QString uid, const SecretBytes &key, qint64 version)
{
    auto held = heldKeyOfVersion(key, version);
    auto writing = writeKeyOfUser(m_store, kCabinetKey, kCabinetVersion, uid, std::move(held), version);
    co_return co_await std::move(writing);
}

// ---- this device's id and key pairs ----------------------------------------------

namespace {

constexpr QLatin1StringView kDeviceId {"tl_sync.device_id"};
constexpr QLatin1StringView kDeviceSignPublic {"tl_sync.device_sign_public_key"};
constexpr QLatin1StringView kDeviceSignSecret {"tl_sync.device_sign_secret_key"};

// Describes one kind of device key pair, so that reading, writing and creating are shared by box
// and signing keys. secretSize is both the length to check and the mark by which ensurePair
// chooses the generator: 32 bytes for box keys, 64 for signing keys.
struct PairEntries {
    QLatin1StringView publicBase;
    QLatin1StringView secretBase;
    std::size_t secretSize;
    const char *what;
};

constexpr PairEntries kBoxPair {kDevicePublic, kDeviceSecret, crypto_box_SECRETKEYBYTES, "device key"};
constexpr PairEntries kSignPair {
    kDeviceSignPublic, kDeviceSignSecret, crypto_sign_SECRETKEYBYTES, "device signing key"};

struct RawPair {
    QByteArray publicKey;
    SecretBytes secretKey;
};

QCoro::Task<std::optional<RawPair>> readPair(SystemSecureKeyValueStore &store, PairEntries kind, QString uid)
{
    auto readingPublic = readEntry(store, entryKey(kind.publicBase, uid));
    const std::optional<QString> publicText = co_await std::move(readingPublic);
    // A pair with either half missing counts as none, and ensurePair then makes both halves anew.
    if (!publicText)
        co_return std::nullopt;
    auto readingSecret = readEntry(store, entryKey(kind.secretBase, uid));
    std::optional<QString> secretText = co_await std::move(readingSecret);
    if (!secretText)
        co_return std::nullopt;
    std::optional<SecretBytes> secret = detail::secretOfBase64(*secretText);
    detail::wipeText(*secretText);
    const std::optional<QByteArray> publicKey = detail::bytesOfBase64(*publicText);
    // Damage throws and is not reported as none. Otherwise ensurePair would quietly replace the
    // pair, and this device would no longer match its ring record.
    if (!secret || !publicKey || secret->size() != kind.secretSize || publicKey->size() != 32)
        throw detail::storedValueFailure(QString::fromLatin1(kind.what));
    co_return RawPair {*publicKey, std::move(*secret)};
}

QCoro::Task<void> writePair(SystemSecureKeyValueStore &store, PairEntries kind, QByteArray publicKey,
    const SecretBytes &secret, QString uid)
{
    // The lengths are checked before the first entry is written, so a wrong pair leaves the stored
    // one alone.
    if (publicKey.size() != 32 || secret.size() != kind.secretSize)
        throw std::invalid_argument(std::string(kind.what) + ": wrong key length");
    auto publishing = writeEntry(store, entryKey(kind.publicBase, uid), base64Of(publicKey));
    co_await std::move(publishing);
    auto securing = writeSecretEntry(store, entryKey(kind.secretBase, uid), secret);
    co_await std::move(securing);
}

QCoro::Task<RawPair> ensurePair(SystemSecureKeyValueStore &store, PairEntries kind, QString uid)
{
    // Look-up and creation share one lock. Two first calls at the same time would otherwise each
    // make a pair, and one caller would go on with keys that were overwritten.
    auto ensuring
        = store.exclusive(entryKey(kind.publicBase, uid), [&store, kind, uid]() -> QCoro::Task<RawPair> {
              auto reading = readPair(store, kind, uid);
              std::optional<RawPair> held = co_await std::move(reading);
              if (held)
                  co_return std::move(*held);
              ensureSodium();
              QByteArray publicKey(32, Qt::Uninitialized);
              // The generator writes straight into the SecretBytes buffer, so the new secret
              // passes through no plain byte array.
              SecretBytes secret = SecretBytes::zeroed(kind.secretSize);
              auto *publicBytes = reinterpret_cast<unsigned char *>(publicKey.data());
              if (kind.secretSize == crypto_sign_SECRETKEYBYTES)
                  crypto_sign_keypair(publicBytes, secret.writableData());
              else
                  crypto_box_keypair(publicBytes, secret.writableData());
              // The pair is stored before it is returned. If the write fails the task throws, and
              // no caller can publish a key that this device would not have later.
              auto writing = writePair(store, kind, publicKey, secret, uid);
              co_await std::move(writing);
              co_return RawPair {publicKey, std::move(secret)};
          });
    co_return co_await std::move(ensuring);
}

template<class Pair> std::optional<Pair> pairAs(std::optional<RawPair> raw)
{
    if (!raw)
        return std::nullopt;
    // The secret is moved out of the raw pair, which leaves a single copy of it.
    return Pair {raw->publicKey, std::move(raw->secretKey)};
}

} // namespace

QCoro::Task<DeviceBoxKeyPair> DeviceKeyStore::ensureKeyPair(QString uid)
{
    // Creates the pair on first use and returns the stored one afterwards, so callers may ask for
    // it as often as they like.
    auto ensuring = ensurePair(m_store, kBoxPair, std::move(uid));
    RawPair pair = co_await std::move(ensuring);
    co_return DeviceBoxKeyPair {pair.publicKey, std::move(pair.secretKey)};
}

QCoro::Task<DeviceSignKeyPair> DeviceKeyStore::ensureSignKeyPair(QString uid)
{
    auto ensuring = ensurePair(m_store, kSignPair, std::move(uid));
    RawPair pair = co_await std::move(ensuring);
    co_return DeviceSignKeyPair {pair.publicKey, std::move(pair.secretKey)};
}

QCoro::Task<std::optional<DeviceBoxKeyPair>> DeviceKeyStore::read(QString uid)
{
    // Unlike ensureKeyPair this never creates a pair: none means that this user has no complete
    // one on this device.
    auto reading = readPair(m_store, kBoxPair, std::move(uid));
    co_return pairAs<DeviceBoxKeyPair>(co_await std::move(reading));
}

QCoro::Task<std::optional<DeviceSignKeyPair>> DeviceKeyStore::readSignKeyPair(QString uid)
{
    auto reading = readPair(m_store, kSignPair, std::move(uid));
    co_return pairAs<DeviceSignKeyPair>(co_await std::move(reading));
}

QCoro::Task<void> DeviceKeyStore::write(const DeviceBoxKeyPair &pair, QString uid)
{
    // The caller must keep pair alive until the task is done, as writePair uses the secret by
    // reference after its first wait.
    auto writing = writePair(m_store, kBoxPair, pair.publicKey, pair.secretKey, std::move(uid));
    co_await std::move(writing);
}

QCoro::Task<void> DeviceKeyStore::writeSignKeyPair(const DeviceSignKeyPair &pair, QString uid)
{
    auto writing = writePair(m_store, kSignPair, pair.publicKey, pair.secretKey, std::move(uid));
    co_await std::move(writing);
}

QCoro::Task<QString> DeviceKeyStore::ensureDeviceId(QString uid)
{
    // The entry's name is also the lock's name, so calls made at the same time for one user all
    // get the same id.
    const QString key = entryKey(kDeviceId, uid);
    auto ensuring = m_store.exclusive(key, [this, key]() -> QCoro::Task<QString> {
        auto reading = readEntry(m_store, key);
        const std::optional<QString> held = co_await std::move(reading);
        // An empty entry counts as no id, since an empty text could not tell devices apart.
        if (held && !held->isEmpty())
            co_return *held;
        QString id = newUid();
        // Stored before it is returned, so an id that a caller has seen is the one found on the
        // next call.
        auto writing = writeEntry(m_store, key, id);
        co_await std::move(writing);
        co_return id;
    });
    co_return co_await std::move(ensuring);
}

} // namespace tl::sync
