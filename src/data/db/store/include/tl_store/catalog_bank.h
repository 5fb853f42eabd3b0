#pragma once

#include <QString>

class QJsonObject;

namespace tl::db {

// One bank of the catalog the application ships; not a document row. The
// catalog source lists them and the seeding writes them.
struct CatalogBank {
    QString id;
    QString name;
    QString country;
    // A missing key reads as empty text; other values as their text form.
    [[nodiscard]] static CatalogBank fromJson(const QJsonObject &object);
    friend bool operator==(const CatalogBank &, const CatalogBank &) = default;
};

} // namespace tl::db
