#pragma once

// What saving a schedule's occurrence hands back. It holds the save's own
// result, so the state and the tests include this header, never a screen.
#include "tl_data_services/transaction_save.h"
#include "tl_state/transaction_editor.h"

#include <optional>

namespace tl {

struct TransactionEditor::OccurrenceSave {
    db::TransactionSaveResult result;
    std::optional<ScheduleEntered> entered;
};

} // namespace tl
