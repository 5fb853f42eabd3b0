#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tl::document {

// One entry of the documents the user opened, newest first.
struct DocumentMeta {
    QString path;
    QString name;
    // The zero time (the epoch) when the opening time is unknown.
    QDateTime lastOpened;
    std::optional<qint64> accounts;
    std::optional<qint64> transactions;
    std::optional<QString> documentUid;
    friend bool operator==(const DocumentMeta &, const DocumentMeta &) = default;

    [[nodiscard]] bool hasOpenedTime() const { return lastOpened.toMSecsSinceEpoch() != 0; }
    // "path", "name" and "lastOpened" always; the others only when set.
    [[nodiscard]] QJsonObject toJson() const;
    // An entry from one element of the file: a plain path (the older form)
    // or an object with a non-empty "path"; none for anything else.
    // FormatFailure for an element whose fields have the wrong types.
    [[nodiscard]] static std::optional<DocumentMeta> fromEntry(const QJsonValue &value);
};

// "recent_documents.json" in the "Tillora" folder of the application-support
// directory.
[[nodiscard]] QString recentsFilePath(const QString &applicationSupport);
// The list in the file's text; empty for text that is not a JSON array or
// holds an element of the wrong shape.
[[nodiscard]] QList<DocumentMeta> decodeRecents(const QByteArray &text);
// The list in the file; empty when there is none. A file that exists and
// cannot be read fails with tl::Failure.
[[nodiscard]] QList<DocumentMeta> readRecentDocuments(const QString &filePath);

} // namespace tl::document
