#pragma once

#include "tl_core/async/cells.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/register_feed.h"
#include "tl_state/view_preferences.h"

#include <QDate>

#include <optional>

namespace tl {

class DocumentDatabase;
class UserPreferences;

// Rows the register copied: the exact text put on the system clipboard and
// the copied rows' ids in register order. Paste acts only while the
// clipboard still holds that text.
struct RegisterClip {
    QString text;
    QList<std::int64_t> ids;
    friend bool operator==(const RegisterClip &, const RegisterClip &) = default;
};

// A transaction the register is asked to show and make current: set by the
// shell (a search hit), taken and cleared by the register once its grid
// holds the account's rows.
struct RegisterFocusRequest {
    std::int64_t accountId = 0;
    std::int64_t transactionId = 0;
    friend bool operator==(const RegisterFocusRequest &, const RegisterFocusRequest &) = default;
};

// How the open document's register is viewed: its settings in the document,
// and the flags of the person at the machine.
class RegisterCells {
public:
    RegisterCells(Cell<DocumentDatabase *> &database, ActivePortfolio &activePortfolio,
        UserPreferences &userPreferences, Cell<bool> &captureTargetPresent);
    ~RegisterCells();
    RegisterCells(const RegisterCells &) = delete;
    RegisterCells &operator=(const RegisterCells &) = delete;

    [[nodiscard]] DocumentSettingCell<FiscalYearStart> &fiscalYearStart() { return m_fiscalYearStart; }
    [[nodiscard]] DocumentSettingCell<int> &futureBillsMonths() { return m_futureBillsMonths; }
    [[nodiscard]] DocumentSettingCell<bool> &duplicateCheckWarning() { return m_duplicateCheckWarning; }
    [[nodiscard]] UserFlagCell &registerFiltersPanelOpen() { return m_registerFiltersPanelOpen; }
    [[nodiscard]] DisclosureSeenCell &wholeLedgerDisclosureSeen() { return m_wholeLedgerDisclosureSeen; }
    // The first day the register loads; none: every transaction (the
    // policy in force).
    [[nodiscard]] SettableCell<std::optional<QDate>> &windowSince() { return m_windowSince; }

    // What the register page shows, all of it falling back to its start when
    // another document opens.
    [[nodiscard]] SequenceCell<QList<RegisterAccount>, PortfolioSource> &accounts() { return m_accounts; }
    // The account the user (or the shell) chose; none: the default applies.
    [[nodiscard]] SettableCell<std::optional<std::int64_t>> &selectedAccountId() { return m_selectedAccountId; }
    [[nodiscard]] DocumentSettingCell<std::optional<QString>> &lastAccountUid() { return m_lastAccountUid; }
    [[nodiscard]] HideReconciledCell &hideReconciled(std::int64_t accountId)
    {
        return *m_hideReconciled.get(accountId).cell;
    }
    [[nodiscard]] SettableCell<reg::RegisterQuery> &query(std::int64_t accountId) { return m_queries.of(accountId); }
    [[nodiscard]] DocumentSettingCell<reg::RegisterSort> &sort() { return m_sort; }
    [[nodiscard]] DocumentSettingCell<reg::RegisterColumnPrefs> &columns() { return m_columns; }
    // The copy buffer; its ids are the open document's, so another document
    // empties it.
    [[nodiscard]] SettableCell<std::optional<RegisterClip>> &clipboard() { return m_clipboard; }
    // The shell's find and print requests: only a change counts, and they
    // outlive the document.
    [[nodiscard]] SettableCell<int> &findRequest() { return m_findRequest; }
    [[nodiscard]] SettableCell<int> &printRequest() { return m_printRequest; }
    // Another document drops a request still waiting.
    [[nodiscard]] SettableCell<std::optional<RegisterFocusRequest>> &focusRequest() { return m_focusRequest; }

    // Which account's register to read, with what shapes its rows.
    struct ViewSource {
        DocumentDatabase *database = nullptr;
        std::int64_t accountId = 0;
        bool hideReconciled = false;
        int billMonths = 0;
        friend bool operator==(const ViewSource &, const ViewSource &) = default;
    };
    using ViewCell = SequenceCell<RegisterView, ViewSource>;
    // One account's register, brought up to date after every commit that
    // touched a table it shows (patched when only some transactions
    // changed); dropped when its last handle goes.
    [[nodiscard]] CellFamily<std::int64_t, ViewCell>::Handle view(std::int64_t accountId)
    {
        return m_views.get(accountId);
    }

private:
    DocumentSettingCell<FiscalYearStart> m_fiscalYearStart;
    DocumentSettingCell<int> m_futureBillsMonths;
    DocumentSettingCell<bool> m_duplicateCheckWarning;
    UserFlagCell m_registerFiltersPanelOpen;
    DisclosureSeenCell m_wholeLedgerDisclosureSeen;
    SettableCell<std::optional<QDate>> m_windowSince {std::nullopt};
    SequenceCell<QList<RegisterAccount>, PortfolioSource> m_accounts;
    SettableCell<std::optional<std::int64_t>> m_selectedAccountId;
    DocumentSettingCell<std::optional<QString>> m_lastAccountUid;
    CellFamily<std::int64_t, HideReconciledCell> m_hideReconciled;
    RegisterQueries m_queries;
    DocumentSettingCell<reg::RegisterSort> m_sort;
    DocumentSettingCell<reg::RegisterColumnPrefs> m_columns;
    CellFamily<std::int64_t, ViewCell> m_views;
    SettableCell<std::optional<RegisterClip>> m_clipboard {std::nullopt};
    SettableCell<int> m_findRequest {0};
    SettableCell<int> m_printRequest {0};
    SettableCell<std::optional<RegisterFocusRequest>> m_focusRequest {std::nullopt};
    CellWatch m_documentSwitch;
};

} // namespace tl
