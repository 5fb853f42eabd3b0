/*
 * Builds a catalog bank from JSON and turns values of any JSON type into text, so a numeric id is
 * accepted as well as a string.
 */
#include "tl_store/catalog_bank.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace tl::db {
namespace {

QString textOf(const QJsonValue &v)
{
    if (v.isString())
        return v.toString();
    // A whole number is written without a fraction or exponent: 12.0 becomes "12", while 12.5
    // stays "12.5".
    if (v.isDouble()) {
        const double d = v.toDouble();
        return d == static_cast<double>(static_cast<qint64>(d)) ? QString::number(static_cast<qint64>(d))
                                                                : QString::number(d);
    }
    if (v.isBool())
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    // A missing key gives an undefined value and so an empty text, not an error.
    if (v.isUndefined() || v.isNull())
        return {};
    return QString::fromUtf8(v.isArray() ? QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact)
                                         : QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
}

} // namespace

CatalogBank CatalogBank::fromJson(const QJsonObject &object)
{
    return {textOf(object.value(QStringLiteral("id"))), textOf(object.value(QStringLiteral("name"))),
        textOf(object.value(QStringLiteral("country")))};
}

} // namespace tl::db
