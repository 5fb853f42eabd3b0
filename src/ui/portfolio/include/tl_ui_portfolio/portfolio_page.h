#pragma once

// The Portfolio destination: the page with its Holdings and Transactions
// tabs, the holding tile, the trade dialog and the investment form. Owned by
// their parents, on the UI thread; they follow the state's investments area
// and write through the portfolio lists and the quote update.

#include "tl_core/async/life_guard.h"
#include "tl_core/finance/holding_valuation.h"
#include "tl_core/finance/holdings.h"
#include "tl_core/money/money_style.h"
#include "tl_core/time/clock.h"
#include "tl_market/quote_service.h"
#include "tl_market/quotes.h"
#include "tl_report_grid/grid_print.h"
#include "tl_report_grid/grid_save.h"
#include "tl_state/investment_cells.h"
#include "tl_state/portfolio_lists.h"
#include "tl_state/prefs/formats.h"
#include "tl_ui_destination/area_module.h"
#include "tl_ui_portfolio/portfolio_logic.h"

#include <QDialog>
#include <QFrame>
#include <QModelIndex>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QButtonGroup;
class QCheckBox;
class QFontMetrics;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTabBar;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace tl {
class MarketCells;
class PortfolioPageCells;
} // namespace tl

namespace tl::design {
class ActionListView;
class CurrencyPickerField;
class FxFallbackIndicator;
class JobProgressLine;
class ListActions;
class MoneyPieChart;
} // namespace tl::design

namespace tl::ui {

class TradeRows;

struct PortfolioOptions {
    // The page's area, built once by the state.
    PortfolioPageCells &area;
    Clock &clock;
    // The open document's quotes; none: no quote update, no search, the default link site.
    std::function<MarketCells *()> market = {};
    std::function<std::unique_ptr<reports::PrintHandOff>(QWidget *parent)> printer = {};
    std::function<void(QString address)> openLink = {};
    // None: the system's save dialog.
    reports::SaveFileChooser saveFile = {};
    // None: the market's quote update and symbol search.
    std::function<QCoro::Task<market::QuoteUpdateResult>()> updateQuotes = {};
    std::function<QCoro::Task<QList<market::SymbolMatch>>(QString text)> searchSymbols = {};
};

// Everything both tabs and the dialogs read of the document, as one value.
struct PortfolioSnapshot {
    QList<InvestmentInfo> investments;
    QList<TradeInfo> trades;
    QHash<std::int64_t, PriceInfo> prices;
    QHash<std::int64_t, Decimal> cash;
    AccountCurrencyMap accountCurrencies; // the investment accounts' effective ones
    AccountCurrencyIds ownAccountCurrencies; // every account's own
    CurrencyFacts currencies;
    QList<FxRate> rates;
    SameCurrencyMap same;
    std::optional<std::int64_t> baseCurrencyId;
    DocumentMoneyStyles styles;
    MoneyStyle baseStyle;
    PortfolioDirectory directory;
    QString defaultLinkSite;
    AtelioDateFormat dates;
    NumberMarks marks;
    QDate today;

