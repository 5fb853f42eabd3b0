/*
 * Offers the bundled catalogue source as a cell, which owns it and hands out a plain pointer.
 */
#include "tl_state/bank_catalog_cell.h"

#include "tl_data_services/catalog_source.h"

namespace tl {

BankCatalogCell::BankCatalogCell()
    : ValueCell<const db::CatalogSource *>([this] { return m_source.get(); })
    , m_source(std::make_unique<db::BundledCatalogSource>())
{
}

BankCatalogCell::~BankCatalogCell() = default;

} // namespace tl
