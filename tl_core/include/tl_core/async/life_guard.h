#pragma once

#include <cstdint>
#include <memory>

namespace tl {

// For a coroutine or callback that may resume after the object that started
// it went: the object holds a LifeGuard, the work holds a token of it and
// checks it after every suspension before it touches the object again.
//
// A token from token() holds while the owner lives. A token from newRound()
// also ends at the owner's next newRound() or endRound(), so work that a
// newer start overtook (a rebuilt cell, a document opened again) stands
// down. Declare the guard as the owner's last member: it ends first, so work
// resumed while the other members go already sees its owner gone.
//
// Tokens are checked on the owner's thread.
class LifeGuard {
    struct State {
        bool alive = true;
        std::uint64_t round = 0;
    };

public:
    class Token {
    public:
        Token() = default; // never holds
        [[nodiscard]] bool holds() const noexcept
        {
            return m_state && m_state->alive && (!m_bound || m_state->round == m_round);
        }
        explicit operator bool() const noexcept { return holds(); }

    private:
        friend class LifeGuard;
        Token(std::shared_ptr<const State> state, bool bound, std::uint64_t round)
            : m_state(std::move(state))
            , m_bound(bound)
            , m_round(round)
        {
        }
        std::shared_ptr<const State> m_state;
        bool m_bound = false;
        std::uint64_t m_round = 0;
    };

    // A pointer to the owner that reads null once the token no longer holds.
    template<class T> class Ptr {
    public:
        Ptr() = default;
        Ptr(T *object, Token token)
            : m_object(object)
            , m_token(std::move(token))
        {
        }
        [[nodiscard]] T *get() const noexcept { return m_token ? m_object : nullptr; }
        T *operator->() const noexcept { return get(); }
        T &operator*() const noexcept { return *get(); }
        explicit operator bool() const noexcept { return get() != nullptr; }
        [[nodiscard]] const Token &token() const noexcept { return m_token; }

    private:
        T *m_object = nullptr;
        Token m_token;
    };

    LifeGuard() = default;
    ~LifeGuard() { m_state->alive = false; }
    LifeGuard(const LifeGuard &) = delete;
    LifeGuard &operator=(const LifeGuard &) = delete;

    // Holds while the owner lives.
    [[nodiscard]] Token token() const { return Token(m_state, false, 0); }
    // Ends the tokens of earlier rounds and gives one of the new round.
    [[nodiscard]] Token newRound()
    {
        ++m_state->round;
        return Token(m_state, true, m_state->round);
    }
    // Ends the tokens of earlier rounds.
    void endRound() noexcept { ++m_state->round; }
    // The owner seen through token(), or through the current round's token.
    template<class T> [[nodiscard]] Ptr<T> guard(T *owner) const { return Ptr<T>(owner, token()); }
    template<class T> [[nodiscard]] Ptr<T> guardRound(T *owner) const
    {
        return Ptr<T>(owner, Token(m_state, true, m_state->round));
    }

private:
    // Shared with the tokens, which may outlive the owner.
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tl
