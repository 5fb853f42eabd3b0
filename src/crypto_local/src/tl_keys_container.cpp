/*
 * Builds, reads and opens a small binary container that holds a document key sealed once per
 * secret. Building derives a slot key from each secret with Argon2id, seals the document key under
 * it with XChaCha20-Poly1305 and stores salt, nonce and versions beside the ciphertext. Opening
 * runs the other way: deserialize() checks the layout, slotOf() picks the slot, the slot key is
 * derived again or passed in, and openSlot() decrypts. Both directions bind to the bytes of
 * computeAad(), so the header and slot metadata must be settled before sealing.
 */
#include "tl_crypto_local/tl_keys_container.h"

#include "tl_core/message_ids.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_store/document_key.h"

#include <sodium.h>

#include <QStringList>

#include <exception>
#include <optional>
#include <string>
#include <thread>

namespace tl::crypto {


namespace {

constexpr char magic[] = "TLKEYS";
// The array also holds a terminating zero, so the length is spelled out and the zero never reaches
// the file.
constexpr int magicSize = 6;
// Magic, version, document id and slot count: 6 + 1 + 16 + 1 = 24 bytes.
constexpr int headerSize = magicSize + 1 + TlKeysContainer::documentIdSize + 1;
// Type, parameter version, salt, wrap algorithm and nonce: 1 + 1 + 16 + 1 + 24 = 43 bytes. The
// ciphertext and its length byte are left out because computeAad() does not cover them.
constexpr int slotHeaderSize = 1 + 1 + TlKeysContainer::saltSize + 1 + TlKeysContainer::nonceSize;
constexpr std::size_t keySize = 32;
constexpr std::size_t recoveryCodeSize = 15;
constexpr int writtenWrapAlgorithm = 1;

const QString hardFail = QStringLiteral(" — hard-fail: downgrade defense");

QString truncated()
{
    return QStringLiteral("truncated .tlkeys container");
}

// Reading accepts ids 1 and 2, while newSlot() writes 1. The id is part of the associated data, so
// changing it in a stored file makes decryption fail even when the new id is a known one.
void assertKnownWrapAlg(int id)
{
    if (id != 1 && id != 2)
        throw TlKeysException(QStringLiteral("unknown wrap algorithm id %1").arg(id) + hardFail);
}

const unsigned char *u8(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

// Reads the file's bytes front to back; running out is a truncated container.
class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    {
    }
    unsigned char byte()
    {
        need(1);
        return static_cast<unsigned char>(m_bytes[m_at++]);
    }
    // Returns an owned copy, so the slots built from it do not depend on the input buffer staying
    // alive.
    QByteArray take(qsizetype count)
    {
        need(count);
        QByteArray out = m_bytes.sliced(m_at, count).toByteArray();
        m_at += count;
        return out;
    }

private:
    // Compares what is left with the count instead of adding the count to the position, so the sum
    // cannot overflow. The position moves only after this check and so stays within the view.
    void need(qsizetype count) const
    {
        if (m_bytes.size() - m_at < count)
            throw TlKeysException(truncated());
    }
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

QByteArray aeadEncrypt(std::span<const unsigned char> plain, const SecretBytes &key, const QByteArray &nonce,
    const QByteArray &aad)
{
    // The sealed form is the plaintext plus a 16-byte tag: a 32-byte document key becomes 48
    // bytes, which fits the one-byte length field.
    QByteArray sealed(qsizetype(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES), Qt::Uninitialized);
    unsigned long long sealedSize = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(reinterpret_cast<unsigned char *>(sealed.data()), &sealedSize,
        plain.data(), plain.size(), u8(aad), static_cast<unsigned long long>(aad.size()), nullptr, u8(nonce),
        key.data());
    sealed.resize(qsizetype(sealedSize));
    return sealed;
}

// The caller must size plain to at least the sealed length minus the tag, because libsodium writes
// there without knowing the capacity. A wrong key, nonce or associated data and a damaged
// ciphertext all end in the same KeyUnwrapFailure.
void aeadDecrypt(SecretBytes &plain, const QByteArray &sealed, const SecretBytes &key,
    const QByteArray &nonce, const QByteArray &aad)
{
    unsigned long long plainSize = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.writableData(), &plainSize, nullptr, u8(sealed),
            static_cast<unsigned long long>(sealed.size()), u8(aad),
            static_cast<unsigned long long>(aad.size()), u8(nonce), key.data())
        != 0)
        throw KeyUnwrapFailure();
    plain.shrink(static_cast<std::size_t>(plainSize));
}

// Draws a fresh salt and nonce for each slot and leaves the ciphertext empty. The caller fills it
// in later, since sealing needs the associated data of the complete slot list.
KeySlot newSlot(const Sodium &sodium, SlotType type)
{
    KeySlot slot;
    slot.type = type;
    slot.paramsVersion = CryptoParams::currentVersion;
    slot.salt = sodium.randomBytes(TlKeysContainer::saltSize);
    slot.wrapAlgorithm = writtenWrapAlgorithm;
    slot.nonce = sodium.randomBytes(TlKeysContainer::nonceSize);
    return slot;
}

} // namespace

