/*
 * Converts key bytes to a human-typed code and back: base-32 symbols, most significant bit first,
 * then one check symbol, shown in dash-separated groups of five. Decoding first normalizes the
 * text, then demands the exact symbol count and a matching check symbol, and rebuilds the bytes
 * after that.
 */
#include "tl_cloud/recovery_code_codec.h"

#include <QStringList>

#include <cstring>

namespace tl::cloud {

namespace {

constexpr char alphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Rounds up to whole symbols: 32 bytes are 256 bits, (256 + 4) / 5 = 52, the last symbol carrying
// one data bit and four zero bits.
int dataSymbols(int byteCount)
{
    return (8 * byteCount + 4) / 5;
}

int valueOf(QChar c)
{
    // The 128 bound keeps the narrowing cast from folding a wider character onto an ASCII one.
    // strchr also finds the terminating NUL, so the next line tests *at to refuse a NUL character.
    const char *at = c.unicode() < 128 ? std::strchr(alphabet, char(c.unicode())) : nullptr;
    return at && *at ? int(at - alphabet) : -1;
}

} // namespace

QString encodeRecoveryCode(std::span<const unsigned char> bytes)
{
    const int bits = int(bytes.size()) * 8;
    QString symbols;
    int sum = 0;
    for (int start = 0; start < bits; start += 5) {
        int value = 0;
        for (int i = start; i < start + 5; ++i) {
            const int bit = i < bits ? (bytes[std::size_t(i / 8)] >> (7 - i % 8)) & 1 : 0;
            value = value << 1 | bit;
        }
        sum += value;
        symbols += QLatin1Char(alphabet[value]);
    }
    // One byte 0xFF gives the values 31 and 28 (three ones and two padding zeros), so the sum 59 %
    // 32 = 27 and the code is ZWV.
    symbols += QLatin1Char(alphabet[sum % 32]);
    QStringList runs;
    for (qsizetype at = 0; at < symbols.size(); at += 5)
        runs << symbols.mid(at, 5);
    return runs.join(QLatin1Char('-'));
}

QString normalizeRecoveryCode(const QString &text)
{
    // Letters outside the alphabet, such as O or I, stay in the text, so they count towards its
    // length and fail later in valueOf.
    QString kept;
    for (const QChar c : text.toUpper())
        if ((c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            kept += c;
    return kept;
}

bool recoveryCodeChecksumValid(const QString &text, int byteCount)
{
    const QString normalized = normalizeRecoveryCode(text);
    // The extra one is the check symbol; it also means the text is not empty when back() is read
    // below.
    if (byteCount < 0 || normalized.size() != dataSymbols(byteCount) + 1)
        return false;
    int sum = 0;
    for (qsizetype i = 0; i + 1 < normalized.size(); ++i) {
        const int value = valueOf(normalized[i]);
        if (value < 0)
            return false;
        sum += value;
    }
    return normalized.back() == QLatin1Char(alphabet[sum % 32]);
}

std::optional<SecretBytes> decodeRecoveryCode(const QString &text, int byteCount)
{
    if (!recoveryCodeChecksumValid(text, byteCount))
        return std::nullopt;
    const QString normalized = normalizeRecoveryCode(text);
    SecretBytes out = SecretBytes::zeroed(static_cast<std::size_t>(byteCount));
    const int bits = byteCount * 8;
    int i = 0;
    for (qsizetype s = 0; s + 1 < normalized.size(); ++s) {
        const int value = valueOf(normalized[s]);
        for (int b = 4; b >= 0; --b, ++i) {
            const bool set = (value >> b) & 1;
            if (!set)
                continue;
            // Bits past the last byte must be zero, so a byte string has one accepted spelling:
            // for one byte, ZXW has a correct check symbol but sets bit 9 and is refused. The test
            // also keeps the write below in bounds.
            if (i >= bits)
                return std::nullopt;
            out.writableData()[i / 8] |= static_cast<unsigned char>(1 << (7 - i % 8));
        }
    }
    return out;
}

} // namespace tl::cloud
