#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/view_preferences.h"

namespace tl {

class DocumentDatabase;
class UserPreferences;

// How the open document's register is viewed: its settings in the document,
// and the flags of the person at the machine.
class RegisterCells {
public:
    RegisterCells(Cell<DocumentDatabase *> &database, UserPreferences &userPreferences,
        Cell<bool> &captureTargetPresent);
    RegisterCells(const RegisterCells &) = delete;
    RegisterCells &operator=(const RegisterCells &) = delete;

    [[nodiscard]] DocumentSettingCell<FiscalYearStart> &fiscalYearStart() { return m_fiscalYearStart; }
    [[nodiscard]] DocumentSettingCell<int> &futureBillsMonths() { return m_futureBillsMonths; }
    [[nodiscard]] DocumentSettingCell<bool> &duplicateCheckWarning() { return m_duplicateCheckWarning; }
    [[nodiscard]] UserFlagCell &registerFiltersPanelOpen() { return m_registerFiltersPanelOpen; }
    [[nodiscard]] DisclosureSeenCell &wholeLedgerDisclosureSeen() { return m_wholeLedgerDisclosureSeen; }

private:
    DocumentSettingCell<FiscalYearStart> m_fiscalYearStart;
    DocumentSettingCell<int> m_futureBillsMonths;
    DocumentSettingCell<bool> m_duplicateCheckWarning;
    UserFlagCell m_registerFiltersPanelOpen;
    DisclosureSeenCell m_wholeLedgerDisclosureSeen;
};

} // namespace tl
