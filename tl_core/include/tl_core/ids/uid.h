#pragma once

#include <QString>
#include <QStringList>

namespace tl {

// A uid is 32 lower-case hex digits (16 bytes) naming a row on every device.

// All 128 bits from the secure random source; no version or variant bits.
[[nodiscard]] QString newUid();
// `count` of them from one draw of the same source: a batch of new rows
// spares a system call a row.
[[nodiscard]] QStringList newUids(qsizetype count);

// The same uid on every device for the same seed and parts: the first 16 bytes
// of SHA-256 over the seed and parts joined by NUL. Throws
// std::invalid_argument when the seed or a part holds a NUL, which would let
// two different lists share one digest input.
[[nodiscard]] QString derivedUid(const QString &seed, const QStringList &parts = {});

} // namespace tl
