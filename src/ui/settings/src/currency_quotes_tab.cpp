/*
 * Builds the settings tab for the base currency, exchange rates and market data keys, and adapts
 * the market state for the rates panel. StateRatesBook answers from the current rates snapshot,
 * forwards edits to MarketCells and turns a change of the rates cell into its changed() signal.
 * CurrencyQuotesTab creates its controls in the constructor and binds them to state cells. Values
 * reach the inputs with their signals blocked, while a user's action goes back through a setter,
 * so that showing a stored value never saves it again.
 */
#include "tl_ui_settings/currency_quotes_tab.h"

#include "settings_parts.h"
#include "tl_ui_settings/rate_dialogs.h"

#include "tl_core/money/world_currencies.h"
#include "tl_design/bind.h"
#include "tl_design/entry_fields.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/job_progress_line.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/keychain.h"
#include "tl_market/api_keys.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_state/investment_cells.h"
#include "tl_state/market_cells.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace tl::ui {

using namespace settings_parts;
using namespace market;

namespace {

// Empty while the rates load or after they failed to.
RatesSnapshot snapshotOf(MarketCells &market)
{
    // The copy has to stay alive while its data is read, since dataOrNull() gives a pointer into
    // it.
    const AsyncValue<RatesSnapshot> value = market.rates().value();
    if (const RatesSnapshot *data = value.dataOrNull())
        return *data;
    return {};
}

// The ten key fields in the order shown, with their words and sign-up pages.
struct KeyRow {
    // The name under which the key is stored. It also goes into the object names of the field and
    // its link, and fillKeys() looks up the matching member of ApiKeys with it.
    const char *field;
    // Null for polygon only, whose text takes an argument and so does not fit this pointer type;
    // polygonLabel() supplies it instead.
    QString (AppLocalizations::*label)() const;
    QString (AppLocalizations::*link)() const;
    QString (AppLocalizations::*quota)() const; // null: no free-tier line
    const char *signUp;
};

QString polygonLabel(const AppLocalizations &texts)
{
    return texts.settingsKeyPolygon(QStringLiteral("polygon.io"));
}

// The position of a row is also the index into m_keys, m_links, m_quotas and m_edited, so the
// number and order of the rows must suit those arrays. The two Alpaca rows belong to one sign-up
// page, and the quota line stands under the first of them only.
const std::array<KeyRow, 10> &keyRows()
{
    static const std::array<KeyRow, 10> rows {{
        {"finnhub", &AppLocalizations::settingsKeyFinnhub, &AppLocalizations::settingsKeyLinkFinnhub,
            &AppLocalizations::settingsQuotaFinnhub, "https://finnhub.io/register"},
        {"alphaVantage", &AppLocalizations::settingsKeyAlphaVantage,
            &AppLocalizations::settingsKeyLinkAlphaVantage, &AppLocalizations::settingsQuotaAlphaVantage,
            "https://www.alphavantage.co/support/#api-key"},
        {"twelveData", &AppLocalizations::settingsKeyTwelveData, &AppLocalizations::settingsKeyLinkTwelveData,
            &AppLocalizations::settingsQuotaTwelveData, "https://twelvedata.com/"},
        {"fmp", &AppLocalizations::settingsKeyFmp, &AppLocalizations::settingsKeyLinkFmp,
            &AppLocalizations::settingsQuotaFmp, "https://site.financialmodelingprep.com/"},
        {"alpacaKeyId", &AppLocalizations::settingsKeyAlpacaId, &AppLocalizations::settingsKeyLinkAlpaca,
            &AppLocalizations::settingsQuotaAlpaca, "https://alpaca.markets/"},
        {"alpacaSecret", &AppLocalizations::settingsKeyAlpacaSecret, &AppLocalizations::settingsKeyLinkAlpaca,
            nullptr, "https://alpaca.markets/"},
        {"polygon", nullptr, &AppLocalizations::settingsKeyLinkPolygon,
            &AppLocalizations::settingsQuotaPolygon, "https://polygon.io/"},
        {"eodhd", &AppLocalizations::settingsKeyEodhd, &AppLocalizations::settingsKeyLinkEodhd,
            &AppLocalizations::settingsQuotaEodhd, "https://eodhd.com/register"},
        {"tiingo", &AppLocalizations::settingsKeyTiingo, &AppLocalizations::settingsKeyLinkTiingo,
            &AppLocalizations::settingsQuotaTiingo, "https://www.tiingo.com/"},
        {"marketstack", &AppLocalizations::settingsKeyMarketstack,
            &AppLocalizations::settingsKeyLinkMarketstack, &AppLocalizations::settingsQuotaMarketstack,
            "https://marketstack.com/signup/free"},
    }};
    return rows;
}

// The memory case leaves the switch for the last return, which also answers for a value outside
// the enum. Without a default label the compiler can warn when a new kind is not handled.
QString keyStoreSentence(const AppLocalizations &texts, SecureKeyValueStore::Kind kind)
{
    switch (kind) {
    case SecureKeyValueStore::Kind::systemStore:
        return texts.settingsKeysInSystemStore();
    case SecureKeyValueStore::Kind::protectedFile:
        return texts.settingsKeysInProtectedFile();
    case SecureKeyValueStore::Kind::memory:
        break;
    }
    return texts.settingsKeysInMemory();
}

} // namespace

