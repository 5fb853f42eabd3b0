#pragma once

#include "tl_core/json/json.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>

namespace tl::cloud {

// The one JSON form that is sealed, signed or hashed: compact, the members of
// every object ordered by their keys as UTF-16 code units, integers in
// decimal without exponent, and in texts only the quotation mark, the
// backslash and the characters below U+0020 escaped (\b \t \n \f \r, the
// others as \u00xx in lower case). Two values with the same members in any
// insertion order give the same bytes (UTF-8).
[[nodiscard]] QByteArray canonicalJson(const QJsonValue &value);
[[nodiscard]] QByteArray canonicalJson(const QJsonObject &object);

[[nodiscard]] QByteArray canonicalJson(const json::Object &object);

// Appends the canonical form of the value; both forms of a value give the
// same bytes.
void writeCanonicalJson(QByteArray &out, const QJsonValue &value);
void writeCanonicalJson(QByteArray &out, const json::Value &value);
void writeCanonicalJson(QByteArray &out, const json::Object &object);
void writeCanonicalText(QByteArray &out, QStringView text);

} // namespace tl::cloud
