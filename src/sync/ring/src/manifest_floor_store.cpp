/*
 * Keeps one record per uid of the manifest version, document entries and epoch last accepted, and
 * measures incoming manifests against it. The record travels as JSON text: store encodes and
 * writes it, load reads and decodes it. The remaining operations run load, store or both inside
 * m_store.exclusive on the uid's key, so a comparison and the write that depends on it share one
 * exclusive body. Of these, raise can answer with an alarm, while seedVersion, reset and restore
 * adjust the record without one.
 */
#include "tl_sync_ring/manifest_floor_store.h"

#include "entries.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl::sync {

Q_LOGGING_CATEGORY(lcFloor, "DocumentManifestFloorStore")

namespace {

constexpr QLatin1StringView kFloor {"tl_sync.manifest_floor"};

// Lets Qt do the quoting and escaping by serialising a one-element array, then cuts off the two
// brackets: a"b becomes ["a\"b"] and comes back as "a\"b", quotes included.
QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray {text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Accepts a JSON number only if converting it to qint64 loses nothing. For 1.5 or 1e300 toInteger
// falls back to 0, which differs from the double, so the result is nullopt; 7 or 7.0 gives 7.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    const qint64 whole = value.toInteger();
    if (double(whole) != number)
        return std::nullopt;
    return whole;
}

} // namespace

// The text is assembled by hand, so the keys keep the order written here, where a QJsonObject
// would sort them. decode looks keys up by name and does not depend on that order.
QString DocumentManifestFloorStore::encode(const ManifestFloor &floor)
{
    QString entries;
    for (const cloud::ManifestEntry &entry : floor.entries) {
        if (!entries.isEmpty())
            entries += u',';
        entries += QStringLiteral("{\"documentUid\":%1,\"dekVersion\":%2}")
                       .arg(jsonString(entry.documentUid))
                       .arg(entry.dekVersion);
    }
    return QStringLiteral("{\"manifestVersion\":%1,\"entries\":[%2],\"seeded\":%3,\"reAnchorEpoch\":%4}")
        .arg(floor.manifestVersion)
        .arg(entries, floor.seeded ? QStringLiteral("true") : QStringLiteral("false"))
        .arg(floor.reAnchorEpoch);
}

// All or nothing: the first bad field ends the decode with nullopt and a reason in error, which
// may be null. Entries keep their order, and repeated uids are not merged.
std::optional<ManifestFloor> DocumentManifestFloorStore::decode(const QString &text, QString *error)
{
    const auto fail = [error](const char *why) -> std::optional<ManifestFloor> {
        if (error)
            *error = QString::fromLatin1(why);
        return std::nullopt;
    };
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &parse);
    if (parse.error != QJsonParseError::NoError || !document.isObject())
        return fail("not a JSON object");
    const QJsonObject object = document.object();
    ManifestFloor floor;
    const auto version = wholeNumber(object.value(QLatin1StringView("manifestVersion")));
    if (!version)
        return fail("manifestVersion is not a whole number");
    floor.manifestVersion = *version;
    const QJsonValue entries = object.value(QLatin1StringView("entries"));
    if (!entries.isArray())
        return fail("entries is not an array");
    for (const QJsonValue &item : entries.toArray()) {
        const QJsonValue uid = item.toObject().value(QLatin1StringView("documentUid"));
        const auto dekVersion = wholeNumber(item.toObject().value(QLatin1StringView("dekVersion")));
        // An item that is no object has already turned into an empty object above, so its lookups
        // were harmless and it is rejected here.
        if (!item.isObject() || !uid.isString() || !dekVersion)
            return fail("an entry is not {documentUid, dekVersion}");
        floor.entries.append({uid.toString(), *dekVersion});
    }
    const QJsonValue seeded = object.value(QLatin1StringView("seeded"));
    // A record without seeded or reAnchorEpoch still decodes, with seeded as false and the epoch
    // at the struct's default. A present value of the wrong type, null included, fails.
    if (!seeded.isUndefined() && !seeded.isBool())
        return fail("seeded is not a boolean");
    floor.seeded = seeded.toBool(false);
    const QJsonValue epoch = object.value(QLatin1StringView("reAnchorEpoch"));
    if (!epoch.isUndefined()) {
        const auto whole = wholeNumber(epoch);
        if (!whole)
            return fail("reAnchorEpoch is not a whole number");
        floor.reAnchorEpoch = *whole;
    }
    return floor;
}

// Returns nullopt both for a missing record and for one that does not decode; only the log tells
// them apart. uid is used again after the suspension, so the caller's string must outlive the
// task.
QCoro::Task<std::optional<ManifestFloor>> DocumentManifestFloorStore::load(const QString &uid)
{
    auto reading = m_store.read(detail::entryKey(kFloor, uid));
    const std::optional<QString> text = co_await std::move(reading);
    if (!text)
        co_return std::nullopt;
    QString error;
    std::optional<ManifestFloor> floor = decode(*text, &error);
    if (!floor)
        qCDebug(lcFloor).noquote().nospace() << "floor record for " << uid << " failed to decode (" << error
                                             << ") — treating as no floor recorded, not crashing.";
    co_return floor;
}

