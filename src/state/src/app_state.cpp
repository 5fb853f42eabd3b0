/*
 * Builds and owns the object graph behind the application's state. One Cells struct holds the
 * support folder, the file writer, the preference stores and the cells of each area, and AppState
 * hands out references to them. Overrides can put another folder, writer, store or user
 * preferences in place of the default ones. The areas are wired to each other in the constructor,
 * so the order in which the struct declares its members decides whether that wiring is valid.
 */
#include "tl_state/app_state.h"

#include "tl_core/io/atomic_write.h"
#include "tl_document/document_database.h"
#include "tl_state/areas/accounts/account_cells.h"
#include "tl_state/areas/calculators/calculator_cells.h"
#include "tl_state/areas/goals/goal_cells.h"
#include "tl_state/areas/home/home_cells.h"
#include "tl_state/areas/lists/list_page_cells.h"
#include "tl_state/areas/mileage/mileage_cells.h"
#include "tl_state/areas/portfolio/portfolio_page_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/areas/schedules/schedule_cells.h"
#include "tl_state/areas/search/search_cells.h"
#include "tl_state/areas/settings/settings_page_cells.h"
#include "tl_state/areas/splits/split_cells.h"
#include "tl_state/areas/transaction_dialog_cells.h"
#include "tl_state/investment_cells.h"
#include "tl_state/view_preferences.h"

#include <QLocale>

namespace tl {

namespace {

// Stores in the support folder unless the overrides put others in place.
template<class V> struct StoreSlot {
    // Null when a store was given. It must stay declared before the pointer below, which is
    // initialised from it.
    std::unique_ptr<FilePreferenceStore<V>> own;
    // The pointer to use in either case. A given store is borrowed, so it has to outlive the slot.
    PreferenceStore<V> *store;
    StoreSlot(PreferenceStore<V> *given, const SupportFolder &folder, AtomicFileWriter &writer)
        : own(given ? nullptr : std::make_unique<FilePreferenceStore<V>>(folder, writer))
        , store(given ? given : own.get())
    {
    }
};

} // namespace

// The settings area falls back to this when the overrides name no region. Qt's locale name joins
// language and territory, as in de_AT.
std::optional<RegionLocale> regionFromSystemLocale()
{
    return localeFromName(QLocale::system().name());
}

// Members are initialised in the order they are declared at the end of the struct, whatever the
// order of the initialiser list, and destroyed in reverse. An area that is given another area must
// therefore be declared after it, or it would be handed an object that does not exist yet. Check
// this before moving or adding a member.
struct AppState::Cells {
    // The parameter is moved from at once, so the later initialisers read the member and not the
    // parameter.
    explicit Cells(AppStateOverrides o)
        : overrides(std::move(o))
        , folder(
              overrides.supportBase ? SupportFolder(*overrides.supportBase) : SupportFolder::forCurrentUser())
        , ownWriter(overrides.fileWriter ? nullptr : std::make_unique<AtomicFileWriter>())
        , writer(overrides.fileWriter ? *overrides.fileWriter : *ownWriter)
        , themeStore(overrides.themeStore, folder, writer)
        , languageStore(overrides.languageStore, folder, writer)
        , dateFormatStore(overrides.dateFormatStore, folder, writer)
        , numberFormatStore(overrides.numberFormatStore, folder, writer)
        , noticeStore(overrides.numberFormatNoticeStore, folder, writer)
        , ownUserPreferences(
              overrides.userPreferences ? nullptr : std::make_unique<PlatformUserPreferences>())
        , userPreferences(overrides.userPreferences ? *overrides.userPreferences : *ownUserPreferences)
        , identity(overrides.identity)
        , document(overrides.sessions)
        , lists(document.database())
        , registerView(
              document.database(), lists.activePortfolio(), userPreferences, identity.captureTargetPresent())
        , services(overrides.services, identity)
        , settings({
              .themeStore = *themeStore.store,
              .languageStore = *languageStore.store,
              .dateFormatStore = *dateFormatStore.store,
              .numberFormatStore = *numberFormatStore.store,
              .noticeStore = *noticeStore.store,
              .database = document.database(),
              .launchTheme = overrides.launchTheme,
              .launchLanguage = overrides.launchLanguage,
              .launchDateFormat = overrides.launchDateFormat,
              .launchNumberFormat = overrides.launchNumberFormat,
              .regionLocale = overrides.regionLocale ? *overrides.regionLocale : regionFromSystemLocale(),
              .numberRegionLocale = overrides.numberRegionLocale,
              .numberRegionRead = overrides.numberRegionRead.value_or(true),
              .launchSettled = overrides.launchSettled,
          })
        , investments(document.database(), settings.numberMarks())
        , reports(document.database(), {},
              ShownReportSources {.investments = investments,
                  .lists = lists,
                  .fiscalYearStart = registerView.fiscalYearStart(),
                  .atelioDateFormat = settings.atelioDateFormat(),
                  .navigation = &navigation,
                  .registerView = &registerView})
        , calculators(shared(), investments.baseMoneyStyle(), folder, writer)
        , accounts(shared(),
              {.lists = lists,
                  .navigation = navigation,
                  .registerView = registerView,
                  .catalogSource = document.catalogSource()})
        , goals(document.database(), shared(), lists)
        , search(shared(), {.database = document.database(), .lists = lists, .registerView = registerView})
        , home(document.database(), shared(),
              {.reports = reports,
                  .investments = investments,
                  .registerView = registerView,
                  .lists = lists,
                  .catalogSource = document.catalogSource(),
                  .navigation = navigation})
        , listPages(document.database(), shared(),
              {.lists = lists,
                  .navigation = navigation,
                  .registerView = registerView,
                  .catalogSource = document.catalogSource()})
        , mileage(document.database(), shared(),
              {.baseMoneyStyle = investments.baseMoneyStyle(),
                  .fiscalYearStart = registerView.fiscalYearStart(),
                  .lists = lists})
        , splits(document.database(), shared())
        , schedules(document.database(), shared(), settings.regionLocale())
        , settingsPages({.settings = settings,
              .investments = investments,
              .registerView = registerView,
              .services = services,
              .navigation = navigation})
        , portfolioPage({.document = document,
              .investments = investments,
              .settings = settings,
              .services = services,
              .navigation = navigation})
        , transactionDialogs(
              {.document = document, .lists = lists, .registerView = registerView, .settings = settings})
        , sync(overrides.sync, identity, document)
    {
    }

