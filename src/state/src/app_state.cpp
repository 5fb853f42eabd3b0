#include "tl_state/app_state.h"

#include "tl_core/ids/uid.h"
#include "tl_schema/table_registry.h"
#include "tl_state/bank_catalog_cell.h"
#include "tl_state/category_budgets.h"
#include "tl_state/document_database.h"
#include "tl_state/live_catalogue.h"
#include "tl_state/mileage_cells.h"
#include "tl_state/prefs/atomic_write.h"
#include "tl_state/undo_stack.h"
#include "tl_state/view_preferences.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/budget_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/portfolio_store.h"
#include "tl_store/tag_store.h"
#include "tl_telemetry/crash_reporter.h"

#include <QLocale>

namespace tl {

namespace {

// A sequence cell over a read of the open document, rerun after every commit
// that touched one of the tables.
template<class T>
std::unique_ptr<SequenceCell<T, DocumentDatabase *>> documentList(Cell<DocumentDatabase *> &database,
    QList<db::WatchedTable> tables, std::function<T(db::AppDatabase &)> read)
{
    return std::make_unique<SequenceCell<T, DocumentDatabase *>>([db = &database] { return db->value(); },
        [tables = std::move(tables), read = std::move(read)](
            DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
            if (!db)
                return nullptr;
            return db->watch<T>(tables, read, std::move(deliver));
        });
}

QCoro::Task<QString> instanceIdOf(DocumentDatabase *database)
{
    static const QString key = QStringLiteral("app.instance_id");
    auto task = database->run([](db::AppDatabase &db) {
        const auto stored = db.getSetting(key);
        if (stored && !stored->isEmpty())
            return *stored;
        const QString id = newUid();
        db.setSetting(key, id);
        return id;
    });
    co_return co_await task;
}

// Parameters by value: the frame keeps them whatever happens to the caller.
QCoro::Task<bool> localKeyPresentFor(
    std::function<QCoro::Task<bool>(QString)> keyPresent, std::optional<QString> uid)
{
    if (!uid || !keyPresent)
        co_return false;
    auto task = keyPresent(*uid);
    co_return co_await task;
}

// Stores in the support folder unless the overrides put others in place.
template<class V> struct StoreSlot {
    std::unique_ptr<FilePreferenceStore<V>> own;
    PreferenceStore<V> *store;
    StoreSlot(PreferenceStore<V> *given, const SupportFolder &folder, AtomicFileWriter &writer)
        : own(given ? nullptr : std::make_unique<FilePreferenceStore<V>>(folder, writer))
        , store(given ? given : own.get())
    {
    }
};

} // namespace

std::optional<RegionLocale> regionFromSystemLocale()
{
    return localeFromName(QLocale::system().name());
}

struct AppState::Cells {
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
        , database([sessions = overrides.sessions]() -> DocumentDatabase * {
            return sessions ? sessions->openDatabase().value() : nullptr;
        })
        , openDocument([sessions = overrides.sessions]() -> ShownDocument {
            return sessions ? sessions->openDocument().value() : ShownDocument {};
        })
        , accounts(documentList<QList<db::Account>>(database, {&db::TableRegistry::accounts},
              [](db::AppDatabase &db) { return db::AccountStore(db).accounts(); }))
        , accountGroups(documentList<QList<db::AccountGroup>>(database, {&db::TableRegistry::accountGroups},
              [](db::AppDatabase &db) { return db::AccountGroupStore(db).accountGroups(); }))
        , portfolios(documentList<QList<db::Portfolio>>(database, {&db::TableRegistry::portfolios},
              [](db::AppDatabase &db) { return db::PortfolioStore(db).portfolios(); }))
        , banks(documentList<QList<db::Bank>>(database, {&db::TableRegistry::banks},
              [](db::AppDatabase &db) { return db::BankStore(db).banks(); }))
        , currencies(documentList<QList<db::Currency>>(database, {&db::TableRegistry::currencies},
              [](db::AppDatabase &db) { return db::CurrencyStore(db).currencies(); }))
        , tags(documentList<QList<db::Tag>>(database, {&db::TableRegistry::tags},
              [](db::AppDatabase &db) { return db::TagStore(db).tags(); }))
        , categories(documentList<QList<db::Category>>(database, {&db::TableRegistry::categories},
              [](db::AppDatabase &db) { return db::CategoryStore(db).categories(); }))
        , budgetLimitHistory(
              std::make_unique<SequenceCell<QList<db::BudgetLimitHistoryData>, DocumentDatabase *>>(
                  [this] { return database.value(); },
                  [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
                      if (!db)
                          return nullptr;
                      return db->watch<QList<db::BudgetLimitHistoryData>>(
                          {&db::TableRegistry::budgetLimitHistory},
                          [](db::AppDatabase &d) { return db::BudgetStore(d).budgetLimitHistory(); },
                          std::move(deliver));
                  },
                  Disposal::whenUnread))
        , appInstanceId([this] { return database.value(); }, instanceIdOf)
        , activePortfolio(database)
        , undo(database)
        , scopedAccounts(
              [this] {
                  return std::pair {database.value(), activePortfolio.value()};
              },
              [](const PortfolioSource &source, auto deliver) -> std::unique_ptr<Subscription> {
                  if (!source.first)
                      return nullptr;
                  const std::int64_t portfolio = source.second;
                  return source.first->watch<QList<db::Account>>(
                      {&db::TableRegistry::accounts},
                      [portfolio](db::AppDatabase &db) {
                          return db::AccountStore(db).accountsInPortfolio(portfolio);
                      },
                      std::move(deliver));
              })
        , goals(
              [this] {
                  return std::pair {database.value(), activePortfolio.value()};
              },
              [](const PortfolioSource &source, auto deliver) -> std::unique_ptr<Subscription> {
                  if (!source.first)
                      return nullptr;
                  const std::int64_t portfolio = source.second;
                  return source.first->watch<QList<db::Goal>>(
                      {&db::TableRegistry::goals},
                      [portfolio](db::AppDatabase &db) { return db::GoalStore(db).goals(portfolio); },
                      std::move(deliver));
              })
        , categoryBudgets(
              [this](const DateRange &range) {
                  return std::make_unique<CategoryBudgetsCell>(range, *categories, *budgetLimitHistory);
              },
              Disposal::whenUnread)
        , fiscalYearStart(database,
              {view_keys::fiscalYearStart, FiscalYearStart {}, &FiscalYearStart::parse,
                  [](const FiscalYearStart &v) { return v.stored(); }})
        , futureBillsMonths(database,
              {view_keys::futureBillsMonths, 0, &parseFutureBillHorizon,
                  [](const int &v) { return QString::number(v); },
                  [](const int &v) { return isAllowedFutureBillHorizon(v); }})
        , duplicateCheckWarning(database,
              {view_keys::duplicateCheckWarning, true,
                  [](const std::optional<QString> &t) { return t != QStringLiteral("false"); },
                  [](const bool &v) { return v ? QStringLiteral("true") : QStringLiteral("false"); }})
        , registerFiltersPanelOpen(userPreferences, user_keys::registerFiltersPanelOpen)
        , wholeLedgerDisclosureSeen(userPreferences, user_keys::wholeLedgerDisclosureSeen)
        , crashReporter(overrides.services.crashReporter ? overrides.services.crashReporter : &silentReporter)
        , telemetry(overrides.services.telemetry)
        , serverSwitch(overrides.services.serverSwitch)
        , localKeyPresent([this] { return identity.currentUserUid().value(); },
              [keyPresent = overrides.services.localKeyPresent](
                  std::optional<QString> uid) { return localKeyPresentFor(keyPresent, std::move(uid)); },
              Disposal::whenUnread)
        , theme(*themeStore.store, overrides.launchTheme)
        , language(*languageStore.store, overrides.launchLanguage)
        , dateFormat(*dateFormatStore.store, overrides.launchDateFormat)
        , numberFormat(*numberFormatStore.store, overrides.launchNumberFormat)
        , regionLocale(overrides.regionLocale ? *overrides.regionLocale : regionFromSystemLocale())
        , numberRegionLocale([this]() -> std::optional<RegionLocale> {
            if (overrides.numberRegionLocale)
                return *overrides.numberRegionLocale;
            return regionLocale.value();
        })
        , dateOrder([this] { return dateOrderFor(dateFormat.value(), regionLocale.value()); })
        , atelioDateFormat([this] { return AtelioDateFormat(dateOrder.value()); })
        , numberMarks([this] { return numberMarksFor(numberFormat.value(), numberRegionLocale.value()); })
        , readFileMarks([this] { return numberMarks.value(); })
        , numberRegionRead(overrides.numberRegionRead.value_or(true))
        , noticeDue(
              [this] {
                  return std::pair {noticeDismissed.value(), database.value()};
              },
              [this](std::pair<bool, DocumentDatabase *> source) { return computeNoticeDue(source); })
    {
    }

