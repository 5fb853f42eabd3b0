#pragma once

#include <QString>

#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace tl::db {

// An optional value held out of line: it costs a row one pointer while it is
// empty, which the columns that are null in nearly every row are (a list of
// every transaction holds 100,000 of each). Reads like std::optional, and
// converts to and from it.
template<class T> class OutOfLine {
public:
    using value_type = T;

    OutOfLine() noexcept = default;
    OutOfLine(std::nullopt_t) noexcept { } // NOLINT(google-explicit-constructor)
    OutOfLine(const T &value) // NOLINT(google-explicit-constructor)
        : m_value(new T(value))
    {
    }
    OutOfLine(T &&value) // NOLINT(google-explicit-constructor)
        : m_value(new T(std::move(value)))
    {
    }
    OutOfLine(const std::optional<T> &value) // NOLINT(google-explicit-constructor)
        : m_value(value ? new T(*value) : nullptr)
    {
    }
    OutOfLine(std::optional<T> &&value) // NOLINT(google-explicit-constructor)
        : m_value(value ? new T(std::move(*value)) : nullptr)
    {
    }
    OutOfLine(const OutOfLine &other)
        : m_value(other.m_value ? new T(*other.m_value) : nullptr)
    {
    }
    OutOfLine(OutOfLine &&other) noexcept
        : m_value(std::exchange(other.m_value, nullptr))
    {
    }
    OutOfLine &operator=(OutOfLine other) noexcept
    {
        std::swap(m_value, other.m_value);
        return *this;
    }
    ~OutOfLine() { delete m_value; }

    [[nodiscard]] bool has_value() const noexcept { return m_value != nullptr; }
    explicit operator bool() const noexcept { return m_value != nullptr; }
    const T &operator*() const noexcept { return *m_value; }
    T &operator*() noexcept { return *m_value; }
    const T *operator->() const noexcept { return m_value; }
    T *operator->() noexcept { return m_value; }
    [[nodiscard]] const T &value() const
    {
        if (!m_value)
            throw std::bad_optional_access();
        return *m_value;
    }
    template<class U> [[nodiscard]] T value_or(U &&fallback) const
    {
        return m_value ? *m_value : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() noexcept
    {
        delete m_value;
        m_value = nullptr;
    }
    template<class... Args> T &emplace(Args &&...args)
    {
        reset();
        m_value = new T(std::forward<Args>(args)...);
        return *m_value;
    }

    operator std::optional<T>() const // NOLINT(google-explicit-constructor)
    {
        return m_value ? std::optional<T>(*m_value) : std::nullopt;
    }
    [[nodiscard]] std::optional<T> toOptional() const { return *this; }

    friend bool operator==(const OutOfLine &a, const OutOfLine &b)
    {
        return a.m_value && b.m_value ? *a.m_value == *b.m_value : a.m_value == b.m_value;
    }
    friend bool operator==(const OutOfLine &a, std::nullopt_t) noexcept { return !a.m_value; }
    friend bool operator==(const OutOfLine &a, const T &b) { return a.m_value && *a.m_value == b; }
    friend bool operator==(const OutOfLine &a, const std::optional<T> &b)
    {
        return a.m_value && b ? *a.m_value == *b : !a.m_value && !b;
    }

private:
    T *m_value = nullptr;
};

// An optional value whose emptiness is the value's own null state (a null
// text, a null date-time), so that it costs no more than the value. A present
// text is never null: a null text given as present is kept as an empty one
// (a null date-time has no such twin and stays empty).
// Reads like std::optional, and converts to and from it.
template<class T> class InlineOptional {
public:
    using value_type = T;

    InlineOptional() noexcept = default;
    InlineOptional(std::nullopt_t) noexcept { } // NOLINT(google-explicit-constructor)
    InlineOptional(const T &value) // NOLINT(google-explicit-constructor)
        : m_value(present(value))
    {
    }
    InlineOptional(T &&value) // NOLINT(google-explicit-constructor)
        : m_value(present(std::move(value)))
    {
    }
    InlineOptional(const std::optional<T> &value) // NOLINT(google-explicit-constructor)
        : m_value(value ? present(*value) : T())
    {
    }
    InlineOptional(std::optional<T> &&value) // NOLINT(google-explicit-constructor)
        : m_value(value ? present(std::move(*value)) : T())
    {
    }

    [[nodiscard]] bool has_value() const noexcept { return !m_value.isNull(); }
    explicit operator bool() const noexcept { return has_value(); }
    const T &operator*() const noexcept { return m_value; }
    T &operator*() noexcept { return m_value; }
    const T *operator->() const noexcept { return &m_value; }
    T *operator->() noexcept { return &m_value; }
    [[nodiscard]] const T &value() const
    {
        if (!has_value())
            throw std::bad_optional_access();
        return m_value;
    }
    template<class U> [[nodiscard]] T value_or(U &&fallback) const
    {
        return has_value() ? m_value : static_cast<T>(std::forward<U>(fallback));
    }
    void reset() noexcept { m_value = T(); }
    template<class... Args> T &emplace(Args &&...args)
    {
        m_value = present(T(std::forward<Args>(args)...));
        return m_value;
    }

    operator std::optional<T>() const // NOLINT(google-explicit-constructor)
    {
        return has_value() ? std::optional<T>(m_value) : std::nullopt;
    }
    [[nodiscard]] std::optional<T> toOptional() const { return *this; }

    friend bool operator==(const InlineOptional &a, const InlineOptional &b)
    {
        return a.has_value() == b.has_value() && (!a.has_value() || a.m_value == b.m_value);
    }
    friend bool operator==(const InlineOptional &a, std::nullopt_t) noexcept { return !a.has_value(); }
    friend bool operator==(const InlineOptional &a, const T &b) { return a.has_value() && a.m_value == b; }
    friend bool operator==(const InlineOptional &a, const std::optional<T> &b)
    {
        return a.has_value() == b.has_value() && (!b || a.m_value == *b);
    }

private:
    static T present(T value)
    {
        if constexpr (std::is_same_v<T, QString>) {
            if (value.isNull())
                return QStringLiteral("");
        }
        return value;
    }

    T m_value;
};

} // namespace tl::db