    // Bundles the cells that many areas take in common. The constructor already calls it while
    // members are still being built, which works because settings, lists and document are declared
    // before calculators, the first area to ask for it.
    SharedReads::Cells shared()
    {
        return {.numberMarks = settings.numberMarks(),
            .atelioDateFormat = settings.atelioDateFormat(),
            .activePortfolio = lists.activePortfolio(),
            .undo = document.undo()};
    }

    // Stands first because the folder, the writer, the stores and several areas are initialised
    // from it.
    AppStateOverrides overrides;
    SupportFolder folder;
    // Null when the overrides bring a writer. It is declared before the reference below, which may
    // bind to it, and before the stores, so it is destroyed after them.
    std::unique_ptr<AtomicFileWriter> ownWriter;
    // One writer shared by the file-backed stores and the calculators, and handed out by
    // fileWriter().
    AtomicFileWriter &writer;
    StoreSlot<ThemeChoice> themeStore;
    StoreSlot<LanguageChoice> languageStore;
    StoreSlot<DateFormatChoice> dateFormatStore;
    StoreSlot<NumberFormatChoice> numberFormatStore;
    StoreSlot<NumberFormatNoticeState> noticeStore;
    // The same pattern as the writer: filled when no override was given, and declared before the
    // reference that may bind to it.
    std::unique_ptr<UserPreferences> ownUserPreferences;
    UserPreferences &userPreferences;

