/*
 * Plays the backend of shared splits: it issues invite links, lets a signed-in user claim one, and
 * shows the page a link opens. Requests enter through serve, which checks them and hands them on.
 * Invites and the readers of each group live in the DocumentStore under two collections of their
 * own, beside the groups. Claiming an invite adds the user to the group's readers, and allows
 * consults that document when it decides on access to group documents.
 */
#include "split_functions.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>

namespace tl::standin {

namespace {

constexpr std::chrono::hours kInviteLifetime {24 * 7};
// Both prefixes end in a slash, so that an id can be appended directly. expireInvites takes the
// slash off to get the collection's name.
const QString kInvites = QStringLiteral("__split_invites/");
const QString kReaders = QStringLiteral("__split_readers/");

FunctionReply answer(const QJsonObject &body, int status = 200)
{
    return {status, QJsonDocument(body).toJson(QJsonDocument::Compact)};
}

// The error code is the whole body, for example {"error":"expired"} with status 410.
FunctionReply refusal(int status, const char *code)
{
    return answer(QJsonObject {{QStringLiteral("error"), QLatin1String(code)}}, status);
}

// Store fields hold typed wire values, not bare JSON, so a text is wrapped as {"stringValue":
// ...}. textOf unwraps it and gives an empty string when the field is missing or of another type.
QJsonObject text(const QString &value)
{
    return {{QStringLiteral("stringValue"), value}};
}

QString textOf(const QJsonObject &fields, const char *name)
{
    return fields.value(QLatin1String(name)).toObject().value(QLatin1String("stringValue")).toString();
}

// The wire form carries integers as decimal text. A missing or unreadable value becomes 0, which
// makes an invite without an expiry count as expired.
qint64 integerOf(const QJsonObject &fields, const char *name)
{
    return fields.value(QLatin1String(name))
        .toObject()
        .value(QLatin1String("integerValue"))
        .toString()
        .toLongLong();
}

// Ids from requests are joined into store paths. One with a slash, such as "a/b", would address a
// document at another depth.
bool isSegment(const QString &id)
{
    return !id.isEmpty() && !id.contains(QLatin1Char('/')) && id != QLatin1String(".")
        && id != QLatin1String("..");
}

QString newToken(const QString &prefix)
{
    // Six 32-bit words fill the 24 bytes exactly, so the two numbers must change together. 24
    // bytes become 32 base64 characters, and the URL alphabet has no slash, so the token can serve
    // as a document id.
    QByteArray bytes(24, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), 6);
    return prefix
        + QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString htmlEscaped(const QString &value)
{
    return value.toHtmlEscaped();
}

} // namespace

SplitFunctions::SplitFunctions(DocumentStore &store, QString claimPrefix)
    : m_store(store)
    , m_prefix(std::move(claimPrefix))
{
}

// Nothing means the path is not one of these routes and the caller may try others. The invite page
// is answered before the sign-in check, since whoever opens a link has no token to send. For the
// two functions the method, the user and the body are checked in that order, so a wrong method
// gives 405 even without a user.
std::optional<FunctionReply> SplitFunctions::serve(const QString &method, const QString &path,
    const QUrlQuery &query, const QByteArray &body, const std::optional<QString> &uid)
{
    if (path == QLatin1String("/s"))
        return method == QLatin1String("GET") ? invitePage(query) : refusal(405, "method");
    if (path != QLatin1String("/CreateInviteLink") && path != QLatin1String("/LinkMember"))
        return std::nullopt;
    if (method != QLatin1String("POST"))
        return refusal(405, "method");
    if (!uid)
        return refusal(401, "unauthenticated");
    const QJsonDocument json = QJsonDocument::fromJson(body);
    if (!json.isObject())
        return refusal(400, "invalid-argument");
    if (path == QLatin1String("/CreateInviteLink"))
        return createInviteLink(*uid, json.object());
    return linkMember(*uid, json.object());
}

// Decides access to a path of the form "split_groups/{id}" or below it. The creator may do
// everything, and a user listed in the group's readers document may only read.
bool SplitFunctions::allows(const QString &uid, const QString &path, bool write)
{
    const QStringList segments = path.split(QLatin1Char('/'));
    if (segments.size() < 2)
        return false;
    const std::optional<StoredDocument> group = m_store.get(QStringLiteral("split_groups/") + segments[1]);
    // While the group does not exist only its own document is open, so that it can be created. Its
    // members have to wait until it is there.
    if (!group)
        return segments.size() == 2; // a new group's own document
    if (textOf(group->fields, "createdBy") == uid)
        return true;
    if (write)
        return false;
    const std::optional<StoredDocument> readers = m_store.get(kReaders + segments[1]);
    // The readers document uses the uid as the field name, so the field's presence is what grants
    // access.
    return readers && readers->fields.contains(uid);
}

// Ends all invites at once by rewriting their expiry, so that the expired answer of linkMember can
// be reached without waiting a week.
void SplitFunctions::expireInvites()
{
    // Few invites live in a stand-in: a walk over the collection is enough.
    const auto listed = m_store.runQuery(QString(),
        QJsonObject {{QStringLiteral("from"),
            QJsonArray {QJsonObject {{QStringLiteral("collectionId"), kInvites.chopped(1)}}}}});
    const auto *reply = std::get_if<QByteArray>(&listed);
    if (!reply)
        return;
    const qint64 past = QDateTime::currentSecsSinceEpoch() - 1;
    for (const QJsonValue &hit : QJsonDocument::fromJson(*reply).array()) {
        const QString name = hit.toObject()
                                 .value(QLatin1String("document"))
                                 .toObject()
                                 .value(QLatin1String("name"))
                                 .toString();
        if (name.isEmpty())
            continue;
        // The query returns full resource names while get and put take paths below the documents
        // root. The extra 1 removes the slash between them.
        const QString relative = name.mid(m_store.resourcePrefix().size() + 1);
        std::optional<StoredDocument> invite = m_store.get(relative);
        if (!invite)
            continue;
        // Only the expiry changes. The document is written back with its other fields, so a
        // claimed invite keeps its claimedBy.
        invite->fields.insert(QStringLiteral("expiresAt"),
            QJsonObject {{QStringLiteral("integerValue"), QString::number(past)}});
        m_store.put(relative, invite->fields);
    }
}

FunctionReply SplitFunctions::createInviteLink(const QString &uid, const QJsonObject &request)
{
    const QString groupId = request.value(QLatin1String("groupId")).toString();
    if (!isSegment(groupId))
        return refusal(400, "invalid-argument");
    const std::optional<StoredDocument> group = m_store.get(QStringLiteral("split_groups/") + groupId);
    // A group that does not exist and a group of someone else get the same answer. Only the
    // creator can invite.
    if (!group || textOf(group->fields, "createdBy") != uid)
        return refusal(403, "permission-denied");
    const QString memberId = request.value(QLatin1String("memberId")).toString();
    // An empty member id is allowed and means that the invite is not tied to a prepared member;
    // linkMember then uses the uid of the claiming user.
    if (!memberId.isEmpty() && !isSegment(memberId))
        return refusal(400, "invalid-argument");
    // Seven days are 604800 seconds. The store keeps the expiry in Unix seconds for comparison,
    // while the reply gives it as ISO text.
    const qint64 expires = QDateTime::currentSecsSinceEpoch()
        + std::chrono::duration_cast<std::chrono::seconds>(kInviteLifetime).count();
    const QString token = newToken(m_prefix);
    QJsonObject invite {{QStringLiteral("groupId"), text(groupId)},
        {QStringLiteral("memberId"), text(memberId)},
        {QStringLiteral("displayNameHint"), text(request.value(QLatin1String("displayNameHint")).toString())},
        {QStringLiteral("expiresAt"),
            QJsonObject {{QStringLiteral("integerValue"), QString::number(expires)}}}};
    m_store.put(kInvites + token, invite);
    return answer({{QStringLiteral("token"), token},
        {QStringLiteral("expiresAt"),
            QDateTime::fromSecsSinceEpoch(expires, Qt::UTC).toString(Qt::ISODate)}});
}

FunctionReply SplitFunctions::linkMember(const QString &uid, const QJsonObject &request)
{
    const QString token = request.value(QLatin1String("token")).toString();
    // Tested before the look-up, because the token becomes part of a store path.
    if (!token.startsWith(m_prefix) || !isSegment(token))
        return refusal(404, "not-found");
    std::optional<StoredDocument> invite = m_store.get(kInvites + token);
    if (!invite)
        return refusal(404, "not-found");
    // Expiry is tested before the claim, so an invite that is both expired and claimed answers
    // 410.
    if (integerOf(invite->fields, "expiresAt") <= QDateTime::currentSecsSinceEpoch())
        return refusal(410, "expired");
    // An invite works once. A repeated claim gets 409 even from the user who made the first one.
    if (!textOf(invite->fields, "claimedBy").isEmpty())
        return refusal(409, "already-claimed");
    const QString groupId = textOf(invite->fields, "groupId");
    const std::optional<StoredDocument> group = m_store.get(QStringLiteral("split_groups/") + groupId);
    if (!group)
        return refusal(404, "not-found");
    QString memberId = textOf(invite->fields, "memberId");
    if (memberId.isEmpty())
        memberId = uid;
    const QString memberPath = QStringLiteral("split_groups/%1/members/%2").arg(groupId, memberId);
    // Starts from the stored member, if there is one, so that fields not touched here survive the
    // put below.
    QJsonObject member = m_store.get(memberPath).value_or(StoredDocument {}).fields;
    member.insert(QStringLiteral("linkedUid"), text(uid));
    // The name sent by the user comes first, then the one the member already has, then the hint
    // from the invite. A name of spaces only counts as none. If all three are empty, an empty name
    // is stored.
    QString displayName = request.value(QLatin1String("displayName")).toString().trimmed();
    if (displayName.isEmpty())
        displayName = textOf(member, "displayName");
    if (displayName.isEmpty())
        displayName = textOf(invite->fields, "displayNameHint");
    member.insert(QStringLiteral("displayName"), text(displayName));
    // Set only when absent, so that linking does not overturn a choice the member has already
    // stored.
    if (!member.contains(QStringLiteral("reminderOptIn")))
        member.insert(QStringLiteral("reminderOptIn"), QJsonObject {{QStringLiteral("booleanValue"), false}});
    m_store.put(memberPath, member);
    // Adds to the existing readers rather than replacing them, as otherwise each new member would
    // lock out the earlier ones.
    QJsonObject readers = m_store.get(kReaders + groupId).value_or(StoredDocument {}).fields;
    readers.insert(uid, QJsonObject {{QStringLiteral("booleanValue"), true}});
    m_store.put(kReaders + groupId, readers);
    // Marked as claimed after the member and the readers are written. Up to here the invite stays
    // open, and running the steps again for the same user overwrites the same fields.
    invite->fields.insert(QStringLiteral("claimedBy"), text(uid));
    m_store.put(kInvites + token, invite->fields);
    QJsonObject linked {{QStringLiteral("groupId"), groupId}, {QStringLiteral("memberId"), memberId}};
    if (const QString name = textOf(group->fields, "name"); !name.isEmpty())
        linked.insert(QStringLiteral("groupName"), name);
    return answer(linked);
}

// Judges a token by its form alone and does not ask the store, so an expired or claimed invite
// still gets the page and is turned down in linkMember.
FunctionReply SplitFunctions::invitePage(const QUrlQuery &query) const
{
    const QString token = query.queryItemValue(QStringLiteral("claimToken"), QUrl::FullyDecoded);
    // The characters newToken produces, with room for a prefix. Nothing in this set needs encoding
    // in the link's query.
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_-]{1,240}$"));
    if (!token.startsWith(m_prefix) || !form.match(token).hasMatch())
        return {404,
            QByteArrayLiteral("<!doctype html><title>Invite</title><p>This is not a split invite.</p>"),
            QByteArrayLiteral("text/html; charset=utf-8")};
    const QString link = QStringLiteral("tillora-atelio://split/join?claimToken=") + token;
    const QString page = QStringLiteral("<!doctype html><title>Join a shared split</title>"
                                        "<p>Open this link with Tillora Atelio to join the split:</p>"
                                        "<p><a href=\"%1\">%1</a></p>")
                             .arg(htmlEscaped(link));
    return {200, page.toUtf8(), QByteArrayLiteral("text/html; charset=utf-8")};
}

} // namespace tl::standin
