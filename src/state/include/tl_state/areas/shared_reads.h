#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/money/money.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/undo_stack.h"
#include "tl_state/view_preferences.h"

namespace tl {

// The cells of other areas that most pages read beside their own: the
// person's number marks and date format, the portfolio shown and the open
// document's undo. An area object lends them to its pages, so a page needs
// no other area than its own. Owned by the state, on the UI thread.
class SharedReads {
public:
    struct Cells {
        Cell<NumberMarks> &numberMarks;
        Cell<AtelioDateFormat> &atelioDateFormat;
        ActivePortfolio &activePortfolio;
        UndoStack &undo;
    };
    explicit SharedReads(Cells cells)
        : m_shared(cells)
    {
    }
    SharedReads(const SharedReads &) = delete;
    SharedReads &operator=(const SharedReads &) = delete;

    [[nodiscard]] Cell<NumberMarks> &numberMarks() const { return m_shared.numberMarks; }
    [[nodiscard]] Cell<AtelioDateFormat> &atelioDateFormat() const { return m_shared.atelioDateFormat; }
    [[nodiscard]] ActivePortfolio &activePortfolio() const { return m_shared.activePortfolio; }
    [[nodiscard]] UndoStack &undo() const { return m_shared.undo; }
    [[nodiscard]] const Cells &sharedCells() const { return m_shared; }

protected:
    ~SharedReads() = default;

private:
    Cells m_shared;
};

} // namespace tl
