#pragma once

#include <type_traits>
#include <utility>
#include <variant>

namespace tl {

// The error side of an Expected, so a value and an error of the same type
// cannot be mistaken for each other.
template<class E> struct Unexpected {
    E error;
};
template<class E> [[nodiscard]] Unexpected<std::decay_t<E>> unexpected(E &&error)
{
    return {std::forward<E>(error)};
}

// A value, or the reason there is none: for an outcome a caller is expected
// to look at (a refusal, a job's result), where a thrown failure would be the
// wrong shape.
template<class T, class E> class [[nodiscard]] Expected {
public:
    Expected(T value)
        : m_state(std::in_place_index<0>, std::move(value))
    {
    }
    Expected(Unexpected<E> error)
        : m_state(std::in_place_index<1>, std::move(error.error))
    {
    }

    [[nodiscard]] bool hasValue() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }
    // Only with a value; only without one.
    [[nodiscard]] const T &value() const & { return std::get<0>(m_state); }
    [[nodiscard]] T &&value() && { return std::get<0>(std::move(m_state)); }
    [[nodiscard]] const E &error() const { return std::get<1>(m_state); }
    const T *operator->() const { return &value(); }
    const T &operator*() const & { return value(); }

    friend bool operator==(const Expected &, const Expected &) = default;

private:
    std::variant<T, E> m_state;
};

template<class E> class [[nodiscard]] Expected<void, E> {
public:
    Expected() = default;
    Expected(Unexpected<E> error)
        : m_state(std::in_place_index<1>, std::move(error.error))
    {
    }

    [[nodiscard]] bool hasValue() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return hasValue(); }
    [[nodiscard]] const E &error() const { return std::get<1>(m_state); }

    friend bool operator==(const Expected &, const Expected &) = default;

private:
    std::variant<std::monostate, E> m_state;
};

} // namespace tl
