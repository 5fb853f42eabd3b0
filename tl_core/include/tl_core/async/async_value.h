#pragma once

#include <exception>
#include <utility>
#include <variant>

namespace tl {

// The three states of a value that arrives later: loading (nothing yet), data,
// or the error that took its place. A cheap value; equal when both load, both
// hold equal data, or both hold the same error object.
template<class T> class AsyncValue {
public:
    AsyncValue() = default; // loading
    static AsyncValue loading() { return {}; }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v.m_state.template emplace<1>(std::move(value));
        return v;
    }
    static AsyncValue error(std::exception_ptr error)
    {
        AsyncValue v;
        v.m_state.template emplace<2>(std::move(error));
        return v;
    }

    [[nodiscard]] bool isLoading() const noexcept { return m_state.index() == 0; }
    [[nodiscard]] bool hasData() const noexcept { return m_state.index() == 1; }
    [[nodiscard]] bool hasError() const noexcept { return m_state.index() == 2; }

    // The data, or nullptr while loading or in error.
    [[nodiscard]] const T *dataOrNull() const noexcept { return std::get_if<1>(&m_state); }
    // The error, or null while loading or with data.
    [[nodiscard]] std::exception_ptr errorOrNull() const noexcept
    {
        const auto *e = std::get_if<2>(&m_state);
        return e ? *e : nullptr;
    }

    // Data mapped through f; loading and error pass through unchanged.
    template<class F> [[nodiscard]] auto map(F &&f) const -> AsyncValue<std::invoke_result_t<F &, const T &>>
    {
        using U = std::invoke_result_t<F &, const T &>;
        if (const T *d = dataOrNull())
            return AsyncValue<U>::data(f(*d));
        if (hasError())
            return AsyncValue<U>::error(errorOrNull());
        return AsyncValue<U>::loading();
    }

    friend bool operator==(const AsyncValue &a, const AsyncValue &b)
    {
        if (a.m_state.index() != b.m_state.index())
            return false;
        if (a.hasData())
            return *a.dataOrNull() == *b.dataOrNull();
        return a.errorOrNull() == b.errorOrNull();
    }

private:
    std::variant<std::monostate, T, std::exception_ptr> m_state;
};

} // namespace tl
