#pragma once

#include "tl_document/doctor_values.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <variant>

namespace tl {
struct NumberMarks;
}

namespace tl::db {
struct DeleteRows;
struct NullifyColumn;
using RepairAction = std::variant<DeleteRows, NullifyColumn>;
} // namespace tl::db

namespace tl::document {

struct DocumentSnapshot;

enum class FindingSeverity { corrupt, inconsistent, hygiene };

// One thing the doctor found. The code is a dotted path the repairs dispatch
// on; the text is a whole English sentence.
struct AuditFinding {
    QString code;
    FindingSeverity severity = FindingSeverity::hygiene;
    QString text;
    // The store's repair of it, read only by the doctor; none without one.
    std::shared_ptr<const db::RepairAction> repair = nullptr;
    std::optional<FormulaOffer> offer = std::nullopt;
};

struct AuditReport {
    // In the order the checks produced them.
    QList<AuditFinding> findings;
    [[nodiscard]] bool isClean() const noexcept { return findings.isEmpty(); }
};

// The audit of one snapshot: a pure computation that reads nothing else,
// writes nothing and never fails on odd data. `now` (local) dates the
// overdue check; `marks` write the amounts in the texts.
[[nodiscard]] AuditReport auditDocument(
    const DocumentSnapshot &snapshot, const QDateTime &now, const NumberMarks &marks);

// Does it look like an ISO currency code: two to five capital letters A to Z.
[[nodiscard]] bool looksLikeCurrencyCode(const QString &code);

} // namespace tl::document
