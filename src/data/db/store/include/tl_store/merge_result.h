#pragma once

#include "tl_core/enums.h"
#include "tl_core/expected.h"
#include "tl_core/message.h"

#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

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

// Why a merge was refused before anything was written.
enum class MergeRefusal {
    notDistinct,
    sourceHasSubcategories,
    targetInsideSource,
};

// What a merge did: its result, or the refusal that stopped it before
// anything was written.
using MergeOutcome = Expected<MergeResult, MergeRefusal>;

// The message that tells the user why the merge was refused.
[[nodiscard]] Message mergeRefusalMessage(MergeRefusal refusal);

} // namespace tl::db

template<> struct tl::CodedEnum<tl::db::MergeRefusal> {
    using E = tl::db::MergeRefusal;
    static constexpr std::string_view name = "MergeRefusal";
    static constexpr std::array<CodedValue<E>, 3> values {{
        {E::notDistinct, "notDistinct", 0},
        {E::sourceHasSubcategories, "sourceHasSubcategories", 1},
        {E::targetInsideSource, "targetInsideSource", 2},
    }};
};
