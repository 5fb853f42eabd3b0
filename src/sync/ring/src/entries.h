#pragma once

#include "tl_core/failure.h"
#include "tl_secrets/secret_bytes.h"

#include <QByteArray>
#include <QLatin1StringView>
#include <QString>
#include <QVariant>

#include <optional>
#include <span>

namespace tl::sync::detail {

// How the key stores write their values: standard base64 with padding for
// bytes, plain decimal for numbers, "true" for a flag.

// base + "." + each scope in turn.
[[nodiscard]] QString entryKey(QLatin1StringView base, const QString &scope);
[[nodiscard]] QString entryKey(QLatin1StringView base, const QString &scope, const QString &inner);

[[nodiscard]] QString base64Of(std::span<const unsigned char> bytes);
[[nodiscard]] QString base64Of(const QByteArray &bytes);
// None for text that is not padded standard base64.
[[nodiscard]] std::optional<QByteArray> bytesOfBase64(const QString &text);
// The secret in guarded memory; the plain copies on the way are wiped. None
// for text that is not padded standard base64.
[[nodiscard]] std::optional<SecretBytes> secretOfBase64(const QString &text);
// Digits only, with an optional leading minus; none for anything else.
[[nodiscard]] std::optional<qint64> decimalOf(const QString &text);

// A number of a cloud document as whole units: an integer as it is, a
// finite double truncated toward zero; none for anything else.
[[nodiscard]] std::optional<qint64> truncatedNumberOf(const QVariant &value);
// A cloud document that does not read as its type, named by the operation.
[[nodiscard]] Failure cloudDocumentFailure(const QString &operation, const QString &what);

// A stored value that does not read as what was written there.
[[nodiscard]] Failure storedValueFailure(const QString &what);

// Overwrites the text's characters before it goes: it held a secret.
void wipeText(QString &text) noexcept;

} // namespace tl::sync::detail