    [[nodiscard]] MoneyStyle styleOf(std::optional<std::int64_t> currencyId) const;
    [[nodiscard]] QString codeOf(std::optional<std::int64_t> currencyId) const;
    [[nodiscard]] QHash<std::int64_t, QString> symbols() const;
    [[nodiscard]] QHash<std::int64_t, QString> codes() const;
    // The investment's own currency, else its account's, else the base.
    [[nodiscard]] MoneyStyle tradeStyle(const TradeInfo &trade) const;
    [[nodiscard]] QList<TradeLine> lines(const QList<TradeInfo> &trades) const;
};

// One holding: title, subtitle, price column and four actions; the wide
// form from 560 pixels, stacked below. One widget that lays out and paints
// its texts, marks and actions itself, as a tile per holding in view is made
// while the page opens. Tab walks the tile and then its actions, Return adds
// a trade (or presses the focused action), Space edits, a click outside the
// actions edits the investment.
class HoldingTile final : public QFrame {
    Q_OBJECT
public:
    struct Content {
        HoldingRow row;
        MoneyStyle style;
        bool convertedMark = false;
        QString linkSiteId;
        QDate today;
        AtelioDateFormat dates;
        friend bool operator==(const Content &, const Content &) = default;
    };
    // The actions in their order on the tile and in the focus chain.
    enum class Action { open, view, add, remove };
    static constexpr int kActions = 4;
    // The words and marks the tile shows, as the message table gives them.
    struct Texts {
        QString title;
        QString subtitle;
        QString price;
        QString figure;
        bool positive = true;
        bool stale = false;
        bool converted = false;
        QString staleTip; // the price's day, on the stale mark
        QString actions[kActions]; // each action's tooltip and name
    };
    explicit HoldingTile(QWidget *parent = nullptr);
    ~HoldingTile() override;
    void setContent(const Content &content);
    // The wide form when the list gives the tile 560 pixels or more.
    void setAvailableWidth(int width);
    [[nodiscard]] const Content &content() const { return m_content; }
    [[nodiscard]] const Texts &texts() const { return m_texts; }
    [[nodiscard]] bool wide() const { return m_wide; }
    [[nodiscard]] QString address() const { return m_address; }
    // Where an action is drawn, in the tile's coordinates.
    [[nodiscard]] QRect actionRect(Action action) const;
    // The focused action; none while the tile itself has the focus.
    [[nodiscard]] std::optional<Action> focusedAction() const;
    void press(Action action);

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;
    [[nodiscard]] bool hasHeightForWidth() const override { return !m_wide; }
    [[nodiscard]] int heightForWidth(int width) const override;

Q_SIGNALS:
    void editRequested(std::int64_t investmentId);
    void viewTransactionsRequested(std::int64_t investmentId);
    void addTransactionRequested(std::int64_t investmentId);
    void deleteRequested(std::int64_t investmentId);
    void openRequested(QString address);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Geometry;
    [[nodiscard]] Geometry geometryFor(int width) const;
    [[nodiscard]] int actionAt(QPoint point) const;
    [[nodiscard]] int priceColumnWidth(const QFontMetrics &body, const QFontMetrics &small) const;
    void setFocusedPart(int part);
    void relayout();

    Content m_content;
    Texts m_texts;
    bool m_wide = true;
    bool m_arranged = false;
    QString m_address;
    // -1: the tile itself; else the action's index.
    int m_focusPart = -1;
    int m_hoverPart = -1;
    int m_pressPart = -1;
    mutable std::unique_ptr<Geometry> m_geometry;
    // The last width a height was asked for (-1: the wide form's) and that height.
    mutable std::pair<int, int> m_heightFor {-2, 0};
};

// The summary, the allocation chart and the tiles of the holdings and the watchlist.
class HoldingsTab final : public QWidget {
    Q_OBJECT
public:
    HoldingsTab(PortfolioLists &lists, PortfolioPageCells &area, QWidget *parent = nullptr);
    void show(const PortfolioSnapshot &snapshot, const QList<HoldingRow> &rows, bool hideSoldOut,
        AllocationMode mode);

    // The tiles in their order, holdings first.
    [[nodiscard]] QList<HoldingTile *> tiles() const;
    [[nodiscard]] HoldingTile *tileOf(std::int64_t investmentId) const;
    // The rows whose tiles are not made yet: they are made as they scroll into view.
    [[nodiscard]] int rowsLeft() const;
    // Focus to the tile before or after, made first if it is not yet.
    void focusBeside(HoldingTile *tile, int step);

Q_SIGNALS:
    void hideSoldOutChanged(bool on);
    void modeChanged(AllocationMode mode);
    void addTransactionRequested(std::int64_t investmentId);
    void editRequested(std::int64_t investmentId);
    void viewTransactionsRequested(std::int64_t investmentId);
    void openRequested(QString address);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<void> deleteInvestment(std::int64_t id, QString symbol);
    HoldingTile *tileFor(std::int64_t id);
    void placeTiles();
    void growIntoView(int ahead);
    [[nodiscard]] int tileStep() const;
    void arrange();

