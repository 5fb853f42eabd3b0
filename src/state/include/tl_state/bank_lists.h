#pragma once

// The banks of the open document.
// Owned by whoever reads the lists (a page, a dialog, a test), on the UI
// thread; no signals: its reads are cells (DocumentReads), loading while no
// document is open, and it outlives the handles it gave. Every write is one
// store transaction; with no document open a write fails with the
// closed-document failure.

#include "tl_state/document_reads.h"
#include "tl_state/entity_items.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>

namespace tl {

class DocumentDatabase;
namespace db {
class CatalogSource;
}

class BankLists {
public:
    explicit BankLists(Cell<DocumentDatabase *> &database);
    ~BankLists();
    BankLists(const BankLists &) = delete;
    BankLists &operator=(const BankLists &) = delete;

    [[nodiscard]] DocumentRead<QList<BankItem>>::Handle banks() { return m_banks.get(); }
    QCoro::Task<void> addBank(BankFields fields);
    QCoro::Task<void> updateBank(std::int64_t id, BankFields fields);
    QCoro::Task<std::optional<BankDeleteRefused>> deleteBank(std::int64_t id);
    QCoro::Task<QList<std::int64_t>> unusedBankIds();
    QCoro::Task<QList<std::int64_t>> deleteUnusedBanks();
    QCoro::Task<void> restoreBanks(QList<std::int64_t> ids);
    // Fills an empty banks table once from the catalog (up to 500 banks, by
    // name), in one transaction.
    QCoro::Task<void> seedBanks(const db::CatalogSource *catalog);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    DocumentRead<QList<BankItem>> m_banks;
};

} // namespace tl
