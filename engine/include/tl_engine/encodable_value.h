#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <utility>
#include <variant>
#include <vector>

namespace tl::engine {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
// Pairs in the order they were written, so a decoded map encodes to the same bytes.
using EncodableMap = std::vector<std::pair<EncodableValue, EncodableValue>>;

// One value of the standard message codec: null, a boolean, an integer, a
// double, text, bytes, a list or a map of values.
class EncodableValue {
public:
    using Variant = std::variant<std::monostate, bool, qint64, double, QString, QByteArray, EncodableList,
        EncodableMap>;

    EncodableValue() = default;
    EncodableValue(std::nullptr_t) { }
    EncodableValue(bool b)
        : m_value(b)
    {
    }
    EncodableValue(int i)
        : m_value(qint64(i))
    {
    }
    EncodableValue(qint64 i)
        : m_value(i)
    {
    }
    EncodableValue(double d)
        : m_value(d)
    {
    }
    EncodableValue(QString s)
        : m_value(std::move(s))
    {
    }
    EncodableValue(const char *utf8)
        : m_value(QString::fromUtf8(utf8))
    {
    }
    EncodableValue(QByteArray b)
        : m_value(std::move(b))
    {
    }
    EncodableValue(EncodableList l)
        : m_value(std::move(l))
    {
    }
    EncodableValue(EncodableMap m)
        : m_value(std::move(m))
    {
    }

    [[nodiscard]] bool isNull() const { return std::holds_alternative<std::monostate>(m_value); }
    template<typename T> [[nodiscard]] bool is() const { return std::holds_alternative<T>(m_value); }
    // The value as T, or nullptr when it holds another kind.
    template<typename T> [[nodiscard]] const T *as() const { return std::get_if<T>(&m_value); }
    [[nodiscard]] const Variant &variant() const { return m_value; }

    bool operator==(const EncodableValue &) const = default;

private:
    Variant m_value;
};

} // namespace tl::engine
