/*
 * Holds the market-data state of the open document: exchange rates and their updater, API keys,
 * the default link site and the quote download. A listener on the database cell calls follow,
 * which drops what belonged to the old document and sets up the new one. Background loads carry a
 * life token and the generation they began with, and check them after waiting, before they touch
 * the cells. Downloads share MarketServices, so they may outlast the cells; the destructor stands
 * its clock and client down.
 */
#include "tl_state/market_cells.h"
#include "tl_state/market_overrides.h"
#include "tl_market/endpoints.h"
#include "tl_net/http_client.h"

#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/select.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/currency_store.h"
#include "tl_store/investment_store.h"

#include "tl_core/async/async.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/async/resilience.h"
#include "tl_core/io_failure.h"
#include "tl_core/swallowed.h"

#include <QLoggingCategory>
#include <QScopeGuard>

#include <algorithm>

namespace tl {

using db::TableRegistry;
using namespace market;
using net::HttpClient;
using net::HttpRequest;
using net::HttpResponse;
using net::QtHttpClient;

Q_LOGGING_CATEGORY(lcMarket, "tl.state.market")

namespace {

constexpr const char *kLinkSiteSetting = "investments.defaultLinkSite";

RatesSnapshot ratesSnapshotOf(db::AppDatabase &d)
{
    db::CurrencyStore store(d);
    RatesSnapshot out;
    out.currencies = store.currencyInfos();
    if (const auto base = store.baseCurrencyRow())
        out.baseCurrencyId = base->id;
    out.rates = rateInfosOf(db::selectRows(d.tables().exchangeRates(), QStringLiteral("WHERE deleted_at IS NULL")),
        store.loadManualRateKeysOrNone());
    return out;
}

// The ids of the currencies in use, in a stable text.
QString currencyIdsInUse(db::AppDatabase &d)
{
    QList<std::int64_t> ids;
    for (const db::Account &a : db::selectRows(d.tables().accounts()))
        if (a.currencyId)
            ids.append(*a.currencyId);
    for (const db::Investment &i : db::selectRows(d.tables().investments()))
        if (i.currencyId)
            ids.append(*i.currencyId);
    for (const CurrencyInfo &c : db::CurrencyStore(d).currencyInfos())
        ids.append(c.id);
    // unique drops only neighbours, so the sort must come first; it also makes the text
    // independent of row order. Ids 3, 1, 3 become "1,3", and no ids give an empty text.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    QStringList text;
    for (const std::int64_t id : ids)
        text << QString::number(id);
    return text.join(QLatin1Char(','));
}

// The document as the rate update reaches it. Cut off once another document
// opens: a download in flight then finds it closed.
class DocumentFx final : public FxDocument {
public:
    explicit DocumentFx(DocumentDatabase *database)
        : m_database(database)
    {
    }
    void close() { m_database = nullptr; }