// ---- the rates book over the state ---------------------------------------------

StateRatesBook::StateRatesBook(MarketCells &market, QObject *owner)
    : RatesBook(owner)
    , m_market(market)
    , m_watch(market.rates().subscribe([this] { Q_EMIT changed(); }))
{
}

const Clock &StateRatesBook::clock() const
{
    return m_market.clock();
}

// Reads the cell again on each call, as baseCurrencyId() and rates() do, so nothing is cached that
// could go stale. While the rates load the list is empty.
QList<CurrencyInfo> StateRatesBook::currencies() const
{
    return snapshotOf(m_market).currencies;
}

// Taken from the rates snapshot, whereas the combo box of the tab follows the default currency of
// the investment cells. It is empty until a snapshot has arrived.
std::optional<std::int64_t> StateRatesBook::baseCurrencyId() const
{
    return snapshotOf(m_market).baseCurrencyId;
}

QList<RateInfo> StateRatesBook::rates() const
{
    return snapshotOf(m_market).rates;
}

// Takes its arguments by value, so they live in the coroutine for as long as it runs. An exception
// from the cells passes through to whoever awaits the task; the same holds for the three edits
// below.
QCoro::Task<void> StateRatesBook::saveManualRate(
    std::int64_t baseId, QDate day, std::int64_t fromId, Decimal rate, std::int64_t toId)
{
    auto pending = m_market.saveManualRate(baseId, day, fromId, rate, toId);
    co_await std::move(pending);
}

QCoro::Task<void> StateRatesBook::replaceManualRate(
    RateInfo existing, std::int64_t baseId, QDate day, std::int64_t fromId, Decimal rate, std::int64_t toId)
{
    auto pending = m_market.replaceManualRate(existing, baseId, day, fromId, rate, toId);
    co_await std::move(pending);
}

QCoro::Task<void> StateRatesBook::deleteRate(RateInfo rate)
{
    auto pending = m_market.deleteRate(rate);
    co_await std::move(pending);
}

QCoro::Task<void> StateRatesBook::createCustomCurrency(
    QString code, int decimalPlaces, QString name, QString symbol)
{
    auto pending = m_market.createCustomCurrency(code, decimalPlaces, name, symbol);
    co_await std::move(pending);
}

// ---- the tab ------------------------------------------------------------------

