/*
 * Ties the stored sync identity to this machine and wipes it when the tie does not hold. The
 * machine identifier is hashed with a random salt kept in a local file, and the digest is compared
 * with the one in the store. checkSyncIdentityBinding drives it in a fixed order: finish an
 * interrupted wipe, read the identifier, load or make the salt, then compare, bind or wipe. A
 * missing identifier or an exception ends in a skip and not in a new wipe.
 */
#include "tl_sync_ring/sync_identity_binding.h"

#include "tl_cloud/labels.h"
#include "tl_core/crypto/sodium.h"
#include "tl_core/swallowed.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSaveFile>

#include <sodium.h>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcBinding, "sync_identity_binding")

namespace {

// Must equal crypto_auth_hmacsha256_KEYBYTES, or syncIdentityBindingDigest throws. As base64 the
// salt takes 44 characters, well below the read limit.
constexpr std::size_t kSaltBytes = 32;
constexpr qint64 kMaxSaltFileBytes = 4096;

QString saltPath(const QString &supportDirectory)
{
    return QDir(supportDirectory).filePath(QStringLiteral("device_salt"));
}

// Returns a salt only once it is on disk. One that could not be saved would be gone at the next
// launch, and the digest made from it would then look like a mismatch.
std::optional<DeviceSalt> mintSalt(const QString &path, bool renewed)
{
    ensureSodium();
    SecretBytes salt = SecretBytes::zeroed(kSaltBytes);
    randombytes_buf(salt.writableData(), salt.size());
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return std::nullopt;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    // Owner-only access is set before the salt is written.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text
        = QByteArray::fromRawData(reinterpret_cast<const char *>(salt.data()), qsizetype(salt.size()))
              .toBase64();
    // QSaveFile replaces the target only on commit, so a short or failed write leaves the earlier
    // file as it was.
    const bool written = file.write(text) == text.size() && file.commit();
    // Clears the text copy of the salt before the result is tested, so it happens on failure too.
    sodium_memzero(text.data(), std::size_t(text.size()));
    if (!written)
        return std::nullopt;
    return DeviceSalt {std::move(salt), renewed};
}

} // namespace

// Trimming drops the newline that usually ends such a file. An unreadable or blank file gives
// nullopt, which makes the check skip.
std::optional<QString> MachineIdFileReader::read()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString identifier = QString::fromUtf8(file.read(4096)).trimmed().toLower();
    if (identifier.isEmpty())
        return std::nullopt;
    return identifier;
}

// Takes the value up to the next whitespace: "MachineGuid    REG_SZ    ab-12" gives "ab-12".
std::optional<QString> machineGuidFromRegQuery(QStringView output)
{
    static const QRegularExpression guid(QStringLiteral("MachineGuid\\s+REG_SZ\\s+(\\S+)"));
    const QRegularExpressionMatch match = guid.match(output.toString());
    if (!match.hasMatch() || match.capturedView(1).isEmpty())
        return std::nullopt;
    return match.captured(1);
}

std::optional<DeviceSalt> loadDeviceSalt(const QString &supportDirectory)
{
    const QString path = saltPath(supportDirectory);
    QFile file(path);
    if (!file.exists())
        return mintSalt(path, false);
    // A file that exists but cannot be opened is not replaced, since a new salt would destroy the
    // one behind the stored digest.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.read(kMaxSaltFileBytes).trimmed();
    file.close();
    if (text.isEmpty())
        return mintSalt(path, false);
    // Strict decoding matters: the lenient mode skips invalid characters, and a damaged file could
    // then pass as some other salt.
    auto decoded = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    std::optional<DeviceSalt> salt;
    if (decoded && decoded.decoded.size() == qsizetype(kSaltBytes))
        salt = DeviceSalt {
            SecretBytes(
                std::span(reinterpret_cast<const unsigned char *>(decoded.decoded.constData()), kSaltBytes)),
            false};
    // Both plain copies are cleared whether or not the decoding succeeded; only the SecretBytes
    // copy goes on.
    sodium_memzero(decoded.decoded.data(), std::size_t(decoded.decoded.size()));
    sodium_memzero(text.data(), std::size_t(text.size()));
    if (salt)
        return salt;
    // Left as it is, a damaged salt would turn the check off for good.
    qCWarning(lcBinding) << "the device salt file does not hold a salt; a new one is made";
    return mintSalt(path, true);
}

