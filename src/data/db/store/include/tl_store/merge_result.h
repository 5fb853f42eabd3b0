#pragma once

#include "tl_store/store_failure.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>

namespace tl::db {

// One split line of a schedule's lines that a category merge repointed.
struct MergedScheduleLine {
    std::int64_t lineIndex = 0;
    QString amount;
    std::optional<QString> comment;
    bool operator==(const MergedScheduleLine &) const = default;
};

// What a payee or category merge changed, kept in memory by the page that
// merged for its undo; never stored in the document.
struct MergeResult {
    QList<std::int64_t> sourceIds;
    std::int64_t targetId = 0;
    QMap<std::int64_t, std::int64_t> transactionRefsBefore;
    QMap<std::int64_t, std::int64_t> scheduleRefsBefore;
    QMap<std::int64_t, std::int64_t> splitCategoriesBefore;
    QMap<std::int64_t, std::int64_t> payeeDefaultsBefore;
    QMap<std::int64_t, QList<MergedScheduleLine>> scheduleLines;

    // References the merge moved; payee defaults are not counted.
    [[nodiscard]] std::int64_t replacements() const;
    bool operator==(const MergeResult &) const = default;
};

enum class MergeRefusal {
    notDistinct,
    sourceHasSubcategories,
    targetInsideSource,
};

// "MergeRefusal." followed by the value's name.
[[nodiscard]] QString toString(MergeRefusal refusal);

// A merge refused before anything was written.
class MergeRefusedFailure : public StoreStateFailure {
public:
    explicit MergeRefusedFailure(MergeRefusal refusal);
    [[nodiscard]] MergeRefusal refusal() const noexcept { return m_refusal; }
    // "MergeRefusedFailure(MergeRefusal.notDistinct)" and so on.
    [[nodiscard]] QString toString() const;

private:
    MergeRefusal m_refusal;
};

} // namespace tl::db