CurrencyQuotesTab::CurrencyQuotesTab(Context context, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
{
    const AppLocalizations &texts = l10n(parent ? static_cast<QObject *>(parent) : this);
    // The lambdas below capture these references, and such a capture refers to the cells
    // themselves and not to the local names. It stays valid after the constructor ends, provided
    // the cells outlive the tab.
    SettingsCells &settings = m_context.settings;
    MarketCells &market = m_context.market;
    InvestmentCells &investments = m_context.investments;

    const TabColumn tab = fillWithScrollingTab(this);
    QWidget *body = tab.body;
    QVBoxLayout *column = tab.column;

    column->addWidget(sectionTitle(texts.settingsCurrencyHeading(), body));
    column->addWidget(mutedLine(texts.settingsCurrencyExplainer(QStringLiteral("frankfurter.app")), body));

    // Base currency: the world list, then the document's own codes it lacks.
    auto *baseLabel = new QLabel(texts.settingsBaseCurrency(), body);
    m_base = new QComboBox(body);
    m_base->setObjectName(QStringLiteral("settings-base-currency"));
    m_base->setMaximumWidth(320);
    baseLabel->setBuddy(m_base);
    column->addWidget(baseLabel);
    column->addWidget(m_base);
    auto *newest = mutedLine(texts.settingsBaseCurrencyNewestWins(), body);
    newest->setObjectName(QStringLiteral("settings-base-currency-newest-wins"));
    column->addWidget(newest);

    // Rebuilds the whole list, because both its contents and its selection depend on state that
    // can change. The default currency is known by id and the list by code, so the id is first
    // translated through the snapshot; before the rates arrive baseCode stays empty.
    auto refillBase = [this, &market, &investments] {
        const RatesSnapshot snapshot = snapshotOf(market);
        const std::optional<std::int64_t> baseId = investments.defaultCurrency().value();
        QString baseCode;
        for (const CurrencyInfo &c : snapshot.currencies)
            if (baseId && c.id == *baseId)
                baseCode = c.code.trimmed().toUpper();
        // Keeps clearing and refilling from sending out index changes for rows that are only
        // passed through.
        const QSignalBlocker quiet(m_base);
        m_base->clear();
        // The blank first row is what shows while no base currency is known.
        m_base->addItem(QString(), QString());
        QSet<QString> listed;
        for (const WorldCurrency &w : worldCurrencies()) {
            m_base->addItem(w.label(), w.code);
            listed.insert(w.code);
        }
        for (const CurrencyInfo &c : snapshot.currencies) {
            // Codes are trimmed and put in upper case before the comparison. If the world list has
            // USD, a document currency stored as " usd " becomes USD, is found in listed and is
            // not added twice.
            const QString code = c.code.trimmed().toUpper();
            if (!listed.contains(code)) {
                m_base->addItem(c.name.isEmpty() ? code : code + QStringLiteral(" — ") + c.name, code);
                listed.insert(code);
            }
        }
        // findData() gives -1 for a code that is not in the list, and max() turns that into the
        // blank row 0.
        m_base->setCurrentIndex(std::max(0, m_base->findData(baseCode)));
    };
    // The rates and the default currency arrive independently and in either order. Refilling on
    // both makes the selection right once the later one is there.
    design::bind(m_base, market.rates(), [refillBase](const RatesSnapshot &) { refillBase(); });
    design::bind(m_base, investments.defaultCurrency(),
        [refillBase](const std::optional<std::int64_t> &) { refillBase(); });
    // activated is sent for a choice by the user and not for setCurrentIndex(), so refilling the
    // list does not write a setting.
    connect(m_base, &QComboBox::activated, this, [this, &market, &investments](int index) {
        const QString code = m_base->itemData(index).toString();
        if (code.isEmpty())
            return;
        design::run(this, [this, code, &market, &investments]() -> QCoro::Task<void> {
            const auto self = m_life.guard(this);
            // The world list knows only codes, while the setting needs the id of a currency in the
            // document. The currency is therefore found or created first and its id set
            // afterwards; if the tab is destroyed in between, the default is left as it was.
            auto pending = market.findOrCreateCurrency(code);
            const std::int64_t id = co_await std::move(pending);
            if (!self)
                co_return;
            auto setting = investments.setDefaultCurrency(id);
            co_await std::move(setting);
        });
    });

    // Update now, and when it was last done.
    auto *row = new QHBoxLayout;
    m_update = new QPushButton(texts.settingsUpdateRates(), body);
    m_update->setObjectName(QStringLiteral("settings-update-rates"));
    m_update->setProperty("buttonStyle", QStringLiteral("outlined"));
    m_update->setIcon(
        design::icon(design::IconName::refresh, QColor::fromRgba(design::schemeOf(body).primary)));
    m_progress = new design::JobProgressLine(body);
    m_progress->setMaximumWidth(48);
    m_lastUpdated = new QLabel(body);
    m_lastUpdated->setObjectName(QStringLiteral("settings-rates-last-updated"));
    row->addWidget(m_update);
    row->addWidget(m_progress);
    row->addWidget(m_lastUpdated, 1);
    column->addLayout(row);
    connect(m_update, &QPushButton::clicked, this, &CurrencyQuotesTab::updateRates);
    // Searches the snapshot for its latest date, as the order of the rates is not relied upon.
    // Dates of 3, 5 and 4 March give 5 March. With no rates newest stays invalid, and the text
    // says that nothing was downloaded.
    auto showLastUpdated = [this, &settings](const RatesSnapshot &snapshot) {
        QDate newest;
        for (const RateInfo &r : snapshot.rates)
            if (!newest.isValid() || r.date > newest)
                newest = r.date;
        const AppLocalizations &words = l10n(this);
        m_lastUpdated->setText(newest.isValid()
                ? words.settingsCurrencyLastUpdated(settings.atelioDateFormat().value().shortText(newest))
                : words.settingsCurrencyNeverDownloaded());
    };
    design::bind(m_lastUpdated, market.rates(), showLastUpdated);

    m_autoUpdate = new QCheckBox(texts.settingsFxAutoUpdate(), body);
    m_autoUpdate->setObjectName(QStringLiteral("fx-auto-update-switch"));
    m_autoUpdate->setProperty("checkStyle", QStringLiteral("switch"));
    column->addWidget(m_autoUpdate);
    // Shown on while the stored value loads, as when nothing is stored.
    m_autoShown = std::make_unique<ValueCell<bool>>([&market] {
        const AsyncValue<bool> value = market.fxAutoUpdateEnabled().value();
        const bool *on = value.dataOrNull();
        return on ? *on : true;
    });
    // The binding is kept in m_watches because it reads m_autoShown, a member that is destroyed
    // before the child widgets are. The destructor ends it in time.
    m_watches.append(design::bind(m_autoUpdate, *m_autoShown, [this](bool on) {
        // Without the blocker, showing the stored value would send toggled, and the handler below
        // would save it straight back.
        const QSignalBlocker quiet(m_autoUpdate);
        m_autoUpdate->setChecked(on);
    }));
    connect(m_autoUpdate, &QCheckBox::toggled, this,
        [this, &market](bool on) { design::run(this, market.setFxAutoUpdate(on)); });

    m_addValue = new QCheckBox(texts.settingsAddInvestmentValue(), body);
    m_addValue->setObjectName(QStringLiteral("add-investment-value-switch"));
    m_addValue->setProperty("checkStyle", QStringLiteral("switch"));
    column->addWidget(m_addValue);
    // Works like the switch above: on while the value loads, and only a change by the user is
    // saved.
    m_addShown = std::make_unique<ValueCell<bool>>([&investments] {
        const AsyncValue<bool> value = investments.addInvestmentValue().value();
        const bool *on = value.dataOrNull();
        return on ? *on : true;
    });
    m_watches.append(design::bind(m_addValue, *m_addShown, [this](bool on) {
        const QSignalBlocker quiet(m_addValue);
        m_addValue->setChecked(on);
    }));
    connect(m_addValue, &QCheckBox::toggled, this,
        [this, &investments](bool on) { design::run(this, investments.setAddInvestmentValue(on)); });

    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("settings-rates-message"));
    m_message->setWordWrap(true);
    m_message->hide();
    column->addWidget(m_message);

    // The tab owns the book, and the panel keeps working through it, so the book is created first.
    // The rate edits made in the panel reach the market cells this way.
    m_book = new StateRatesBook(market, this);
    auto *panel = new CurrencyRatesPanel(*m_book,
        dateTextsFor(settings.atelioDateFormat().value(), settings.regionLocale().value()),
        settings.numberMarks().value(), body);
    design::bind(
        panel, settings.numberMarks(), [panel](const NumberMarks &marks) { panel->setMarks(marks); });
    column->addWidget(panel);

    // Market data: the keys, each kept in the credential store as typed.
    column->addWidget(divider(body));
    column->addWidget(sectionTitle(texts.settingsMarketDataHeading(), body));
    column->addWidget(mutedLine(texts.settingsMarketDataExplainer(), body));
    column->addWidget(mutedLine(texts.settingsKeysExplainer(), body));
    m_keyStoreLine = mutedLine(keyStoreSentence(texts, market.keyStoreKind()), body);
    m_keyStoreLine->setObjectName(QStringLiteral("settings-key-store"));
    column->addWidget(m_keyStoreLine);
    // A store that cannot be reached is said so: the keys go nowhere else.
    design::bind(
        m_keyStoreLine, market.keyStoreReachable(), [line = m_keyStoreLine, &market](bool reachable) {
            line->setText(reachable ? keyStoreSentence(l10n(line), market.keyStoreKind())
                                    : KeychainTexts(l10n(line)).keychainUnreachable());
        });
    const QColor linkColor = QColor::fromRgba(design::schemeOf(body).primary);
    // One pass builds the caption, field, link and optional quota line of a row. The index i is
    // captured by the handlers and must keep meaning the same row as in keyRows().
    for (int i = 0; i < int(keyRows().size()); ++i) {
        const KeyRow &key = keyRows()[i];
        // Calls the text through its member pointer. The polygon row has none and takes the other
        // branch.
        const QString label = key.label ? (texts.*key.label)() : polygonLabel(texts);
        auto *caption = new QLabel(label, body);
        auto *field = new design::PasswordField(body);
        field->setObjectName(QStringLiteral("settings-key-%1").arg(QLatin1String(key.field)));
        field->setAccessibleName(label);
        field->setMaximumWidth(280);
        field->setToggleLabels(texts.settingsKeyShow(), texts.settingsKeyHide());
        field->addAction(
            design::icon(design::IconName::lock, QColor::fromRgba(design::schemeOf(body).onSurfaceVariant)),
            QLineEdit::LeadingPosition);
        caption->setBuddy(field);
        m_keys[i] = field;
        auto *link = new QPushButton((texts.*key.link)(), body);
        link->setObjectName(QStringLiteral("settings-key-link-%1").arg(QLatin1String(key.field)));
        link->setProperty("buttonStyle", QStringLiteral("text"));
        link->setFlat(true);
        link->setCursor(Qt::PointingHandCursor);
        QFont underlined = link->font();
        underlined.setUnderline(true);
        link->setFont(underlined);
        QPalette palette = link->palette();
        palette.setColor(QPalette::ButtonText, linkColor);
        link->setPalette(palette);
        m_links[i] = link;
        auto *fieldRow = new QHBoxLayout;
        fieldRow->addWidget(field);
        fieldRow->addWidget(link);
        fieldRow->addStretch(1);
        column->addWidget(caption);
        column->addLayout(fieldRow);
        // The row without a quota text gets no line, and its slot in m_quotas is not assigned
        // here.
        if (key.quota) {
            m_quotas[i] = mutedLine(texts.settingsKeyFreeTier((texts.*key.quota)()), body);
            column->addWidget(m_quotas[i]);
        }
        const QString field_name = QLatin1String(key.field);
        // textEdited is sent for typing but not for setText(), so filling in stored keys does not
        // save them again. Each edit starts its own save with the full text of that moment,
        // including an empty one when the field is cleared.
        connect(field, &QLineEdit::textEdited, this, [this, &market, field_name, i](const QString &text) {
            // Marked before the save starts, so that stored keys arriving meanwhile do not replace
            // what is being typed.
            m_edited[i] = true;
            const auto self = m_life.guard(this);
            // The lambda captures nothing and takes what it needs as parameters, which are copied
            // into the coroutine. Captures would vanish with the temporary lambda at the first
            // wait. A QCoro task starts at once and runs on when its returned object is dropped,
            // so no one has to hold it.
            [](LifeGuard::Ptr<CurrencyQuotesTab> tab, MarketCells &cells, QString name,
                QString value) -> QCoro::Task<void> {
                try {
                    auto pending = cells.setApiKey(name, value);
                    co_await std::move(pending);
                } catch (...) {
                    // One sentence, shown once however many keystrokes fail.
                    if (tab)
                        design::showFailure(tab.get(), l10n(tab.get()).settingsKeySaveFailed());
                }
            }(self, market, field_name, text);
        });
        // The address is copied into a QString of the handler's own. Without an openLink function
        // the click does nothing.
        connect(link, &QPushButton::clicked, this, [this, url = QString::fromLatin1(key.signUp)] {
            if (m_context.openLink)
                m_context.openLink(url);
        });
    }
    design::bind(this, market.apiKeys(), [this](const ApiKeys &) { fillKeys(); });
    // Where the services' addresses come from, so a file put elsewhere is
    // not ignored without a word.
    if (!m_context.programFolder.isEmpty()) {
        column->addWidget(mutedLine(texts.settingsServicesFileLine(), body));
        auto *folder = mutedLine(QDir::toNativeSeparators(m_context.programFolder), body);
        folder->setObjectName(QStringLiteral("settings-program-folder"));
        // Keeps characters such as < or & in a folder name from being read as rich text.
        folder->setTextFormat(Qt::PlainText);
        folder->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        column->addWidget(folder);
    }

    // The site an investment opens on.
    auto *siteRow = new QHBoxLayout;
    auto *sitePrefix = new QLabel(texts.settingsLinkSitePrefix(), body);
    m_linkSite = new QComboBox(body);
    m_linkSite->setObjectName(QStringLiteral("settings-link-site"));
    sitePrefix->setBuddy(m_linkSite);
    for (const LinkSite &site : linkSites())
        m_linkSite->addItem(site.displayName, site.id);
    siteRow->addWidget(sitePrefix);
    siteRow->addWidget(m_linkSite);
    siteRow->addStretch(1);
    column->addLayout(siteRow);
    // A stored id that is not among the sites selects the first one. The blocker keeps this
    // fallback from being announced as a change, and the stored value stays as it is until the
    // user picks a site.
    design::bind(m_linkSite, market.defaultLinkSite(), [this](const QString &id) {
        const QSignalBlocker quiet(m_linkSite);
        const int index = m_linkSite->findData(id);
        m_linkSite->setCurrentIndex(index < 0 ? 0 : index);
    });
    connect(m_linkSite, &QComboBox::activated, this, [this, &market](int index) {
        design::run(this, market.setDefaultLinkSite(m_linkSite->itemData(index).toString()));
    });
    column->addStretch(1);
}