    bool isOpen() const override { return m_database != nullptr; }
    QCoro::Task<FxDocumentRows> readRows() override
    {
        auto pending0 = database()->run([](db::AppDatabase &d) {
            db::CurrencyStore store(d);
            FxDocumentRows rows;
            if (const auto base = store.baseCurrencyRow())
                rows.base = FxCurrencyRow {base->id, base->code};
            for (const CurrencyInfo &c : store.currencyInfos())
                rows.currencies.append({c.id, c.code});
            for (const StoredRate &r : store.liveRates())
                rows.rates.append({r.fromCurrencyId, r.toCurrencyId, r.date});
            return rows;
        });
        co_return co_await std::move(pending0);
    }
    QCoro::Task<bool> autoUpdateEnabled() override
    {
        auto pending1 = database()->run(
            [](db::AppDatabase &d) { return fxAutoUpdateOn(d.getSetting(QString::fromLatin1(kFxAutoUpdateSetting))); });
        co_return co_await std::move(pending1);
    }
    QCoro::Task<QSet<QString>> typedRateKeys() override
    {
        auto pending2 = database()->run([](db::AppDatabase &d) { return db::CurrencyStore(d).loadManualRateKeys(); });
        co_return co_await std::move(pending2);
    }
    QCoro::Task<void> upsertRate(std::int64_t baseId, std::int64_t currencyId, QDate day, Decimal rate) override
    {
        auto pending3 = database()->run([=](db::AppDatabase &d) {
            db::ExchangeRatesCompanion values;
            values.fromCurrencyId = baseId;
            values.toCurrencyId = currencyId;
            values.date = day;
            values.rate = rate;
            db::CurrencyStore(d).upsertExchangeRate(values);
        });
        co_await std::move(pending3);
    }

private:
    DocumentDatabase *database() const
    {
        if (!m_database)
            throw ClientFailure(QStringLiteral("the document was closed"));
        return m_database;
    }
    DocumentDatabase *m_database;
};

// The uid keeps the keys of different documents apart: uid a1 and field x give an entry ending in
// market/a1/x. Stored keys are found by this exact text, so changing it would lose sight of them.
QString marketKeyEntry(const QString &documentUid, const char *field)
{
    return QStringLiteral("tillora-atelio/market/%1/%2").arg(documentUid, QLatin1String(field));
}

} // namespace

// The clock the cells were given, until they go: a download still out then
// may outlive that clock, so from then on it reads the time it last saw and
// its pauses end on the next turn, letting the download run to its end.
class StandDownClock final : public Clock {
public:
    explicit StandDownClock(Clock &given)
        : m_given(&given)
    {
    }
    void standDown()
    {
        // The time is taken before the pointer is cleared, since now() has only m_last to answer
        // with afterwards. Call this once: it reads through m_given, which is null from then on.
        m_last = m_given->now();
        m_given = nullptr;
    }
    [[nodiscard]] QDateTime now() const override { return m_given ? m_given->now() : m_last; }
    [[nodiscard]] std::unique_ptr<Timer> startTimer(Duration delay, std::function<void()> fire) override
    {
        if (m_given)
            return m_given->startTimer(delay, std::move(fire));
        // The delay asked for is dropped: a pause of 30 seconds fires after zero, on this object's
        // own clock, as the given one may be gone.
        return m_afterwards.startTimer(Duration::zero(), std::move(fire));
    }

private:
    Clock *m_given;
    QDateTime m_last;
    SystemClock m_afterwards;
};

// The client the cells were given, until they go; a request asked after
// that is abandoned.
class StandDownHttp final : public HttpClient {
public:
    explicit StandDownHttp(HttpClient &given)
        : m_given(&given)
    {
    }
    void standDown() { m_given = nullptr; }
    [[nodiscard]] QCoro::Task<HttpResponse> send(HttpRequest request) override
    {
        if (!m_given)
            throw AbandonedFailure();
        auto pending = m_given->send(std::move(request));
        co_return co_await std::move(pending);
    }

private:
    HttpClient *m_given;
};

// What a download in flight uses; shared with it, so it may land after the
// state has gone.
struct MarketServices {
    // A clock or client of its own is made only where the overrides bring none. Those given are
    // held by reference and stay the giver's, who must keep them alive until standDown.
    explicit MarketServices(const MarketOverrides &overrides)
        : ownClock(overrides.clock ? nullptr : std::make_unique<SystemClock>())
        , clock(overrides.clock ? *overrides.clock : *ownClock)
        , ownHttp(overrides.http ? nullptr : std::make_unique<QtHttpClient>())
        , http(overrides.http ? *overrides.http : *ownHttp)
        , endpoints(overrides.endpoints.value_or(MarketEndpoints {}))
    {
    }
    MarketContext context() { return {http, endpoints, clock}; }
    // The cells go: what was given to them may go too.
    void standDown()
    {
        clock.standDown();
        http.standDown();
    }

