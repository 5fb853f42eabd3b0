#pragma once

// The lines of a grouped accounts list, built from the state's ledger: plain
// values, on the UI thread, no signals.

#include "tl_state/accounts_ledger.h"

#include <QList>
#include <QString>

#include <optional>
#include <set>
#include <vector>

namespace tl {
class AppLocalizations;
}

namespace tl::ui {

// A figure under an account's balance: the whole line and the amount in it.
struct GroupedFigure {
    QString text = {};
    QString amount = {};
    friend bool operator==(const GroupedFigure &, const GroupedFigure &) = default;
};

// One line of a grouped accounts list, keyed by its stop key: "h:" and the
// section key for a header, "r:" and the id for an account, "t:" and the
// section key for a section total, "f:" for the footer lines.
struct GroupedRow {
    enum class Kind { header, account, total, noMatch, footer, spacer };
    Kind kind = Kind::account;
    QString key = {};
    QString sectionKey = {};
    QString title = {};
    QString bankName = {};
    QString number = {}; // the account number as stored; shown masked until revealed
    QString amount = {}; // written; "Mixed currencies" for a mixed total
    bool negative = false;
    bool bold = false;
    int count = 0; // a header's visible accounts
    bool collapsed = false;
    QString unrated = {}; // the missing-rate mark, empty without one
    std::optional<LedgerAccount> account = {};
    std::optional<LedgerGroup> group = {};
    QList<GroupedFigure> figures = {}; // cash, available and equivalent lines
    bool hasAvailable = false;
    int imported = 0;
    bool hasLogin = false;
    bool hasMenu = false; // a header with the group menu
    friend bool operator==(const GroupedRow &, const GroupedRow &) = default;
};

struct GroupedRowsOptions {
    bool compact = false;
    bool showAvailable = false;
    bool headerMenus = false;
    std::optional<QString> noMatchText = {};
};

// "••••" and the last four characters, or "••••" alone for four or fewer.
[[nodiscard]] QString maskAccountNumber(const QString &number);
// The account's own login address, else its bank's web site, trimmed; none when both are blank.
[[nodiscard]] std::optional<QString> resolveLoginUrl(const LedgerAccount &account, const LedgerBank *bank);

// The lines of the list for these sections: a header, the visible rows and
// a total per section (the "all" section has neither header nor total),
// then the footer; only the no-match line and the footer when no section
// shows an account and a no-match text is given.
[[nodiscard]] std::vector<GroupedRow> groupedRows(const AccountsLedger &ledger,
    const QList<AccountSection> &sections, const std::set<QString> &collapsed, const AppLocalizations &texts,
    const GroupedRowsOptions &options);

} // namespace tl::ui
