/*
 * Small conversions between the store and the state layer, none of which keeps state: a cell's
 * document pointer becomes a reference, rows become deleted items and a merge refusal becomes its
 * public code.
 */
#pragma once

// What the lists' sources share: the open document or the closed-document
// failure, and the rows of the trash.

#include "tl_core/message_ids.h"
#include "tl_document/document_database.h"
#include "tl_state/entity_items.h"
#include "tl_store/category_merge.h"
#include "tl_store/store_failure.h"

#include <QList>

namespace tl::entity_lists {

inline DocumentDatabase &openDocument(const Cell<DocumentDatabase *> &database)
{
    DocumentDatabase *db = database.value();
    // The cell holds null while no document is open. Throwing here lets callers use the reference
    // without a test of their own.
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

template<class Row> QList<DeletedItem> deletedOf(const QList<Row> &rows)
{
    QList<DeletedItem> out;
    out.reserve(rows.size());
    for (const auto &row : rows)
        out.push_back({row.id, row.name});
    return out;
}

inline MergeRefusalCode refusalOf(db::MergeRefusal refusal)
{
    switch (refusal) {
    case db::MergeRefusal::sourceHasSubcategories:
        return MergeRefusalCode::sourceHasSubcategories;
    case db::MergeRefusal::targetInsideSource:
        return MergeRefusalCode::targetInsideSource;
    // Leaves the switch for the return below it, so a value outside the enumerators still gets a
    // code.
    case db::MergeRefusal::notDistinct:
        break;
    }
    return MergeRefusalCode::notDistinct;
}

} // namespace tl::entity_lists