    QCoro::Task<bool> computeNoticeDue(std::pair<bool, DocumentDatabase *> source)
    {
        const int generation = ++noticeGeneration;
        auto alive = aliveToken;
        return tl::numberFormatNoticeDue({
            .dismissed = source.first,
            .documentOpen = source.second != nullptr,
            .waitForLaunchSettled = overrides.launchSettled,
            .notices = noticeStore.store,
            .regionRead = [this] { return numberRegionRead.value(); },
            .numberRegion = [this] { return numberRegionLocale.value(); },
            .choice = [this] { return numberFormat.value(); },
            .marks = [this] { return numberMarks.value(); },
            .isCurrent = [this, alive, generation] { return *alive && noticeGeneration == generation; },
        });
    }

    ~Cells() { *aliveToken = false; }

    AppStateOverrides overrides;
    SupportFolder folder;
    std::unique_ptr<AtomicFileWriter> ownWriter;
    AtomicFileWriter &writer;
    StoreSlot<ThemeChoice> themeStore;
    StoreSlot<LanguageChoice> languageStore;
    StoreSlot<DateFormatChoice> dateFormatStore;
    StoreSlot<NumberFormatChoice> numberFormatStore;
    StoreSlot<NumberFormatNoticeState> noticeStore;
    std::unique_ptr<UserPreferences> ownUserPreferences;
    UserPreferences &userPreferences;
    IdentityCells identity;

