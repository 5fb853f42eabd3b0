#pragma once

#include "tl_core/failure.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::db {
class AppDatabase;
}
namespace tl::json {
class Value;
}

namespace tl::sync {

// A row (or a child row) points at a parent that has no uid yet: it cannot
// be sent, and the push holds it back for a later push.
class WireParentUnavailable : public Failure {
public:
    WireParentUnavailable(QString table, QString column);
    [[nodiscard]] const QString &table() const noexcept { return m_table; }
    [[nodiscard]] const QString &column() const noexcept { return m_column; }

private:
    QString m_table;
    QString m_column;
};

// One split line of a transaction, or one line of a scheduled transaction
// (only those carry the formula texts f and g).
struct WireLine {
    QString a;
    std::optional<QString> k;
    std::optional<QString> x;
    QString c;
    std::optional<std::int64_t> uSeconds;
    std::optional<QString> f;
    std::optional<QString> g;

    [[nodiscard]] QJsonObject toJson() const;
    friend bool operator==(const WireLine &, const WireLine &) = default;
};

// An absent list says nothing about that kind of child; an empty one says
// every child of that kind was removed.
struct WireChildren {
    std::optional<QList<WireLine>> lines;
    std::optional<QStringList> tags;

    [[nodiscard]] bool isEmpty() const noexcept { return !lines && !tags; }
    // None when both lists are absent.
    [[nodiscard]] std::optional<QJsonObject> toJson() const;
    friend bool operator==(const WireChildren &, const WireChildren &) = default;
};

// None for a malformed value, as a whole.
[[nodiscard]] std::optional<WireChildren> parseWireChildren(const json::Value &value);

// Both lists present. Strict reading throws WireParentUnavailable for a
// child whose category, transfer account or tag has no uid; lenient
// reading leaves that reference (or that tag) out.
[[nodiscard]] WireChildren readLocalChildren(db::AppDatabase &db, std::int64_t transactionId, bool strict);
// The strict reading with the cleared marks: an empty list only for a kind
// the user emptied; none when neither kind has anything to say.
[[nodiscard]] std::optional<WireChildren> readChildrenForPush(
    db::AppDatabase &db, std::int64_t transactionId, const QString &transactionUid);

// Order-free texts of the lines (amount value, k, x, c) and of the tags.
[[nodiscard]] QString canonicalLines(const QList<WireLine> &lines);
[[nodiscard]] QString canonicalTags(const QStringList &tags);

enum class ChildDecision { same, localWins, incomingWins };
struct ChildDecisions {
    ChildDecision lines = ChildDecision::same;
    ChildDecision tags = ChildDecision::same;
    friend bool operator==(const ChildDecisions &, const ChildDecisions &) = default;
};

// The choice at a tie of stamps: both devices reach the same one, whichever
// applies the other's version.
[[nodiscard]] ChildDecisions decideChildren(const WireChildren &incoming, const QString &incomingAmount,
    const WireChildren &local, const QString &localAmount);

} // namespace tl::sync