// HMAC-SHA-256 with the salt as key over label, "|" and identifier. Trimming and lowercasing make
// " AB-12 " and "ab-12" equal. Any change to this recipe changes the digest on every machine, and
// the check would take that for a mismatch and wipe.
QString syncIdentityBindingDigest(const SecretBytes &salt, QStringView identifier)
{
    ensureSodium();
    // The HMAC call takes a bare pointer and reads a fixed 32 bytes, so the length has to be
    // checked here.
    if (salt.size() != crypto_auth_hmacsha256_KEYBYTES)
        throw std::invalid_argument("salt: must be 32 bytes");
    QByteArray message
        = QByteArray(cloud::labels::syncIdentityBinding.data(), cloud::labels::syncIdentityBinding.size());
    message += '|';
    message += identifier.trimmed().toString().toLower().toUtf8();
    QByteArray mac(crypto_auth_hmacsha256_BYTES, Qt::Uninitialized);
    crypto_auth_hmacsha256(reinterpret_cast<unsigned char *>(mac.data()),
        reinterpret_cast<const unsigned char *>(message.constData()), std::size_t(message.size()),
        salt.data());
    return QString::fromLatin1(mac.toBase64(QByteArray::Base64UrlEncoding));
}

QCoro::Task<SyncIdentityBindingResult> checkSyncIdentityBinding(SyncIdentityBindingCheck check)
{
    using Outcome = SyncIdentityBindingOutcome;
    // Comes before any access to the store or the wipe. An absent application id does not skip the
    // check, only a different one does.
    if (check.applicationId && *check.applicationId != check.releaseApplicationId) {
        qCInfo(lcBinding).noquote() << "sync identity binding check skipped: bundle id"
                                    << *check.applicationId << "is not the release build's ("
                                    << check.releaseApplicationId
                                    << "), so it could only mismatch-wipe the shared keychain identity";
        co_return SyncIdentityBindingResult {Outcome::skippedNonReleaseBuild};
    }
    try {
        // Runs before the digest is read, so the comparison never sees a half-wiped store. The
        // reason it returns decides the branch below.
        auto finishing = check.wipe.finishInterrupted();
        const std::optional<QString> finished = co_await std::move(finishing);

        const std::optional<QString> identifier = check.identifiers.read();
        std::optional<DeviceSalt> salt;
        if (identifier && !identifier->trimmed().isEmpty())
            salt = loadDeviceSalt(check.supportDirectory);
        // Also reached when the identifier is there but the salt could not be read or saved.
        // Nothing is compared or bound then.
        if (!salt) {
            qCInfo(lcBinding) << "sync identity binding check skipped: platform id unavailable this launch";
            co_return SyncIdentityBindingResult {Outcome::skippedIdentifierUnavailable};
        }
        const QString digest = syncIdentityBindingDigest(salt->bytes, *identifier);

        // The wipe begun earlier for a mismatch is now complete, so only the new digest was left
        // to write. A wipe finished for another reason goes on to the normal comparison.
        if (finished == QString(wipeReasonMismatch)) {
            auto establishing = check.store.write(QString(machineIdentityBindingKey), digest);
            co_await std::move(establishing);
            co_return SyncIdentityBindingResult {Outcome::mismatchWiped};
        }
        if (salt->renewed) {
            // The old digest cannot be judged without its salt: bind anew.
            auto establishing = check.store.write(QString(machineIdentityBindingKey), digest);
            co_await std::move(establishing);
            co_return SyncIdentityBindingResult {Outcome::saltRenewed};
        }
        auto reading = check.store.read(QString(machineIdentityBindingKey));
        const std::optional<QString> stored = co_await std::move(reading);
        if (stored) {
            if (*stored == digest)
                co_return SyncIdentityBindingResult {Outcome::matched};
            qCInfo(lcBinding)
                << "sync identity binding mismatch: wiping tl_sync.* — this machine did not establish"
                   " the recorded binding (restored or migrated)";
            auto wiping = check.wipe.wipe(QString(wipeReasonMismatch));
            co_await std::move(wiping);
            // Written after the wipe, so the wipe cannot remove it. If the wipe throws, this is
            // not reached and the new digest is not recorded.
            auto establishing = check.store.write(QString(machineIdentityBindingKey), digest);
            co_await std::move(establishing);
            co_return SyncIdentityBindingResult {Outcome::mismatchWiped};
        }
        // With no digest stored there is nothing to contradict this machine, so whatever identity
        // exists is bound to it.
        auto establishing = check.store.write(QString(machineIdentityBindingKey), digest);
        co_await std::move(establishing);
        co_return SyncIdentityBindingResult {Outcome::establishedFirstRun};
    } catch (const std::exception &failure) {
        // A store that fails to read or write lands here and counts as a skip, not as a mismatch.
        qCInfo(lcBinding) << "sync identity binding check failed unexpectedly — skipping, never wiping:"
                          << failure.what();
    }
    co_return SyncIdentityBindingResult {Outcome::skippedIdentifierUnavailable};
}

} // namespace tl::sync