    ValueCell<DocumentDatabase *> database;
    ValueCell<ShownDocument> openDocument;
    SettableCell<bool> launchCover {false};
    SettableCell<bool> launchFileCover {false};
    std::unique_ptr<SequenceCell<QList<db::Account>, DocumentDatabase *>> accounts;
    std::unique_ptr<SequenceCell<QList<db::AccountGroup>, DocumentDatabase *>> accountGroups;
    std::unique_ptr<SequenceCell<QList<db::Portfolio>, DocumentDatabase *>> portfolios;
    std::unique_ptr<SequenceCell<QList<db::Bank>, DocumentDatabase *>> banks;
    std::unique_ptr<SequenceCell<QList<db::Currency>, DocumentDatabase *>> currencies;
    std::unique_ptr<SequenceCell<QList<db::Tag>, DocumentDatabase *>> tags;
    std::unique_ptr<SequenceCell<QList<db::Category>, DocumentDatabase *>> categories;
    std::unique_ptr<SequenceCell<QList<db::BudgetLimitHistoryData>, DocumentDatabase *>> budgetLimitHistory;
    AsyncCell<QString, DocumentDatabase *> appInstanceId;
    ActivePortfolio activePortfolio;
    UndoStack undo;
    SequenceCell<QList<db::Account>, PortfolioSource> scopedAccounts;
    SequenceCell<QList<db::Goal>, PortfolioSource> goals;
    CellFamily<DateRange, CategoryBudgetsCell, DateRangeOrder> categoryBudgets;
    MileageCells mileage {database};
    BankCatalogCell catalogSource;
    DocumentSettingCell<FiscalYearStart> fiscalYearStart;
    DocumentSettingCell<int> futureBillsMonths;
    DocumentSettingCell<bool> duplicateCheckWarning;
    UserFlagCell registerFiltersPanelOpen;
    UserFlagCell wholeLedgerDisclosureSeen;

