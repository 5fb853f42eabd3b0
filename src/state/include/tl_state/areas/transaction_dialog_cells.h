#pragma once

namespace tl {

class DocumentCells;
class ListCells;
class RegisterCells;
class SettingsCells;

// The transaction and reconcile dialogs' area: the open document they edit,
// the active portfolio and the accounts in scope, the register's view and
// its duplicate-number warning, and the number and date formats. Lends
// other areas' objects, owns none. UI thread.
class TransactionDialogCells final {
public:
    struct Reads {
        DocumentCells &document;
        ListCells &lists;
        RegisterCells &registerView;
        SettingsCells &settings;
    };
    explicit TransactionDialogCells(Reads reads)
        : m_reads(reads)
    {
    }
    TransactionDialogCells(const TransactionDialogCells &) = delete;
    TransactionDialogCells &operator=(const TransactionDialogCells &) = delete;

    [[nodiscard]] DocumentCells &document() const { return m_reads.document; }
    [[nodiscard]] ListCells &lists() const { return m_reads.lists; }
    [[nodiscard]] RegisterCells &registerView() const { return m_reads.registerView; }
    [[nodiscard]] SettingsCells &settings() const { return m_reads.settings; }

private:
    Reads m_reads;
};

} // namespace tl