QString slotTypeText(SlotType type)
{
    switch (type) {
    case SlotType::password:
        return QStringLiteral("SlotType.password");
    case SlotType::device:
        return QStringLiteral("SlotType.device");
    case SlotType::recoveryCode:
        return QStringLiteral("SlotType.recoveryCode");
    case SlotType::cloudEscrow:
        return QStringLiteral("SlotType.cloudEscrow");
    }
    // Reached for a value outside the enumerators, so a cast number such as 9 still gives readable
    // text, SlotType.9.
    return QStringLiteral("SlotType.%1").arg(int(type));
}

// --- failures -------------------------------------------------------------------

TlKeysException::TlKeysException(const QString &message)
    : Failure(FailureReason::format, msg::cryptoKeyFileUnreadable(), message)
{
}

// Lets a subclass give its own sentence while keeping the format reason; TlKeysVersionException
// uses it to tell another container version from an unreadable file.
TlKeysException::TlKeysException(Message sentence, const QString &message)
    : Failure(FailureReason::format, std::move(sentence), message)
{
}

QString TlKeysException::toString() const
{
    return QStringLiteral("TlKeysException: ") + detail();
}

TlKeysVersionException::TlKeysVersionException(int version)
    : TlKeysException(msg::cryptoKeyFileOtherVersion(),
        QStringLiteral("unsupported .tlkeys container version %1").arg(version) + hardFail)
{
}

QString TlKeysVersionException::toString() const
{
    return QStringLiteral("TlKeysVersionException: ") + detail();
}

KeyUnwrapFailure::KeyUnwrapFailure()
    : Failure(FailureReason::invalid, msg::cryptoWrongSecret(),
        QStringLiteral("the authenticated decryption of the key slot failed"))
{
}

// The text for what() is assembled once for the base class; name, message and actual length are
// also kept apart as fields.
InvalidLengthError::InvalidLengthError(const char *name, const char *message, std::size_t actual)
    : std::invalid_argument(
        std::string(name) + ": " + message + " (invalid value: " + std::to_string(actual) + ")")
    , m_name(QString::fromLatin1(name))
    , m_message(QString::fromLatin1(message))
    , m_actual(actual)
{
}

// --- parameters ---------------------------------------------------------------------

std::size_t CryptoParams::argon2idMemLimitBytesForVersion(int version)
{
    // The memory limit is looked up by the version stored in the slot, so a container written with
    // version 1 is still derived at 128 MiB. Changing an existing mapping would make the
    // containers written under it impossible to open.
    switch (version) {
    case 1:
        return 134217728; // 128 MiB
    case 2:
        return 536870912; // 512 MiB
    default:
        throw TlKeysException(
            QStringLiteral("no memLimit mapping for Argon2id params version %1").arg(version));
    }
}

void assertKnownArgon2idParamsVersion(int version)
{
    // Walks the known versions first; the list for the error text is put together only once none
    // has matched.
    for (const int known : CryptoParams::knownVersions)
        if (known == version)
            return;
    QStringList list;
    for (const int known : CryptoParams::knownVersions)
        list << QString::number(known);
    throw TlKeysException(
        QStringLiteral("unsupported Argon2id params version %1 (this build recognizes versions "
                       "[%2])")
            .arg(version)
            .arg(list.join(QStringLiteral(", ")))
        + hardFail);
}

