#include "tl_state/areas/register_cells.h"

namespace tl {

RegisterCells::RegisterCells(
    Cell<DocumentDatabase *> &database, UserPreferences &userPreferences, Cell<bool> &captureTargetPresent)
    : m_fiscalYearStart(database,
        {view_keys::fiscalYearStart, FiscalYearStart {}, &FiscalYearStart::parse,
            [](const FiscalYearStart &v) { return v.stored(); }})
    , m_futureBillsMonths(database,
          {view_keys::futureBillsMonths, 0, &parseFutureBillHorizon,
              [](const int &v) { return QString::number(v); },
              [](const int &v) { return isAllowedFutureBillHorizon(v); }})
    , m_duplicateCheckWarning(database,
          {view_keys::duplicateCheckWarning, true,
              [](const std::optional<QString> &t) { return t != QStringLiteral("false"); },
              [](const bool &v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }})
    , m_registerFiltersPanelOpen(userPreferences, user_keys::registerFiltersPanelOpen)
    , m_wholeLedgerDisclosureSeen(userPreferences, user_keys::wholeLedgerDisclosureSeen, captureTargetPresent)
{
}

} // namespace tl