    // Order matters here: members are built as declared, and clock binds to *ownClock, http to
    // *ownHttp. Swapping a pair would dereference a pointer not yet built.
    std::unique_ptr<Clock> ownClock;
    StandDownClock clock;
    std::unique_ptr<HttpClient> ownHttp;
    StandDownHttp http;
    MarketEndpoints endpoints;
};

struct MarketCells::Private {
    Private(Cell<DocumentDatabase *> &database, MarketOverrides overrides)
        : database(database)
        , services(std::make_shared<MarketServices>(overrides))
        , clock(services->clock)
        , ownKeyStore(overrides.keyStore ? nullptr : std::make_unique<MemoryKeyValueStore>())
        , keyStore(overrides.keyStore ? *overrides.keyStore : *ownKeyStore)
        , rates([db = &database] { return db->value(); },
              [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
                  if (!db)
                      return nullptr;
                  return db->watch<RatesSnapshot>(
                      {&TableRegistry::exchangeRates, &TableRegistry::currencies, &TableRegistry::settings},
                      &ratesSnapshotOf, std::move(deliver));
              })
        , storedAuto([db = &database] { return db->value(); },
              [](DocumentDatabase *db) -> QCoro::Task<bool> {
                  auto pending4 = db->run(
                      [](db::AppDatabase &d) { return fxAutoUpdateOn(d.getSetting(QString::fromLatin1(kFxAutoUpdateSetting))); });
                  co_return co_await std::move(pending4);
              })
        , autoValue([this] {
            // A choice made in this session wins over the stored one, but just for its own
            // document. With {A, false} set and B open, the pair is passed over and B's stored
            // value is used.
            const auto set = autoSet.value();
            if (set && set->first == this->database.value())
                return AsyncValue<bool>::data(set->second);
            return storedAuto.value();
        })
    {
    }

    MarketContext context() { return services->context(); }
    void follow(DocumentDatabase *db);
    // The open document's keys are read when something first asks for them:
    // reaching the credential store loads its client libraries, which a
    // session that never looks at a key should not keep.
    void requestKeys();
    QCoro::Task<void> keysRead();
    QCoro::Task<void> loadKeys(DocumentDatabase *db, int generation, std::shared_ptr<OneShot<>> read);
    QCoro::Task<void> loadLinkSite(DocumentDatabase *db, int generation);

    Cell<DocumentDatabase *> &database;
    std::shared_ptr<MarketServices> services;
    Clock &clock;
    std::unique_ptr<SecureKeyValueStore> ownKeyStore;
    SecureKeyValueStore &keyStore;

    SequenceCell<RatesSnapshot, DocumentDatabase *> rates;
    AsyncCell<bool, DocumentDatabase *> storedAuto;
    SettableCell<std::optional<std::pair<DocumentDatabase *, bool>>> autoSet {std::nullopt};
    ValueCell<AsyncValue<bool>> autoValue;
    SettableCell<ApiKeys> keys;
    // Settles once the open document's keys have been read (or failed to be).
    std::shared_ptr<OneShot<>> keysLoaded;
    SettableCell<bool> keyStoreReachable {true};
    SettableCell<QString> linkSite {QString::fromLatin1(kDefaultLinkSite)};

