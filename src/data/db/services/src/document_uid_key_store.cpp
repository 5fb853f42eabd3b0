/*
 * Keeps a 32-byte key for one document in the settings, as a JSON object with the document's uid,
 * the key in base64 and a confirmed flag. readState alone checks that text, and readKey, confirmed
 * and setConfirmed build on it. save writes the object and the seen mark together, while markSeen
 * sets only the mark, so a document can be seen without having a key.
 */
#include "tl_data_services/document_uid_key_store.h"

#include "tl_data_services/natural_key_uids.h"
#include "tl_store/app_database.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tl::db {

namespace {
const QString kKey = QStringLiteral("uidkey.key");
const QString kSeen = QStringLiteral("uidkey.seen");
} // namespace

// Missing text, damaged JSON, a key of the wrong length and an exception all give none, so callers
// cannot tell them apart. A stored uid other than the wanted one gives none as well, which keeps
// one document's key from being used for another.
std::optional<DocumentUidKeyState> DocumentUidKeyStore::readState(const std::optional<QString> &documentUid)
{
    try {
        const std::optional<QString> uid
            = documentUid ? documentUid : m_db.getSetting(QStringLiteral("sync.documentUid"));
        if (!uid)
            return std::nullopt;
        const std::optional<QString> text = m_db.getSetting(kKey);
        if (!text)
            return std::nullopt;
        const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8());
        if (!doc.isObject())
            return std::nullopt;
        const QJsonObject o = doc.object();
        if (!o.value(QStringLiteral("d")).isString() || o.value(QStringLiteral("d")).toString() != *uid)
            return std::nullopt;
        if (!o.value(QStringLiteral("k")).isString())
            return std::nullopt;
        // Without this option Qt skips characters that are not base64 instead of reporting an
        // error.
        const auto decoded = QByteArray::fromBase64Encoding(
            o.value(QStringLiteral("k")).toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!decoded || decoded.decoded.size() != 32)
            return std::nullopt;
        const QJsonValue c = o.value(QStringLiteral("c"));
        return DocumentUidKeyState {*uid, decoded.decoded, c.isBool() && c.toBool()};
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<QByteArray> DocumentUidKeyStore::readKey()
{
    const std::optional<DocumentUidKeyState> state = readState();
    if (!state)
        return std::nullopt;
    return state->key;
}

void DocumentUidKeyStore::save(bool confirmed, const QString &documentUid, const QByteArray &key)
{
    // Written by hand to keep the keys in the order d, k, c.
    const QString quoted
        = QString::fromUtf8(QJsonDocument(QJsonArray {documentUid}).toJson(QJsonDocument::Compact));
    // The uid is escaped by writing it as an array of one and cutting off the brackets, so ["a"]
    // becomes "a".
    const QString json = QStringLiteral("{\"d\":%1,\"k\":\"%2\",\"c\":%3}")
                             .arg(quoted.mid(1).chopped(1), QString::fromLatin1(key.toBase64()),
                                 confirmed ? QStringLiteral("true") : QStringLiteral("false"));
    m_db.transaction([&] {
        m_db.setSetting(kKey, json);
        m_db.setSetting(kSeen, documentUid);
    });
}

// The marks of rewritten tables go in the same transaction, so none is left behind without the
// key.
void DocumentUidKeyStore::clear()
{
    m_db.transaction([&] {
        m_db.clearSetting(kKey);
        m_db.clearSetting(kSeen);
        m_db.clearSetting(kRewrittenForSetting);
        for (const QString &table : naturalKeyTables())
            m_db.clearSetting(kRewrittenForSetting + QLatin1Char('.') + table);
    });
}

bool DocumentUidKeyStore::seen(const QString &documentUid)
{
    return m_db.getSetting(kSeen) == documentUid;
}

void DocumentUidKeyStore::markSeen(const QString &documentUid)
{
    m_db.setSetting(kSeen, documentUid);
}

bool DocumentUidKeyStore::confirmed(const std::optional<QString> &documentUid)
{
    const std::optional<DocumentUidKeyState> state = readState(documentUid);
    return state && state->confirmed;
}

// Does nothing without a readable key for the document or when the flag already matches. Otherwise
// the same key is saved again, which also sets the seen mark.
void DocumentUidKeyStore::setConfirmed(bool confirmed, const std::optional<QString> &documentUid)
{
    const std::optional<DocumentUidKeyState> state = readState(documentUid);
    if (state && state->confirmed != confirmed)
        save(confirmed, state->documentUid, state->key);
}

} // namespace tl::db
