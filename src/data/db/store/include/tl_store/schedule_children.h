#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

namespace tl::db {

// One split line as it travels with a transaction or sits in a schedule's
// `children`: amount text `a`, category uid `k`, transfer-account uid `x`,
// comment `c`, update time `u`, and two formula texts `f`, `g` carried
// through unchanged.
struct WireLine {
    QString a = {};
    std::optional<QString> k = std::nullopt;
    std::optional<QString> x = std::nullopt;
    std::optional<QString> c = std::nullopt;
    std::optional<std::int64_t> u = std::nullopt;
    std::optional<QString> f = std::nullopt;
    std::optional<QString> g = std::nullopt;
    friend bool operator==(const WireLine &, const WireLine &) = default;
};

// The lines (JSON key "s") and tag uids ("t") of a schedule or transaction.
struct WireChildren {
    QList<WireLine> lines = {};
    QStringList tags = {};
    friend bool operator==(const WireChildren &, const WireChildren &) = default;
};

// A null or empty text is empty children; text that is not a well-formed
// children value is none. Never throws.
[[nodiscard]] std::optional<WireChildren> decodeScheduleChildren(const std::optional<QString> &text);
// None when there are neither lines nor tags; an empty list is left out.
[[nodiscard]] std::optional<QString> encodeScheduleChildren(const WireChildren &children);

struct ChildrenRewrite {
    std::function<QString(const QString &)> account = {};
    std::function<QString(const QString &)> category = {};
    std::function<QString(const QString &)> tag = {};
    std::function<bool(const QString &)> keepTag = {};
};

// The children with line uids and tags mapped; none when nothing changed.
[[nodiscard]] std::optional<WireChildren> rewriteScheduleChildren(
    const WireChildren &children, const ChildrenRewrite &rewrite);

} // namespace tl::db
