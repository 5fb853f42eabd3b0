#include "tl_state/areas/calculators/calculator_cells.h"

#include "tl_state/prefs/preference_store.h"

namespace tl {

CalculatorCells::CalculatorCells(SharedReads::Cells shared, Cell<MoneyStyle> &baseMoneyStyle,
    const SupportFolder &folder, AtomicFileWriter &writer)
    : SharedReads(shared)
    , m_baseMoneyStyle(baseMoneyStyle)
    , m_folder(folder)
    , m_writer(writer)
{
}

CalculatorsStore CalculatorCells::store() const
{
    QString path;
    try {
        path = m_folder.filePath(QStringLiteral("calculators.json"));
    } catch (...) {
        // No folder: nothing is read and every save is lost, as with any failed write.
    }
    return CalculatorsStore(path, m_writer);
}

} // namespace tl
