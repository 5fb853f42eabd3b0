#pragma once

#include "tl_core/enums.h"
#include "tl_core/failure.h"
#include "tl_secrets/system_secure_key_value_store.h"

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QMap>
#include <QString>

#include <optional>

namespace tl::sync {

// The document file's own settings, where the file half of a binding lives;
// the open document's side provides it (its settings table).
class DocumentSettingsAccess {
public:
    virtual ~DocumentSettingsAccess() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> setting(QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<void> setSetting(QString key, QString value) = 0;
    [[nodiscard]] virtual QCoro::Task<void> clearSetting(QString key) = 0;
};

// The open file may not sync under its cloud identity on this device: the
// file came from another device, was bound again elsewhere, or belongs to
// another user here.
class DocumentBindingMismatch : public Failure {
public:
    explicit DocumentBindingMismatch(QString documentUid);
    [[nodiscard]] const QString &documentUid() const noexcept { return m_documentUid; }
    // "DocumentBindingMismatch: this device holds no binding for synced document D"
    [[nodiscard]] QString toString() const;

private:
    QString m_documentUid;
};

// Binds a document file to this device and user by one random nonce written
// into both the file and this device's store: only a file whose nonce this
// device holds may sync. A copy made here carries the same nonce and
// matches; a file from elsewhere does not.
class DocumentBinding {
public:
    explicit DocumentBinding(SystemSecureKeyValueStore &store)
        : m_store(store)
    {
    }
    // A new nonce, file side first; an older copy of the file stops matching.
    [[nodiscard]] QCoro::Task<void> mint(DocumentSettingsAccess &file, QString userUid, QString documentUid);
    // The two halves apart, for a file half written inside a transaction of
    // the caller's: a fresh nonce, and this device's half of it.
    [[nodiscard]] static QString newNonce();
    [[nodiscard]] QCoro::Task<void> bindDevice(QString userUid, QString documentUid, QString nonce);
    // This device's half for the user's document, or none.
    [[nodiscard]] QCoro::Task<std::optional<QString>> deviceNonce(QString userUid, QString documentUid);
    // Both halves present and equal.
    [[nodiscard]] QCoro::Task<bool> matches(
        DocumentSettingsAccess &file, QString userUid, QString documentUid);
    // The device half stays.
    [[nodiscard]] QCoro::Task<void> clearFileSide(DocumentSettingsAccess &file, QString documentUid);

    // The file's setting key of the nonce.
    [[nodiscard]] static QString fileSettingKey(const QString &documentUid);

private:
    SystemSecureKeyValueStore &m_store;
};

enum class DocumentLocationOrigin { created, joined };

} // namespace tl::sync

namespace tl {
template<> struct CodedEnum<sync::DocumentLocationOrigin> {
    using E = sync::DocumentLocationOrigin;
    static constexpr std::string_view name = "DocumentLocationOrigin";
    static constexpr E fallback = E::created;
    static constexpr std::array<CodedValue<E>, 2> values {{
        {E::created, "created", 0},
        {E::joined, "joined", 1},
    }};
};
} // namespace tl

namespace tl::sync {

// Where a synced document's file was last created or joined on this device.
struct DocumentLocation {
    QString path;
    DocumentLocationOrigin origin = DocumentLocationOrigin::created;
    qint64 lastSeenAtMillis = 0;

    // An origin that names none reads as created; none when a field is missing or mistyped.
    [[nodiscard]] static std::optional<DocumentLocation> fromJson(const QJsonObject &object);
    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const DocumentLocation &, const DocumentLocation &) = default;
};

// Per user, the location of each synced document (by document uid), as one
// entry. An entry that does not read as one is taken as empty and replaced
// whole by the next record; records of one user never interleave.
class DocumentLocationStore {
public:
    explicit DocumentLocationStore(SystemSecureKeyValueStore &store)
        : m_store(store)
    {
    }
    [[nodiscard]] QCoro::Task<QMap<QString, DocumentLocation>> readAll(QString userUid);
    [[nodiscard]] QCoro::Task<void> recordLocation(
        QString userUid, QString documentUid, qint64 atMillis, DocumentLocationOrigin origin, QString path);

private:
    QCoro::Task<QMap<QString, DocumentLocation>> load(const QString &userUid);
    SystemSecureKeyValueStore &m_store;
};

} // namespace tl::sync
