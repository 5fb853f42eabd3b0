#pragma once

#include "tl_state/transaction_editor.h"
#include "tl_store/new_transaction.h"

#include <QList>

namespace tl::schedule {

// Split lines as the store writes them into a schedule's children.
[[nodiscard]] inline QList<db::SplitDraft> splitDraftsOf(const QList<BookedSplitLine> &lines)
{
    QList<db::SplitDraft> drafts;
    drafts.reserve(lines.size());
    for (const BookedSplitLine &line : lines)
        drafts.push_back(
            {line.categoryId, line.transferAccountId, line.amount, line.comment, line.f, line.g});
    return drafts;
}

} // namespace tl::schedule
