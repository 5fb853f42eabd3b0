#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/serial_queue.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace tl {
class AtomicFileWriter;
}

namespace tl::document {

// One entry of the documents the user opened, newest first.
struct DocumentMeta {
    QString path;
    QString name = {};
    // The zero time (the epoch) when the opening time is unknown.
    QDateTime lastOpened = {};
    std::optional<qint64> accounts = std::nullopt;
    std::optional<qint64> transactions = std::nullopt;
    std::optional<QString> documentUid = std::nullopt;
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

// The display name of a document path: its last part without the extension.
[[nodiscard]] QString documentDisplayName(const QString &path);

inline constexpr int recentDocumentsLimit = 12;

// The list rules; paths compare as exact texts.
[[nodiscard]] QList<DocumentMeta> mergeRecent(const QList<DocumentMeta> &list, const DocumentMeta &meta);
[[nodiscard]] QList<DocumentMeta> removeRecent(const QList<DocumentMeta> &list, const QString &path);
[[nodiscard]] QList<DocumentMeta> withoutRecentDocumentUid(
    const QList<DocumentMeta> &list, const QString &path);
// The JSON array of the entries, newest first.
[[nodiscard]] QString encodeRecents(const QList<DocumentMeta> &list);

// The recent-documents file of this user and its observable list. Edits run
// one after another (read the file, apply the rule, write it atomically); a
// failed edit reaches its caller and does not hold up later ones. Two
// processes are not coordinated: the later write wins. UI thread.
class RecentDocuments {
public:
    RecentDocuments(QString filePath, AtomicFileWriter &writer);

    [[nodiscard]] QCoro::Task<void> push(DocumentMeta meta);
    [[nodiscard]] QCoro::Task<void> remove(QString path);
    // Writes only when an entry changed.
    [[nodiscard]] QCoro::Task<void> clearDocumentUid(QString path);

    // The list as last read from the file (empty when it cannot be read);
    // read again by reload(), on every change of the open document, and
    // after every edit.
    [[nodiscard]] Cell<QList<DocumentMeta>> &list() { return m_list; }
    void reload();
    [[nodiscard]] const QString &filePath() const { return m_filePath; }

private:
    template<class Rule> QCoro::Task<void> edit(Rule rule, bool onlyWhenChanged);

    QString m_filePath;
    AtomicFileWriter &m_writer;
    SerialQueue<int> m_edits;
    SettableCell<QList<DocumentMeta>> m_list;
};

} // namespace tl::document
