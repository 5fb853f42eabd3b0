#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <utility>
#include <variant>

namespace tl {

class LegacyMap;

// One value of the older product's JSON form: null, a flag, a 64-bit integer,
// a binary floating-point number, a text, a list or a string-keyed map. Maps
// keep their keys in the order they were written, since the kept payload is
// written back in that order. Immutable once built and cheap to copy.
class LegacyValue {
public:
    enum class Kind { null, boolean, integer, real, text, list, map };
    using List = QList<LegacyValue>;

    LegacyValue() = default;
    [[nodiscard]] static LegacyValue boolean(bool value);
    [[nodiscard]] static LegacyValue integer(std::int64_t value);
    [[nodiscard]] static LegacyValue real(double value);
    [[nodiscard]] static LegacyValue text(QString value);
    [[nodiscard]] static LegacyValue list(List value);
    [[nodiscard]] static LegacyValue map(LegacyMap value);

    [[nodiscard]] Kind kind() const noexcept { return Kind(m_value.index()); }
    [[nodiscard]] bool isNull() const noexcept { return kind() == Kind::null; }
    [[nodiscard]] bool isList() const noexcept { return kind() == Kind::list; }
    [[nodiscard]] bool isMap() const noexcept { return kind() == Kind::map; }

    // Each gives its kind's empty value when the value is of another kind.
    [[nodiscard]] bool toBool() const;
    [[nodiscard]] std::int64_t toInteger() const;
    [[nodiscard]] double toReal() const;
    [[nodiscard]] QString toText() const;
    [[nodiscard]] const List &toList() const;
    [[nodiscard]] const LegacyMap &toMap() const;

    friend bool operator==(const LegacyValue &a, const LegacyValue &b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, QString, std::shared_ptr<const List>,
        std::shared_ptr<const LegacyMap>>
        m_value;
};

// Keys in insertion order; writing a key again replaces its value in place.
class LegacyMap {
public:
    using Entry = std::pair<QString, LegacyValue>;

    void insert(const QString &key, LegacyValue value);
    // Null when absent.
    [[nodiscard]] LegacyValue value(const QString &key) const;
    [[nodiscard]] const LegacyValue *find(const QString &key) const;
    [[nodiscard]] bool contains(const QString &key) const { return m_index.contains(key); }
    [[nodiscard]] qsizetype size() const noexcept { return m_entries.size(); }
    [[nodiscard]] bool isEmpty() const noexcept { return m_entries.isEmpty(); }
    [[nodiscard]] const QList<Entry> &entries() const noexcept { return m_entries; }

    friend bool operator==(const LegacyMap &a, const LegacyMap &b) { return a.m_entries == b.m_entries; }

private:
    QList<Entry> m_entries;
    QHash<QString, qsizetype> m_index;
};

// RFC 8259 text to a value: an integer literal that fits in 64 bits is an
// integer, every other number a double. Throws FormatFailure on text that is
// not JSON, nests too deeply or holds a number beyond the double range.
[[nodiscard]] LegacyValue parseLegacyJsonText(QStringView text);

// A JSON number literal, already checked against the grammar: the integer it
// denotes when it has no fraction or exponent and fits in 64 bits, else the
// nearest double (an infinity beyond the double range).
[[nodiscard]] LegacyValue legacyJsonNumber(QStringView literal);

// Compact JSON in the map's key order; doubles as legacyNumberText writes
// them, texts with only the escapes JSON needs (and lone surrogates).
[[nodiscard]] QString legacyJsonText(const LegacyValue &value);

// The shortest decimal text that reads back as the double, with ".0" on a
// whole value, in exponent form below 1e-6 and from 1e21 on in magnitude.
[[nodiscard]] QString legacyNumberText(double value);

// The text form of any value: a text itself, numbers as above, true or
// false, null empty, a list or map its compact JSON.
[[nodiscard]] QString legacyTextForm(const LegacyValue &value);

} // namespace tl
