/*
 * Judges one write or delete against the document stored at its path and answers with a 403
 * refusal or with nothing. A path that holds no document passes at once, so the rules bear on
 * changes to what exists and not on creation. Two path patterns then choose the test: the counter
 * needs a precondition in the write itself, while an escrow's write is compared with the stored
 * fields.
 */
#include "sync_registry_rules.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace tl::standin {

namespace {

StoreError denied()
{
    return {403, QStringLiteral("PERMISSION_DENIED"), QStringLiteral("Missing or insufficient permissions.")};
}

// The flag has to be a JSON boolean, so the string "true" does not count, and a write without an
// updateMask fails even when exists is true.
bool requiresExisting(const QJsonObject &write)
{
    const QJsonValue exists
        = write.value(QLatin1String("currentDocument")).toObject().value(QLatin1String("exists"));
    return exists.isBool() && exists.toBool() && write.contains(QLatin1String("updateMask"));
}

QJsonValue usedOf(const QJsonObject &fields)
{
    return fields.value(QLatin1String("used")).toObject().value(QLatin1String("booleanValue"));
}

// Only {used: true} by mask over a stored false.
bool marksUsed(const StoredDocument &current, const QJsonObject &write)
{
    // The mask has to equal ["used"] exactly: a second field path, or no mask at all, fails.
    const QJsonArray mask
        = write.value(QLatin1String("updateMask")).toObject().value(QLatin1String("fieldPaths")).toArray();
    if (mask != QJsonArray {QStringLiteral("used")} || write.contains(QLatin1String("updateTransforms")))
        return false;
    const QJsonObject fields
        = write.value(QLatin1String("update")).toObject().value(QLatin1String("fields")).toObject();
    // A missing "used" on either side reads as undefined, which equals neither true nor false, so
    // it is refused.
    return usedOf(fields) == QJsonValue(true) && usedOf(current.fields) == QJsonValue(false);
}

} // namespace

std::optional<StoreError> syncRegistryRule(const QString &path, bool isDelete,
    const std::optional<StoredDocument> &current, const QJsonObject &write)
{
    if (!current)
        return std::nullopt;
    static const QRegularExpression counter(QStringLiteral("^sync_docs/[^/]+/meta/documents$"));
    static const QRegularExpression escrow(
        QStringLiteral("^sync_docs/[^/]+/recovery_wrapped_(privkey|anchor|cabinet)/[^/]+$"));
    if (counter.match(path).hasMatch() && (isDelete || !requiresExisting(write)))
        return denied();
    if (escrow.match(path).hasMatch() && (isDelete || !marksUsed(*current, write)))
        return denied();
    return std::nullopt;
}

} // namespace tl::standin
