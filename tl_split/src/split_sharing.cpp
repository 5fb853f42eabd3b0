/*
 * Covers the sharing of a split group: messages for failures, reading and building invite links,
 * and the records for someone who joins. Each way of entering a token ends in isSplitClaimToken,
 * whether it comes from an app link, an invite link or typed text. joinedGroupRecords then recasts
 * a shared group from the joining member's point of view.
 */
#include "tl_split/split_sharing.h"

#include "tl_core/message_ids.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace tl::split {

Message messageOf(AtelioSplitShareProblem problem)
{
    // The switch has no default, so a compiler can warn when a new enumerator is not handled.
    // inviteFailed leaves the switch for the general message at the end.
    switch (problem) {
    case AtelioSplitShareProblem::signIn:
        return msg::splitsShareSignIn();
    case AtelioSplitShareProblem::unreachable:
        return msg::splitsServerUnreachable();
    case AtelioSplitShareProblem::noLink:
        return msg::splitsShareNoLink();
    case AtelioSplitShareProblem::notMember:
        return msg::splitsShareNotMember();
    case AtelioSplitShareProblem::rateLimited:
        return msg::splitsShareRateLimited();
    case AtelioSplitShareProblem::unavailable:
        return msg::splitsShareUnavailable();
    case AtelioSplitShareProblem::inviteFailed:
        break;
    }
    return msg::splitsShareInviteFailed();
}

namespace {

FailureReason reasonOf(AtelioSplitShareProblem problem)
{
    switch (problem) {
    case AtelioSplitShareProblem::signIn:
        return FailureReason::unauthorized;
    case AtelioSplitShareProblem::unreachable:
        return FailureReason::offline;
    case AtelioSplitShareProblem::rateLimited:
        return FailureReason::rateLimited;
    case AtelioSplitShareProblem::unavailable:
        return FailureReason::server;
    case AtelioSplitShareProblem::notMember:
        return FailureReason::permissionDenied;
    // Neither of these has a reason of its own, so both are reported as invalid.
    case AtelioSplitShareProblem::noLink:
    case AtelioSplitShareProblem::inviteFailed:
        break;
    }
    return FailureReason::invalid;
}

// Shared by the reader and by appInviteLink, so a link built here is found again under the same
// key.
const QString kClaimTokenKey = QStringLiteral("claimToken");

std::optional<QString> tokenInQuery(const QUrl &uri, const QString &prefix)
{
    // A link without the key gives an empty string, which the token check refuses, so absence
    // needs no test of its own.
    const QString token = QUrlQuery(uri).queryItemValue(kClaimTokenKey, QUrl::FullyDecoded);
    if (!isSplitClaimToken(token, prefix))
        return std::nullopt;
    return token;
}

} // namespace

AtelioSplitShareException::AtelioSplitShareException(AtelioSplitShareProblem problem, const QString &detail)
    : Failure(reasonOf(problem), messageOf(problem), detail)
    , m_problem(problem)
{
}

Message messageOf(AtelioSplitClaimProblem problem)
{
    switch (problem) {
    case AtelioSplitClaimProblem::unreachable:
        return msg::splitsServerUnreachable();
    case AtelioSplitClaimProblem::expired:
        return msg::splitsClaimExpired();
    case AtelioSplitClaimProblem::alreadyClaimed:
        return msg::splitsClaimAlreadyClaimed();
    case AtelioSplitClaimProblem::notAdded:
        break;
    }
    return msg::splitsClaimNotAdded();
}

// Takes no problem: this exception stands for the unreachable case alone and carries the same
// message that messageOf gives for it.
AtelioSplitClaimException::AtelioSplitClaimException(const QString &detail)
    : Failure(FailureReason::offline, msg::splitsServerUnreachable(), detail)
{
}

bool isSplitClaimToken(const QString &token, const QString &prefix)
{
    static const QRegularExpression rest(QStringLiteral("^[A-Za-z0-9_-]{1,200}$"));
    // An empty prefix is refused first, because startsWith is true for one and the prefix test
    // would then mean nothing. The prefix alone is no token either: at least one more character
    // must follow, and the limit of 200 does not count the prefix.
    return !prefix.isEmpty() && token.startsWith(prefix) && rest.match(token.mid(prefix.size())).hasMatch();
}

std::optional<QString> claimTokenOfAppLink(const QUrl &uri, const QString &prefix)
{
    if (!uri.isValid() || uri.scheme() != kAppLinkScheme || uri.host() != QLatin1String("split"))
        return std::nullopt;
    return tokenInQuery(uri, prefix);
}

std::optional<QString> claimTokenOfInviteLink(const QUrl &uri, const QUrl &inviteBase, const QString &prefix)
{
    // Without a configured base no link matches. Only the scheme, host and port are taken from the
    // base; the path is fixed. port() gives -1 when a link names none, so a port written out does
    // not equal one left out.
    if (!uri.isValid() || inviteBase.isEmpty() || uri.scheme() != inviteBase.scheme()
        || uri.host() != inviteBase.host() || uri.port() != inviteBase.port()
        || uri.path() != QLatin1String("/s"))
        return std::nullopt;
    return tokenInQuery(uri, prefix);
}

std::optional<QString> claimTokenOfTyped(const QString &text, const QUrl &inviteBase, const QString &prefix)
{
    const QString typed = text.trimmed();
    // A bare token is tried first. Other text must contain "://" before it is parsed as a link, so
    // ordinary words end here with none.
    if (isSplitClaimToken(typed, prefix))
        return typed;
    if (!typed.contains(QLatin1String("://")))
        return std::nullopt;
    // Strict mode refuses a malformed address instead of repairing it, and both link readers turn
    // an invalid QUrl down.
    const QUrl uri(typed, QUrl::StrictMode);
    if (auto token = claimTokenOfAppLink(uri, prefix))
        return token;
    return claimTokenOfInviteLink(uri, inviteBase, prefix);
}

JoinedGroupRecords joinedGroupRecords(const SharedSplitGroup &group, const QString &memberId)
{
    JoinedGroupRecords records;
    // Only the joining member is renamed. With memberId m1 and the members m1 and m2, m1 becomes
    // kMe in each expense, while m2 keeps its id and so still matches the person record made
    // below.
    QHash<QString, QString> mapping {{memberId, kMe}};
    for (const auto &[id, name] : group.members) {
        // The joining member needs no person record, being kMe from now on. A member already
        // called kMe is skipped as well, since that id stands for the user of this book.
        if (id == memberId || id == kMe)
            continue;
        records.people.append({.uid = id,
            .name = name.trimmed(),
            .deletedAt = std::nullopt,
            .linkedMemberId = id,
            .sourceGroupId = group.groupId});
    }
    for (const SplitExpense &expense : group.expenses)
        records.expenses.append(expense.remapMemberIds(mapping));
    return records;
}

QUrl appInviteLink(const QString &token)
{
    QUrl link;
    link.setScheme(kAppLinkScheme);
    link.setHost(QStringLiteral("split"));
    link.setPath(QStringLiteral("/join"));
    QUrlQuery query;
    // The token is percent-encoded before it goes in, so a character such as & in it cannot end
    // the query item; tokenInQuery decodes it fully on the way back.
    query.addQueryItem(kClaimTokenKey, QString::fromLatin1(QUrl::toPercentEncoding(token)));
    link.setQuery(query);
    return link;
}

} // namespace tl::split
