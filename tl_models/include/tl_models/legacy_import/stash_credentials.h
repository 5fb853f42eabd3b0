#pragma once

#include "tl_models/legacy_import/legacy_document.h"
#include "tl_models/legacy_import/legacy_value.h"

#include <QString>
#include <QStringView>

namespace tl {

// The kept copy of an import, with every credential value of the older
// product (its password and user id, online-banking logins, quote-service
// keys, its sync identity) blanked. Pure.

// A JSON export without credentials is kept as it was read; any other source
// is kept as its JSON form, credentials blanked.
[[nodiscard]] QString legacyStashPayload(const LegacyDocument &document, const QString &rawText);

[[nodiscard]] LegacyValue blankCredentialValues(const LegacyValue &value);
[[nodiscard]] bool holdsCredentialValue(const LegacyValue &value);
// Whether the text names a credential key anywhere as an object key, escapes
// and case aside, whatever its value.
[[nodiscard]] bool textHasCredentialKey(QStringView text);

} // namespace tl
