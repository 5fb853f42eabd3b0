#pragma once

#include "tl_core/async/cells.h"
#include "tl_design/icons.h"
#include "tl_state/areas/navigation_cells.h"

#include <QCoro/QCoroTask>
#include <QKeySequence>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

class QWidget;

namespace tl {
class AppLocalizations;
class AppState;
class Clock;
class MarketCells;
struct ScheduleEntered;
struct TransactionPrefill;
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
struct ScheduleEntry;
struct ScheduleItem;
struct SchedulePrefill;
} // namespace schedule
} // namespace tl

namespace tl::ui {

// The top-level pages of the shell, in their fixed order. devicesAccess,
// accountPrivacy and syncOverview have labels but no page.
enum class DestinationId {
    home,
    accounts,
    register_,
    schedule,
    portfolio,
    reports,
    categories,
    payees,
    banks,
    tags,
    splits,
    mileage,
    cloud,
    devicesAccess,
    accountPrivacy,
    cloudDevices,
    syncOverview,
    settings,
};

// The label shown for a destination, from the message table.
[[nodiscard]] QString destinationLabel(const AppLocalizations &texts, DestinationId id);
// "Home", "Devices & Access", ...: the English label whatever the language.
[[nodiscard]] QString englishLabel(DestinationId id);
// The enum's own name ("register", "cloudDevices"), for diagnostics.
[[nodiscard]] QString destinationName(DestinationId id);
// Exact, case-sensitive match with an English label.
[[nodiscard]] std::optional<DestinationId> destinationFromEnglishLabel(const QString &label);

// What one area asks of another, answered by the composition root. Each
// may be empty: the page then offers nothing that would need it.
struct DestinationServices {
    std::function<void(DestinationId)> goTo = {};
    // The transaction dialog: a new transaction in the account (from a
    // copy when given), or the stored one.
    std::function<void(QWidget *parent, qint64 accountId, const std::optional<TransactionPrefill> &copy)>
        newTransaction = {};
    std::function<void(QWidget *parent, qint64 transactionId)> editTransaction = {};
    // The transaction dialog on a schedule's occurrence, then the question
    // whether the schedule takes over what was changed; what was booked.
    std::function<QCoro::Task<std::optional<ScheduleEntered>>(QWidget *parent, schedule::ScheduleEntry entry)>
        enterSchedule = {};
    // The schedule form on values taken from elsewhere.
    std::function<void(QWidget *parent, const schedule::SchedulePrefill &prefill)> newSchedule = {};
    // The schedule form on a stored schedule.
    std::function<void(QWidget *parent, const schedule::ScheduleItem &item)> editSchedule = {};
    // The import page, as File > Import opens it.
    std::function<void()> importData = {};
    // The register's account is to be reconciled, as the shell's key does.
    std::function<void()> reconcile = {};
    // The process's reminders behind the person's permission; none without a notifier.
    std::function<schedule::ReminderCapability *()> reminders = {};
    // This attempt's document services; none while no document is open.
    std::function<document::DocumentManager *()> documents = {};
    std::function<document::DocumentCells *()> documentCells = {};
    // The outdated key containers on this machine.
    std::function<QList<document::StaleTlKeysContainer>()> staleContainers = {};
    // The open document's encryption: turned on, or its password changed, over the widget.
    std::function<void(QWidget *over)> enableEncryption = {};
    std::function<void(QWidget *over)> changePassword = {};
    // Opens a web page through the platform's link opener; reports nothing.
    std::function<void(QString address)> openLink = {};
    // The open document's quotes and rates: its updater runs from the start.
    std::function<MarketCells *()> market = {};
};

// What every destination is built from. The state is there once the start
// has built it: a page reads it when it is built, never before.
struct DestinationContext {
    std::function<AppState &()> state = {};
    Clock &clock;
    // Where a page that prints hands its pages over; none: nothing prints.
    std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *parent)> printer = {};
    DestinationServices services = {};
};

// What the application-wide keys ask of the page on screen; an empty one
// is not offered there (Ctrl+P, Ctrl+F, Ctrl+D are disabled).
struct DestinationActions {
    std::function<void()> print = {};
    std::function<void()> find = {};
    std::function<void()> favourite = {};
};

// Which of the state's badge figures a destination's icon carries: a count
// in the error colour, or a dot in the primary colour while the flag is up.
struct DestinationBadge {
    SettableCell<int> BadgeCells::*count = nullptr;
    SettableCell<bool> BadgeCells::*attention = nullptr;
};

// The pictures of a destination: the picture tool that draws its states and
// the folder under screenshots/ it writes to ("" for screenshots/ itself).
struct ScreenshotState {
    QString tool = {};
    QString folder = {};
    bool operator==(const ScreenshotState &) const = default;
};

// One destination of the shell, as its area exports it: who it is and where
// it is reached from, and over the running application its page, its
// actions and its pictures.
struct Destination {
    DestinationId id = {};
    design::IconName icon = {};
    QString helpKey = {};
    // Listed only while the sync gate is open.
    bool needsSync = false;
    // One of the bottom bar's own entries below 600 px, the rest under "More".
    bool onCompactBar = false;
    // The key that opens it from anywhere (F2 for Accounts); empty: none.
    QKeySequence goToKey = {};
    // Its entry in the menu's Export and Print groups: the entry's id, its
    // label and its place there; no id: none.
    QString menuId = {};
    QString (AppLocalizations::*menuLabel)() const = nullptr;
    int menuPlace = 0;
    DestinationBadge badge = {};

    // Its page; none: an empty page with its title.
    std::function<QWidget *(QWidget *parent)> page = {};
    DestinationActions actions = {};
    std::vector<ScreenshotState> screenshots = {};

    [[nodiscard]] QString label(const AppLocalizations &texts) const { return destinationLabel(texts, id); }
};

// Every destination the navigation lists, in the rail's order, as it is
// before its area gives it a page: an area starts its own from here.
[[nodiscard]] std::span<const Destination> plannedDestinations();
// The planned destination of that id; one with no page nor entry for an id not listed.
[[nodiscard]] Destination plannedDestination(DestinationId id);

} // namespace tl::ui
