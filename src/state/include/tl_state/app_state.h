#pragma once

#include "tl_state/async_value.h"
#include "tl_state/category_budgets.h"
#include "tl_state/cells.h"
#include "tl_state/identity.h"
#include "tl_state/nav_history.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/prefs/number_format_notice.h"
#include "tl_state/prefs/system_region.h"
#include "tl_state/prefs/theme_choice.h"
#include "tl_state/shown_document.h"
#include "tl_telemetry/consent.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

class AtomicFileWriter;
class CrashReporter;
class DocumentDatabase;
class DocumentSessionSource;
class ServerFeatureSwitch;
class SessionRevalidator;
class Telemetry;
class SupportFolder;
class UserPreferences;
class UndoStack;
class LiveCatalogue;
class ActivePortfolio;
class UserFlagCell;
class FiscalYearStart;
class MileageCells;
template<class T> class DocumentSettingCell;
namespace db {
struct Account;
struct AccountGroup;
struct Portfolio;
struct Bank;
struct Currency;
struct Tag;
struct Category;
struct BudgetLimitHistoryData;
struct Goal;
class CatalogSource;
} // namespace db

// The open database and the active portfolio: what the portfolio's lists follow.
using PortfolioSource = std::pair<DocumentDatabase *, std::int64_t>;

// The application's services, built once by the entry point before the state
// (they read nothing of it) and put into its cells. Each left empty takes a
// stand-in: reports and events go nowhere, bank feeds are not offered, this
// device holds no account key.
struct AppServiceOverrides {
    CrashReporter *crashReporter = nullptr;
    Telemetry *telemetry = nullptr;
    // The server's switch for live bank feeds; only when the cloud store is reachable.
    ServerFeatureSwitch *serverSwitch = nullptr;
    // Whether this device holds the account key of a signed-in user.
    std::function<QCoro::Task<bool>(QString userId)> localKeyPresent = nullptr;
};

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

    // Stand-ins for the preference files; none: the files in the support folder.
    PreferenceStore<ThemeChoice> *themeStore = nullptr;
    PreferenceStore<LanguageChoice> *languageStore = nullptr;
    PreferenceStore<DateFormatChoice> *dateFormatStore = nullptr;
    PreferenceStore<NumberFormatChoice> *numberFormatStore = nullptr;
    PreferenceStore<NumberFormatNoticeState> *numberFormatNoticeStore = nullptr;
};

// The observable state that screens and services share, owned for the life
// of the application by the entry point, on the UI thread. Cells are built
// on their first read; those that read the open document follow
// `database()`, so they are rebuilt whenever another document is opened.
// Screens watch (bindings, subscribe), user actions read (value()),
// long-lived services listen.
class AppState {
public:
    explicit AppState(AppStateOverrides overrides = {});
    ~AppState();
    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    // --- the open document ---------------------------------------------------
    // The open document's database; null while none is open.
    [[nodiscard]] Cell<DocumentDatabase *> &database();
    // Its name and path, and whether the welcome page stands in for it.
    [[nodiscard]] Cell<ShownDocument> &openDocument();
    // The two launch covers: while either is up the root shows the launch
    // placeholder in place of the shell.
    [[nodiscard]] SettableCell<bool> &launchCover();
    [[nodiscard]] SettableCell<bool> &launchFileCover();
    [[nodiscard]] SequenceCell<QList<db::Account>, DocumentDatabase *> &accounts();
    [[nodiscard]] SequenceCell<QList<db::AccountGroup>, DocumentDatabase *> &accountGroups();
    [[nodiscard]] SequenceCell<QList<db::Portfolio>, DocumentDatabase *> &portfolios();
    [[nodiscard]] SequenceCell<QList<db::Bank>, DocumentDatabase *> &banks();
    [[nodiscard]] SequenceCell<QList<db::Currency>, DocumentDatabase *> &currencies();
    [[nodiscard]] SequenceCell<QList<db::Tag>, DocumentDatabase *> &tags();
    [[nodiscard]] SequenceCell<QList<db::Category>, DocumentDatabase *> &categories();
    // Discarded when unread.
    [[nodiscard]] SequenceCell<QList<db::BudgetLimitHistoryData>, DocumentDatabase *> &budgetLimitHistory();
    // The live accounts and goals of the active portfolio.
    [[nodiscard]] SequenceCell<QList<db::Account>, PortfolioSource> &scopedAccounts();
    [[nodiscard]] SequenceCell<QList<db::Goal>, PortfolioSource> &goals();
    // The budgets of a range; the member lives while its handle does.
    [[nodiscard]] CellFamily<DateRange, CategoryBudgetsCell, DateRangeOrder>::Handle categoryBudgets(
        const DateRange &range);
    // The open document's "app.instance_id", made and stored when missing or empty.
    [[nodiscard]] AsyncCell<QString, DocumentDatabase *> &appInstanceId();
    [[nodiscard]] ActivePortfolio &activePortfolio();
    [[nodiscard]] UndoStack &undo();
    // Trips, vehicles, mileage rates and classification rules.
    [[nodiscard]] MileageCells &mileage();
    // The catalogue of known banks the application ships.
    [[nodiscard]] Cell<const db::CatalogSource *> &catalogSource();

