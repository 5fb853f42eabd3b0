#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tl {

// An instant as microseconds since the Unix epoch, written in UTC as
// "2024-01-02T03:04:05.006Z", with six fraction digits when the
// microseconds are not zero.
[[nodiscard]] QString utcMicrosText(qint64 micros);
// ISO-8601 with its zone ("Z" or "+hh:mm"); digits finer than microseconds
// are dropped. Nothing for any other text.
[[nodiscard]] std::optional<qint64> parseUtcMicros(const QString &text);
// The same over bytes: a byte past ASCII reads as no digit or mark.
[[nodiscard]] std::optional<qint64> parseUtcMicros(QByteArrayView text);

} // namespace tl
