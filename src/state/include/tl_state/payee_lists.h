#pragma once

// The payees of the open document.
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
#include <utility>

namespace tl {

class DocumentDatabase;

class PayeeLists {
public:
    explicit PayeeLists(Cell<DocumentDatabase *> &database);
    ~PayeeLists();
    PayeeLists(const PayeeLists &) = delete;
    PayeeLists &operator=(const PayeeLists &) = delete;

    // The document's "payees.showInactive" setting; none while it loads,
    // off when absent or unreadable.
    [[nodiscard]] Cell<std::optional<bool>> &showInactive() { return m_showInactive; }
    // The payees of a portfolio, the inactive ones too while the setting
    // says so; loading until the setting is read.
    using PayeesCell = SequenceCell<PayeeListing, std::pair<DocumentDatabase *, std::optional<bool>>>;
    // Out of line: the cell's source names the database, which only the
    // source file knows whole.
    [[nodiscard]] CellFamily<std::int64_t, PayeesCell>::Handle payees(std::int64_t portfolioId);
    [[nodiscard]] DeletedItemsRead::Handle deletedPayees() { return m_deletedPayees.get(); }
    QCoro::Task<void> setShowInactive(bool on);
    QCoro::Task<void> addPayee(QString name);
    QCoro::Task<void> renamePayee(std::int64_t id, QString name);
    QCoro::Task<void> deletePayee(std::int64_t id);
    QCoro::Task<void> restorePayee(std::int64_t id);
    QCoro::Task<void> purgePayee(std::int64_t id);
    QCoro::Task<void> setPayeeActive(std::int64_t id, bool active);
    QCoro::Task<void> setPayeePortfolio(std::int64_t id, std::optional<std::int64_t> portfolioId);
    // A blank name clears the default; another is found or made as a category.
    QCoro::Task<void> setPayeeDefaultCategory(std::int64_t id, QString categoryName);
    QCoro::Task<void> savePayeeDetails(std::int64_t id, PayeeDetailsText details);
    QCoro::Task<MergeAnswer> mergePayees(QList<std::int64_t> sourceIds, std::int64_t targetId);
    QCoro::Task<QList<std::int64_t>> unusedPayeeIds();
    QCoro::Task<QList<std::int64_t>> deleteUnusedPayees();
    QCoro::Task<void> restorePayees(QList<std::int64_t> ids);

private:
    [[nodiscard]] DocumentDatabase &open() const;

    Cell<DocumentDatabase *> &m_database;
    SequenceCell<bool, DocumentDatabase *> m_showInactiveRead;
    ValueCell<std::optional<bool>> m_showInactive;
    CellFamily<std::int64_t, PayeesCell> m_payees;
    DeletedItemsRead m_deletedPayees;
};

} // namespace tl