    // --- per-document view preferences ----------------------------------------
    [[nodiscard]] DocumentSettingCell<FiscalYearStart> &fiscalYearStart();
    [[nodiscard]] DocumentSettingCell<int> &futureBillsMonths();
    [[nodiscard]] DocumentSettingCell<bool> &duplicateCheckWarning();
    [[nodiscard]] UserFlagCell &registerFiltersPanelOpen();
    [[nodiscard]] UserFlagCell &wholeLedgerDisclosureSeen();

    // --- the signed-in identity ----------------------------------------------------
    [[nodiscard]] IdentityCells &identity();

    // --- the shell's selection ------------------------------------------------
    [[nodiscard]] SettableCell<int> &selectedSection();
    [[nodiscard]] SettableCell<bool> &sidePanelVisible();
    [[nodiscard]] NavHistoryController &navHistory();

    // --- preferences of the person at the machine -----------------------------
    [[nodiscard]] ThemeController &theme();
    [[nodiscard]] LanguageController &language();
    [[nodiscard]] const QStringList &enabledLanguages() const;
    // The chosen language's locale when it has a table; none: the system's.
    [[nodiscard]] Cell<std::optional<QString>> &appLocale();
    // The table of the language the screens show.
    [[nodiscard]] LiveCatalogue &liveCatalogue();
    [[nodiscard]] DateFormatController &dateFormat();
    [[nodiscard]] NumberFormatController &numberFormat();
    [[nodiscard]] SettableCell<std::optional<RegionLocale>> &regionLocale();
    [[nodiscard]] Cell<std::optional<RegionLocale>> &numberRegionLocale();
    [[nodiscard]] Cell<DateOrder> &dateOrder();
    [[nodiscard]] Cell<AtelioDateFormat> &atelioDateFormat();
    [[nodiscard]] Cell<NumberMarks> &numberMarks();
    // The marks for numbers in imported files; always the marks in force.
    [[nodiscard]] Cell<NumberMarks> &readFileMarks();

    // --- the number-format notice ----------------------------------------------
    [[nodiscard]] SettableCell<bool> &numberFormatNoticeDismissed();
    [[nodiscard]] SettableCell<bool> &numberFormatNoticeOpen();
    [[nodiscard]] Cell<bool> &numberRegionRead();
    [[nodiscard]] AsyncCell<bool, std::pair<bool, DocumentDatabase *>> &numberFormatNoticeDue();

    // --- the application's services ----------------------------------------------
    // The telemetry consent of the person at the machine, as the services
    // loaded it from their own file; everything denied until then.
    [[nodiscard]] SettableCell<ConsentState> &consent();
    // Never null: a reporter that records nothing when none was put in.
    [[nodiscard]] Cell<CrashReporter *> &crashReporter();
    // Null when no analytics service was put in.
    [[nodiscard]] Cell<Telemetry *> &telemetry();
    // The running revalidator, put in when the services attach; null before.
    [[nodiscard]] SettableCell<SessionRevalidator *> &sessionRevalidator();
    // The server's bank-feed switch; null without the cloud store.
    [[nodiscard]] Cell<ServerFeatureSwitch *> &serverFeatureSwitch();
    // Whether live bank feeds are offered; the attached services keep it.
    [[nodiscard]] SettableCell<bool> &bankFeedsOffered();
    // Whether this device holds the signed-in user's account key: false
    // while signed out; rebuilt when the user changes, dropped when unread.
    [[nodiscard]] AsyncCell<bool, std::optional<QString>> &localKeyPresent();

    // --- what other parts share ------------------------------------------------
    [[nodiscard]] const SupportFolder &supportFolder() const;
    [[nodiscard]] AtomicFileWriter &fileWriter();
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
