#pragma once

#include "tl_core/async/cells.h"

#include <memory>

namespace tl::db {
class CatalogSource;
}

namespace tl {

// The catalogue of known banks the application ships, one for the life of
// the state.
class BankCatalogCell final : public ValueCell<const db::CatalogSource *> {
public:
    BankCatalogCell();
    ~BankCatalogCell() override;

private:
    std::unique_ptr<const db::CatalogSource> m_source;
};

} // namespace tl
