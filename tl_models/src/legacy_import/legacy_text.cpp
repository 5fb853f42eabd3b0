/*
 * Turns the bytes of a legacy text file into a QString without being told the encoding.
 * decodeLegacyText tries UTF-16 first, then strict UTF-8, and takes Windows-1252 when neither
 * fits, since that decoder accepts each byte. It then drops one leading byte-order mark.
 * encodeWindows1252 goes the other way and writes a question mark for what the code page cannot
 * hold.
 */
#include "tl_models/legacy_import/legacy_text.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

namespace tl {

namespace {

// 0x80-0x9F; 0 marks the five bytes the code page leaves unassigned.
constexpr std::array<char16_t, 32> kCp1252High {
    0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, //
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0, //
    0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, //
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178, //
};

char32_t cp1252Char(std::uint8_t byte)
{
    if (byte < 0x80 || byte >= 0xA0)
        return byte;
    const char16_t mapped = kCp1252High[byte - 0x80];
    // An unassigned byte becomes the control character of the same number, 0x81 giving U+0081.
    // cp1252Byte reverses this, so decoding and encoding again returns the same bytes.
    return mapped == 0 ? char32_t(byte) : char32_t(mapped);
}

// The 27 assignments turned round; built once, read only afterwards.
struct Cp1252Reverse {
    std::array<std::pair<char16_t, std::uint8_t>, 27> entries {};
    Cp1252Reverse()
    {
        // The array size must equal the number of nonzero table entries: one more would write past
        // the end, one fewer would leave an empty pair that matches U+0000.
        std::size_t n = 0;
        for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
            if (kCp1252High[i] != 0)
                entries[n++] = {kCp1252High[i], std::uint8_t(0x80 + i)};
        }
    }
};

std::optional<std::uint8_t> cp1252Byte(char32_t cp)
{
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF))
        return std::uint8_t(cp);
    if (cp == 0x81 || cp == 0x8D || cp == 0x8F || cp == 0x90 || cp == 0x9D)
        return std::uint8_t(cp);
    static const Cp1252Reverse reverse;
    for (const auto &[ch, byte] : reverse.entries) {
        if (ch == cp)
            return byte;
    }
    return std::nullopt;
}

// RFC 3629: shortest forms only, no surrogates, nothing past U+10FFFF.
bool isStrictUtf8(QByteArrayView bytes)
{
    const auto *p = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        const std::uint8_t b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The lead byte sets how many bytes follow and which range the first of them may have;
        // later ones are always 0x80 to 0xBF. For E2 82 AC extra is 2 and all three bytes pass,
        // while ED A0 80 fails at its second byte.
        int extra = 0;
        std::uint8_t lo = 0x80;
        std::uint8_t hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            if (b == 0xE0)
                lo = 0xA0; // overlong below U+0800
            else if (b == 0xED)
                hi = 0x9F; // encoded surrogates
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            if (b == 0xF0)
                lo = 0x90; // overlong below U+10000
            else if (b == 0xF4)
                hi = 0x8F; // past U+10FFFF
        } else {
            return false;
        }
        // A sequence cut off at the end makes the whole input invalid, so it will be read as
        // Windows-1252.
        if (n - i - 1 < extra)
            return false;
        if (p[i + 1] < lo || p[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k) {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace

QString decodeWindows1252(QByteArrayView bytes)
{
    QString out;
    out.reserve(bytes.size());
    for (const char c : bytes)
        out.append(QChar(char16_t(cp1252Char(std::uint8_t(c)))));
    return out;
}

QByteArray encodeWindows1252(QStringView text)
{
    QByteArray out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        // A surrogate pair is one character to the reader and gives one question mark, not two. A
        // lone half finds no byte below and gives one as well.
        if (c.isHighSurrogate() && i + 1 < n && text[i + 1].isLowSurrogate()) {
            ++i; // one code point outside the code page
            out.append('?');
            continue;
        }
        const std::optional<std::uint8_t> byte = cp1252Byte(c.unicode());
        out.append(byte ? char(*byte) : '?');
    }
    return out;
}

namespace {

// UTF-16 by its mark, or without one by the zero bytes that every other
// byte of mostly Latin text is: none when neither tells.
std::optional<QStringDecoder::Encoding> utf16Of(QByteArrayView bytes)
{
    if (bytes.size() >= 2) {
        const auto a = std::uint8_t(bytes[0]), b = std::uint8_t(bytes[1]);
        if (a == 0xFF && b == 0xFE)
            return QStringDecoder::Utf16LE;
        if (a == 0xFE && b == 0xFF)
            return QStringDecoder::Utf16BE;
    }
    const qsizetype pairs = std::min<qsizetype>(bytes.size(), 4096) / 2;
    // Without a mark the guess needs an even length and at least four bytes; at most the first
    // 4096 are counted.
    if (pairs < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    qsizetype evenZero = 0, oddZero = 0;
    for (qsizetype i = 0; i < pairs; ++i) {
        evenZero += bytes[2 * i] == 0;
        oddZero += bytes[2 * i + 1] == 0;
    }
    // At least 60 percent zeros on one side and fewer than 10 percent on the other. The bytes 7B
    // 00 22 00 are two pairs with oddZero 2 and evenZero 0, so 20 >= 12 and 0 < 2 give little
    // endian.
    if (oddZero * 10 >= pairs * 6 && evenZero * 10 < pairs)
        return QStringDecoder::Utf16LE;
    if (evenZero * 10 >= pairs * 6 && oddZero * 10 < pairs)
        return QStringDecoder::Utf16BE;
    return std::nullopt;
}

} // namespace

QString decodeLegacyText(QByteArrayView bytes)
{
    QString text;
    // Has to come before the UTF-8 test: Latin text in UTF-16 without a mark consists of bytes
    // below 0x80, zeros included, and would pass as valid UTF-8.
    if (const std::optional<QStringDecoder::Encoding> utf16 = utf16Of(bytes)) {
        QStringDecoder decoder(*utf16, QStringDecoder::Flag::ConvertInitialBom);
        text = decoder.decode(bytes);
        // A last odd byte is half a character: shown as one that cannot be read.
        if (bytes.size() % 2 != 0)
            text += QChar(QChar::ReplacementCharacter);
    } else if (isStrictUtf8(bytes)) {
        // Keeps every mark, so that exactly one is dropped below.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
        text = utf8.decode(bytes);
    } else {
        text = decodeWindows1252(bytes);
    }
    // Only the first mark goes; a second one stays in the text. The Windows-1252 branch cannot
    // produce this character.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    return text;
}

} // namespace tl
