/*
 * Publishes a split group as store documents, mints invite links to it and reads a shared group
 * back. shareGroup finds the signed-in user and hands the id to publishGroup, which puts it in
 * place of the local "me" before anything with member ids is written. mintPersonalInvite gets an
 * ID token and leaves the request to mintInviteLink. Writes go through the publish backend, reads
 * through the optional reader, and an invite is useful only for a member that a publish has
 * written.
 */
#include "tl_split_cloud/atelio_split_share_service.h"

#include "tl_cloud_rest/backend_functions.h"
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_core/identity/auth_service.h"
#include "tl_split/balance_engine.h"
#include "tl_split/split_json.h"
#include "tl_split_cloud/rest_split_publish_backend.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace tl::split {

Q_LOGGING_CATEGORY(lcSplitShare, "tl.split.share")

namespace {

// Maps a refused mint to the problem shown to the user. Only 503 counts as unavailable; another
// server error such as 500 falls to inviteFailed.
AtelioSplitShareProblem problemOfStatus(int status)
{
    switch (status) {
    case 401:
        return AtelioSplitShareProblem::signIn;
    case 403:
        return AtelioSplitShareProblem::notMember;
    case 429:
        return AtelioSplitShareProblem::rateLimited;
    case 503:
        return AtelioSplitShareProblem::unavailable;
    default:
        return AtelioSplitShareProblem::inviteFailed;
    }
}

} // namespace

AtelioSplitShareService::AtelioSplitShareService(Parts parts)
    : m_parts(std::move(parts))
{
}

QCoro::Task<void> AtelioSplitShareService::shareGroup(QString currency, QList<SplitExpense> expenses,
    QString groupId, QString groupName, QList<SplitPerson> people, QString ownerDisplayName)
{
    // The id is copied once, so the whole publish runs under one owner even if the sign-in changes
    // while it is suspended.
    const std::optional<QString> owner = m_parts.auth.current().userId;
    if (!owner || owner->isEmpty())
        throw AtelioSplitShareException(AtelioSplitShareProblem::signIn);
    co_await publishGroup(std::move(currency), std::move(expenses), std::move(groupId), std::move(groupName),
        std::move(people), std::move(ownerDisplayName), *owner);
}

QCoro::Task<void> AtelioSplitShareService::publishGroup(QString currency, QList<SplitExpense> expenses,
    QString groupId, QString groupName, QList<SplitPerson> people, QString ownerDisplayName,
    QString ownerUserId)
{
    using namespace SplitShareWire;
    // The group and the owner's member document are written one by one ahead of the batch. If a
    // later step throws they stay, and publishing again merges over them.
    co_await m_parts.backend.setMerge(groupPath(groupId), groupDoc(groupName, ownerUserId, currency));
    co_await m_parts.backend.setMerge(memberPath(groupId, ownerUserId), memberDoc(ownerDisplayName));
    QList<SplitExpense> remapped;
    remapped.reserve(expenses.size());
    // "me" names a different person on each device, so the shared records carry the owner's user
    // id instead. An expense among "me" and "p-ann" is stored as one among the owner's id and
    // "p-ann".
    const QHash<QString, QString> mapping {{kMe, ownerUserId}};
    for (const SplitExpense &expense : expenses)
        remapped.append(expense.remapMemberIds(mapping));
    // Built from the remapped expenses, so the net positions are keyed by the same ids as the
    // member documents.
    const QVariantMap snapshot = shareSnapshotFields(
        shareSnapshot(remapped, currency), currency, minorUnitDigitsFor(remapped, currency));
    SplitMergeBatch batch;
    // A deleted person gets no document in this batch; nothing already stored is removed.
    for (const SplitPerson &person : people)
        if (!person.deletedAt)
            batch.append({memberPath(groupId, person.uid), memberDoc(person.name)});
    for (const SplitExpense &expense : remapped)
        batch.append({expensePath(groupId, expense.uid), expenseFields(expense)});
    // This merges into the group document written first, adding to its name, creator and currency.
    // Being in the same batch as the expenses, the positions land together with them or not at
    // all.
    batch.append({groupPath(groupId), snapshot});
    co_await m_parts.backend.commitMergeBatch(std::move(batch));
}