    static constexpr int kTileBatch = 20;

    PortfolioLists &m_lists;
    PortfolioPageCells &m_area;
    QScrollArea *m_scroll;
    QWidget *m_summary;
    QWidget *m_summaryFigures;
    QLabel *m_totalValue;
    QLabel *m_today;
    QLabel *m_gain;
    QLabel *m_note;
    design::FxFallbackIndicator *m_indicator;
    QWidget *m_allocation;
    QWidget *m_allocationTitle;
    QButtonGroup *m_modes;
    QLabel *m_tooFew;
    design::MoneyPieChart *m_pie;
    QCheckBox *m_hideSoldOut;
    QVBoxLayout *m_heldTiles;
    QLabel *m_watchHeading;
    QVBoxLayout *m_watchTiles;
    QWidget *m_heldRest;
    QWidget *m_watchRest;
    std::map<std::int64_t, QPointer<HoldingTile>> m_tiles;
    // Each row's tile content, holdings first; tiles exist for the first m_made.
    std::vector<HoldingTile::Content> m_contents;
    int m_heldCount = 0;
    int m_made = 0;
    bool m_wideTop = true;
    LifeGuard m_life; // last: ends before the members above go
};

// The trades newest first, narrowed to one investment when asked, each with Delete.
class TransactionsTab final : public QWidget {
    Q_OBJECT
public:
    TransactionsTab(PortfolioLists &lists, PortfolioPageCells &area, QWidget *parent = nullptr);
    void show(
        const PortfolioSnapshot &snapshot, const QList<TradeInfo> &shown, std::optional<std::int64_t> filter);

    // The trade ids in the order shown.
    [[nodiscard]] QList<std::int64_t> shownIds() const;
    [[nodiscard]] QModelIndex indexOf(std::int64_t tradeId) const;
    // Scrolls the trade's row into view; the centre of its Delete in the list's viewport.
    [[nodiscard]] QPoint deletePointOf(std::int64_t tradeId);
    QCoro::Task<void> confirmDelete(std::int64_t tradeId);

Q_SIGNALS:
    void filterChanged(std::optional<std::int64_t> investmentId);
    void addTransactionRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void arrange();

    PortfolioLists &m_lists;
    PortfolioPageCells &m_area;
    QWidget *m_filterLine;
    QLabel *m_filterLabel;
    QComboBox *m_filter;
    QStackedWidget *m_stack;
    TradeRows *m_model;
    design::ActionListView *m_list;
    QLabel *m_empty;
    QPushButton *m_add;
    bool m_wideFilter = true;
    bool m_filling = false;
    LifeGuard m_life; // last: ends before the members above go
};

// The page of the Portfolio destination.
class PortfolioPage final : public QWidget {
    Q_OBJECT
public:
    explicit PortfolioPage(PortfolioOptions options, QWidget *parent = nullptr);
    ~PortfolioPage() override;

    enum class Shown { loading, empty, data };
    [[nodiscard]] Shown shown() const;
    [[nodiscard]] bool updating() const { return m_updating; }
    // Whether "Update quotes" shows its turning busy mark in place of its icon.
    [[nodiscard]] bool quotesSpinning() const;
    [[nodiscard]] const PortfolioSnapshot &snapshot() const { return m_snapshot; }
    [[nodiscard]] const QList<HoldingRow> &rows() const { return m_rows; }
    [[nodiscard]] std::optional<std::int64_t> filter() const { return m_filter; }

