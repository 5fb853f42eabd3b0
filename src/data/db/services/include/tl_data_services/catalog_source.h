#pragma once

#include "tl_store/catalog_bank.h"

#include <QList>
#include <QString>

#include <optional>

namespace tl::db {

// Banks whose lower-case name starts with the trimmed, lower-case query,
// then those that only contain it, each by name regardless of case; all
// banks for a blank query; at most `limit`.
[[nodiscard]] QList<CatalogBank> filterBanks(
    const QList<CatalogBank> &banks, const QString &query, int limit);

// The known banks and the sample document template.
class CatalogSource {
public:
    virtual ~CatalogSource() = default;
    [[nodiscard]] virtual QList<CatalogBank> searchBanks(const QString &query, int limit) const = 0;
    // None when the source has no template.
    [[nodiscard]] virtual std::optional<QString> sampleTemplateJson() const = 0;
};

// The catalog built into the application. searchBanks throws FormatFailure
// when the catalog is missing or not a list of objects.
class BundledCatalogSource final : public CatalogSource {
public:
    [[nodiscard]] QList<CatalogBank> searchBanks(const QString &query, int limit) const override;
    [[nodiscard]] std::optional<QString> sampleTemplateJson() const override;
};

} // namespace tl::db
