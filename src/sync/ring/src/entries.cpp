/*
 * Converts between the text kept in the key stores and typed values, and builds the failures for
 * values that do not read. The parsers answer none for bad text and leave it to the caller whether
 * that means absent or an error. Secrets pass through secretOfBase64 and wipeText, which overwrite
 * the plain copies they own.
 */
#include "entries.h"

#include "tl_core/crypto/sodium.h"
#include "tl_core/message_ids.h"

#include <QRegularExpression>

#include <cmath>

#include <sodium.h>

namespace tl::sync::detail {

QString entryKey(QLatin1StringView base, const QString &scope)
{
    // For example, base "tl_sync.anchor_key" and scope "u1" give "tl_sync.anchor_key.u1".
    return base + u'.' + scope;
}

QString entryKey(QLatin1StringView base, const QString &scope, const QString &inner)
{
    return base + u'.' + scope + u'.' + inner;
}

QString base64Of(std::span<const unsigned char> bytes)
{
    // fromRawData borrows the bytes without copying them, so no further plain copy of a secret is
    // made here.
    const QByteArray view
        = QByteArray::fromRawData(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
    return QString::fromLatin1(view.toBase64());
}

QString base64Of(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

std::optional<QByteArray> bytesOfBase64(const QString &text)
{
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again and comparing rejects text that decodes but is not in the one accepted form:
    // "QR==" decodes to the byte 0x41, which encodes back as "QQ==".
    if (!decoded || decoded.decoded.toBase64() != text.toLatin1())
        return std::nullopt;
    return std::move(decoded.decoded);
}

std::optional<SecretBytes> secretOfBase64(const QString &text)
{
    QByteArray latin = text.toLatin1();
    auto decoded = QByteArray::fromBase64Encoding(latin, QByteArray::AbortOnBase64DecodingErrors);
    std::optional<SecretBytes> secret;
    if (decoded) {
        QByteArray &plain = decoded.decoded;
        QByteArray again = plain.toBase64();
        // The secret is copied into SecretBytes before the wipes below, which run for accepted and
        // rejected text alike.
        if (again == latin)
            secret.emplace(std::span(
                reinterpret_cast<const unsigned char *>(plain.constData()), std::size_t(plain.size())));
        sodium_memzero(again.data(), std::size_t(again.size()));
        sodium_memzero(plain.data(), std::size_t(plain.size()));
    }
    sodium_memzero(latin.data(), std::size_t(latin.size()));
    return secret;
}

std::optional<qint64> decimalOf(const QString &text)
{
    // Eighteen digits at most keep the value below 10^18, so toLongLong cannot overflow.
    static const QRegularExpression digits(QStringLiteral("^-?[0-9]{1,18}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    return text.toLongLong();
}

std::optional<qint64> truncatedNumberOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
        return value.toLongLong();
    // A double past the 64-bit range has no truncation to take.
    if (value.typeId() != QMetaType::Double || !std::isfinite(value.toDouble())
        || std::abs(value.toDouble()) >= 9.2e18)
        return std::nullopt;
    // Truncation goes toward zero: 3.7 gives 3 and -3.7 gives -3.
    return qint64(std::trunc(value.toDouble()));
}

Failure cloudDocumentFailure(const QString &operation, const QString &what)
{
    return FormatFailure(
        msg::syncRingDeviceUnreadable(), operation + QStringLiteral(": a malformed ") + what);
}

Failure storedValueFailure(const QString &what)
{
    return Failure(FailureReason::format, msg::syncStoredKeyUnreadable(),
        QStringLiteral("a stored %1 does not read as what was written").arg(what));
}

void wipeText(QString &text) noexcept
{
    // A copy someone else shares is theirs to wipe.
    if (text.isDetached())
        sodium_memzero(text.data(), std::size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace tl::sync::detail