// Members are destroyed before QWidget deletes its children, so bindings owned by the two check
// boxes would outlive m_autoShown and m_addShown, which they watch. Deleting them here, while both
// cells still exist, keeps that order. A binding that is already gone has a null QPointer, and
// deleting null does nothing.
CurrencyQuotesTab::~CurrencyQuotesTab()
{
    // The switches' shown values go with the tab, before its children.
    for (const QPointer<QObject> &watch : std::as_const(m_watches))
        delete watch.data();
}

void CurrencyQuotesTab::fillKeys()
{
    // Filled once, from the first stored keys that are not all empty; what
    // the user types afterwards is never overwritten.
    if (m_filled)
        return;
    const ApiKeys keys = m_context.market.apiKeys().value();
    // Returning without setting m_filled leaves the door open for a later change of the cell, for
    // example when the first value seen is the empty one from before the store was read.
    if (!keys.anySet())
        return;
    m_filled = true;
    for (int i = 0; i < int(keyRows().size()); ++i) {
        // A field the user has touched keeps its text, even if it was emptied again; the other
        // fields are still filled.
        if (m_edited[i])
            continue;
        // The result is used at once as a pointer to a member of ApiKeys, so the name of every row
        // in keyRows() must be one that apiKeyFieldByName() knows.
        const ApiKeyField *field = apiKeyFieldByName(QString::fromLatin1(keyRows()[i].field));
        const QSignalBlocker quiet(m_keys[i]);
        m_keys[i]->setText(keys.*field->member);
        m_keys[i]->deselect();
        // Puts the cursor at the start, so a key longer than the field shows its beginning and not
        // its end.
        m_keys[i]->setCursorPosition(0);
    }
}

