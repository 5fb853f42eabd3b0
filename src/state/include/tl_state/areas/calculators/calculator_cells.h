#pragma once

#include "tl_core/money/money_style.h"
#include "tl_state/areas/shared_reads.h"
#include "tl_state/calculators_store.h"

namespace tl {

class AtomicFileWriter;
class SupportFolder;

// The calculators' area: the file their last inputs are kept in and the
// base currency's style their results are written in. UI thread.
class CalculatorCells final : public SharedReads {
public:
    CalculatorCells(SharedReads::Cells shared, Cell<MoneyStyle> &baseMoneyStyle, const SupportFolder &folder,
        AtomicFileWriter &writer);

    // The store over "calculators.json" in the support folder; with no
    // folder nothing is read and every save is lost, as with any failed write.
    [[nodiscard]] CalculatorsStore store() const;
    [[nodiscard]] Cell<MoneyStyle> &baseMoneyStyle() const { return m_baseMoneyStyle; }

private:
    Cell<MoneyStyle> &m_baseMoneyStyle;
    const SupportFolder &m_folder;
    AtomicFileWriter &m_writer;
};

} // namespace tl
