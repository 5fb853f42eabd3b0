#include "tl_cloud/wire_bytes.h"

#include <algorithm>

#include <QStringDecoder>

namespace tl::cloud {

namespace {

// Written in place after one resize: messages of a page are built per record.
template<class T> void appendBigEndian(QByteArray &out, T value)
{
    const qsizetype at = out.size();
    out.resize(at + qsizetype(sizeof(T)));
    char *to = out.data() + at;
    for (int i = int(sizeof(T)) - 1; i >= 0; --i) {
        to[i] = static_cast<char>(value & 0xff);
        value = T(value >> 8);
    }
}

} // namespace

void appendU8(QByteArray &out, std::uint8_t value)
{
    out.append(static_cast<char>(value));
}

void appendU16(QByteArray &out, std::uint16_t value)
{
    appendBigEndian(out, value);
}

void appendU32(QByteArray &out, std::uint32_t value)
{
    appendBigEndian(out, value);
}

void appendU64(QByteArray &out, std::uint64_t value)
{
    appendBigEndian(out, value);
}

void addLengthPrefixedUtf8(QByteArray &out, QStringView text)
{
    // Ids and labels are ASCII: written in place, with no encoded copy.
    const char16_t *units = text.utf16();
    const qsizetype count = text.size();
    char16_t any = 0; // no early exit, so the test runs in vector lanes
    for (qsizetype i = 0; i < count; ++i)
        any |= units[i];
    if (any < 0x80) {
        appendU32(out, static_cast<std::uint32_t>(count));
        const qsizetype at = out.size();
        out.resize(at + count);
        std::copy(units, units + count, out.data() + at);
        return;
    }
    const QByteArray utf8 = text.toUtf8();
    appendU32(out, static_cast<std::uint32_t>(utf8.size()));
    out.append(utf8);
}

void addLengthPrefixedBytes(QByteArray &out, std::span<const unsigned char> bytes)
{
    appendU32(out, static_cast<std::uint32_t>(bytes.size()));
    out.append(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

void addLengthPrefixedDecimal(QByteArray &out, std::int64_t value)
{
    const QByteArray text = QByteArray::number(value);
    appendU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

void addLengthPrefixedBase64(QByteArray &out, const QByteArray &bytes)
{
    const QByteArray text = bytes.toBase64();
    appendU32(out, static_cast<std::uint32_t>(text.size()));
    out.append(text);
}

std::uint32_t readU32(std::span<const unsigned char> bytes)
{
    return std::uint32_t(bytes[0]) << 24 | std::uint32_t(bytes[1]) << 16 | std::uint32_t(bytes[2]) << 8
        | std::uint32_t(bytes[3]);
}

std::optional<LengthPrefixedText> readLengthPrefixedUtf8(
    std::span<const unsigned char> bytes, std::size_t offset)
{
    if (offset > bytes.size() || bytes.size() - offset < 4)
        return std::nullopt;
    const std::size_t length = readU32(bytes.subspan(offset));
    const std::size_t start = offset + 4;
    if (bytes.size() - start < length)
        return std::nullopt;
    // A leading byte-order mark stays in the text: a skipped one would let two
    // byte strings read as the same context.
    QStringDecoder decoder(
        QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes.data() + start, qsizetype(length)));
    if (decoder.hasError())
        return std::nullopt;
    return LengthPrefixedText {start + length, std::move(text)};
}

} // namespace tl::cloud
