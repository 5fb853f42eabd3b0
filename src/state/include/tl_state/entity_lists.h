#pragma once

// The four lists a list page works on, held together: one object per page,
// on the UI thread, no signals (see each list's header).

#include "tl_state/bank_lists.h"
#include "tl_state/category_lists.h"
#include "tl_state/payee_lists.h"
#include "tl_state/tag_lists.h"

namespace tl {

class EntityLists : public CategoryLists, public PayeeLists, public TagLists, public BankLists {
public:
    using DeletedItems = DeletedItemsRead;

    EntityLists(Cell<DocumentDatabase *> &database, const Clock &clock)
        : CategoryLists(database, clock)
        , PayeeLists(database)
        , TagLists(database)
        , BankLists(database)
    {
    }
};

} // namespace tl
