/*
 * Draws the random and hashed values that an authorization-code sign-in with PKCE needs.
 * newVerifier and newState take their bytes from a RandomByte source, so a test can script them.
 * s256Challenge turns the verifier into the public value, and constantTimeEquals compares two
 * texts.
 */
#include "tl_auth_desktop/pkce.h"

#include <QByteArray>
#include <QCryptographicHash>

#include <sodium.h>

namespace tl::auth {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
// One less than the array's size, which also counts the closing NUL.
constexpr int kAlphabetSize = 66;
// 198 = 3 * 66: the bytes below it fall evenly on the alphabet.
constexpr int kRejectFrom = 198;

} // namespace

RandomByte systemRandomByte()
{
    return [] {
        // A repeated call returns 1, so only a negative value is a failure.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot start");
        return std::uint8_t(randombytes_uniform(256));
    };
}

SecretBytes newVerifier(const RandomByte &random)
{
    SecretBytes verifier = SecretBytes::zeroed(64);
    for (std::size_t i = 0; i < verifier.size(); ++i) {
        std::uint8_t byte = random();
        while (byte >= kRejectFrom)
            byte = random();
        verifier.writableData()[i] = static_cast<unsigned char>(kAlphabet[byte % kAlphabetSize]);
    }
    return verifier;
}

QString newState(const RandomByte &random)
{
    // 128 bits, which make 22 characters once the padding is left out.
    QByteArray bytes(16, '\0');
    for (char &byte : bytes)
        byte = char(random());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString s256Challenge(const SecretBytes &verifier)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(verifier.data()), qsizetype(verifier.size())));
    return QString::fromLatin1(
        hash.result().toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

bool constantTimeEquals(QStringView a, QStringView b)
{
    // The length is no secret; the content is compared without an early exit.
    if (a.size() != b.size())
        return false;
    // An empty view may hold a null pointer, so it is settled before the compare.
    return a.isEmpty() || sodium_memcmp(a.utf16(), b.utf16(), std::size_t(a.size()) * sizeof(char16_t)) == 0;
}

} // namespace tl::auth
