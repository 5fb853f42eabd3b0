#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>
#include <variant>

namespace tl::cloud {

// An instant at the store's precision, microseconds since the Unix epoch in
// UTC. Server times order records, so QDateTime's milliseconds are too coarse.
struct CloudInstant {
    qint64 microsSinceEpoch = 0;
    friend auto operator<=>(const CloudInstant &, const CloudInstant &) = default;
};

// The store's wire form of one value: an object with one member naming its
// type. Values are QVariants of: nothing (an invalid or null QVariant),
// qint64/int, double, bool, QString, QByteArray, CloudInstant or QDateTime,
// QVariantList and QVariantMap. Anything else is a programming error:
// std::invalid_argument naming "value".
[[nodiscard]] QJsonObject encodeValue(const QVariant &value);
// The same as compact JSON text, appended, byte for byte what Qt writes for
// the object: a commit's body runs to hundreds of KiB, written directly.
void appendValueText(QByteArray &out, const QVariant &value);
// A JSON string of the text, appended as Qt writes it.
void appendJsonString(QByteArray &out, QStringView text);
[[nodiscard]] QJsonObject encodeFields(const QVariantMap &fields);
// Never fails: a malformed member decodes to nothing (an invalid QVariant).
// Integers come back as qint64, instants as CloudInstant.
[[nodiscard]] QVariant decodeValue(const QJsonValue &wire);
[[nodiscard]] QVariantMap decodeFields(const QJsonObject &wire);

// "2024-01-02T03:04:05.006Z", six fraction digits when the microseconds are not zero.
[[nodiscard]] QString timestampText(CloudInstant instant);
[[nodiscard]] std::optional<CloudInstant> parseTimestamp(const QString &text);

// A field name as one segment of a field path: bare when it is an
// identifier, else between backticks with backslashes and backticks escaped.
[[nodiscard]] QString fieldPathSegment(const QString &name);
// The mask of a partial update, depth first in map order: a non-empty map
// names its leaves, anything else (an empty map included) names itself.
[[nodiscard]] QStringList updateMaskPaths(const QVariantMap &fields);

// The three writes a commit carries. Paths are relative to the documents
// root; the wire form names the document with the resource-name prefix.
struct SetWrite {
    QString path;
    QVariantMap fields;
    // Sent verbatim; each field holds a placeholder the server replaces with its time.
    QStringList serverTimeFields = {};
};
struct UpdateWrite {
    QString path;
    QVariantMap fields;
    std::optional<bool> exists = std::nullopt; // the precondition, when there is one
};
struct DeleteWrite {
    QString path;
};
using CloudWrite = std::variant<SetWrite, UpdateWrite, DeleteWrite>;

[[nodiscard]] QString writePath(const CloudWrite &write);
// Throws std::invalid_argument for a value encodeValue refuses.
[[nodiscard]] QJsonObject writeWireForm(const CloudWrite &write, const QString &resourcePrefix);
// The same as compact JSON text, appended.
void appendWriteText(QByteArray &out, const CloudWrite &write, const QString &resourcePrefix);

} // namespace tl::cloud

Q_DECLARE_METATYPE(tl::cloud::CloudInstant)
