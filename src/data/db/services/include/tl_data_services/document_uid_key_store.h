#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace tl::db {

class AppDatabase;

// The held document uid key, as read from "uidkey.key".
struct DocumentUidKeyState {
    QString documentUid;
    QByteArray key; // 32 bytes
    bool confirmed = false;
    friend bool operator==(const DocumentUidKeyState &, const DocumentUidKeyState &) = default;
};

// The key that natural-key uids are made under, kept in the document's
// settings, bound to the sync document uid it belongs to. Reads never throw:
// a missing, malformed, foreign or wrong-length key reads as none. Writes
// pass database errors on. On the database's thread.
class DocumentUidKeyStore {
public:
    explicit DocumentUidKeyStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // For the given document uid, else "sync.documentUid".
    [[nodiscard]] std::optional<DocumentUidKeyState> readState(
        const std::optional<QString> &documentUid = {});
    [[nodiscard]] std::optional<QByteArray> readKey();
    // Also marks the key seen for the uid.
    void save(bool confirmed, const QString &documentUid, const QByteArray &key);
    // The key, the seen mark and every rewrite mark.
    void clear();
    [[nodiscard]] bool seen(const QString &documentUid);
    void markSeen(const QString &documentUid);
    [[nodiscard]] bool confirmed(const std::optional<QString> &documentUid = {});
    // Writes only when the flag changes.
    void setConfirmed(bool confirmed, const std::optional<QString> &documentUid = {});

private:
    AppDatabase &m_db;
};

} // namespace tl::db
