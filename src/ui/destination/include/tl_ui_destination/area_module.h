#pragma once

// What an area of the screens brings to the application, and the one door
// through which it reaches the others. An area (`src/ui/<area>/`) exports one
// function that builds its AreaModule from the AreaContext; the composition
// root lists those functions and installs each module. An area never
// includes another area's header: what it opens of another's it asks the
// door for, by id.

#include "tl_schedule/schedule_feed.h"
#include "tl_state/transaction_editor.h"
#include "tl_ui_destination/destination.h"

#include <QCoro/QCoroTask>
#include <QHash>

#include <cstdint>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QObject;
class QWidget;

namespace tl {
class AmountFunctionsFor;
class AppState;
class BankFeedCells;
class Clock;
class DocumentPasswords;
class MarketCells;
struct PayeeTidyPlan;
namespace design {
class SnackBarHost;
}
namespace document {
class DocumentCells;
class DocumentManager;
struct StaleTlKeysContainer;
} // namespace document
namespace reports {
class PrintHandOff;
}
namespace schedule {
class ReminderCapability;
}
} // namespace tl

namespace tl::ui {

// The dialogs (and the import page) one area opens for the others.
enum class DialogId {
    newTransaction,
    editTransaction,
    enterSchedule,
    scheduleUpdate,
    newSchedule,
    editSchedule,
    reconcile,
    duplicateCheckNumber,
    importData,
    enableEncryption,
    changePassword,
    loanCalculator,
    mortgageCalculator,
    savingsCalculator,
    payeeTidyPreview,
    splitBill,
    signIn,
};

// What each dialog is opened on, one struct per dialog, in DialogId's order.
struct NewTransaction {
    qint64 accountId = 0;
    // A copy of a stored transaction's values; none: an empty one.
    std::optional<TransactionPrefill> copy = std::nullopt;
};
struct EditTransaction {
    qint64 transactionId = 0;
};
// The transaction dialog on a schedule's occurrence, then the question
// whether the schedule takes over what was changed.
struct EnterSchedule {
    schedule::ScheduleEntry entry;
};
// After an occurrence was entered: whether its schedule takes over what changed.
struct ScheduleUpdate {
    qint64 scheduleId = 0;
    ScheduleEntered entered;
};
struct NewSchedule {
    schedule::SchedulePrefill prefill;
};
struct EditSchedule {
    schedule::ScheduleItem item;
};
// The register's account reconciled, as the shell's key does it.
struct Reconcile { };
// "Do you really want to use it again?" for a check number already used.
struct DuplicateCheckNumber {
    QString number;
};
// The import page over the shell, as File > Import opens it.
struct ImportData { };
struct EnableEncryption { };
struct ChangePassword { };
struct LoanCalculator { };
struct MortgageCalculator { };
struct SavingsCalculator { };
// The planned payee tidy, at most `limit` of its groups.
struct PayeeTidyPreview {
    std::shared_ptr<const PayeeTidyPlan> plan;
    QHash<std::int64_t, QString> payeeNames;
    int limit = 100;
    NumberMarks marks = {};
};
// The split sheet for a new shared expense over a booked transaction's amount.
struct SplitBill {
    Decimal total;
    QString description;
    QString currency = {}; // the code of the transaction's account; empty: the document's own
};
// The sign-in dialog; confirmed once it closed signed in.
struct SignIn { };
using DialogRequest = std::variant<NewTransaction, EditTransaction, EnterSchedule, ScheduleUpdate,
    NewSchedule, EditSchedule, Reconcile, DuplicateCheckNumber, ImportData, EnableEncryption, ChangePassword,
    LoanCalculator, MortgageCalculator, SavingsCalculator, PayeeTidyPreview, SplitBill, SignIn>;

static_assert(std::variant_size_v<DialogRequest> == std::size_t(DialogId::signIn) + 1,
    "one request for each dialog, in DialogId's order");

[[nodiscard]] constexpr DialogId dialogIdOf(const DialogRequest &request)
{
    return static_cast<DialogId>(request.index());
}

// What a dialog hands back to the area that opened it.
struct DialogOutcome {
    // What an EnterSchedule booked; none: nothing, or another dialog.
    std::optional<ScheduleEntered> entered = std::nullopt;
    // A question's yes.
    bool confirmed = false;
};

// The pieces one area builds for another's page.
enum class CardId {
    // The accounts and the goals on the Home page.
    homeAccounts,
    homeGoals,
    // The updater's section, shown in About as in Settings.
    updateSection,
    // The Account tab's content, from the account area.
    accountTab,
    // Whether schedule reminders reach the person, on the Account tab.
    reminderSection,
    // The call to turn on two-step sign-in under the linked banks, from the account area.
    twoStepBankCard,
};

// Shows a full page above the card's page (a card's "See all").
using OpenPage = std::function<void(QWidget *page)>;
using CardFactory = std::function<QWidget *(QWidget *parent, const OpenPage &openPage)>;

// The shell's fixed door. A failure an area's action leaves goes through
// design::reportFailure, which finds the window's snack bars through the
// widget tree: the door has no second way for it. UI thread.
class ShellDoor {
public:
    virtual ~ShellDoor() = default;

