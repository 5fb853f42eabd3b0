#pragma once

#include <QByteArray>
#include <QStringView>

#include <QString>

#include <cstdint>
#include <optional>
#include <span>

namespace tl::cloud {

// The building blocks of every signed, MAC'd, hashed or associated-data
// message: fixed-width big-endian integers and the length-prefixed text
// field (a u32 byte count, then the UTF-8 bytes). Messages are built only
// from these, so two devices agree on every byte.
void appendU8(QByteArray &out, std::uint8_t value);
void appendU16(QByteArray &out, std::uint16_t value);
void appendU32(QByteArray &out, std::uint32_t value);
void appendU64(QByteArray &out, std::uint64_t value);
// lp(text).
void addLengthPrefixedUtf8(QByteArray &out, QStringView text);
// A u32 byte count, then the bytes.
void addLengthPrefixedBytes(QByteArray &out, std::span<const unsigned char> bytes);
// lp(decimal(value)): base 10, no leading zeros, a minus sign below zero.
void addLengthPrefixedDecimal(QByteArray &out, std::int64_t value);
// lp(base64(bytes)): the standard alphabet with padding.
void addLengthPrefixedBase64(QByteArray &out, const QByteArray &bytes);

// Reads a u32 big-endian number at the start of the bytes (at least 4).
[[nodiscard]] std::uint32_t readU32(std::span<const unsigned char> bytes);

// Reads lp(text) at the offset: the offset after the field and the text, or
// none when the prefix or the bytes it counts run past the end or the bytes
// are not well-formed UTF-8.
struct LengthPrefixedText {
    std::size_t next = 0;
    QString text;
};
[[nodiscard]] std::optional<LengthPrefixedText> readLengthPrefixedUtf8(
    std::span<const unsigned char> bytes, std::size_t offset);

// Byte views of Qt's byte arrays for the crypto calls.
[[nodiscard]] inline std::span<const unsigned char> asBytes(const QByteArray &bytes)
{
    return {
        reinterpret_cast<const unsigned char *>(bytes.constData()), static_cast<std::size_t>(bytes.size())};
}
[[nodiscard]] inline QByteArray toByteArray(std::span<const unsigned char> bytes)
{
    return {reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size())};
}

} // namespace tl::cloud
