#pragma once

// Sharing a split group and claiming an invite, as the screens see them: the
// services' interfaces, their problems and the checks of a claim token. The
// cloud arms live in tl_split_cloud.

#include "tl_core/failure.h"
#include "tl_split/split_book.h"
#include "tl_split/split_model.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

namespace tl::split {

enum class AtelioSplitShareProblem {
    signIn,
    unreachable,
    noLink,
    notMember,
    rateLimited,
    unavailable,
    inviteFailed
};
[[nodiscard]] Message messageOf(AtelioSplitShareProblem problem);

// A sharing problem; its message is the problem's sentence.
class AtelioSplitShareException : public Failure {
public:
    explicit AtelioSplitShareException(AtelioSplitShareProblem problem, const QString &detail = {});
    [[nodiscard]] AtelioSplitShareProblem problem() const noexcept { return m_problem; }

private:
    AtelioSplitShareProblem m_problem;
};

struct SplitShareLink {
    QString url;
    friend bool operator==(const SplitShareLink &, const SplitShareLink &) = default;
};

// A shared group as its members read it from the cloud.
struct SharedSplitGroup {
    QString groupId = {};
    QString name = {};
    QList<std::pair<QString, QString>> members = {}; // member id, the name the group shows
    QList<SplitExpense> expenses = {}; // member ids as the group has them
};

// The records a user who joined `group` as `memberId` keeps of it: that
// member becomes "me"; every other member a linked person under the member
// id, named as the group shows them.
struct JoinedGroupRecords {
    QList<SplitPerson> people;
    QList<SplitExpense> expenses;
};
[[nodiscard]] JoinedGroupRecords joinedGroupRecords(const SharedSplitGroup &group, const QString &memberId);

class SplitShareService {
public:
    virtual ~SplitShareService() = default;
    // Publishes the group under the signed-in user; AtelioSplitShareException
    // (signIn) before anything is written when no one is.
    [[nodiscard]] virtual QCoro::Task<void> shareGroup(QString currency, QList<SplitExpense> expenses,
        QString groupId, QString groupName, QList<SplitPerson> people, QString ownerDisplayName)
        = 0;
    // A one-time link that joins whoever opens it as this person.
    [[nodiscard]] virtual QCoro::Task<SplitShareLink> mintPersonalInvite(QString groupId, SplitPerson person)
        = 0;
    // The group as its members read it; a member's expense that does not
    // read is left out.
    [[nodiscard]] virtual QCoro::Task<SharedSplitGroup> fetchGroup(QString groupId) = 0;
};

enum class AtelioSplitClaimProblem { unreachable, notAdded, expired, alreadyClaimed };
[[nodiscard]] Message messageOf(AtelioSplitClaimProblem problem);

// One redeem that got a definite answer: linked to a group, or refused.
struct AtelioSplitClaimOutcome {
    std::optional<QString> groupId = std::nullopt;
    std::optional<QString> groupName = std::nullopt; // none: the group came without one
    std::optional<AtelioSplitClaimProblem> problem = std::nullopt;
    // The member the account was linked to, when linked.
    std::optional<QString> memberId = std::nullopt;
    [[nodiscard]] bool linked() const { return groupId.has_value(); }
    friend bool operator==(const AtelioSplitClaimOutcome &, const AtelioSplitClaimOutcome &) = default;
};

// No definite answer to a typed code (network, time-out, 401, 5xx).
class AtelioSplitClaimException : public Failure {
public:
    explicit AtelioSplitClaimException(const QString &detail = {});
    [[nodiscard]] AtelioSplitClaimProblem problem() const noexcept
    {
        return AtelioSplitClaimProblem::unreachable;
    }
};

// The one claim token that waits for the user: kept until redeemed with a
// definite answer; a new capture replaces it.
class SplitClaimService {
public:
    virtual ~SplitClaimService() = default;
    [[nodiscard]] virtual QString tokenPrefix() const = 0;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> pendingToken() = 0;
    // Stores the token of an app-scheme invite link; false, storing nothing,
    // for any other link.
    [[nodiscard]] virtual QCoro::Task<bool> captureFromUri(QUrl uri) = 0;
    // The user said no to the pending invite.
    [[nodiscard]] virtual QCoro::Task<void> dropPending() = 0;
    // The token of what the user typed or pasted: a code, an app-scheme link
    // or the web invite link; none for anything else.
    [[nodiscard]] virtual std::optional<QString> tokenFromTyped(const QString &text) const = 0;
    // None while nothing is pending or no answer came (the token stays).
    // An empty display name lets the backend keep the name of the invite.
    [[nodiscard]] virtual QCoro::Task<std::optional<AtelioSplitClaimOutcome>> redeemPending(
        QString displayName)
        = 0;
    // Never stores the token; AtelioSplitClaimException without an answer,
    // a Failure (unauthorized) when no one is signed in.
    [[nodiscard]] virtual QCoro::Task<AtelioSplitClaimOutcome> redeemManualToken(
        QString displayName, QString token)
        = 0;
};

// A small text kept for the user between runs; empty means none.
class SplitTextPreference {
public:
    virtual ~SplitTextPreference() = default;
    [[nodiscard]] virtual QCoro::Task<QString> load() = 0;
    [[nodiscard]] virtual QCoro::Task<void> save(QString text) = 0;
};

// The app's link scheme.
inline const QString kAppLinkScheme = QStringLiteral("tillora-atelio");
// The prefix followed by 1 to 200 letters, digits, "-" or "_".
[[nodiscard]] bool isSplitClaimToken(const QString &token, const QString &prefix);
// The claim token of "tillora-atelio://split…?claimToken=…"; none for
// another scheme or host, or a token without the prefix.
[[nodiscard]] std::optional<QString> claimTokenOfAppLink(const QUrl &uri, const QString &prefix);
// The claim token of the invite link `inviteBase` + "/s?claimToken=…"
// (same scheme, host and port); none otherwise.
[[nodiscard]] std::optional<QString> claimTokenOfInviteLink(
    const QUrl &uri, const QUrl &inviteBase, const QString &prefix);
// A bare token, an app link or an invite link, blanks around it dropped.
[[nodiscard]] std::optional<QString> claimTokenOfTyped(
    const QString &text, const QUrl &inviteBase, const QString &prefix);
// "tillora-atelio://split/join?claimToken=…".
[[nodiscard]] QUrl appInviteLink(const QString &token);

} // namespace tl::split
