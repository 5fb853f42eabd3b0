#pragma once

#include "tl_reports/report_criteria.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace tl::reports {

// A report saved under a name: its kind and its criteria as they were.
struct FavoriteReport {
    QString name {};
    ReportKind kind = ReportKind::account;
    ReportFilterCriteria criteria {};

    [[nodiscard]] FavoriteReport withName(QString other) const { return {std::move(other), kind, criteria}; }

    [[nodiscard]] QJsonObject toJson() const;
    // None when the value is no readable favourite.
    [[nodiscard]] static std::optional<FavoriteReport> fromJson(const QJsonValue &value);
};

[[nodiscard]] QJsonObject favoriteCriteriaToJson(const ReportFilterCriteria &criteria);
[[nodiscard]] std::optional<ReportFilterCriteria> favoriteCriteriaFromJson(const QJsonValue &value);

enum class FavoriteAddOutcome { added, replaced, exists, empty };
enum class FavoriteRenameOutcome { renamed, replaced, exists, empty, missing, unchanged };

// The favourites of one document: the readable ones in stored order, and
// the stored entries that could not be read (or repeat a name), kept as
// they were so that every write puts them back. Immutable: every change
// gives a new list; one that changes nothing gives the same list.
class FavoriteReportList {
public:
    FavoriteReportList() = default;
    FavoriteReportList(QList<FavoriteReport> items, QList<QJsonValue> unreadableItems);

    [[nodiscard]] const QList<FavoriteReport> &items() const { return m_items; }
    [[nodiscard]] const QList<QJsonValue> &unreadableItems() const { return m_unreadable; }
    [[nodiscard]] QStringList names() const;
    [[nodiscard]] bool hasNothingToStore() const { return m_items.isEmpty() && m_unreadable.isEmpty(); }

    // Names compare exactly, letter case included.
    [[nodiscard]] std::pair<FavoriteReportList, FavoriteAddOutcome> add(
        const FavoriteReport &favorite, bool overwrite = false) const;
    [[nodiscard]] std::pair<FavoriteReportList, FavoriteRenameOutcome> rename(
        const QString &from, const QString &to, bool overwrite = false) const;
    // The same list when no favourite has that name.
    [[nodiscard]] FavoriteReportList remove(const QString &name) const;
    // By the trimmed name.
    [[nodiscard]] std::optional<FavoriteReport> named(const QString &name) const;

    // Compact JSON, version 1: the readable favourites, then the others.
    [[nodiscard]] QString encode() const;
    // Never fails: text that is no list of this form reads as empty.
    [[nodiscard]] static FavoriteReportList decode(const std::optional<QString> &text);
    // As decode; `unread` tells whether stored text was lost as a whole
    // (not this form, another version, no item array).
    [[nodiscard]] static FavoriteReportList decode(const std::optional<QString> &text, bool &unread);

    // Whether both are the very same list, not a change of it.
    [[nodiscard]] bool isSameAs(const FavoriteReportList &other) const
    {
        return m_items.isSharedWith(other.m_items) && m_unreadable.isSharedWith(other.m_unreadable);
    }
    // Lists are equal only to copies of themselves, as holders of them ask.
    friend bool operator==(const FavoriteReportList &a, const FavoriteReportList &b) { return a.isSameAs(b); }

private:
    QList<FavoriteReport> m_items;
    QList<QJsonValue> m_unreadable;
};

} // namespace tl::reports

namespace tl {

template<> struct CodedEnum<reports::FavoriteAddOutcome> {
    using E = reports::FavoriteAddOutcome;
    static constexpr std::string_view name = "FavoriteAddOutcome";
    static constexpr std::array<CodedValue<E>, 4> values {{
        {E::added, "added", 0},
        {E::replaced, "replaced", 1},
        {E::exists, "exists", 2},
        {E::empty, "empty", 3},
    }};
};

template<> struct CodedEnum<reports::FavoriteRenameOutcome> {
    using E = reports::FavoriteRenameOutcome;
    static constexpr std::string_view name = "FavoriteRenameOutcome";
    static constexpr std::array<CodedValue<E>, 6> values {{
        {E::renamed, "renamed", 0},
        {E::replaced, "replaced", 1},
        {E::exists, "exists", 2},
        {E::empty, "empty", 3},
        {E::missing, "missing", 4},
        {E::unchanged, "unchanged", 5},
    }};
};

} // namespace tl
