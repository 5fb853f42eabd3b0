/*
 * Makes 16-byte ids written as 32 lower-case hex digits. They are either random, drawn from
 * libsodium, or derived, cut from the SHA-256 of a seed and its parts, so that equal input repeats
 * the same id.
 */
#include "tl_core/ids/uid.h"

#include "tl_core/crypto/sodium.h"
#include "tl_core/failure.h"

#include <sodium.h>

#include <array>
#include <stdexcept>

namespace tl {

namespace {

QString hexOf(const unsigned char *bytes, std::size_t count)
{
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(count)).toHex());
}

void refuseNul(const QString &element)
{
    if (!element.contains(QChar(u'\0')))
        return;
    QString shown = element;
    shown.replace(QChar(u'\0'), QStringLiteral("\\0"));
    throw std::invalid_argument("parts: must not contain a NUL: \"" + shown.toStdString() + '"');
}

} // namespace

QString newUid()
{
    ensureSodium();
    std::array<unsigned char, 16> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    return hexOf(bytes.data(), bytes.size());
}

QStringList newUids(qsizetype count)
{
    QStringList out;
    // Leaving here keeps a negative count out of the size computed below.
    if (count <= 0)
        return out;
    ensureSodium();
    constexpr qsizetype size = 16;
    // One random draw fills the whole batch; each uid then takes its own 16-byte slice.
    QByteArray bytes(count * size, Qt::Uninitialized);
    randombytes_buf(bytes.data(), static_cast<std::size_t>(bytes.size()));
    out.reserve(count);
    for (qsizetype i = 0; i < count; ++i)
        out.append(hexOf(reinterpret_cast<const unsigned char *>(bytes.constData()) + i * size, size));
    return out;
}

// A NUL separates the elements, so "a" with part "b" hashes 61 00 62. Elements holding a NUL are
// refused first, or one part "b\0c" would hash like the two parts "b" and "c".
QString derivedUid(const QString &seed, const QStringList &parts)
{
    refuseNul(seed);
    for (const QString &part : parts)
        refuseNul(part);

    QByteArray joined = seed.toUtf8();
    for (const QString &part : parts) {
        joined.append('\0');
        joined.append(part.toUtf8());
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest {};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char *>(joined.constData()),
        static_cast<unsigned long long>(joined.size()));
    return hexOf(digest.data(), 16);
}

} // namespace tl
