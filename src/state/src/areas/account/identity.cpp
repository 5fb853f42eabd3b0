/*
 * Derives the state of the signed-in user from an auth service. A session stream follows the
 * service and the capture flag, and the user id and email are computed from its latest item. The
 * sign-in actions feed the deletion, provider and basics cells in the same way. Two coroutines run
 * the optional callbacks for cancelling a reset and checking a password, with a fixed answer when
 * there is none.
 */
#include "tl_state/areas/account/identity.h"

namespace tl {

namespace {

// Hands out one item at once and keeps nothing.
struct Done final : Subscription { };

} // namespace

IdentityCells::IdentityCells(IdentityOverrides overrides)
    : m_authService(overrides.authService ? overrides.authService : &m_stub)
    , m_session(
          [this] {
              return std::pair {m_authService.value(), m_captureTarget.value()};
          },
          [](const std::pair<AuthService *, bool> &source, auto deliver) -> std::unique_ptr<Subscription> {
              // With a capture target present the auth service is not watched at all: one
              // signed-out session is delivered and the stream stays silent.
              if (source.second) {
                  deliver(AsyncValue<AuthSession>::data(AuthSession::signedOut()));
                  return std::make_unique<Done>();
              }
              return source.first->watchSessions(std::move(deliver));
          })
    , m_uid([this]() -> std::optional<QString> {
        const auto session = m_session.item();
        return session ? session->userId : std::nullopt;
    })
    , m_email([this]() -> std::optional<QString> {
        // The email is held back unless the session has a user id, so it does not show while m_uid
        // is empty.
        const auto session = m_session.item();
        return session && session->userId ? session->email : std::nullopt;
    })
    , m_signIn(overrides.signInActions)
    , m_secondFactor(overrides.secondFactorActions)
    , m_deletion([this] { return m_signIn.value(); })
    , m_provider([this]() -> ProviderAccountActions * {
        SignInActions *actions = m_deletion.value();
        return actions ? actions->providerAccountActions() : nullptr;
    })
    , m_basics([this]() -> AccountBasics * {
        SignInActions *actions = m_signIn.value();
        return actions ? actions->providerAccountActions() : nullptr;
    })
    , m_breached(std::move(overrides.passwordBreached))
    , m_development(overrides.developmentActions)
    , m_cancelReset(std::move(overrides.cancelTwoStepReset))
    , m_clipboard(overrides.secretClipboard)
    , m_providerSignIn(overrides.providerSignIn)
{
    // Without an override m_resetNotices keeps the value it was initialised with.
    if (overrides.twoStepResetNotices)
        m_resetNotices = overrides.twoStepResetNotices;
}

QCoro::Task<TwoStepResetCancelOutcome> IdentityCells::cancelTwoStepReset() const
{
    // With no callback the answer is failed, so a caller does not take the reset for cancelled.
    if (!m_cancelReset)
        co_return TwoStepResetCancelOutcome::failed;
    const auto cancel = m_cancelReset;
    co_return co_await cancel();
}

QCoro::Task<bool> IdentityCells::passwordBreached(const QString &password) const
{
    // With no check supplied the answer is false, which a caller cannot tell from a check that ran
    // and returned false.
    if (!m_breached)
        co_return false;
    // The copy keeps the check alive should the cells go while it waits.
    const auto check = m_breached;
    co_return co_await check(password);
}

} // namespace tl