// The same secret, salt, parameter version and cost setting give the same 32-byte key, which is
// what lets a slot be opened again. A key derived at the minimal cost does not open a slot sealed
// at the full cost.
SecretBytes deriveKeyArgon2id(
    const Sodium &sodium, int paramsVersion, std::span<const unsigned char> secret, QByteArrayView salt)
{
    // libsodium takes the salt as a bare pointer and reads a fixed 16 bytes, so a shorter one
    // would be read past its end.
    if (salt.size() != crypto_pwhash_SALTBYTES)
        throw InvalidLengthError(
            "salt.length", "the salt must be exactly 16 bytes", std::size_t(salt.size()));
    // Looked up even when the minimal cost replaces it below, so an unmapped version throws in
    // tests as well.
    std::size_t memLimit = CryptoParams::argon2idMemLimitBytesForVersion(paramsVersion);
    unsigned long long opsLimit = CryptoParams::opsLimit;
    if (sodium.minimalKdfCost()) {
        memLimit = crypto_pwhash_MEMLIMIT_MIN;
        opsLimit = crypto_pwhash_OPSLIMIT_MIN;
    }
    SecretBytes out = SecretBytes::zeroed(keySize);
    // libsodium refuses a null pointer even for an empty secret.
    static const char empty = 0;
    const char *secretData = secret.empty() ? &empty : reinterpret_cast<const char *>(secret.data());
    if (crypto_pwhash(out.writableData(), out.size(), secretData, secret.size(),
            reinterpret_cast<const unsigned char *>(salt.data()), opsLimit, memLimit,
            crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        throw Failure(FailureReason::internal, msg::failureReasonUnknown(),
            QStringLiteral("Argon2id could not run (out of memory?)"));
    return out;
}

// --- the container -----------------------------------------------------------------

TlKeysContainer::TlKeysContainer(QByteArray documentId, QList<KeySlot> keySlots)
    : m_documentId(std::move(documentId))
    , m_slots(std::move(keySlots))
{
    // The length checks here protect the format: id, salt and nonce are written without a length,
    // so a wrong size would shift the fields after it. Slot count and ciphertext length go into
    // one byte each, hence the limit of 255. An empty ciphertext is allowed, which the provisional
    // container during building relies on.
    if (m_documentId.size() != documentIdSize)
        throw InvalidLengthError(
            "documentId.length", "documentId must be exactly 16 bytes", std::size_t(m_documentId.size()));
    if (m_slots.size() > 255)
        throw std::invalid_argument("slots.length: a container holds at most 255 slots");
    for (const KeySlot &slot : m_slots) {
        if (slot.salt.size() != saltSize || slot.nonce.size() != nonceSize)
            throw std::invalid_argument("slot: the salt is 16 bytes and the nonce 24");
        if (slot.ciphertext.size() > 255)
            throw std::invalid_argument("slot.ciphertext.length: at most 255 bytes");
    }
}

// Covers the header and the metadata of all slots, in order, but no ciphertext. Lowering a
// parameter version, or adding, removing or reordering slots, therefore breaks the unwrapping of
// each slot, not just the changed one. Two slots give 24 + 2 * 43 = 110 bytes.
QByteArray TlKeysContainer::computeAad() const
{
    QByteArray aad;
    aad.reserve(headerSize + m_slots.size() * slotHeaderSize);
    aad.append(magic, magicSize);
    aad.append(char(formatVersion));
    aad.append(m_documentId);
    aad.append(char(m_slots.size()));
    for (const KeySlot &slot : m_slots) {
        aad.append(char(slot.type));
        aad.append(char(slot.paramsVersion));
        aad.append(slot.salt);
        aad.append(char(slot.wrapAlgorithm));
        aad.append(slot.nonce);
    }
    return aad;
}

// The layout is that of computeAad() with a length byte and the ciphertext after each slot's
// nonce. Field order must stay in step with deserialize(), which reads by position.
QByteArray TlKeysContainer::serialize() const
{
    QByteArray out;
    out.append(magic, magicSize);
    out.append(char(formatVersion));
    out.append(m_documentId);
    out.append(char(m_slots.size()));
    for (const KeySlot &slot : m_slots) {
        out.append(char(slot.type));
        out.append(char(slot.paramsVersion));
        out.append(slot.salt);
        out.append(char(slot.wrapAlgorithm));
        out.append(slot.nonce);
        out.append(char(slot.ciphertext.size()));
        out.append(slot.ciphertext);
    }
    return out;
}

// Rejects malformed input by throwing and returns no partial container. Parameter versions are
// kept as read and checked only when a slot is opened, so an unknown version in one slot does not
// stop another from being used.
TlKeysContainer TlKeysContainer::deserialize(QByteArrayView bytes)
{
    // Taking the first six bytes requires that they exist, so this check comes first. An empty
    // file ends here as truncated.
    if (bytes.size() < magicSize)
        throw TlKeysException(truncated());
    if (bytes.first(magicSize) != QByteArrayView(magic, magicSize))
        throw TlKeysException(QStringLiteral("bad .tlkeys magic — not an TLKEYS file"));
    Reader reader(bytes.sliced(magicSize));
    // The version is judged before the rest is read, because the layout below is known only for
    // this version. Input that ends right after the magic throws as truncated.
    const int version = reader.byte();
    if (version != formatVersion)
        throw TlKeysVersionException(version);
    QByteArray documentId = reader.take(documentIdSize);
    const int count = reader.byte();
    QList<KeySlot> slots;
    slots.reserve(count);
    for (int i = 0; i < count; ++i) {
        KeySlot slot;
        const int type = reader.byte();
        // Checked before the cast, so no slot leaves here with a type outside 1 to 4.
        if (type < 1 || type > 4)
            throw TlKeysException(QStringLiteral("unknown slot type %1").arg(type) + hardFail);
        slot.type = static_cast<SlotType>(type);
        slot.paramsVersion = reader.byte();
        slot.salt = reader.take(saltSize);
        slot.wrapAlgorithm = reader.byte();
        assertKnownWrapAlg(slot.wrapAlgorithm);
        slot.nonce = reader.take(nonceSize);
        // One byte, so at most 255. A length larger than what remains throws in take() before
        // anything is copied.
        const int length = reader.byte();
        slot.ciphertext = reader.take(length);
        slots.append(std::move(slot));
    }
    // Escrow beside another slot is accepted. A count of zero also passes this test, and slotOf()
    // then reports the slot type it was asked for as absent.
    if (slots.size() == 1 && slots.front().type == SlotType::cloudEscrow)
        throw TlKeysException(
            QStringLiteral("a cloud-escrow (E) slot may never be the sole slot in a .tlkeys "
                           "container — hard-fail: escrow-only containers are refused"));
    return TlKeysContainer(std::move(documentId), std::move(slots));
}

// Seals one document key under both secrets and also returns the two derived slot keys, so that a
// caller can check the result through unwrapWithSlotKey() without paying for Argon2id again.
BuiltTlKeysContainer buildTlKeysContainerWithSlotKeys(const Sodium &sodium, QByteArrayView documentId,
    std::span<const unsigned char> documentKey, std::span<const unsigned char> password,
    std::span<const unsigned char> recoveryCode)
{
    // The lengths are checked before any randomness is drawn or a derivation starts. The password
    // has no length rule here, and an empty one is accepted by deriveKeyArgon2id().
    if (documentId.size() != TlKeysContainer::documentIdSize)
        throw InvalidLengthError(
            "documentId.length", "documentId must be exactly 16 bytes", std::size_t(documentId.size()));
    if (documentKey.size() != keySize)
        throw InvalidLengthError(
            "documentKey.length", "the Document Key must be exactly 32 bytes", documentKey.size());
    if (recoveryCode.size() != recoveryCodeSize)
        throw InvalidLengthError(
            "recoveryCode.length", "the recovery code must be exactly 15 bytes", recoveryCode.size());
    // Salt and nonce of the password slot first, then of the recovery slot.
    KeySlot passwordSlot = newSlot(sodium, SlotType::password);
    KeySlot recoverySlot = newSlot(sodium, SlotType::recoveryCode);
    const QByteArray id = documentId.toByteArray();
    // The ciphertexts are not part of the associated data, so the provisional
    // container's is the final one's.
    const QByteArray aad = TlKeysContainer(id, {passwordSlot, recoverySlot}).computeAad();
    // The two derivations are independent and each is single-threaded:
    // side by side they take the time of one.
    std::optional<SecretBytes> recoveryKey;
    // An exception leaving a thread's function ends the process, so the failure is carried over to
    // the calling thread and rethrown there.
    std::exception_ptr recoveryFailure;
    // The lambda works on locals by reference, so the thread must be joined before they go out of
    // scope. Running both derivations together also needs the memory of both: at 512 MiB each, 1
    // GiB at the peak.
    std::thread second([&] {
        try {
            recoveryKey.emplace(
                deriveKeyArgon2id(sodium, recoverySlot.paramsVersion, recoveryCode, recoverySlot.salt));
        } catch (...) {
            recoveryFailure = std::current_exception();
        }
    });
    std::optional<SecretBytes> passwordKey;
    std::exception_ptr passwordFailure;
    // Caught rather than left to propagate, because destroying a thread that has not been joined
    // terminates the process.
    try {
        passwordKey.emplace(
            deriveKeyArgon2id(sodium, passwordSlot.paramsVersion, password, passwordSlot.salt));
    } catch (...) {
        passwordFailure = std::current_exception();
    }
    // Only after the join may recoveryKey and recoveryFailure be read here. If both derivations
    // failed, the password's failure is the one reported.
    second.join();
    if (passwordFailure)
        std::rethrow_exception(passwordFailure);
    if (recoveryFailure)
        std::rethrow_exception(recoveryFailure);
    // Both slots seal the same 32 bytes, each under its own key and nonce but with the same
    // associated data. Slot metadata must not change after this point.
    passwordSlot.ciphertext = aeadEncrypt(documentKey, *passwordKey, passwordSlot.nonce, aad);
    recoverySlot.ciphertext = aeadEncrypt(documentKey, *recoveryKey, recoverySlot.nonce, aad);
    return {.container = TlKeysContainer(id, {std::move(passwordSlot), std::move(recoverySlot)}),
        .passwordSlotKey = std::move(*passwordKey),
        .recoverySlotKey = std::move(*recoveryKey)};
}

TlKeysContainer buildTlKeysContainer(const Sodium &sodium, QByteArrayView documentId,
    std::span<const unsigned char> documentKey, std::span<const unsigned char> password,
    std::span<const unsigned char> recoveryCode)
{
    // Keeps the container only; the two slot keys go away with the temporary result.
    return buildTlKeysContainerWithSlotKeys(sodium, documentId, documentKey, password, recoveryCode)
        .container;
}

namespace {

// Returns the first slot of the type when there are several. The reference points into the
// container, which must outlive it.
const KeySlot &slotOf(const TlKeysContainer &container, SlotType type)
{
    for (const KeySlot &candidate : container.keySlots())
        if (candidate.type == type)
            return candidate;
    throw TlKeysException(QStringLiteral("no ") + slotTypeText(type)
        + QStringLiteral(" slot present in this .tlkeys container"));
}

// Expects a slot of this very container, since the associated data is recomputed from it. Success
// proves that the key fits and that the metadata is what was sealed.
db::DocumentKey openSlot(const TlKeysContainer &container, const KeySlot &slot, const SecretBytes &slotKey)
{
    // Guards the unsigned subtraction below: 10 - 16 would wrap to an enormous buffer size.
    // Exactly 16 bytes pass and stand for an empty plaintext.
    if (slot.ciphertext.size() < qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES))
        throw KeyUnwrapFailure();
    SecretBytes plain = SecretBytes::zeroed(
        std::size_t(slot.ciphertext.size()) - crypto_aead_xchacha20poly1305_ietf_ABYTES);
    aeadDecrypt(plain, slot.ciphertext, slotKey, slot.nonce, container.computeAad());
    // The decryption succeeded, so this is a format error and not a wrong secret. A 40-byte
    // ciphertext, for example, would unwrap to 24 bytes and be refused here.
    if (plain.size() != keySize)
        throw TlKeysException(
            QStringLiteral("the unwrapped document key is %1 bytes, not 32").arg(plain.size()));
    return db::DocumentKey(plain.bytes());
}

} // namespace

// Opens a slot with an already derived key and so skips Argon2id. derivedFor is the slot the key
// was derived for; only its salt and parameter version are compared.
db::DocumentKey unwrapWithSlotKey(
    const TlKeysContainer &container, SlotType type, const KeySlot &derivedFor, const SecretBytes &slotKey)
{
    const KeySlot &slot = slotOf(container, type);
    assertKnownArgon2idParamsVersion(slot.paramsVersion);
    assertKnownWrapAlg(slot.wrapAlgorithm);
    // The key was derived over this salt at this cost: a slot with others
    // would need its own derivation.
    if (slot.salt != derivedFor.salt || slot.paramsVersion != derivedFor.paramsVersion)
        throw KeyUnwrapFailure();
    return openSlot(container, slot, slotKey);
}

db::DocumentKey unwrapDocumentKey(const Sodium &sodium, const TlKeysContainer &container,
    std::span<const unsigned char> secret, SlotType type)
{
    const KeySlot &slot = slotOf(container, type);
    // Both checks run before the derivation, so a slot with an unknown version or algorithm is
    // refused without spending Argon2id's memory and time.
    assertKnownArgon2idParamsVersion(slot.paramsVersion);
    assertKnownWrapAlg(slot.wrapAlgorithm);
    // A wrong secret is not noticed here: it yields a different key, and openSlot() then fails to
    // authenticate.
    const SecretBytes slotKey = deriveKeyArgon2id(sodium, slot.paramsVersion, secret, slot.salt);
    return openSlot(container, slot, slotKey);
}

} // namespace tl::crypto