// Replaces the record without comparing anything; any check has to come before this call, in the
// same exclusive body.
QCoro::Task<void> DocumentManifestFloorStore::store(const QString &uid, const ManifestFloor &floor)
{
    auto writing = m_store.write(detail::entryKey(kFloor, uid), encode(floor));
    co_await std::move(writing);
}

QCoro::Task<std::optional<ManifestFloor>> DocumentManifestFloorStore::read(QString uid)
{
    auto loading = m_store.exclusive(detail::entryKey(kFloor, uid), [this, uid] { return load(uid); });
    co_return co_await std::move(loading);
}

// Accepts a manifest as the new floor or reports an alarm and leaves the record untouched. With no
// current floor there is nothing to compare, so the manifest is stored as it is. An accepted
// manifest also clears the seeded mark.
QCoro::Task<ManifestFloorResult> DocumentManifestFloorStore::raise(
    QString uid, cloud::DocumentManifest manifest, std::optional<BeaconCorroboration> corroboration)
{
    auto raising = m_store.exclusive(detail::entryKey(kFloor, uid),
        [this, uid, manifest, corroboration]() -> QCoro::Task<ManifestFloorResult> {
            auto loading = load(uid);
            const std::optional<ManifestFloor> current = co_await std::move(loading);
            const ManifestFloor candidate {
                manifest.manifestVersion, manifest.entries, false, manifest.reAnchorEpoch};
            // Dereferences current, so it may only be called where a floor was loaded. It reports
            // the two manifest versions even when an epoch or an entry caused the alarm.
            const auto alarmed = [&] {
                return ManifestFloorAlarmed {current->manifestVersion, manifest.manifestVersion};
            };
            if (current) {
                if (manifest.reAnchorEpoch < current->reAnchorEpoch)
                    co_return alarmed();
                // A higher epoch needs corroboration to be present. Given that, the version and
                // entry checks below are skipped, so a new epoch may start with a lower version or
                // fewer entries.
                if (manifest.reAnchorEpoch > current->reAnchorEpoch && !corroboration)
                    co_return alarmed();
                if (manifest.reAnchorEpoch == current->reAnchorEpoch) {
                    if (manifest.manifestVersion < current->manifestVersion)
                        co_return alarmed();
                    // If the manifest lists a uid twice, the later entry wins in this hash.
                    QHash<QString, qint64> listed;
                    for (const cloud::ManifestEntry &entry : manifest.entries)
                        listed.insert(entry.documentUid, entry.dekVersion);
                    for (const cloud::ManifestEntry &held : current->entries) {
                        const auto found = listed.constFind(held.documentUid);
                        // Within one epoch no held document may vanish or go back. With A held at
                        // 3, a manifest with A at 2 or without A alarms; A at 3 plus a new B
                        // passes.
                        if (found == listed.cend() || *found < held.dekVersion)
                            co_return alarmed();
                    }
                }
            }
            auto storing = store(uid, candidate);
            co_await std::move(storing);
            co_return ManifestFloorOk {candidate};
        });
    co_return co_await std::move(raising);
}

// Lifts the version only. With 5 on record, seeding 5 or 3 writes nothing, while 8 stores version
// 8, keeps the entries and epoch, and sets seeded.
QCoro::Task<void> DocumentManifestFloorStore::seedVersion(QString uid, qint64 version)
{
    auto seeding
        = m_store.exclusive(detail::entryKey(kFloor, uid), [this, uid, version]() -> QCoro::Task<void> {
              auto loading = load(uid);
              const std::optional<ManifestFloor> current = co_await std::move(loading);
              if (current && current->manifestVersion >= version)
                  co_return;
              ManifestFloor seeded {version, current ? current->entries : QList<cloud::ManifestEntry> {},
                  true, current ? current->reAnchorEpoch : 0};
              auto storing = store(uid, seeded);
              co_await std::move(storing);
          });
    co_await std::move(seeding);
}

// Unlike seedVersion this can lower the version, and it drops the entries, so a following raise in
// the same epoch compares versions alone. The epoch is kept; a negative version is stored as 0.
QCoro::Task<void> DocumentManifestFloorStore::reset(QString uid, qint64 version)
{
    auto resetting
        = m_store.exclusive(detail::entryKey(kFloor, uid), [this, uid, version]() -> QCoro::Task<void> {
              auto loading = load(uid);
              const std::optional<ManifestFloor> current = co_await std::move(loading);
              ManifestFloor reset {
                  std::max<qint64>(version, 0), {}, true, current ? current->reAnchorEpoch : 0};
              auto storing = store(uid, reset);
              co_await std::move(storing);
          });
    co_await std::move(resetting);
}

// Writes the given floor back verbatim, seeded mark and epoch included, even if it is lower than
// the current one.
QCoro::Task<void> DocumentManifestFloorStore::restore(QString uid, ManifestFloor floor)
{
    auto restoring
        = m_store.exclusive(detail::entryKey(kFloor, uid), [this, uid, floor]() -> QCoro::Task<void> {
              auto storing = store(uid, floor);
              co_await std::move(storing);
          });
    co_await std::move(restoring);
}

} // namespace tl::sync
