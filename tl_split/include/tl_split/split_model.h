#pragma once

#include "tl_core/enums.h"
#include "tl_core/money/decimal.h"
#include "tl_split/member_map.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl::split {

// The member id of the document's own user; every other id is a person's uid.
inline const QString kMe = QStringLiteral("me");

enum class SplitMethod { equal, weights, percentage, exact, items };
enum class AdjustmentKind { tax, tip, fee, discount };
enum class AdjustmentAllocation { proportional, equal, specificMembers, payerAbsorbs };

struct Payment {
    QString memberId;
    Decimal amount;
    friend bool operator==(const Payment &, const Payment &) = default;
};

struct ExpenseItem {
    QString uid;
    Decimal amount;
    std::optional<QString> description = std::nullopt;
    QStringList assignedMemberIds = {}; // empty: every participant
    friend bool operator==(const ExpenseItem &, const ExpenseItem &) = default;
};

struct Adjustment {
    AdjustmentKind kind = AdjustmentKind::fee;
    Decimal amount; // never negative: a discount is a positive amount of its kind
    AdjustmentAllocation allocation = AdjustmentAllocation::proportional;
    QStringList specificMemberIds = {};

    // Negated for a discount.
    [[nodiscard]] Decimal signedAmount() const { return kind == AdjustmentKind::discount ? -amount : amount; }
    friend bool operator==(const Adjustment &, const Adjustment &) = default;
};

// One shared expense. The maps are read only by the method that uses them;
// the others stay empty.
struct SplitExpense {
    QString uid;
    QString currency;
    Decimal total; // adjustments included
    QList<Payment> payments;
    QStringList participantIds; // the order of the allocated shares
    SplitMethod method = SplitMethod::equal;
    int minorUnitDigits = 2;
    MemberMap<Decimal> weights;
    MemberMap<Decimal> percentages;
    MemberMap<Decimal> exactShares;
    QList<ExpenseItem> items;
    QList<Adjustment> adjustments;
    std::optional<QString> description;
    std::optional<QDateTime> occurredAt;
    std::optional<QDateTime> deletedAt; // soft-deleted: out of lists and balances
    std::optional<QString> sourceReceiptUid;

    // The total without tax, tip and fees and with discounts added back.
    [[nodiscard]] Decimal baseAmount() const;
    // Every member id replaced where the mapping names it; nothing else changes.
    [[nodiscard]] SplitExpense remapMemberIds(const QHash<QString, QString> &mapping) const;

    friend bool operator==(const SplitExpense &, const SplitExpense &) = default;
};

struct Settlement {
    QString uid;
    QString fromMemberId; // who paid
    QString toMemberId; // who received
    QString currency;
    Decimal amount;
    std::optional<QString> note = std::nullopt;
    std::optional<QDateTime> deletedAt = std::nullopt;
    friend bool operator==(const Settlement &, const Settlement &) = default;
};

} // namespace tl::split

namespace tl {

// Stored by name; the codes are positions.
template<> struct CodedEnum<split::SplitMethod> {
    using E = split::SplitMethod;
    static constexpr std::string_view name = "SplitMethod";
    static constexpr E fallback = E::equal;
    static constexpr std::array<CodedValue<E>, 5> values {{
        {E::equal, "equal", 0},
        {E::weights, "weights", 1},
        {E::percentage, "percentage", 2},
        {E::exact, "exact", 3},
        {E::items, "items", 4},
    }};
};

template<> struct CodedEnum<split::AdjustmentKind> {
    using E = split::AdjustmentKind;
    static constexpr std::string_view name = "AdjustmentKind";
    static constexpr E fallback = E::fee;
    static constexpr std::array<CodedValue<E>, 4> values {{
        {E::tax, "tax", 0},
        {E::tip, "tip", 1},
        {E::fee, "fee", 2},
        {E::discount, "discount", 3},
    }};
};

template<> struct CodedEnum<split::AdjustmentAllocation> {
    using E = split::AdjustmentAllocation;
    static constexpr std::string_view name = "AdjustmentAllocation";
    static constexpr E fallback = E::proportional;
    static constexpr std::array<CodedValue<E>, 4> values {{
        {E::proportional, "proportional", 0},
        {E::equal, "equal", 1},
        {E::specificMembers, "specificMembers", 2},
        {E::payerAbsorbs, "payerAbsorbs", 3},
    }};
};

} // namespace tl
