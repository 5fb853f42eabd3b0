#pragma once

#include "tl_core/async/life_guard.h"
#include "tl_ui_settings/currency_rates.h"

#include "tl_core/async/cells.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

namespace tl {
class InvestmentCells;
class MarketCells;
class SettingsCells;
class CurrencyRatesPanel;
namespace design {
class JobProgressLine;
class PasswordField;
} // namespace design
} // namespace tl

namespace tl::ui {

// The document's rates as the rates panel and its dialogs reach them: the
// state's cells and commands.
class StateRatesBook final : public RatesBook {
    Q_OBJECT
public:
    StateRatesBook(MarketCells &market, QObject *owner);

    [[nodiscard]] const Clock &clock() const override;
    [[nodiscard]] QList<CurrencyInfo> currencies() const override;
    [[nodiscard]] std::optional<std::int64_t> baseCurrencyId() const override;
    [[nodiscard]] QList<RateInfo> rates() const override;
    QCoro::Task<void> saveManualRate(
        std::int64_t baseId, QDate day, std::int64_t fromId, Decimal rate, std::int64_t toId) override;
    QCoro::Task<void> replaceManualRate(RateInfo existing, std::int64_t baseId, QDate day,
        std::int64_t fromId, Decimal rate, std::int64_t toId) override;
    QCoro::Task<void> deleteRate(RateInfo rate) override;
    QCoro::Task<void> createCustomCurrency(
        QString code, int decimalPlaces, QString name, QString symbol) override;

private:
    MarketCells &m_market;
    CellWatch m_watch;
};

// The Currency & Quotes tab: the base currency, the rate download now and
// automatically, investment values in balances, the rates, the market-data
// keys and the site an investment opens on.
class CurrencyQuotesTab : public QWidget {
    Q_OBJECT
public:
    struct Context {
        SettingsCells &settings;
        InvestmentCells &investments;
        MarketCells &market;
        // Opens a web page through the application's link opener; none: links do nothing.
        std::function<void(QString)> openLink = nullptr;
        // The program's own folder, where market.ini is read; empty: not shown.
        QString programFolder = {};
    };
    explicit CurrencyQuotesTab(Context context, QWidget *parent = nullptr);
    ~CurrencyQuotesTab() override;

    [[nodiscard]] design::PasswordField *keyField(int index) const { return m_keys.at(index); }
    [[nodiscard]] QLabel *keyQuota(int index) const { return m_quotas.at(index); }
    [[nodiscard]] QPushButton *keyLink(int index) const { return m_links.at(index); }
    [[nodiscard]] bool busy() const { return m_busy; }

private:
    void updateRates();
    void setBusy(bool busy);
    void fillKeys();

    Context m_context;
    StateRatesBook *m_book = nullptr;
    QComboBox *m_base = nullptr;
    QPushButton *m_update = nullptr;
    design::JobProgressLine *m_progress = nullptr;
    QLabel *m_lastUpdated = nullptr;
    QLabel *m_message = nullptr;
    QCheckBox *m_autoUpdate = nullptr;
    QCheckBox *m_addValue = nullptr;
    std::array<design::PasswordField *, 10> m_keys {};
    std::array<QLabel *, 10> m_quotas {};
    std::array<QPushButton *, 10> m_links {};
    QLabel *m_keyStoreLine = nullptr;
    QComboBox *m_linkSite = nullptr;
    std::unique_ptr<ValueCell<bool>> m_autoShown;
    std::unique_ptr<ValueCell<bool>> m_addShown;
    QList<QPointer<QObject>> m_watches;
    bool m_busy = false;
    bool m_filled = false;
    // A field the person typed in is theirs: the store's echo never refills it.
    std::array<bool, 10> m_edited {};
    LifeGuard m_life; // last: ends before the members above go
};

} // namespace tl::ui
