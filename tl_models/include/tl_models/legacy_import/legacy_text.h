#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tl {

// The one way imported text files become text: UTF-8 when the whole file is
// valid UTF-8, else the Western-European Windows code page. Pure and safe on
// any thread.

// Each byte gives one character; the five bytes the code page leaves
// unassigned give the C1 control of the same value.
[[nodiscard]] QString decodeWindows1252(QByteArrayView bytes);

// One byte per code point (a surrogate pair is one, an unpaired surrogate
// too); what the code page cannot hold becomes '?'. Every byte value
// survives decodeWindows1252 then encodeWindows1252 unchanged.
[[nodiscard]] QByteArray encodeWindows1252(QStringView text);

// UTF-16 with its byte-order mark, or without one when every other byte of
// the start is zero; else strict UTF-8 (no overlong forms, surrogates or code
// points past U+10FFFF); else the whole input as Windows-1252. One leading
// byte-order mark dropped.
[[nodiscard]] QString decodeLegacyText(QByteArrayView bytes);

} // namespace tl
