/*
 * Counts the references a merge replaced and picks the message for a merge that was refused.
 */
#include "tl_store/merge_result.h"

#include "tl_core/message_ids.h"

namespace tl::db {

std::int64_t MergeResult::replacements() const
{
    std::int64_t lines = 0;
    // scheduleLines holds lists of lines, so their sizes are added: lists of 2 and 3 lines count
    // as 5.
    for (const QList<MergedScheduleLine> &list : scheduleLines)
        lines += list.size();
    return transactionRefsBefore.size() + scheduleRefsBefore.size() + splitCategoriesBefore.size() + lines;
}

Message mergeRefusalMessage(MergeRefusal refusal)
{
    switch (refusal) {
    case MergeRefusal::notDistinct:
        return msg::storeMergeNotDistinct();
    case MergeRefusal::sourceHasSubcategories:
        return msg::storeMergeSourceHasSubcategories();
    case MergeRefusal::targetInsideSource:
        return msg::storeMergeTargetInsideSource();
    }
    return msg::storeMergeNotDistinct();
}

} // namespace tl::db
