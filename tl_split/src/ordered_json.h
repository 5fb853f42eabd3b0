#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace tl::split::detail {

// A JSON value whose objects keep their members in written order: a map of
// an expense keeps its insertion order through a read, so writing it back
// gives the same text. Qt's own reader sorts object members.
struct OrderedJson {
    enum class Type { null, boolean, number, string, array, object };
    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    QString string;
    QList<OrderedJson> array;
    QList<std::pair<QString, OrderedJson>> object; // a repeated key: the last one counts

    [[nodiscard]] bool isNull() const { return type == Type::null; }
    [[nodiscard]] bool isString() const { return type == Type::string; }
    [[nodiscard]] bool isNumber() const { return type == Type::number; }
    [[nodiscard]] bool isArray() const { return type == Type::array; }
    [[nodiscard]] bool isObject() const { return type == Type::object; }
    // The member's value; null when absent (absent and null read alike).
    [[nodiscard]] const OrderedJson &member(QLatin1String key) const;
    [[nodiscard]] bool has(QLatin1String key) const;
};

// Strict JSON (RFC 8259), nesting held to a modest depth; none for anything
// else, trailing bytes included.
[[nodiscard]] std::optional<OrderedJson> parseOrderedJson(const QByteArray &text);

} // namespace tl::split::detail
