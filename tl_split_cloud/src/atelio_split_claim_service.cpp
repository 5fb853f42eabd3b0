/*
 * Takes claim tokens from app links and typed text, keeps at most one in the pending preference,
 * and redeems tokens with the backend. Both redeeming methods go through redeemToken, which gives
 * an outcome for a definite answer, nullopt for a transient one, and throws when signed out or
 * when a 200 cannot be read. redeemPending clears the stored token only on an outcome;
 * redeemManualToken leaves the preference alone and turns nullopt into an exception.
 */
#include "tl_split_cloud/atelio_split_claim_service.h"

#include "tl_cloud_rest/backend_functions.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_core/identity/auth_service.h"
#include "tl_core/message_ids.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl::split {

Q_LOGGING_CATEGORY(lcSplitClaim, "tl.split.claim")

namespace {

AtelioSplitClaimOutcome refused(AtelioSplitClaimProblem problem)
{
    return {.problem = problem};
}

} // namespace

AtelioSplitClaimService::AtelioSplitClaimService(Parts parts)
    : m_parts(std::move(parts))
{
}

QCoro::Task<std::optional<QString>> AtelioSplitClaimService::pendingToken()
{
    const QString stored = co_await m_parts.pending.load();
    // A token kept by an older run under another prefix is no invite of this backend.
    if (!isSplitClaimToken(stored, m_parts.prefix))
        co_return std::nullopt;
    co_return stored;
}

// A link without a valid token returns false before the save, so an earlier pending token survives
// it; a valid one overwrites the earlier token.
QCoro::Task<bool> AtelioSplitClaimService::captureFromUri(QUrl uri)
{
    const std::optional<QString> token = claimTokenOfAppLink(uri, m_parts.prefix);
    if (!token)
        co_return false;
    co_await m_parts.pending.save(*token);
    co_return true;
}

QCoro::Task<void> AtelioSplitClaimService::dropPending()
{
    // Empty text stands for no token: pendingToken() does not accept it as a claim token and gives
    // nullopt.
    co_await m_parts.pending.save(QString());
}

std::optional<QString> AtelioSplitClaimService::tokenFromTyped(const QString &text) const
{
    return claimTokenOfTyped(text, m_parts.inviteBase, m_parts.prefix);
}

QCoro::Task<std::optional<AtelioSplitClaimOutcome>> AtelioSplitClaimService::redeemToken(
    QString displayName, QString token)
{
    const std::optional<QString> idToken = co_await m_parts.auth.freshIdToken();
    // Thrown before any request is sent. As a Failure and not a nullopt, it lets redeemPending
    // tell being signed out from a backend that did not answer.
    if (!idToken || idToken->isEmpty())
        throw Failure(FailureReason::unauthorized, msg::splitsRedeemSignIn(), QStringLiteral("no ID token"));
    QJsonObject request {{QStringLiteral("token"), token}};
    // A blank name is left out of the request, so the member keeps the name the invite was made
    // with.
    if (const QString name = displayName.trimmed(); !name.isEmpty())
        request.insert(QStringLiteral("displayName"), name);
    net::HttpResponse answer;
    try {
        answer = co_await m_parts.functions.call(QStringLiteral("LinkMember"), std::move(request), *idToken,
            [this] { return m_parts.auth.forceFreshIdToken(); });
    } catch (const std::exception &e) {
        qCWarning(lcSplitClaim).noquote()
            << "AtelioSplitClaimService: LinkMember failed (kept for retry):" << e.what();
        co_return std::nullopt;
    }
    // The call has already retried a 401 with a forced fresh ID token, so one that arrives here
    // outlasted the retry.
    if (answer.status == 401 || answer.status >= 500) {
        qCWarning(lcSplitClaim).noquote()
            << QStringLiteral("AtelioSplitClaimService: LinkMember %1 (kept for retry)").arg(answer.status);
        co_return std::nullopt;
    }
    // From here on each refusal is an outcome and so costs a pending token: 404 and 410 read as
    // expired, 409 as already claimed, and another status such as 400 as not added.
    if (answer.status != 200) {
        qCWarning(lcSplitClaim).noquote() << QStringLiteral("AtelioSplitClaimService: LinkMember %1: %2")
                                                 .arg(answer.status)
                                                 .arg(QString::fromUtf8(answer.body.left(512)));
        if (answer.status == 404 || answer.status == 410)
            co_return refused(AtelioSplitClaimProblem::expired);
        if (answer.status == 409)
            co_return refused(AtelioSplitClaimProblem::alreadyClaimed);
        co_return refused(AtelioSplitClaimProblem::notAdded);
    }
    QJsonParseError error;
    // An unreadable 200 throws instead of giving an outcome, which leaves a pending token stored.
    const QJsonDocument json = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        throw std::runtime_error("LinkMember answered 200 without a JSON object");
    const QJsonObject body = json.object();
    const QString groupId = body.value(QLatin1String("groupId")).toString();
    // toString() gives empty text for a missing value too, so the check below also asks
    // isString(): an empty member id is accepted, an absent one is not.
    const QString memberId = body.value(QLatin1String("memberId")).toString();
    // Both name documents of the group: an id that is no path segment would reach others.
    if (!body.value(QLatin1String("memberId")).isString() || !cloud::isPathSegment(groupId)
        || (!memberId.isEmpty() && !cloud::isPathSegment(memberId)))
        co_return refused(AtelioSplitClaimProblem::notAdded);
    AtelioSplitClaimOutcome linked {.groupId = groupId, .memberId = memberId};
    if (const QString name = body.value(QLatin1String("groupName")).toString(); !name.isEmpty())
        linked.groupName = name;
    co_return linked;
}

QCoro::Task<std::optional<AtelioSplitClaimOutcome>> AtelioSplitClaimService::redeemPending(
    QString displayName)
{
    const std::optional<QString> token = co_await pendingToken();
    if (!token)
        co_return std::nullopt;
    std::optional<AtelioSplitClaimOutcome> outcome;
    try {
        outcome = co_await redeemToken(std::move(displayName), *token);
    } catch (const Failure &failure) {
        if (failure.reason() == FailureReason::unauthorized)
            co_return std::nullopt; // kept until someone is signed in
        throw;
    }
    // A refusal such as expired is an outcome as well, so it removes the token just as a success
    // does.
    if (outcome) {
        // Only the token that was redeemed goes: a link captured meanwhile stays.
        if (co_await pendingToken() == token)
            co_await m_parts.pending.save(QString());
    }
    co_return outcome;
}

QCoro::Task<AtelioSplitClaimOutcome> AtelioSplitClaimService::redeemManualToken(
    QString displayName, QString token)
{
    std::optional<AtelioSplitClaimOutcome> outcome
        = co_await redeemToken(std::move(displayName), std::move(token));
    // A typed token is stored nowhere, so there is no later retry to wait for and the caller has
    // to hear of it now.
    if (!outcome)
        throw AtelioSplitClaimException(QStringLiteral("LinkMember gave no definite answer"));
    co_return *outcome;
}

} // namespace tl::split
