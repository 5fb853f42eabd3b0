#pragma once

#include "tl_split/split_sharing.h"
#include "tl_split_cloud/split_share_wire.h"

#include <QUrl>

namespace tl {
class AuthService;
}
namespace tl::cloud {
class BackendFunctions;
class CloudStoreRestClient;
} // namespace tl::cloud

namespace tl::split {

// Publishes a split group to the cloud store and mints its invite links
// through the backend's "CreateInviteLink". Everything published is plain
// text to the store and to the group's members. The parts outlive it.
class AtelioSplitShareService final : public SplitShareService {
public:
    struct Parts {
        AuthService &auth;
        SplitPublishBackend &backend;
        cloud::BackendFunctions &functions;
        QUrl inviteBase; // scheme, host and port of the invite links
        cloud::CloudStoreRestClient *reader = nullptr; // what fetchGroup reads with
    };
    explicit AtelioSplitShareService(Parts parts);

    [[nodiscard]] QCoro::Task<void> shareGroup(QString currency, QList<SplitExpense> expenses,
        QString groupId, QString groupName, QList<SplitPerson> people, QString ownerDisplayName) override;
    // The group, the owner's member document, then one batch of the live
    // people, the expenses with "me" as the owner and the net positions.
    [[nodiscard]] QCoro::Task<void> publishGroup(QString currency, QList<SplitExpense> expenses,
        QString groupId, QString groupName, QList<SplitPerson> people, QString ownerDisplayName,
        QString ownerUserId);
    [[nodiscard]] QCoro::Task<SplitShareLink> mintInviteLink(
        QString groupId, QString idToken, QString displayNameHint, QString memberId);
    [[nodiscard]] QCoro::Task<SplitShareLink> mintPersonalInvite(
        QString groupId, SplitPerson person) override;
    // Throws SplitPublishFailure when the store refuses or cannot be reached.
    [[nodiscard]] QCoro::Task<SharedSplitGroup> fetchGroup(QString groupId) override;

private:
    Parts m_parts;
};

} // namespace tl::split
