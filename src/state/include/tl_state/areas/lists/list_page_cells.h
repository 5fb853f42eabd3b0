#pragma once

#include "tl_state/areas/shared_reads.h"
#include "tl_state/payee_tidy_runs.h"

#include <optional>

namespace tl {

class Clock;
class DocumentDatabase;
class EntityLists;
class ListCells;
class NavigationCells;
class RegisterCells;
namespace db {
class CatalogSource;
}

// The list pages' area (categories, payees, tags, banks): their lists and
// writes, the payee tidy, the banks' seeding from the catalogue, and what
// the whole-ledger notice reads of the shell and the register. UI thread.
class ListPageCells final : public SharedReads {
public:
    struct Areas {
        ListCells &lists;
        NavigationCells &navigation;
        RegisterCells &registerView;
        Cell<const db::CatalogSource *> &catalogSource;
    };
    ListPageCells(Cell<DocumentDatabase *> &database, SharedReads::Cells shared, Areas areas);

    [[nodiscard]] ListCells &lists() { return m_areas.lists; }
    // The pages' reads and writes, their edits stamped by `clock`.
    [[nodiscard]] EntityLists &entities(const Clock &clock);
    // A tidy of the open document's payees with this planning.
    [[nodiscard]] PayeeTidyRuns payeeTidy(PayeeTidyPlanning planning);
    // The catalogue to seed the open document's banks from, once per
    // document opened; none while no document is open or once it was taken
    // for the open one (the catalogue itself may be none).
    [[nodiscard]] std::optional<const db::CatalogSource *> takeBankSeed();
    // What the whole-ledger notice reads.
    [[nodiscard]] NavigationCells &navigation() { return m_areas.navigation; }
    [[nodiscard]] RegisterCells &registerView() { return m_areas.registerView; }

private:
    Cell<DocumentDatabase *> &m_database;
    Areas m_areas;
    DocumentDatabase *m_seededFor = nullptr;
};

} // namespace tl