    // Comes before registerView, which asks it whether a capture target is present, and before
    // services and sync, which are built with it.
    IdentityCells identity;
    // Supplies the database cell that most areas below are built on, so it has to be there before
    // them and go after them.
    DocumentCells document;
    // Needs the database, and in turn supplies the active portfolio to registerView and to
    // shared().
    ListCells lists;
    RegisterCells registerView;
    // Has no entry in the initialiser list and is default constructed at this point, ahead of
    // reports, which stores its address.
    NavigationCells navigation;
    ServiceCells services;
    // Takes its stores through the slots, so a given store and an own one look alike to it. The
    // region comes from the overrides or else from the system, and an unset numberRegionRead
    // counts as true.
    SettingsCells settings;
    // Built from the number marks in settings, and the source of the base money style for
    // calculators and mileage.
    InvestmentCells investments;
    // Declared before home, which is given a reference to it.
    ReportCells reports;
    CalculatorCells calculators;
    AccountCells accounts;
    GoalCells goals;
    SearchCells search;
    HomeCells home;
    ListPageCells listPages;
    MileageCells mileage;
    SplitCells splits;
    ScheduleCells schedules;
    SettingsPageCells settingsPages;
    PortfolioPageCells portfolioPage;
    TransactionDialogCells transactionDialogs;
    // Declared last and so destroyed first, while the identity and document it was given still
    // exist.
    SyncCells sync;
};

// The whole graph is built here, so each area exists before the first accessor can be called.
AppState::AppState(AppStateOverrides overrides)
    : m_cells(std::make_unique<Cells>(std::move(overrides)))
{
}
// Defaulted here and not in the header, because the unique_ptr can delete Cells only where that
// type is complete.
AppState::~AppState() = default;

// Like the area accessors below, returns a reference into m_cells. Nothing is created on demand,
// and the reference is valid only as long as the AppState.
DocumentCells &AppState::document()
{
    return m_cells->document;
}
ListCells &AppState::lists()
{
    return m_cells->lists;
}
RegisterCells &AppState::registerView()
{
    return m_cells->registerView;
}
ReportCells &AppState::reports()
{
    return m_cells->reports;
}
NavigationCells &AppState::navigation()
{
    return m_cells->navigation;
}
SettingsCells &AppState::settings()
{
    return m_cells->settings;
}
ServiceCells &AppState::services()
{
    return m_cells->services;
}
IdentityCells &AppState::identity()
{
    return m_cells->identity;
}
InvestmentCells &AppState::investments()
{
    return m_cells->investments;
}

CalculatorCells &AppState::calculators()
{
    return m_cells->calculators;
}
AccountCells &AppState::accounts()
{
    return m_cells->accounts;
}
GoalCells &AppState::goals()
{
    return m_cells->goals;
}
SearchCells &AppState::search()
{
    return m_cells->search;
}
HomeCells &AppState::home()
{
    return m_cells->home;
}
ListPageCells &AppState::listPages()
{
    return m_cells->listPages;
}
MileageCells &AppState::mileage()
{
    return m_cells->mileage;
}

SplitCells &AppState::splits()
{
    return m_cells->splits;
}

SyncCells &AppState::sync()
{
    return m_cells->sync;
}

ScheduleCells &AppState::schedules()
{
    return m_cells->schedules;
}
PortfolioPageCells &AppState::portfolioPage()
{
    return m_cells->portfolioPage;
}

SettingsPageCells &AppState::settingsPages()
{
    return m_cells->settingsPages;
}
TransactionDialogCells &AppState::transactionDialogs()
{
    return m_cells->transactionDialogs;
}
const SupportFolder &AppState::supportFolder() const
{
    return m_cells->folder;
}
UserPreferences &AppState::userPreferences()
{
    return m_cells->userPreferences;
}
AtomicFileWriter &AppState::fileWriter()
{
    return m_cells->writer;
}
// Goes through the store pointer, since the slot's own store is null when an override was given.
// The four store accessors below do the same.
PreferenceStore<ThemeChoice> &AppState::themeStore()
{
    return *m_cells->themeStore.store;
}
PreferenceStore<LanguageChoice> &AppState::languageStore()
{
    return *m_cells->languageStore.store;
}
PreferenceStore<DateFormatChoice> &AppState::dateFormatStore()
{
    return *m_cells->dateFormatStore.store;
}
PreferenceStore<NumberFormatChoice> &AppState::numberFormatStore()
{
    return *m_cells->numberFormatStore.store;
}
PreferenceStore<NumberFormatNoticeState> &AppState::numberFormatNoticeStore()
{
    return *m_cells->noticeStore.store;
}

} // namespace tl
