#pragma once

// How the harnesses without a reader's own settings take their input: the
// bytes as they came, or a first byte of options and the rest as UTF-8 text.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tl::fuzz {

inline QByteArray bytesOf(const std::uint8_t *data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
}

struct OptionedText {
    std::uint8_t options = 0;
    QByteArray bytes;
    QString text;
};

// None for an empty input.
inline std::optional<OptionedText> optionedText(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return std::nullopt;
    QByteArray rest = bytesOf(data + 1, size - 1);
    QString text = QString::fromUtf8(rest);
    return OptionedText {data[0], std::move(rest), std::move(text)};
}

} // namespace tl::fuzz
