#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tl {

// Base64 in either alphabet (standard and URL-safe may mix), with or without
// padding, as strictly as Qt's decoder aborting on errors reads the URL-safe
// form: a padding "=" only ends a multiple of four, any other character
// refuses the text, and the bits of a last partial group that make no whole
// byte are dropped. Empty text is empty bytes, never null ones.
[[nodiscard]] std::optional<QByteArray> decodeBase64EitherAlphabet(QByteArrayView text);

} // namespace tl
