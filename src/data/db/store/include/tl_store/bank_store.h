#pragma once

#include "tl_core/expected.h"
#include "tl_core/message.h"
#include "tl_schema/rows.h"
#include "tl_store/catalog_bank.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tl::db {

class AppDatabase;

// Why deleteBank deleted nothing: live accounts still use the bank. The ids
// are in query order, the names sorted by their lower-cased form (not
// paired).
struct BankInUse {
    QList<std::int64_t> accountIds;
    QStringList accountNames;

    // What the user reads; it names no account.
    [[nodiscard]] Message message() const;
    bool operator==(const BankInUse &) const = default;
};

// The texts of the bank form, each column as the form gives it.
struct BankDetails {
    QString name = {};
    QString country = {};
    QString address = {};
    QString phone = {};
    QString website = {};
    QString comment = {};
    QString bankNumber = {};
    QString swiftCode = {};
    QString transferCode = {};
};

// Banks, bank feed links and document protections of one open document.
// Runs on the database's thread.
class BankStore {
public:
    explicit BankStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // Seeds the catalog once per document, in one transaction: any bank row,
    // even a deleted one, stops it.
    void ensureSeededBanks(const QList<CatalogBank> &entries);
    // Live, by name.
    [[nodiscard]] QList<Bank> banks();
    // Deletes the bank, or deletes nothing and tells which live accounts
    // still use it.
    [[nodiscard]] Expected<void, BankInUse> deleteBank(std::int64_t bankId);
    // Live banks that no account, live or trashed, names.
    [[nodiscard]] QList<std::int64_t> unusedBankIds();
    QList<std::int64_t> deleteUnusedBanks();
    void restoreBanks(const QList<std::int64_t> &bankIds);

    // The live bank of the catalog id when one is given, else of the
    // trimmed name (exact first, then ignoring case), else a new bank.
    // Quick repeated calls for one key share one create.
    std::int64_t getOrCreateBank(
        const QString &name, const std::optional<QString> &catalogId, const QString &country);
    // Comment, bank number, SWIFT and transfer codes are trimmed, a blank
    // one stored as null; the others as given.
    std::int64_t addBank(const BankDetails &details);
    // The same columns by the same rules; catalog id and uid stay.
    void updateBank(std::int64_t bankId, const BankDetails &details);

    // Ties the feed account to the local account under a uid derived from
    // the salt and the feed ids, reviving an ended link rather than adding
    // one, and ending other live links of that feed account.
    void setBankFeedLink(const QString &localAccountUid, const QString &itemId, const QString &feedAccountId,
        const QString &uidSalt, const QStringList &alternateSalts = {});
    // Ends the live links of the item; how many it ended.
    std::int64_t endBankFeedLinksForItem(const QString &itemId);

    [[nodiscard]] QList<BankFeedLink> activeBankFeedLinks();
    [[nodiscard]] QList<DocumentProtection> liveDocumentProtections();
    // True while a live protection of another device exists.
    [[nodiscard]] bool isProtectedOnAnotherDevice(const QString &deviceId);

private:
    void detachAndDeleteBank(std::int64_t bankId);

    AppDatabase &m_db;
};

} // namespace tl::db
