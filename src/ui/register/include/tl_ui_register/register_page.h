#pragma once

#include "tl_state/transaction_editor.h"

#include "tl_state/register_feed.h"
#include "tl_ui_register/register_actions.h"

#include <QList>
#include <QWidget>

#include <cstdint>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QStackedWidget;

namespace tl {
class ListCells;
class RegisterCells;
class SettingsCells;
} // namespace tl

namespace tl::ui {

class RegisterBody;

// The shell's Register destination: which account to show (the one chosen,
// else the last one opened, else the first that is no investment account),
// the account picker and hide-reconciled switch above the register body in
// the wide layout; in a compact window the body carries the account choice.
class RegisterPage final : public QWidget {
    Q_OBJECT
public:
    RegisterPage(RegisterCells &cells, SettingsCells &settings, RegisterServices services = {},
        ListCells *lists = nullptr, QWidget *parent = nullptr);

    [[nodiscard]] bool isCompact() const { return m_compact; }
    [[nodiscard]] std::optional<std::int64_t> shownAccountId() const { return m_shown; }

Q_SIGNALS:
    // The transaction dialog is asked for: a new transaction in the account,
    // or the stored transaction to edit.
    void newTransactionRequested(qint64 accountId);
    void editTransactionRequested(qint64 transactionId);
    void reconcileRequested();
    void duplicateRequested(qint64 accountId, const tl::TransactionPrefill &prefill);
    void addToScheduleRequested(const tl::schedule::SchedulePrefill &prefill);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refresh();
    // The account chosen when it is among the accounts, else the default.
    [[nodiscard]] std::int64_t accountToShow() const;
    void choose(std::int64_t accountId);
    void applyLayout();

    RegisterCells &m_cells;
    QList<RegisterAccount> m_accounts;
    std::optional<QString> m_lastUid;
    bool m_lastUidKnown = false;
    std::optional<std::int64_t> m_shown;
    bool m_compact = false;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_noAccounts = nullptr;
    QWidget *m_pickerRow = nullptr;
    QComboBox *m_picker = nullptr;
    QCheckBox *m_hide = nullptr;
    QObject *m_hideWatch = nullptr;
    RegisterBody *m_body = nullptr;
};

} // namespace tl::ui
