/*
 * Ties a synced document file to this device and remembers where such files were seen. mint writes
 * one random nonce into the file's settings and into the device's store, and matches later
 * compares the two, so a file whose nonce this device does not hold is not taken as bound.
 * DocumentLocationStore keeps one JSON object per user, keyed by document uid, and rewrites it
 * whole under an exclusive lock for every recorded location.
 */
#include "tl_sync_ring/document_binding.h"

#include "entries.h"

#include "tl_core/crypto/sodium.h"
#include "tl_core/message_ids.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <sodium.h>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcLocations, "DocumentLocationStore")

namespace {

constexpr QLatin1StringView kNonce {"tl_sync.binding_nonce"};
constexpr QLatin1StringView kLocations {"tl_sync.document_locations"};
constexpr std::size_t kNonceBytes = 16;

} // namespace

// The base class is initialized before m_documentUid, so the message is built from documentUid
// while it still holds its text; the move comes after.
DocumentBindingMismatch::DocumentBindingMismatch(QString documentUid)
    : Failure(FailureReason::invalid, msg::syncDocumentNotBoundHere(),
        QStringLiteral("DocumentBindingMismatch: this device holds no binding for synced document ")
            + documentUid)
    , m_documentUid(std::move(documentUid))
{
}

QString DocumentBindingMismatch::toString() const
{
    return QStringLiteral("DocumentBindingMismatch: this device holds no binding for synced document ")
        + m_documentUid;
}

QString DocumentBinding::fileSettingKey(const QString &documentUid)
{
    // The document uid is part of the setting name, so a nonce is found only under the uid it was
    // minted for.
    return QStringLiteral("sync.bindingNonce.") + documentUid;
}

QString DocumentBinding::newNonce()
{
    // libsodium has to be initialized before randombytes_buf is used. The 16 random bytes become
    // 24 characters of padded base64.
    ensureSodium();
    std::array<unsigned char, kNonceBytes> nonce {};
    randombytes_buf(nonce.data(), nonce.size());
    return detail::base64Of(nonce);
}

QCoro::Task<void> DocumentBinding::bindDevice(QString userUid, QString documentUid, QString nonce)
{
    auto writingDevice = m_store.write(detail::entryKey(kNonce, userUid, documentUid), nonce);
    co_await std::move(writingDevice);
}

QCoro::Task<void> DocumentBinding::mint(DocumentSettingsAccess &file, QString userUid, QString documentUid)
{
    const QString text = newNonce();
    // The file side is written first. If the device write then fails, the file carries a nonce
    // this device does not hold and matches answers false; mint can simply be run again, as it
    // makes a new nonce for both sides.
    auto writingFile = file.setSetting(fileSettingKey(documentUid), text);
    co_await std::move(writingFile);
    auto writingDevice = bindDevice(std::move(userUid), std::move(documentUid), text);
    co_await std::move(writingDevice);
}

QCoro::Task<std::optional<QString>> DocumentBinding::deviceNonce(QString userUid, QString documentUid)
{
    auto reading = m_store.read(detail::entryKey(kNonce, userUid, documentUid));
    co_return co_await std::move(reading);
}

QCoro::Task<bool> DocumentBinding::matches(DocumentSettingsAccess &file, QString userUid, QString documentUid)
{
    auto readingFile = file.setting(fileSettingKey(documentUid));
    const std::optional<QString> fileSide = co_await std::move(readingFile);
    // A missing or empty file nonce is no binding, whatever the device holds, and the device store
    // is not read at all.
    if (!fileSide || fileSide->isEmpty())
        co_return false;
    auto readingDevice = deviceNonce(std::move(userUid), std::move(documentUid));
    const std::optional<QString> deviceSide = co_await std::move(readingDevice);
    // A device without a nonce for this user and document gives false, the same answer as a
    // differing nonce.
    co_return deviceSide &&*deviceSide == *fileSide;
}

QCoro::Task<void> DocumentBinding::clearFileSide(DocumentSettingsAccess &file, QString documentUid)
{
    // The device's nonce stays in its store; without the file side, matches already answers false.
    auto clearing = file.clearSetting(fileSettingKey(documentUid));
    co_await std::move(clearing);
}

std::optional<DocumentLocation> DocumentLocation::fromJson(const QJsonObject &object)
{
    const QJsonValue path = object.value(QLatin1StringView("path"));
    const QJsonValue origin = object.value(QLatin1StringView("origin"));
    const QJsonValue seen = object.value(QLatin1StringView("lastSeenAtMillis"));
    // Path and time are required. An origin that is missing or unknown is tolerated and reads as
    // created.
    if (!path.isString() || !seen.isDouble())
        return std::nullopt;
    // toInteger gives 0 for a number that is not whole, so a stored time of 12.5 reads as 0 and
    // does not reject the location.
    DocumentLocation location {path.toString(), DocumentLocationOrigin::created, seen.toInteger()};
    for (const auto &value : CodedEnum<DocumentLocationOrigin>::values)
        if (origin.toString() == QLatin1StringView(value.name.data(), qsizetype(value.name.size())))
            location.origin = value.value;
    return location;
}

QJsonObject DocumentLocation::toJson() const
{
    return {{QStringLiteral("path"), path}, {QStringLiteral("origin"), valueNameText(origin)},
        {QStringLiteral("lastSeenAtMillis"), lastSeenAtMillis}};
}

QCoro::Task<QMap<QString, DocumentLocation>> DocumentLocationStore::load(const QString &userUid)
{
    // userUid is a reference and is used before the first wait only; a use after it would need the
    // caller's string to be still alive.
    auto reading = m_store.read(detail::entryKey(kLocations, userUid));
    const std::optional<QString> text = co_await std::move(reading);
    QMap<QString, DocumentLocation> locations;
    if (!text)
        co_return locations;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8());
    bool damaged = !document.isObject();
    const QJsonObject object = document.object();
    // One bad entry condemns the whole map: with nine good locations and one without a path, the
    // result is empty, not nine.
    for (auto it = object.begin(); !damaged && it != object.end(); ++it) {
        const std::optional<DocumentLocation> location = DocumentLocation::fromJson(it.value().toObject());
        if (!it.value().isObject() || !location)
            damaged = true;
        else
            locations.insert(it.key(), *location);
    }
    if (damaged) {
        qCWarning(lcLocations) << "the locations entry does not read as one; taken as empty";
        co_return QMap<QString, DocumentLocation> {};
    }
    co_return locations;
}

QCoro::Task<QMap<QString, DocumentLocation>> DocumentLocationStore::readAll(QString userUid)
{
    auto loading = load(userUid);
    co_return co_await std::move(loading);
}

QCoro::Task<void> DocumentLocationStore::recordLocation(
    QString userUid, QString documentUid, qint64 atMillis, DocumentLocationOrigin origin, QString path)
{
    const QString key = detail::entryKey(kLocations, userUid);
    // Load, insert and write run as one exclusive step on the user's key. Two recordings at once
    // could otherwise both load the old map, and the later write would drop the other's location.
    auto recording = m_store.exclusive(key, [=, this]() -> QCoro::Task<void> {
        auto loading = load(userUid);
        QMap<QString, DocumentLocation> locations = co_await std::move(loading);
        // insert replaces, so a document has one location, the one recorded last, even if atMillis
        // is older than before.
        locations.insert(documentUid, {path, origin, atMillis});
        QJsonObject object;
        for (auto it = locations.cbegin(); it != locations.cend(); ++it)
            object.insert(it.key(), it->toJson());
        auto writing
            = m_store.write(key, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
        co_await std::move(writing);
    });
    co_await std::move(recording);
}

} // namespace tl::sync