QCoro::Task<SplitShareLink> AtelioSplitShareService::mintInviteLink(
    QString groupId, QString idToken, QString displayNameHint, QString memberId)
{
    QJsonObject request {{QStringLiteral("groupId"), groupId}};
    // The member id and the name hint are optional: an empty one is left out, not sent as empty
    // text.
    if (!memberId.isEmpty())
        request.insert(QStringLiteral("memberId"), memberId);
    if (!displayNameHint.isEmpty())
        request.insert(QStringLiteral("displayNameHint"), displayNameHint);
    net::HttpResponse answer;
    // Whatever the call throws becomes unreachable, while an answer with a bad status is sorted by
    // problemOfStatus below.
    try {
        answer = co_await m_parts.functions.call(QStringLiteral("CreateInviteLink"), std::move(request),
            std::move(idToken), [this] { return m_parts.auth.forceFreshIdToken(); });
    } catch (const std::exception &e) {
        qCWarning(lcSplitShare).noquote() << "AtelioSplitShareService: mint failed:" << e.what();
        throw AtelioSplitShareException(AtelioSplitShareProblem::unreachable, QString::fromUtf8(e.what()));
    }
    // The log gets up to 512 bytes of the answer's body; the exception carries only the status.
    if (answer.status != 200) {
        qCWarning(lcSplitShare).noquote()
            << QStringLiteral("AtelioSplitShareService: CreateInviteLink %1: %2")
                   .arg(answer.status)
                   .arg(QString::fromUtf8(answer.body.left(512)));
        throw AtelioSplitShareException(
            problemOfStatus(answer.status), QStringLiteral("CreateInviteLink %1").arg(answer.status));
    }
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(answer.body, &error);
    if (error.error != QJsonParseError::NoError || !json.isObject())
        throw std::runtime_error("CreateInviteLink answered 200 without a JSON object");
    const QJsonValue token = json.object().value(QLatin1String("token"));
    // A 200 whose token is missing, empty or not a string yields noLink, kept apart from an invite
    // the backend refused.
    if (!token.isString() || token.toString().isEmpty())
        throw AtelioSplitShareException(AtelioSplitShareProblem::noLink);
    co_return SplitShareLink {SplitShareWire::inviteUrl(m_parts.inviteBase, token.toString()).toString()};
}

QCoro::Task<SplitShareLink> AtelioSplitShareService::mintPersonalInvite(QString groupId, SplitPerson person)
{
    const std::optional<QString> token = co_await m_parts.auth.freshIdToken();
    if (!token || token->isEmpty())
        throw AtelioSplitShareException(AtelioSplitShareProblem::signIn);
    // The uid is the member id that publishGroup wrote, so the claim links to that existing member
    // document; the name is only a hint.
    co_return co_await mintInviteLink(std::move(groupId), *token, person.name, person.uid);
}

namespace {

// Does not return, so callers may dereference their result right after the check.
[[noreturn]] void readFailed(const cloud::CloudStoreFailure &failure)
{
    throw SplitPublishFailure(QStringLiteral("split group read failed (%1): %2")
                                  .arg(cloud::failureKindText(failure.kind), failure.message)
                                  .toStdString());
}

// The id of a document from its full name: "split_groups/g1/members/p-ann" gives "p-ann".
QString lastSegment(const QString &name)
{
    return name.section(QLatin1Char('/'), -1);
}

} // namespace

QCoro::Task<SharedSplitGroup> AtelioSplitShareService::fetchGroup(QString groupId)
{
    // The reader is null by default, so a service built only for publishing must not be asked to
    // fetch.
    if (!m_parts.reader)
        throw std::logic_error("no cloud store to read the group from");
    cloud::CloudStoreRestClient &reader = *m_parts.reader;
    const QString path = SplitShareWire::groupPath(groupId);
    const auto group = co_await reader.get(path);
    if (!group)
        readFailed(group.error());
    SharedSplitGroup shared {.groupId = groupId};
    // A read can succeed and still hold no document; the name then stays empty and the fetch goes
    // on.
    if (*group)
        shared.name = (**group).value(QStringLiteral("name")).toString();
    // The group, its members and its expenses come from three separate reads, so a publish in
    // between can show in the later ones only.
    const auto members = co_await reader.runQuery(QStringLiteral("members"), path);
    if (!members)
        readFailed(members.error());
    for (const cloud::CloudQueryDocument &member : *members)
        shared.members.append(
            {lastSegment(member.name), member.fields.value(QStringLiteral("displayName")).toString()});
    const auto expenses = co_await reader.runQuery(QStringLiteral("expenses"), path);
    if (!expenses)
        readFailed(expenses.error());
    for (const cloud::CloudQueryDocument &expense : *expenses) {
        // Goes back through JSON text, the reverse of expenseFields. An expense that raises a
        // Failure is logged and skipped, so one bad record does not hide the rest of the group.
        try {
            shared.expenses.append(expenseFromJson(
                QJsonDocument(QJsonObject::fromVariantMap(expense.fields)).toJson(QJsonDocument::Compact)));
        } catch (const Failure &) {
            qCWarning(lcSplitShare) << "left out a shared expense that does not read";
        }
    }
    co_return shared;
}

} // namespace tl::split