    // The readable and the plain grid of the current tab.
    [[nodiscard]] std::pair<reports::ReportGrid, reports::ReportGrid> currentGrids() const;
    // Runs the print action when the data shows; counts what it printed.
    void printCurrent();
    [[nodiscard]] int printsStarted() const { return m_printsStarted; }
    QCoro::Task<void> exportAs(QString format);
    QCoro::Task<void> updateQuotes();

    QDialog *showInvestmentDialog(std::optional<std::int64_t> investmentId);
    QDialog *showTransactionDialog(std::optional<std::int64_t> investmentId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    [[nodiscard]] bool figuresReady() const;
    [[nodiscard]] bool holdingsReady() const;
    // What a change leaves to be redone: a new price only patches the
    // holdings' prices; the Transactions tab reads no prices and is filled
    // only while it shows.
    enum Stale : unsigned {
        holdingsStale = 1,
        pricesStale = 2,
        tilesStale = 4,
        tradesStale = 8,
        allStale = 15
    };
    void scheduleRefresh(unsigned stale = allStale);
    [[nodiscard]] QWidget *emptyView();
    [[nodiscard]] TransactionsTab *transactions();
    void refresh();
    void showTrades();
    void showBusy(bool busy);
    void arrangeTopRow();
    void showLines();
    QCoro::Task<void> print();

    PortfolioOptions m_options;
    PortfolioLists m_lists;
    PortfolioSnapshot m_snapshot;
    QList<HoldingRow> m_rows;
    // Every investment's row, sold-out ones too, as last computed.
    QList<HoldingRow> m_all;
    unsigned m_stale = allStale;
    bool m_investmentsKnown = false;
    bool m_tradesKnown = false;
    bool m_pricesKnown = false;
    // One bit per quiet read (cash, currencies, rates, the directory, ...) once it has a value.
    static constexpr unsigned kAllReads = (1u << 9) - 1;
    unsigned m_readsIn = 0;
    bool m_refreshQueued = false;
    bool m_hideSoldOut = true;
    AllocationMode m_mode = AllocationMode::byType;
    std::optional<std::int64_t> m_filter;
    bool m_updating = false;
    QTimer *m_spinner;
    int m_spinStep = 0;
    QuoteLines m_lines;
    int m_printsStarted = 0;
    QStackedWidget *m_stack;
    QWidget *m_loading;
    QWidget *m_empty = nullptr;
    QPushButton *m_emptyAdd = nullptr;
    QWidget *m_data;
    QWidget *m_topRow;
    QTabBar *m_tabs;
    QWidget *m_actions;
    design::ListActions *m_listActions;
    QPushButton *m_update;
    QPushButton *m_addInvestment;
    QLabel *m_resultLine;
    QLabel *m_noSourceLine;
    QStackedWidget *m_tabStack;
    HoldingsTab *m_holdings;
    TransactionsTab *m_transactions = nullptr;
    QList<QWidget *> m_hosts;
    bool m_wideTop = true;
    LifeGuard m_life; // last: ends before the members above go
};

// Adds one trade; the cash section asks for the cash in the account's
// currency when the security is priced in another.
class TradeDialog final : public QDialog {
    Q_OBJECT
public:
    TradeDialog(PortfolioOptions options, PortfolioLists &lists, const PortfolioSnapshot &snapshot,
        std::optional<std::int64_t> investmentId, QWidget *parent = nullptr);

    [[nodiscard]] QDate date() const { return m_day; }
    // What the dialog shows for the current choices; none outside a crossing trade.
    struct Currencies {
        QString symbol;
        std::int64_t securityCurrencyId = 0;
        std::int64_t accountCurrencyId = 0;
        MoneyStyle securityStyle;
        MoneyStyle accountStyle;
        QList<FxRate> rates;
        std::optional<std::int64_t> baseCurrencyId;
        std::optional<QString> baseCode;
    };
    [[nodiscard]] std::optional<Currencies> currencies() const;
    [[nodiscard]] Decimal visibleEffect() const;

private:
    void rebuild();
    void refreshCashPrefill();
    [[nodiscard]] bool needsDividend() const;
    [[nodiscard]] bool sharesShown() const;
    [[nodiscard]] std::optional<QString> ambiguity(QLineEdit *field) const;
    [[nodiscard]] std::optional<QString> cashProblem(bool worded) const;
    [[nodiscard]] InvestmentTransactionType type() const;
    QCoro::Task<void> pickDay();
    QCoro::Task<void> save();

