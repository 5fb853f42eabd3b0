#pragma once

#include "tl_state/areas/account/identity.h"
#include "tl_state/areas/document_cells.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/service_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/areas/sync/sync.h"

#include <QString>

#include <memory>
#include <optional>

namespace tl {

class AtomicFileWriter;
class CalculatorCells;
class DocumentSessionSource;
class AccountCells;
class GoalCells;
class SearchCells;
class HomeCells;
class ListPageCells;
class InvestmentCells;
class MileageCells;
class SplitCells;
class ReportCells;
class ScheduleCells;
class PortfolioPageCells;
class SettingsPageCells;
class SupportFolder;
class TransactionDialogCells;
class UserPreferences;

// The fixed values the entry point puts in place of the cells' own builders.
// Everything left empty takes the application's default, so a test builds a
// state with fakes in one line: AppState state({.supportBase = dir.path()}).
struct AppStateOverrides {
    // Base of the per-user support folder; none: the platform's.
    std::optional<QString> supportBase = std::nullopt;
    // The application's one atomic writer, shared with the files the state
    // does not own; none: the state's own.
    AtomicFileWriter *fileWriter = nullptr;
    // The document manager's open document; none: no document is open.
    DocumentSessionSource *sessions = nullptr;
    // The OS user's key-value preferences; none: the platform's.
    UserPreferences *userPreferences = nullptr;

    // Launch values read by the boot sequence; a seeded controller never
    // reads its file.
    std::optional<ThemeChoice> launchTheme = std::nullopt;
    std::optional<LanguageChoice> launchLanguage = std::nullopt;
    std::optional<DateFormatChoice> launchDateFormat = std::nullopt;
    std::optional<NumberFormatChoice> launchNumberFormat = std::nullopt;

    // The region read at start; none: the runtime's system locale.
    std::optional<std::optional<RegionLocale>> regionLocale = std::nullopt;
    // The number region read at start; none: follows the region.
    std::optional<std::optional<RegionLocale>> numberRegionLocale = std::nullopt;
    // Whether the number region came from the operating system; none: true.
    std::optional<bool> numberRegionRead = std::nullopt;
    // Completes once the launch document has settled; none: settled.
    std::function<QCoro::Task<void>()> launchSettled = nullptr;

    // The identity service and sign-in actions; none: signed out, no actions.
    IdentityOverrides identity = {};
    AppServiceOverrides services = {};
    // The sync screens' commands; none: nothing of sync is offered.
    SyncOverrides sync = {};

    // Stand-ins for the preference files; none: the files in the support folder.
    PreferenceStore<ThemeChoice> *themeStore = nullptr;
    PreferenceStore<LanguageChoice> *languageStore = nullptr;
    PreferenceStore<DateFormatChoice> *dateFormatStore = nullptr;
    PreferenceStore<NumberFormatChoice> *numberFormatStore = nullptr;
    PreferenceStore<NumberFormatNoticeState> *numberFormatNoticeStore = nullptr;
};

// The observable state that screens and services share, owned for the life
// of the application by the entry point, on the UI thread. Its cells are
// kept by area (the open document, its lists, the register's view, the
// shell's selection, the settings, the services, the identity, mileage): a
// screen reads its area's object, and a new cell goes into its area's
// header. Cells are built on their first read; those that read the open
// document follow `document().database()`, so they are rebuilt whenever
// another document is opened. Screens watch (the design kit's bind), user
// actions read (value()), long-lived services listen.
class AppState {
public:
    explicit AppState(AppStateOverrides overrides = {});
    ~AppState();
    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    [[nodiscard]] DocumentCells &document();
    [[nodiscard]] ListCells &lists();
    [[nodiscard]] RegisterCells &registerView();
    // The reports' feed and favourites.
    [[nodiscard]] ReportCells &reports();
    [[nodiscard]] NavigationCells &navigation();
    [[nodiscard]] SettingsCells &settings();
    [[nodiscard]] ServiceCells &services();
    [[nodiscard]] IdentityCells &identity();
    // Trips, vehicles, mileage rates and classification rules.
    [[nodiscard]] MileageCells &mileage();
    // The people, shared expenses and settlements of bill splitting.
    [[nodiscard]] SplitCells &splits();
    // Securities, trades, prices, rates, currency identity and money styles.
    [[nodiscard]] InvestmentCells &investments();
    // The accounts screens' lists, view and moves.
    [[nodiscard]] AccountCells &accounts();
    // The goals and the accounts they are measured against.
    [[nodiscard]] GoalCells &goals();
    // What the shell's search finds and where it lands.
    [[nodiscard]] SearchCells &search();
    // The home page's layout, ledger, sample and landing.
    [[nodiscard]] HomeCells &home();
    // The calculators' saved inputs and money style.
    [[nodiscard]] CalculatorCells &calculators();
    // The list pages' lists, tidy and seeding.
    [[nodiscard]] ListPageCells &listPages();
    // What the schedules screens read beside the schedules.
    [[nodiscard]] ScheduleCells &schedules();
    // What the settings screens read and change, across the areas.
    [[nodiscard]] SettingsPageCells &settingsPages();
    // What the portfolio page reads, across the areas.
    [[nodiscard]] PortfolioPageCells &portfolioPage();
    // What the transaction and reconcile dialogs read, across the areas.
    [[nodiscard]] TransactionDialogCells &transactionDialogs();
    // The sync status, the sync gate and the Cloud & Sync page's commands.
    [[nodiscard]] SyncCells &sync();

    // --- what other parts share ------------------------------------------------
    [[nodiscard]] const SupportFolder &supportFolder() const;
    [[nodiscard]] AtomicFileWriter &fileWriter();
    // The key-value preferences of the person at the machine.
    [[nodiscard]] UserPreferences &userPreferences();
    [[nodiscard]] PreferenceStore<ThemeChoice> &themeStore();
    [[nodiscard]] PreferenceStore<LanguageChoice> &languageStore();
    [[nodiscard]] PreferenceStore<DateFormatChoice> &dateFormatStore();
    [[nodiscard]] PreferenceStore<NumberFormatChoice> &numberFormatStore();
    [[nodiscard]] PreferenceStore<NumberFormatNoticeState> &numberFormatNoticeStore();

private:
    struct Cells;
    std::unique_ptr<Cells> m_cells;
};

// The region the runtime reports for the system, or none without a region.
[[nodiscard]] std::optional<RegionLocale> regionFromSystemLocale();

} // namespace tl
