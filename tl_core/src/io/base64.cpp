#include "tl_core/base64.h"

#include <QtEndian>

#include <array>
#include <cstdint>
#include <cstring>

namespace tl {

namespace {

// Each character's six bits placed where they land in a group of four, one
// table for each place; a character that is no digit sets bits above the
// group's 24, so a whole text is checked once, at its end.
constexpr std::uint32_t kNoDigit = 0xff000000u;
using PlaceTables = std::array<std::array<std::uint32_t, 256>, 4>;
constexpr PlaceTables placeTables = [] {
    PlaceTables t {};
    for (int place = 0; place < 4; ++place) {
        t[std::size_t(place)].fill(kNoDigit);
        const auto set = [&](char c, int digit) {
            t[std::size_t(place)][std::size_t(static_cast<unsigned char>(c))] = std::uint32_t(digit)
                << (18 - 6 * place);
        };
        for (int i = 0; i < 26; ++i) {
            set(char('A' + i), i);
            set(char('a' + i), 26 + i);
        }
        for (int i = 0; i < 10; ++i)
            set(char('0' + i), 52 + i);
        set('+', 62);
        set('-', 62);
        set('/', 63);
        set('_', 63);
    }
    return t;
}();

std::uint32_t groupOf(const unsigned char *in)
{
    return placeTables[0][in[0]] | placeTables[1][in[1]] | placeTables[2][in[2]] | placeTables[3][in[3]];
}

// Base64 of either alphabet, a group of four characters at a time, each
// group's three bytes stored as one word, with the padding Qt's decoder
// takes (one or two "=" ending a multiple of four); nothing for any other
// text, which Qt's decoder then judges. A page holds hundreds of
// ciphertexts, and Qt's decoder goes a character at a time.
std::optional<QByteArray> wholeGroups(QByteArrayView text)
{
    qsizetype n = text.size();
    if (n == 0)
        return QByteArray(""); // empty, not null
    if (n % 4 == 0 && text[n - 1] == '=')
        n -= text[n - 2] == '=' ? 2 : 1;
    const auto *in = reinterpret_cast<const unsigned char *>(text.data());
    const qsizetype tail = n % 4;
    const qsizetype size = n / 4 * 3 + (tail > 1 ? tail - 1 : 0);
    // One byte of room: each group writes four.
    QByteArray out(size + 1, Qt::Uninitialized);
    char *to = out.data();
    std::uint32_t seen = 0;
    qsizetype i = 0;
    for (; i + 8 <= n; i += 8) {
        const std::uint32_t a = groupOf(in + i);
        const std::uint32_t b = groupOf(in + i + 4);
        seen |= a | b;
        const std::uint32_t first = qToBigEndian(a << 8);
        const std::uint32_t second = qToBigEndian(b << 8);
        std::memcpy(to, &first, 4);
        std::memcpy(to + 3, &second, 4);
        to += 6;
    }
    if (i + 4 <= n) {
        const std::uint32_t a = groupOf(in + i);
        seen |= a;
        const std::uint32_t word = qToBigEndian(a << 8);
        std::memcpy(to, &word, 4);
        to += 3;
        i += 4;
    }
    // The bits of a last partial group that make no whole byte are dropped, as Qt drops them.
    std::uint32_t v = 0;
    for (qsizetype k = 0; k < tail; ++k)
        v |= placeTables[std::size_t(k)][in[i + k]];
    seen |= v;
    if (seen & kNoDigit)
        return std::nullopt;
    if (tail > 1)
        to[0] = char(v >> 16);
    if (tail > 2)
        to[1] = char(v >> 8);
    out.resize(size);
    return out;
}

} // namespace

std::optional<QByteArray> decodeBase64EitherAlphabet(QByteArrayView text)
{
    if (std::optional<QByteArray> bytes = wholeGroups(text))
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
