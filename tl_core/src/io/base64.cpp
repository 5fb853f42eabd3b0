#include "tl_core/base64.h"

#include <array>
#include <cstdint>

namespace tl {

namespace {

// Base64 of either alphabet, four characters at a time, with the padding
// Qt's decoder takes (one or two "=" ending a multiple of four); nothing for
// any other text, which Qt's decoder then judges. A page holds hundreds of
// ciphertexts, and Qt's decoder goes a character at a time.
std::optional<QByteArray> fourAtATime(QByteArrayView text)
{
    static constexpr std::array<signed char, 256> digits = [] {
        std::array<signed char, 256> t {};
        t.fill(-1);
        for (int i = 0; i < 26; ++i) {
            t[std::size_t('A' + i)] = static_cast<signed char>(i);
            t[std::size_t('a' + i)] = static_cast<signed char>(26 + i);
        }
        for (int i = 0; i < 10; ++i)
            t[std::size_t('0' + i)] = static_cast<signed char>(52 + i);
        t[std::size_t('+')] = t[std::size_t('-')] = 62;
        t[std::size_t('/')] = t[std::size_t('_')] = 63;
        return t;
    }();
    qsizetype n = text.size();
    if (n == 0)
        return QByteArray(""); // empty, not null
    if (n % 4 == 0 && text[n - 1] == '=')
        n -= text[n - 2] == '=' ? 2 : 1;
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype tail = n % 4;
    QByteArray out(n / 4 * 3 + (tail > 1 ? tail - 1 : 0), Qt::Uninitialized);
    char *to = out.data();
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        const int a = digits[in[i]], b = digits[in[i + 1]], c = digits[in[i + 2]], d = digits[in[i + 3]];
        if ((a | b | c | d) < 0)
            return std::nullopt;
        const auto v
            = std::uint32_t(a) << 18 | std::uint32_t(b) << 12 | std::uint32_t(c) << 6 | std::uint32_t(d);
        to[0] = char(v >> 16);
        to[1] = char(v >> 8);
        to[2] = char(v);
        to += 3;
    }
    // The bits of a last partial group that make no whole byte are dropped, as Qt drops them.
    std::uint32_t v = 0;
    for (qsizetype k = 0; k < tail; ++k) {
        const int digit = digits[in[i + k]];
        if (digit < 0)
            return std::nullopt;
        v |= std::uint32_t(digit) << (18 - 6 * k);
    }
    if (tail > 1)
        to[0] = char(v >> 16);
    if (tail > 2)
        to[1] = char(v >> 8);
    return out;
}

} // namespace

std::optional<QByteArray> decodeBase64EitherAlphabet(QByteArrayView text)
{
    if (std::optional<QByteArray> bytes = fourAtATime(text))
        return bytes;
    // What the fast path leaves, Qt judges.
    QByteArray encoded = text.toByteArray();
    encoded.replace('+', '-').replace('/', '_');
    QByteArray::FromBase64Result bytes = QByteArray::fromBase64Encoding(
        encoded, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes)
        return std::nullopt;
    return bytes.decoded.isNull() ? QByteArray("") : bytes.decoded;
}

} // namespace tl