    PortfolioOptions m_options;
    PortfolioLists &m_lists;
    PortfolioSnapshot m_snapshot;
    QDate m_day;
    bool m_cashPrefilled = true;
    bool m_saving = false;
    bool m_settingCash = false;
    QComboBox *m_investment;
    QComboBox *m_account;
    QComboBox *m_type;
    QPushButton *m_date;
    QWidget *m_sharesRow;
    QLineEdit *m_shares;
    QLineEdit *m_price;
    QLabel *m_sharesProblem;
    QLabel *m_priceProblem;
    QLineEdit *m_commission;
    QLabel *m_commissionProblem;
    QWidget *m_dividendBox;
    QLineEdit *m_dividend;
    QLabel *m_dividendProblem;
    QWidget *m_cashSection;
    QLabel *m_pricedIn;
    QLabel *m_enterIn;
    QLabel *m_total;
    QLabel *m_cashLabel;
    QLineEdit *m_cash;
    QLabel *m_cashProblem;
    QLabel *m_rateNote;
    QLabel *m_noRate;
    QLabel *m_enterCash;
    QLabel *m_error;
    QPushButton *m_cancel;
    QPushButton *m_add;
    LifeGuard m_life; // last: ends before the members above go
};

// Adds or edits a security; adding searches the quote services as the symbol is typed.
class InvestmentFormDialog final : public QDialog {
    Q_OBJECT
public:
    InvestmentFormDialog(PortfolioOptions options, PortfolioLists &lists, const PortfolioSnapshot &snapshot,
        std::optional<InvestmentDetails> investment, QWidget *parent = nullptr);
    ~InvestmentFormDialog() override;

    [[nodiscard]] int searchesStarted() const { return m_searchesStarted; }
    [[nodiscard]] QString exchange() const { return m_exchange; }
    void pickMatch(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void symbolEdited(const QString &text);
    QCoro::Task<void> search(QString text);
    QCoro::Task<void> save();
    void setSaving(bool saving);

    PortfolioOptions m_options;
    PortfolioLists &m_lists;
    std::optional<InvestmentDetails> m_investment;
    QString m_storedSource;
    bool m_providerChanged = false;
    std::optional<QString> m_pickedCode;
    std::optional<std::int64_t> m_currencyId;
    QString m_exchange;
    bool m_saving = false;
    bool m_filling = false;
    int m_searchesStarted = 0;
    int m_searchSerial = 0;
    QList<market::SymbolMatch> m_found;
    // Runs while the typed symbol waits to be searched.
    std::unique_ptr<Timer> m_searchTimer;
    QLineEdit *m_symbol;
    QLabel *m_symbolMessage;
    design::JobProgressLine *m_searching;
    QListWidget *m_matches;
    QLabel *m_noMatch;
    QLineEdit *m_name;
    QComboBox *m_type;
    design::CurrencyPickerField *m_currency;
    QComboBox *m_linkSite;
    QComboBox *m_provider;
    QCheckBox *m_divide;
    QCheckBox *m_auto;
    QLineEdit *m_comment;
    QPushButton *m_cancel;
    QPushButton *m_save;
    LifeGuard m_life; // last: ends before the members above go
};

[[nodiscard]] Destination portfolioDestination(const AreaContext &context);
[[nodiscard]] AreaModule portfolioModule(const AreaContext &context);

} // namespace tl::ui
