/*
 * Reads the bank catalog and the sample template from the application's embedded resources and
 * searches the banks by name. Each search loads and parses the whole catalog before filterBanks
 * narrows it. A missing or malformed catalog throws, whereas a missing template gives none and
 * leaves the decision to the caller.
 */
#include "tl_data_services/catalog_source.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace tl::db {

namespace {

void sortByName(QList<CatalogBank> &banks)
{
    // The stable sort keeps banks whose names differ only in case in their incoming order.
    std::stable_sort(banks.begin(), banks.end(),
        [](const CatalogBank &a, const CatalogBank &b) { return a.name.toLower() < b.name.toLower(); });
}

std::optional<QByteArray> asset(const QString &name)
{
    QFile file(QStringLiteral(":/assets/") + name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

} // namespace

QList<CatalogBank> filterBanks(const QList<CatalogBank> &banks, const QString &query, int limit)
{
    const QString q = query.trimmed().toLower();
    QList<CatalogBank> out;
    if (q.isEmpty()) {
        out = banks;
        sortByName(out);
    } else {
        // The two groups are sorted apart so that names starting with the query come first: "ba"
        // lists "Bank" before "Alba". A blank query takes the other branch and lists all banks by
        // name.
        QList<CatalogBank> starting, containing;
        for (const CatalogBank &bank : banks) {
            const QString name = bank.name.toLower();
            if (name.startsWith(q))
                starting.append(bank);
            else if (name.contains(q))
                containing.append(bank);
        }
        sortByName(starting);
        sortByName(containing);
        out = starting + containing;
    }
    // A negative limit must become 0, because mid() takes a length of -1 as everything that
    // remains.
    return out.mid(0, std::max(0, limit));
}

QList<CatalogBank> BundledCatalogSource::searchBanks(const QString &query, int limit) const
{
    const std::optional<QByteArray> text = asset(QStringLiteral("catalog/banks.json"));
    if (!text)
        throw FormatFailure(msg::banksCatalogUnreadable());
    const QJsonDocument doc = QJsonDocument::fromJson(*text);
    if (!doc.isArray())
        throw FormatFailure(msg::banksCatalogUnreadable());
    QList<CatalogBank> banks;
    for (const QJsonValue &v : doc.array()) {
        // One entry that is not an object fails the whole search instead of being skipped.
        if (!v.isObject())
            throw FormatFailure(msg::banksCatalogUnreadable());
        banks.append(CatalogBank::fromJson(v.toObject()));
    }
    return filterBanks(banks, query, limit);
}

std::optional<QString> BundledCatalogSource::sampleTemplateJson() const
{
    const std::optional<QByteArray> text = asset(QStringLiteral("sample/sample.json"));
    if (!text)
        return std::nullopt;
    return QString::fromUtf8(*text);
}

} // namespace tl::db