    SettableCell<int> selectedSection {0};
    SettableCell<bool> sidePanelVisible {true};
    NavHistoryController navHistory {selectedSection};

    MultiCrashReporter silentReporter {std::vector<std::unique_ptr<CrashReporter>> {}};
    SettableCell<ConsentState> consent;
    SettableCell<CrashReporter *> crashReporter;
    SettableCell<Telemetry *> telemetry;
    SettableCell<SessionRevalidator *> sessionRevalidator {nullptr};
    SettableCell<ServerFeatureSwitch *> serverSwitch;
    SettableCell<bool> bankFeedsOffered {false};
    AsyncCell<bool, std::optional<QString>> localKeyPresent;

    ThemeController theme;
    LanguageController language;
    QStringList enabledLanguages = tl::enabledLanguages();
    ValueCell<std::optional<QString>> appLocale {
        [this] { return resolveAppLocale(language.value(), enabledLanguages); }};
    LiveCatalogue liveCatalogue;
    DateFormatController dateFormat;
    NumberFormatController numberFormat;
    SettableCell<std::optional<RegionLocale>> regionLocale;
    ValueCell<std::optional<RegionLocale>> numberRegionLocale;
    ValueCell<DateOrder> dateOrder;
    ValueCell<AtelioDateFormat> atelioDateFormat;
    ValueCell<NumberMarks> numberMarks;
    ValueCell<NumberMarks> readFileMarks;

