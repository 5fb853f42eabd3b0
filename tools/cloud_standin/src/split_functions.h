#pragma once

#include "document_store.h"

#include <QByteArray>
#include <QString>
#include <QUrlQuery>

#include <optional>

namespace tl::standin {

struct FunctionReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = QByteArrayLiteral("application/json");
};

// The backend's split functions and the invite page: "CreateInviteLink"
// mints a one-time claim token for a group its caller owns, "LinkMember"
// spends one, linking the caller to the invite's member and letting them read
// the group; GET /s?claimToken=… is the page an invite link opens, with the
// app's link. Invites and readers live in collections no user reaches.
class SplitFunctions {
public:
    SplitFunctions(DocumentStore &store, QString claimPrefix);

    // The answer when the route is one of these; none otherwise.
    [[nodiscard]] std::optional<FunctionReply> serve(const QString &method, const QString &path,
        const QUrlQuery &query, const QByteArray &body, const std::optional<QString> &uid);

    // The rule for a path under split_groups/: members only. The owner reads
    // and writes; a linked member reads; anyone may create a new group's document.
    [[nodiscard]] bool allows(const QString &uid, const QString &path, bool write);

    // Every invite minted so far expires now.
    void expireInvites();
    [[nodiscard]] const QString &claimPrefix() const { return m_prefix; }

private:
    [[nodiscard]] FunctionReply createInviteLink(const QString &uid, const QJsonObject &request);
    [[nodiscard]] FunctionReply linkMember(const QString &uid, const QJsonObject &request);
    [[nodiscard]] FunctionReply invitePage(const QUrlQuery &query) const;

    DocumentStore &m_store;
    QString m_prefix;
};

} // namespace tl::standin
