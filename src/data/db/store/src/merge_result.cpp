#include "tl_store/merge_result.h"

#include "tl_l10n/app_localizations.h"

namespace tl::db {

std::int64_t MergeResult::replacements() const
{
    std::int64_t lines = 0;
    for (const QList<MergedScheduleLine> &list : scheduleLines)
        lines += list.size();
    return transactionRefsBefore.size() + scheduleRefsBefore.size() + splitCategoriesBefore.size() + lines;
}

QString mergeRefusalSentence(MergeRefusal refusal)
{
    const AppLocalizationsEn text;
    switch (refusal) {
    case MergeRefusal::notDistinct:
        return text.storeMergeNotDistinct();
    case MergeRefusal::sourceHasSubcategories:
        return text.storeMergeSourceHasSubcategories();
    case MergeRefusal::targetInsideSource:
        return text.storeMergeTargetInsideSource();
    }
    return text.storeMergeNotDistinct();
}

} // namespace tl::db