    // Goes up with each change of document. A load keeps the number it began with and withholds
    // its result if the two differ; comparing pointers would not do, as a later document can get
    // the same address.
    int generation = 0;
    DocumentDatabase *current = nullptr;
    std::optional<QString> documentUid;
    std::shared_ptr<DocumentFx> fx;
    std::shared_ptr<FxAutoUpdater> updater;
    std::unique_ptr<Subscription> currencyWatch;
    std::optional<QString> lastIds;
    bool sawFirstIds = false;
    std::unique_ptr<Listener<DocumentDatabase *>> databaseListener;
    // Last: the loads still running see it end before the members above go.
    LifeGuard life;
};

// Moves the state from the old document to db, or to nothing when db is null. What could still act
// for the old document is stopped first, then the cells return to their defaults, then the new
// document gets its updater, watch and link site. Keys are not read here.
void MarketCells::Private::follow(DocumentDatabase *db)
{
    // A repeat for the document already followed changes nothing. If it has no updater, its setup
    // did not finish and is run again.
    if (db == current && (db == nullptr || updater))
        return;
    ++generation;
    current = db;
    // Resetting the pointers alone would not stop these objects, since others may hold them too:
    // runFxNow keeps a copy of the updater, and the updater was given fx.
    if (updater)
        updater->dispose();
    if (fx)
        fx->close();
    updater.reset();
    fx.reset();
    currencyWatch.reset();
    lastIds.reset();
    sawFirstIds = false;
    documentUid.reset();
    keys.set({});
    keysLoaded.reset();
    linkSite.set(QString::fromLatin1(kDefaultLinkSite));
    if (!db)
        return;
    fx = std::make_shared<DocumentFx>(db);
    // The fetch captures the services and not this, so a download can still finish after the cells
    // are gone.
    updater = FxAutoUpdater::create(
        fx,
        [services = services](QString base, QStringList codes) {
            return fetchFxRatesWithFallback(base, codes, services->context());
        },
        clock);
    // The first value is the state at start, which the start's own run covers.
    currencyWatch = db->watch<QString>({&TableRegistry::accounts, &TableRegistry::investments, &TableRegistry::currencies},
        &currencyIdsInUse, [this](AsyncValue<QString> value) {
            const QString *ids = value.dataOrNull();
            if (!ids)
                return;
            // Say the first delivery is "1,2": it is only remembered. A second "1,2", as after an
            // edit that touches no currency, stops at the comparison; "1,2,5" then triggers a run.
            // A value without data leaves both fields alone.
            const bool first = !sawFirstIds;
            sawFirstIds = true;
            if (lastIds == *ids)
                return;
            lastIds = *ids;
            if (!first && updater)
                updater->trigger();
        });
    updater->start();
    (void)loadLinkSite(db, generation);
}

void MarketCells::Private::requestKeys()
{
    // keysLoaded is also the mark that a load has begun, so there is one per document however many
    // ask. It stays set after a failed load, which is not tried again until follow clears it.
    if (!current || keysLoaded)
        return;
    keysLoaded = std::make_shared<OneShot<>>();
    (void)loadKeys(current, generation, keysLoaded);
}

QCoro::Task<void> MarketCells::Private::keysRead()
{
    requestKeys();
    // With no document open there is nothing to wait for. The local copy keeps the OneShot alive
    // even if follow drops keysLoaded meanwhile, and the wait still ends, since loadKeys holds its
    // own copy and sets that.
    if (const std::shared_ptr<OneShot<>> read = keysLoaded)
        co_await read->wait();
}

QCoro::Task<void> MarketCells::Private::loadKeys(DocumentDatabase *db, int round, std::shared_ptr<OneShot<>> read)
{
    // The cells may go (the application closing) while a read is out.
    const LifeGuard::Token self = life.token();
    // Whatever the outcome, those waiting for the keys go on.
    const auto settle = qScopeGuard([read] { read->set(); });
    try {
        struct Stored {
            std::optional<QString> uid;
            QList<std::pair<int, QString>> legacy; // field index, value
        };
        auto pending5 = db->run([](db::AppDatabase &d) {
            Stored out;
            out.uid = d.documentUid();
            const auto &fields = apiKeyFields();
            for (int i = 0; i < int(fields.size()); ++i) {
                if (const auto value = d.getSetting(QString::fromLatin1(fields[i].legacySetting)))
                    out.legacy.append({i, *value});
            }
            return out;
        });
        const Stored stored = co_await std::move(pending5);
        // self is asked first: generation belongs to the cells, so it may be read only once they
        // are known to be alive.
        if (!self || round != generation)
            co_return;
        if (!stored.uid || stored.uid->isEmpty()) {
            qCInfo(lcMarket) << "the document has no uid; market-data keys are kept for this session only";
            co_return;
        }
        documentUid = stored.uid;
        const auto &fields = apiKeyFields();
        // Keys an older version kept in the document move to the credential
        // store; their rows go only once every one of them is stored.
        if (!stored.legacy.isEmpty()) {
            for (const auto &[index, value] : stored.legacy) {
                // An empty value is not written to the key store, but its row is still among those
                // cleared below.
                if (value.isEmpty())
                    continue;
                const QString entry = marketKeyEntry(*stored.uid, fields[index].name);
                // A write that throws ends the load in the catch below with the document's rows
                // still in place, so a later load can move them again.
                auto pending6 = keyStore.write(entry, value);
                co_await std::move(pending6);
                if (!self)
                    co_return;
            }
            QStringList settingKeys;
            for (const auto &[index, value] : stored.legacy)
                settingKeys << QString::fromLatin1(fields[index].legacySetting);
            auto pending7 = db->run([settingKeys](db::AppDatabase &d) {
                d.transaction([&] {
                    for (const QString &key : settingKeys)
                        d.clearSetting(key);
                });
            });
            co_await std::move(pending7);
            if (!self)
                co_return;
        }
        // Gathered apart from the cell, so listeners see the stored keys arrive in one change and
        // not field by field.
        ApiKeys loaded;
        for (const ApiKeyField &field : fields) {
            const QString entry = marketKeyEntry(*stored.uid, field.name);
            auto pending8 = keyStore.read(entry);
            const auto value = co_await std::move(pending8);
            if (!self)
                co_return;
            if (value)
                loaded.*field.member = *value;
        }
        // Checked after the last read: these keys were fetched under the uid of db, and if another
        // document is open by now they must not reach the cell.
        if (round != generation)
            co_return;
        // A key typed while the load ran stays.
        ApiKeys merged = keys.value();
        // Typed "new" with stored "old" stays "new", while an empty field takes the stored value.
        // A key just emptied looks the same as one never typed, so setApiKey empties it again
        // afterwards.
        for (const ApiKeyField &field : fields)
            if ((merged.*field.member).isEmpty())
                merged.*field.member = loaded.*field.member;
        keys.set(merged);
        keyStoreReachable.set(true);
    } catch (...) {
        // The keys stay empty; the reason is logged without a value.
        logSwallowed(lcMarket(), "reading the market-data keys");
        if (self && round == generation)
            keyStoreReachable.set(false);
    }
}

QCoro::Task<void> MarketCells::Private::loadLinkSite(DocumentDatabase *db, int round)
{
    const LifeGuard::Token self = life.token();
    try {
        auto pending9 = db->run(
            [](db::AppDatabase &d) { return d.getSetting(QString::fromLatin1(kLinkSiteSetting)); });
        const auto stored = co_await std::move(pending9);
        if (self && round == generation && stored && !stored->isEmpty())
            linkSite.set(*stored);
    } catch (...) {
        logSwallowed(lcMarket(), "reading the default link site");
    }
}

MarketCells::MarketCells(Cell<DocumentDatabase *> &database, MarketOverrides overrides)
    : d(std::make_unique<Private>(database, std::move(overrides)))
{
    // Listens first, then follows the present value, as a document may be open already. Should
    // both bring the same document, follow returns at once the second time.
    d->databaseListener = database.listen([this](DocumentDatabase *, DocumentDatabase *next) { d->follow(next); });
    d->follow(database.value());
}

MarketCells::~MarketCells()
{
    // The listener goes first, so no switch of document can start a new updater during the
    // teardown. The services stand down last, once the updater is disposed and fx is closed.
    d->databaseListener.reset();
    if (d->updater)
        d->updater->dispose();
    if (d->fx)
        d->fx->close();
    d->services->standDown();
}

Clock &MarketCells::clock()
{
    return d->clock;
}

MarketContext MarketCells::context()
{
    return d->context();
}

Cell<AsyncValue<RatesSnapshot>> &MarketCells::rates()
{
    return d->rates;
}

FxAutoUpdater *MarketCells::fxUpdater()
{
    return d->updater.get();
}

QCoro::Task<FxUpdateOutcome> MarketCells::runFxNow()
{
    // The local copy keeps the updater alive through the wait, even if follow resets d->updater
    // meanwhile.
    const std::shared_ptr<FxAutoUpdater> updater = d->updater;
    if (!updater)
        throw ClientFailure(QStringLiteral("no document is open"));
    auto pending10 = updater->runNow();
    co_return co_await std::move(pending10);
}

Cell<AsyncValue<bool>> &MarketCells::fxAutoUpdateEnabled()
{
    return d->autoValue;
}

// The cell takes the choice before the write, so it shows at once. If the write fails, the catch
// puts the earlier choice back and passes the failure on. With no document open nothing changes.
QCoro::Task<void> MarketCells::setFxAutoUpdate(bool on)
{
    DocumentDatabase *db = d->database.value();
    if (!db)
        co_return;
    const auto before = d->autoSet.value();
    d->autoSet.set(std::pair(db, on));
    try {
        auto pending11 = db->run([on](db::AppDatabase &a) {
            a.setSetting(QString::fromLatin1(kFxAutoUpdateSetting), on ? QStringLiteral("true") : QStringLiteral("false"));
        });
        co_await std::move(pending11);
    } catch (...) {
        // Put back only while the pair still belongs to db, so a choice made since for another
        // document stands. If before is empty, the stored value shows again.
        if (d->autoSet.value() && d->autoSet.value()->first == db)
            d->autoSet.set(before);
        throw;
    }
}

namespace {

// Its callers are coroutines, so with no document open the ClientFailure arrives through their
// task and is not thrown straight from the call.
DocumentDatabase *marketDatabase(Cell<DocumentDatabase *> &cell)
{
    DocumentDatabase *db = cell.value();
    if (!db)
        throw ClientFailure(QStringLiteral("no document is open"));
    return db;
}

db::ExchangeRate marketRateRow(const RateInfo &rate)
{
    db::ExchangeRate row;
    row.id = rate.id;
    row.fromCurrencyId = rate.fromCurrencyId;
    row.toCurrencyId = rate.toCurrencyId;
    row.date = rate.date;
    row.rate = rate.rate;
    return row;
}

} // namespace

QCoro::Task<void> MarketCells::saveManualRate(std::int64_t baseId, QDate day, std::int64_t fromId, Decimal rate, std::int64_t toId)
{
    auto pending12 = marketDatabase(d->database)->run(
        [=](db::AppDatabase &a) { (void)db::CurrencyStore(a).saveManualRate(baseId, day, fromId, rate, toId); });
    co_await std::move(pending12);
}

QCoro::Task<void> MarketCells::replaceManualRate(
    RateInfo existing, std::int64_t baseId, QDate day, std::int64_t fromId, Decimal rate, std::int64_t toId)
{
    auto pending13 = marketDatabase(d->database)->run([=](db::AppDatabase &a) {
        (void)db::CurrencyStore(a).replaceManualRate(marketRateRow(existing), baseId, day, fromId, rate, toId);
    });
    co_await std::move(pending13);
}

QCoro::Task<void> MarketCells::deleteRate(RateInfo rate)
{
    auto pending14 = marketDatabase(d->database)->run([=](db::AppDatabase &a) { db::CurrencyStore(a).deleteRate(marketRateRow(rate)); });
    co_await std::move(pending14);
}

QCoro::Task<void> MarketCells::createCustomCurrency(QString code, int decimalPlaces, QString name, QString symbol)
{
    auto pending15 = marketDatabase(d->database)->run([=](db::AppDatabase &a) {
        (void)db::CurrencyStore(a).createCustomCurrency(code, decimalPlaces, name, symbol);
    });
    co_await std::move(pending15);
}

QCoro::Task<std::int64_t> MarketCells::findOrCreateCurrency(QString code)
{
    auto pending16 = marketDatabase(d->database)->run(
        [code](db::AppDatabase &a) { return db::CurrencyStore(a).findOrCreateCurrency(code); });
    co_return co_await std::move(pending16);
}

// Asking starts the load, so the cell may be empty at first and fill later. Listen to it, or use
// loadedApiKeys where the stored keys must have been read.
Cell<ApiKeys> &MarketCells::apiKeys()
{
    d->requestKeys();
    return d->keys;
}

// Waits for the load to end, whether it succeeds or fails, so an empty field can mean no key or a
// store that could not be read. If the cells went during the wait, d must not be touched and the
// answer is an empty set.
QCoro::Task<ApiKeys> MarketCells::loadedApiKeys()
{
    const LifeGuard::Token self = d->life.token();
    auto reading = d->keysRead();
    co_await std::move(reading);
    if (!self)
        co_return ApiKeys {};
    co_return d->keys.value();
}

// Puts the key into the cell at once, waits for the stored keys, then writes or removes the entry.
// An unknown field name throws before anything changes. Without a uid the key stays in memory,
// until follow next clears the cell.
QCoro::Task<void> MarketCells::setApiKey(QString field, QString value)
{
    const ApiKeyField *key = apiKeyFieldByName(field);
    if (!key)
        throw std::invalid_argument("setApiKey: no such key");
    d->requestKeys();
    ApiKeys next = d->keys.value();
    next.*key->member = value;
    d->keys.set(next);
    // A key typed before the stored ones were read is stored once the
    // document's uid is known, and the read does not put the old one back.
    const LifeGuard::Token self = d->life.token();
    auto reading = d->keysRead();
    co_await std::move(reading);
    if (!self)
        co_return;
    // The merge in loadKeys takes an empty field for one not typed. Clearing a key stored as "old"
    // during the load sets "", the merge brings "old" back, and this sets "" again. Just this
    // member is changed, so the others keep what was read.
    if (d->keys.value().*key->member != value) {
        ApiKeys typed = d->keys.value();
        typed.*key->member = value;
        d->keys.set(typed);
    }
    if (!d->documentUid)
        co_return;
    const QString entry = marketKeyEntry(*d->documentUid, key->name);
    try {
        if (value.isEmpty()) {
            auto pending17 = d->keyStore.remove(entry);
            co_await std::move(pending17);
        } else {
            auto pending18 = d->keyStore.write(entry, value);
            co_await std::move(pending18);
        }
    } catch (...) {
        // The key stays in the cell though the store did not take it; keyStoreReachable shows
        // that, and the caller gets the failure.
        d->keyStoreReachable.set(false);
        throw;
    }
    d->keyStoreReachable.set(true);
}

Cell<bool> &MarketCells::keyStoreReachable()
{
    d->requestKeys();
    return d->keyStoreReachable;
}

SecureKeyValueStore::Kind MarketCells::keyStoreKind() const
{
    return d->keyStore.kind();
}

Cell<QString> &MarketCells::defaultLinkSite()
{
    return d->linkSite;
}

// The cell changes first and stays changed if the write fails. With no document open the choice is
// not stored, and follow returns the cell to the default when one opens.
QCoro::Task<void> MarketCells::setDefaultLinkSite(QString id)
{
    d->linkSite.set(id);
    DocumentDatabase *db = d->database.value();
    if (!db)
        co_return;
    auto pending19 = db->run([id](db::AppDatabase &a) { a.setSetting(QString::fromLatin1(kLinkSiteSetting), id); });
    co_await std::move(pending19);
}

// Reads the investments, waits for the keys, then downloads and stores prices. A missing document
// or a failed read of the investments comes back as the Failure in the result and is not thrown.
QCoro::Task<Expected<QuoteUpdateResult, Failure>> MarketCells::updateQuotes()
{
    DocumentDatabase *db = d->database.value();
    if (!db)
        co_return unexpected(Failure(ClientFailure(QStringLiteral("no document is open"))));
    QList<QuoteTarget> targets;
    try {
        auto pending20 = db->run([](db::AppDatabase &a) {
            QList<QuoteTarget> out;
            for (const db::Investment &i : db::InvestmentStore(a).investments())
                out.append({.investmentId = i.id,
                    .symbol = i.symbol,
                    .quoteProvider = i.quoteProvider,
                    .autoDownload = bool(i.autoDownload),
                    .divideBy100 = bool(i.divideBy100)});
            return out;
        });
        targets = co_await std::move(pending20);
    } catch (...) {
        co_return unexpected(Failure(classifyFault(std::current_exception())));
    }
    // The writer holds the document the targets were read from, so a price does not land in one
    // opened since, where the same investment id may mean another investment.
    auto writer = [db](DownloadedPrice row) -> QCoro::Task<void> {
        auto pending21 = db->run([row](db::AppDatabase &a) {
            db::InvestmentPricesCompanion values;
            values.investmentId = row.investmentId;
            values.date = row.day;
            values.price = row.price;
            values.change = row.change;
            values.open = row.open;
            db::InvestmentStore(a).upsertInvestmentPrice(values);
        });
        co_await std::move(pending21);
    };
    // Keys are loaded on demand, so early in a session the bare cell could still be empty; this
    // waits for them.
    auto reading = loadedApiKeys();
    const ApiKeys keys = co_await std::move(reading);
    auto pending22 = market::updateQuotes(targets, keys, d->context(), writer);
    co_return co_await std::move(pending22);
}

} // namespace tl