    SettableCell<bool> noticeDismissed {false};
    SettableCell<bool> noticeOpen {false};
    SettableCell<bool> numberRegionRead;
    int noticeGeneration = 0;
    std::shared_ptr<bool> aliveToken = std::make_shared<bool>(true);
    AsyncCell<bool, std::pair<bool, DocumentDatabase *>> noticeDue;
};

AppState::AppState(AppStateOverrides overrides)
    : m_cells(std::make_unique<Cells>(std::move(overrides)))
{
}
AppState::~AppState() = default;

Cell<DocumentDatabase *> &AppState::database()
{
    return m_cells->database;
}
Cell<ShownDocument> &AppState::openDocument()
{
    return m_cells->openDocument;
}
SettableCell<bool> &AppState::launchCover()
{
    return m_cells->launchCover;
}
SettableCell<bool> &AppState::launchFileCover()
{
    return m_cells->launchFileCover;
}
NavHistoryController &AppState::navHistory()
{
    return m_cells->navHistory;
}
SettableCell<ConsentState> &AppState::consent()
{
    return m_cells->consent;
}
Cell<CrashReporter *> &AppState::crashReporter()
{
    return m_cells->crashReporter;
}
Cell<Telemetry *> &AppState::telemetry()
{
    return m_cells->telemetry;
}
SettableCell<SessionRevalidator *> &AppState::sessionRevalidator()
{
    return m_cells->sessionRevalidator;
}
Cell<ServerFeatureSwitch *> &AppState::serverFeatureSwitch()
{
    return m_cells->serverSwitch;
}
SettableCell<bool> &AppState::bankFeedsOffered()
{
    return m_cells->bankFeedsOffered;
}
AsyncCell<bool, std::optional<QString>> &AppState::localKeyPresent()
{
    return m_cells->localKeyPresent;
}
SequenceCell<QList<db::Account>, DocumentDatabase *> &AppState::accounts()
{
    return *m_cells->accounts;
}
SequenceCell<QList<db::AccountGroup>, DocumentDatabase *> &AppState::accountGroups()
{
    return *m_cells->accountGroups;
}
SequenceCell<QList<db::Bank>, DocumentDatabase *> &AppState::banks()
{
    return *m_cells->banks;
}
SequenceCell<QList<db::Currency>, DocumentDatabase *> &AppState::currencies()
{
    return *m_cells->currencies;
}
SequenceCell<QList<db::Tag>, DocumentDatabase *> &AppState::tags()
{
    return *m_cells->tags;
}
SequenceCell<QList<db::Category>, DocumentDatabase *> &AppState::categories()
{
    return *m_cells->categories;
}
SequenceCell<QList<db::BudgetLimitHistoryData>, DocumentDatabase *> &AppState::budgetLimitHistory()
{
    return *m_cells->budgetLimitHistory;
}
SequenceCell<QList<db::Account>, PortfolioSource> &AppState::scopedAccounts()
{
    return m_cells->scopedAccounts;
}
SequenceCell<QList<db::Goal>, PortfolioSource> &AppState::goals()
{
    return m_cells->goals;
}
CellFamily<DateRange, CategoryBudgetsCell, DateRangeOrder>::Handle AppState::categoryBudgets(
    const DateRange &range)
{
    return m_cells->categoryBudgets.get(range);
}

MileageCells &AppState::mileage()
{
    return m_cells->mileage;
}

Cell<const db::CatalogSource *> &AppState::catalogSource()
{
    return m_cells->catalogSource;
}

SequenceCell<QList<db::Portfolio>, DocumentDatabase *> &AppState::portfolios()
{
    return *m_cells->portfolios;
}
AsyncCell<QString, DocumentDatabase *> &AppState::appInstanceId()
{
    return m_cells->appInstanceId;
}
ActivePortfolio &AppState::activePortfolio()
{
    return m_cells->activePortfolio;
}
UndoStack &AppState::undo()
{
    return m_cells->undo;
}
DocumentSettingCell<FiscalYearStart> &AppState::fiscalYearStart()
{
    return m_cells->fiscalYearStart;
}
DocumentSettingCell<int> &AppState::futureBillsMonths()
{
    return m_cells->futureBillsMonths;
}
DocumentSettingCell<bool> &AppState::duplicateCheckWarning()
{
    return m_cells->duplicateCheckWarning;
}
UserFlagCell &AppState::registerFiltersPanelOpen()
{
    return m_cells->registerFiltersPanelOpen;
}
UserFlagCell &AppState::wholeLedgerDisclosureSeen()
{
    return m_cells->wholeLedgerDisclosureSeen;
}
IdentityCells &AppState::identity()
{
    return m_cells->identity;
}
SettableCell<int> &AppState::selectedSection()
{
    return m_cells->selectedSection;
}
SettableCell<bool> &AppState::sidePanelVisible()
{
    return m_cells->sidePanelVisible;
}
ThemeController &AppState::theme()
{
    return m_cells->theme;
}
LanguageController &AppState::language()
{
    return m_cells->language;
}
const QStringList &AppState::enabledLanguages() const
{
    return m_cells->enabledLanguages;
}
Cell<std::optional<QString>> &AppState::appLocale()
{
    return m_cells->appLocale;
}
LiveCatalogue &AppState::liveCatalogue()
{
    return m_cells->liveCatalogue;
}
DateFormatController &AppState::dateFormat()
{
    return m_cells->dateFormat;
}
NumberFormatController &AppState::numberFormat()
{
    return m_cells->numberFormat;
}
SettableCell<std::optional<RegionLocale>> &AppState::regionLocale()
{
    return m_cells->regionLocale;
}
Cell<std::optional<RegionLocale>> &AppState::numberRegionLocale()
{
    return m_cells->numberRegionLocale;
}
Cell<DateOrder> &AppState::dateOrder()
{
    return m_cells->dateOrder;
}
Cell<AtelioDateFormat> &AppState::atelioDateFormat()
{
    return m_cells->atelioDateFormat;
}
Cell<NumberMarks> &AppState::numberMarks()
{
    return m_cells->numberMarks;
}
Cell<NumberMarks> &AppState::readFileMarks()
{
    return m_cells->readFileMarks;
}
SettableCell<bool> &AppState::numberFormatNoticeDismissed()
{
    return m_cells->noticeDismissed;
}
SettableCell<bool> &AppState::numberFormatNoticeOpen()
{
    return m_cells->noticeOpen;
}
Cell<bool> &AppState::numberRegionRead()
{
    return m_cells->numberRegionRead;
}
AsyncCell<bool, std::pair<bool, DocumentDatabase *>> &AppState::numberFormatNoticeDue()
{
    return m_cells->noticeDue;
}
const SupportFolder &AppState::supportFolder() const
{
    return m_cells->folder;
}
AtomicFileWriter &AppState::fileWriter()
{
    return m_cells->writer;
}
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