// The flag, the button and the progress line change together here. updateRates() relies on the
// flag to refuse a second run.
void CurrencyQuotesTab::setBusy(bool busy)
{
    m_busy = busy;
    m_update->setEnabled(!busy);
    m_progress->setBusy(busy);
}

// Starts one download and returns at once; the rest happens in the coroutine below. The old
// message is removed first, so it cannot be taken for the result of this run.
void CurrencyQuotesTab::updateRates()
{
    if (m_busy)
        return;
    setBusy(true);
    m_message->hide();
    m_message->clear();
    const auto self = m_life.guard(this);
    // Again a lambda without captures: the guard is copied into the coroutine, and the market
    // cells are passed by reference and must outlive it.
    [](LifeGuard::Ptr<CurrencyQuotesTab> tab, MarketCells &market) -> QCoro::Task<void> {
        std::optional<FxUpdateOutcome> outcome;
        try {
            auto pending = market.runFxNow();
            outcome = co_await std::move(pending);
        } catch (...) {
            // An exception is not passed on. It leaves the outcome empty, which selects the
            // sentence about a failed fetch below.
            outcome.reset();
        }
        // The download runs to its end even if the tab was closed meanwhile; only the report is
        // dropped, as there is no label left to show it.
        if (!tab)
            co_return;
        const AppLocalizations &texts = l10n(tab.get());
        // Starts with the failure sentence, which remains for an empty outcome and for an
        // alternative that none of the branches names. FxUpdated fills in its counts and date, and
        // the others explain why there was nothing to fetch.
        QString sentence = texts.settingsRatesFetchFailed();
        if (outcome) {
            if (const auto *updated = std::get_if<FxUpdated>(&*outcome))
                sentence = texts.settingsRatesUpdated(updated->updated, updated->total,
                    tab->m_context.settings.atelioDateFormat().value().shortText(updated->date),
                    updated->kept);
            else if (const auto *nothing = std::get_if<FxNothingToConvert>(&*outcome))
                sentence = texts.settingsRatesNothingToConvert(nothing->baseCode);
            else if (std::holds_alternative<FxOnlyCustom>(*outcome))
                sentence = texts.settingsRatesOnlyCustom();
            else if (std::holds_alternative<FxNoBase>(*outcome))
                sentence = texts.settingsRatesNoBase();
        }
        // Success and failure both come through here, so the button is enabled again in either
        // case.
        tab->setBusy(false);
        tab->m_message->setText(sentence);
        tab->m_message->show();
    }(self, m_context.market);
}

} // namespace tl::ui