    // Shows the destination; nothing while no shell is up.
    virtual void goTo(DestinationId id) = 0;
    // Puts the page `make` builds (in the shell, its parent) over the shell's
    // current one and returns it; without a shell `make` is not called and
    // null is returned.
    virtual QWidget *pushPage(const std::function<QWidget *(QWidget *shell)> &make) = 0;
    virtual void closePage(QWidget *page) = 0;
    // Opens the dialog of the area that offers it, over `over`. Completes when
    // the request has what it waits for: at once for a dialog that runs on
    // its own, once the import page has closed, once an occurrence has been
    // entered or not. A dialog no area offers opens nothing.
    virtual QCoro::Task<DialogOutcome> open(QWidget *over, DialogRequest request) = 0;
    // The card of the area that offers it; null when none does.
    [[nodiscard]] virtual QWidget *card(CardId id, QWidget *parent, const OpenPage &openPage) = 0;
    // Whether some area offers it: a control that would open it is
    // disabled when none does.
    [[nodiscard]] virtual bool offers(DialogId id) const = 0;
};

// A door that opens nothing, for an area built alone (a test, a picture tool).
[[nodiscard]] ShellDoor &closedDoor();

// What the areas share and no one area owns, answered by the composition
// root. Each may be empty: what would need it is then not offered.
struct SharedParts {
    // This attempt's document services; none while no document is open.
    std::function<document::DocumentManager *()> documents = {};
    std::function<document::DocumentCells *()> documentCells = {};
    // The open document's file, beside which its attachments lie.
    std::function<QString()> documentPath = {};
    // The amount formulas' functions over the document open now.
    std::function<std::shared_ptr<AmountFunctionsFor>()> amountFunctions = {};
    // The open document's password and encryption.
    std::function<DocumentPasswords *()> passwords = {};
    // The process's reminders behind the person's permission; none without a notifier.
    std::function<schedule::ReminderCapability *()> reminders = {};
    // The outdated key containers on this machine.
    std::function<QList<document::StaleTlKeysContainer>()> staleContainers = {};
    // Opens a web page through the platform's link opener; reports nothing.
    std::function<void(QString address)> openLink = {};
    // The same, saying whether the page opened (the privacy row's).
    std::function<QCoro::Task<bool>(QString address)> openPage = {};
    // The open document's quotes and rates: its updater runs from the start.
    std::function<MarketCells *()> market = {};
    // The open document's SimpleFIN feed; none: bank feeds are not offered.
    std::function<BankFeedCells *()> bankFeed = {};
    // The root's snack bars, for what is said whatever page is up.
    design::SnackBarHost *snacks = nullptr;
    // The screen on top (the root), over which the shell-wide prompts open.
    std::function<QWidget *()> root = {};
    // The application-support folder, where an area's own .ini lies.
    QString supportFolder = {};
};

// What every area is built from. The state is there once the start has
// built it: an area reads it when a page or a dialog is built, never before.
struct AreaContext {
    std::function<AppState &()> state = {};
    Clock &clock;
    // Where a page that prints hands its pages over; none: nothing prints.
    std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *parent)> printer = {};
    ShellDoor &door = closedDoor();
    SharedParts parts = {};
};

// What an area watches whatever page is up (the undo offer, notices,
// prompts), the watches living as long as `owner`. One of the start is
// installed once, before the state exists; one with the state once, when the
// start has built it; one with the root on every root screen built, which
// is then its owner.
struct ShellHook {
    enum class When { atStart, withState, withRoot };
    When when = When::withState;
    std::function<void(QObject &owner)> install = {};
};

using DialogOpener = std::function<QCoro::Task<DialogOutcome>(QWidget *over, DialogRequest request)>;

// The start's questions about a file it opens, each asked by the area whose
// dialog asks it: the password of a protected file, and whether to open a
// file another process may hold. `done` is called once whatever became of the
// question, true to go on opening.
enum class PromptId { unlock, lockUncertain };
using Prompt = std::function<void(QWidget *over, const QString &path, std::function<void(bool go)> done)>;

// One area, as it registers itself with the shell.
struct AreaModule {
    std::vector<Destination> destinations = {};
    std::map<DialogId, DialogOpener> dialogs = {};
    std::map<CardId, CardFactory> cards = {};
    std::vector<ShellHook> hooks = {};
    std::map<PromptId, Prompt> prompts = {};
};

// The door of the running application: each dialog and card to the module
// that offers it, and the shell reached through what the root hands it.
class ModuleDoor final : public ShellDoor {
public:
    // The shell shown now, as the root reaches it; each does nothing (and
    // pushPage returns false) while no shell is up.
    struct ShellReach {
        std::function<void(DestinationId)> goTo = {};
        std::function<QWidget *(const std::function<QWidget *(QWidget *shell)> &make)> pushPage = {};
        std::function<void(QWidget *page)> closePage = {};
    };
    explicit ModuleDoor(ShellReach reach);

    // Takes the module's dialogs and cards; a second offer of one id is a
    // programming error (std::invalid_argument). Returns the rest.
    AreaModule install(AreaModule module);

    void goTo(DestinationId id) override;
    QWidget *pushPage(const std::function<QWidget *(QWidget *shell)> &make) override;
    void closePage(QWidget *page) override;
    QCoro::Task<DialogOutcome> open(QWidget *over, DialogRequest request) override;
    [[nodiscard]] QWidget *card(CardId id, QWidget *parent, const OpenPage &openPage) override;
    [[nodiscard]] bool offers(DialogId id) const override;

private:
    ShellReach m_reach;
    std::map<DialogId, DialogOpener> m_dialogs;
    std::map<CardId, CardFactory> m_cards;
};

// Opens a dialog through the door, the failure reported over `over`.
void openThrough(ShellDoor &door, QWidget *over, DialogRequest request);

} // namespace tl::ui
