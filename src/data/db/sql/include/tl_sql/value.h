#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <type_traits>
#include <variant>

namespace tl::db {

// The storage classes a bound parameter or a read column can hold.
enum class ValueKind { null, integer, real, text, blob };

// One SQL value. Text is a QString; a QByteArray is always a blob.
class Value {
public:
    Value() = default;
    Value(std::nullptr_t) { }
    Value(std::nullopt_t) { }
    template<class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>) Value(I v)
        : m_data(static_cast<qint64>(v))
    {
    }
    Value(double v)
        : m_data(v)
    {
    }
    Value(QString v)
        : m_data(std::move(v))
    {
    }
    Value(QByteArray blob)
        : m_data(std::move(blob))
    {
    }
    template<class T> Value(const std::optional<T> &v)
    {
        if (v)
            *this = Value(*v);
    }
    // A bool or a narrow C string would silently become a number; make the
    // caller say what it means.
    Value(bool) = delete;
    Value(const char *) = delete;

    [[nodiscard]] ValueKind kind() const noexcept { return static_cast<ValueKind>(m_data.index()); }
    [[nodiscard]] bool isNull() const noexcept { return m_data.index() == 0; }

    // Throw std::bad_variant_access when the value is of another kind.
    [[nodiscard]] qint64 toInt64() const { return std::get<qint64>(m_data); }
    [[nodiscard]] double toDouble() const { return std::get<double>(m_data); }
    [[nodiscard]] const QString &toText() const { return std::get<QString>(m_data); }
    [[nodiscard]] const QByteArray &toBlob() const { return std::get<QByteArray>(m_data); }

    [[nodiscard]] const qint64 *ifInt64() const noexcept { return std::get_if<qint64>(&m_data); }
    [[nodiscard]] const double *ifDouble() const noexcept { return std::get_if<double>(&m_data); }
    [[nodiscard]] const QString *ifText() const noexcept { return std::get_if<QString>(&m_data); }
    [[nodiscard]] const QByteArray *ifBlob() const noexcept { return std::get_if<QByteArray>(&m_data); }

    bool operator==(const Value &) const = default;

private:
    std::variant<std::monostate, qint64, double, QString, QByteArray> m_data;
};

} // namespace tl::db
