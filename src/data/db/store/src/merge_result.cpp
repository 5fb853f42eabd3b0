#include "tl_store/merge_result.h"

namespace tl::db {

std::int64_t MergeResult::replacements() const
{
    std::int64_t lines = 0;
    for (const QList<MergedScheduleLine> &list : scheduleLines)
        lines += list.size();
    return transactionRefsBefore.size() + scheduleRefsBefore.size() + splitCategoriesBefore.size() + lines;
}

QString toString(MergeRefusal refusal)
{
    switch (refusal) {
    case MergeRefusal::notDistinct:
        return QStringLiteral("MergeRefusal.notDistinct");
    case MergeRefusal::sourceHasSubcategories:
        return QStringLiteral("MergeRefusal.sourceHasSubcategories");
    case MergeRefusal::targetInsideSource:
        return QStringLiteral("MergeRefusal.targetInsideSource");
    }
    return QStringLiteral("MergeRefusal.notDistinct");
}

MergeRefusedFailure::MergeRefusedFailure(MergeRefusal refusal)
    : StoreStateFailure(QStringLiteral("MergeRefusedFailure(") + tl::db::toString(refusal) + u')')
    , m_refusal(refusal)
{
}

QString MergeRefusedFailure::toString() const
{
    return sentence();
}

} // namespace tl::db
