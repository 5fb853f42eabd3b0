#pragma once

#include "tl_split/split_sharing.h"

#include <QUrl>

namespace tl {
class AuthService;
}
namespace tl::cloud {
class BackendFunctions;
}

namespace tl::split {

// Captures the claim token of an invite link into the pending preference
// and redeems it, or a typed one, with the backend's "LinkMember". A
// transient failure (no answer, 401 after the retry, 5xx) keeps a pending
// token; a definite answer removes it. The parts outlive it.
class AtelioSplitClaimService final : public SplitClaimService {
public:
    struct Parts {
        AuthService &auth;
        cloud::BackendFunctions &functions;
        SplitTextPreference &pending; // "atelio_split.pendingClaimToken"
        QString prefix; // what every claim token begins with
        QUrl inviteBase; // scheme, host and port of the web invite links
    };
    explicit AtelioSplitClaimService(Parts parts);

    [[nodiscard]] QString tokenPrefix() const override { return m_parts.prefix; }
    [[nodiscard]] QCoro::Task<std::optional<QString>> pendingToken() override;
    [[nodiscard]] QCoro::Task<bool> captureFromUri(QUrl uri) override;
    [[nodiscard]] QCoro::Task<void> dropPending() override;
    [[nodiscard]] std::optional<QString> tokenFromTyped(const QString &text) const override;
    [[nodiscard]] QCoro::Task<std::optional<AtelioSplitClaimOutcome>> redeemPending(
        QString displayName) override;
    [[nodiscard]] QCoro::Task<AtelioSplitClaimOutcome> redeemManualToken(
        QString displayName, QString token) override;

private:
    // None when no definite answer came. Throws Failure (unauthorized)
    // without an ID token.
    [[nodiscard]] QCoro::Task<std::optional<AtelioSplitClaimOutcome>> redeemToken(
        QString displayName, QString token);

    Parts m_parts;
};

} // namespace tl::split
