/*
 * Keeps a bank feed's account map and plain access URL as text settings of the document. The map
 * is written as one compact JSON object and checked entry by entry when read back, while the URL
 * is only read or cleared here.
 */
#include "tl_bankfeed_live/bank_feed_settings.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_store/app_database.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace tl {

namespace {

// Both keys are looked up in existing documents, so renaming one leaves the values saved under it
// unread and uncleared.
const QString kAccessUrlSetting = QStringLiteral("bankfeed.simplefin.accessUrl");
const QString kAccountMapSetting = QStringLiteral("bankfeed.simplefin.accountMap");

[[noreturn]] void unreadableMap(const char *why)
{
    throw FormatFailure(msg::bankfeedStoredMapUnreadable(), QString::fromLatin1(why));
}

} // namespace

QHash<QString, std::int64_t> loadBankFeedAccountMap(db::AppDatabase &db)
{
    // A missing setting gives an empty map, but a stored empty text is not JSON and throws.
    const std::optional<QString> text = db.getSetting(kAccountMapSetting);
    if (!text)
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text->toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        unreadableMap("the account map is not a JSON object");
    QHash<QString, std::int64_t> map;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The bound is 2^53, up to which a double holds every whole number, so the cast below is
        // exact: 12 passes, while 12.5 and the text "12" are refused. One bad value fails the
        // whole map.
        const double id = it.value().toDouble(0.5);
        if (!it.value().isDouble() || id != std::floor(id) || std::abs(id) > 9.007199254740992e15)
            unreadableMap("an account map value is not a whole number");
        map.insert(it.key(), std::int64_t(id));
    }
    return map;
}

void saveBankFeedAccountMap(db::AppDatabase &db, const QHash<QString, std::int64_t> &map)
{
    QJsonObject object;
    for (auto it = map.begin(); it != map.end(); ++it)
        object.insert(it.key(), qint64(it.value()));
    db.setSetting(
        kAccountMapSetting, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

std::optional<QString> plainAccessUrl(db::AppDatabase &db)
{
    std::optional<QString> url = db.getSetting(kAccessUrlSetting);
    // Blank text counts as none; any other text is returned untrimmed.
    if (url && url->trimmed().isEmpty())
        return std::nullopt;
    return url;
}

void clearPlainAccessUrl(db::AppDatabase &db)
{
    db.clearSetting(kAccessUrlSetting);
}

void forgetBankFeedSettings(db::AppDatabase &db)
{
    // One transaction, so the URL cannot go while the map stays.
    db.transaction([&db] {
        db.clearSetting(kAccessUrlSetting);
        db.clearSetting(kAccountMapSetting);
    });
}

QString bankFeedCredentialService()
{
    return QStringLiteral("tillora-atelio.bank-feed.simplefin");
}

} // namespace tl
