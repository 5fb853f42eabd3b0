#pragma once

#include "tl_split/split_book.h"
#include "tl_split/split_model.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <utility>

namespace tl::split {

// The documents of a shared group as the cloud store holds them, and the
// invite link. Member ids are the owner's user id and the local people's
// uids; decimals are their canonical text.
namespace SplitShareWire {

// base + "/s?claimToken=" + the token, query-encoded.
[[nodiscard]] QUrl inviteUrl(const QUrl &base, const QString &token);
[[nodiscard]] QVariantMap groupDoc(const QString &name, const QString &createdBy, const QString &currency);
[[nodiscard]] QVariantMap memberDoc(const QString &displayName);
[[nodiscard]] QVariantMap shareSnapshotFields(
    const MemberMap<Decimal> &snapshot, const QString &currency, int digits);
// The expense object of the records' JSON form as store fields.
[[nodiscard]] QVariantMap expenseFields(const SplitExpense &expense);

[[nodiscard]] QString groupPath(const QString &groupId);
[[nodiscard]] QString memberPath(const QString &groupId, const QString &memberId);
[[nodiscard]] QString expensePath(const QString &groupId, const QString &expenseUid);

} // namespace SplitShareWire

// Documents to write with merge, in the order they were built.
using SplitMergeBatch = QList<std::pair<QString, QVariantMap>>;

// Where a publish writes: every field given is written, nested maps merged
// field by field, every other stored field kept; a missing document is
// made. A batch is all or nothing.
class SplitPublishBackend {
public:
    virtual ~SplitPublishBackend() = default;
    [[nodiscard]] virtual QCoro::Task<void> setMerge(QString path, QVariantMap fields) = 0;
    [[nodiscard]] virtual QCoro::Task<void> commitMergeBatch(SplitMergeBatch batch) = 0;
};

} // namespace tl::split
