#pragma once

// The home dashboard's figures and its stored card layout. The figures are
// a pure computation over plain values the page gathers from its cells; the
// layout controller follows the open document on the UI thread.

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_core/enums.h"
#include "tl_core/finance/budget_figures.h"
#include "tl_core/money/decimal.h"
#include "tl_reports/base_converter.h"
#include "tl_reports/report_rows.h"
#include "tl_state/accounts_ledger.h"
#include "tl_state/entity_items.h"
#include "tl_state/investment_data.h"
#include "tl_state/report_feed.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tl {

class DocumentDatabase;

namespace home {

// ---- the layout ----------------------------------------------------------------

// In declaration order; the stored names are the value names.
enum class HomeCard {
    summary,
    accounts,
    cashFlow,
    recent,
    netWorthTrend,
    goals,
    budgetGoals,
    forecast,
    upcoming
};
inline constexpr std::array<HomeCard, 9> kAllHomeCards {HomeCard::summary, HomeCard::accounts,
    HomeCard::cashFlow, HomeCard::recent, HomeCard::netWorthTrend, HomeCard::goals, HomeCard::budgetGoals,
    HomeCard::forecast, HomeCard::upcoming};
[[nodiscard]] QString homeCardName(HomeCard card);
// Exact and case-sensitive.
[[nodiscard]] std::optional<HomeCard> homeCardFromName(const QString &name);

struct HomeLayout {
    QList<HomeCard> order {kAllHomeCards.begin(), kAllHomeCards.end()};
    QList<HomeCard> hidden {}; // kept in declaration order

    [[nodiscard]] QList<HomeCard> visible() const;
    [[nodiscard]] bool isHidden(HomeCard card) const { return hidden.contains(card); }
    [[nodiscard]] bool isDefault() const;
    [[nodiscard]] HomeLayout withHidden(HomeCard card, bool hide) const;
    // Tolerant: what cannot be read gives the defaults; cards the text lacks
    // follow their nearest earlier card, visible.
    [[nodiscard]] static HomeLayout fromJson(const std::optional<QString> &text);
    // Compact: "order" then "hidden", hidden in declaration order.
    [[nodiscard]] QString toJson() const;
    friend bool operator==(const HomeLayout &, const HomeLayout &) = default;
};
inline const QString kHomeLayoutSetting = QStringLiteral("home.cards.v1");

// The open document's layout: the default at once whenever another document
// opens, then the stored one, unless the user changed it meanwhile. Every
// change shows at once and is written without waiting; a failed write keeps
// the change on screen and is handed to `writeFailed`.
class HomeLayoutController {
public:
    explicit HomeLayoutController(Cell<DocumentDatabase *> &database);
    ~HomeLayoutController();
    HomeLayoutController(const HomeLayoutController &) = delete;
    HomeLayoutController &operator=(const HomeLayoutController &) = delete;

    [[nodiscard]] Cell<HomeLayout> &layout() { return m_layout; }
    void setWriteFailed(std::function<void(std::exception_ptr)> report) { m_writeFailed = std::move(report); }

    void reset();
    // `to` is the card's final position.
    void reorder(int from, int to);
    void move(HomeCard card, int delta);
    void setVisible(HomeCard card, bool visible);

private:
    void rebuild();
    QCoro::Task<void> load(DocumentDatabase *database, int generation);
    void set(HomeLayout next);

    Cell<DocumentDatabase *> &m_database;
    SettableCell<HomeLayout> m_layout;
    std::function<void(std::exception_ptr)> m_writeFailed;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_touched = false;
    int m_generation = 0;
    CellWatch m_watch;
};

// ---- the figures -----------------------------------------------------------------

// A schedule as the home cards read it, names resolved by the schedules' read.
struct HomeSchedule {
    std::int64_t id = 0;
    TransactionType type = TransactionType::withdrawal;
    std::optional<std::int64_t> accountId = std::nullopt;
    std::optional<std::int64_t> transferAccountId = std::nullopt;
    std::optional<QString> payeeName = std::nullopt;
    FrequencyType frequency = FrequencyType::oneMonth;
    std::optional<int> remainingPayments = std::nullopt;
    QDate anchorDate = {};
    QDate nextDate = {};
    // Worked out; none: a formula that cannot be worked out.
    std::optional<Decimal> amount = std::nullopt;
    bool fromFormula = false;
    friend bool operator==(const HomeSchedule &, const HomeSchedule &) = default;
};

struct HomeInputs {
    QDateTime now = {};
    // The active portfolio's accounts, balances and net worth.
    AccountsLedger ledger = {};
    // All of the feed, or a recent feed's window (see report_feed::homeDays)
    // with `outside`: the rows outside it the recent card may reach.
    ReportFeedRows feed = {};
    QList<reports::ReportTransaction> outside = {};
    QList<HomeSchedule> schedules = {};
    std::optional<std::int64_t> baseCurrencyId = std::nullopt;
    QList<FxRate> rates = {};
    // None: no budget rows (yet); with them, the actuals come from `feed`.
    std::optional<BudgetInputs> budgets = std::nullopt;
    // What the net-worth trend values each past month's end with.
    HoldingsHistory holdings = {};
};

struct RecentRow {
    reports::ReportTransaction transaction = {};
    TransactionType kind = TransactionType::withdrawal;
    // Money into the portfolio: a deposit, or a transfer in from outside it.
    bool incoming = false;
    friend bool operator==(const RecentRow &, const RecentRow &) = default;
};

struct ForecastMonth {
    QString label = {};
    Decimal income = {};
    Decimal expense = {};
    friend bool operator==(const ForecastMonth &, const ForecastMonth &) = default;
};

struct HomeFigures {
    bool noAccounts = true;
    QDate today = {};
    QSet<std::int64_t> scopedAccountIds = {};
    QHash<std::int64_t, QString> accountNames = {};
    reports::IncomeExpense thisMonth = {};
    // The codes of the currencies the month's, the year's and the forecast's
    // figures passed at face value, in the converter's order.
    QStringList fallbackCodes = {};
    QList<reports::CashflowPoint> cashflow = {};
    // Empty without a current net worth figure.
    QList<reports::CashflowPoint> trend = {};
    std::optional<Decimal> currentNetWorth = std::nullopt;
    bool anyScopedTransaction = false;
    QList<RecentRow> recent = {}; // the eight newest
    QList<HomeSchedule> upcoming = {}; // all due within 30 days, overdue first
    std::array<ForecastMonth, 3> forecast = {};
    std::vector<BudgetFigure> budgetRows = {};
};

class HomeFiguresMemo;
// Every figure of the page in one pass. With a memo, the passes over the feed
// are skipped when the feed and what they read are those of the last call.
[[nodiscard]] HomeFigures homeFigures(const HomeInputs &in, HomeFiguresMemo *memo = nullptr);
// The same figures when the memo's follow the inputs from at most
// `mostRows` changed transactions, with no pass over the whole feed, the
// trades or the budgets' windows: an edit's. None otherwise, the memo left
// as it was.
[[nodiscard]] std::optional<HomeFigures> followedHomeFigures(
    const HomeInputs &in, HomeFiguresMemo &memo, qsizetype mostRows);

// What homeFigures keeps between calls of one page, used by one thread at a time.
class HomeFiguresMemo {
public:
    HomeFiguresMemo();
    ~HomeFiguresMemo();
    HomeFiguresMemo(const HomeFiguresMemo &) = delete;
    HomeFiguresMemo &operator=(const HomeFiguresMemo &) = delete;

private:
    friend HomeFigures homeFigures(const HomeInputs &in, HomeFiguresMemo *memo);
    friend std::optional<HomeFigures> followedHomeFigures(
        const HomeInputs &in, HomeFiguresMemo &memo, qsizetype mostRows);
    struct Held;
    // With `follow`, none rather than a pass over more than `follow` changed rows.
    static std::optional<HomeFigures> figures(
        const HomeInputs &in, Held &held, std::optional<qsizetype> follow);
    std::unique_ptr<Held> m_held;
};

// Works a page's figures out on a worker, one computation at a time with
// one memo, and hands them back on the thread that asked. Only the figures
// of the newest inputs are handed back, once figures have been: a
// computation that inputs changed under is dropped, and the newest inputs
// follow it. The first figures do not wait for inputs that keep changing.
// Inputs of at most `atOnceRows` rows, or that the memo follows from at most
// `atOnceRows` changed rows, while no computation runs, are worked out at
// once and handed back before compute returns: they take less than the trip
// to a worker and back, and the page shows them in the same frame.
class HomeFiguresWorker {
public:
    // With the figures and the inputs they were worked out from.
    using Done = std::function<void(HomeFigures, HomeInputs)>;
    static constexpr qsizetype kAtOnceRows = 5'000;
    HomeFiguresWorker(
        Done done, std::function<void(std::exception_ptr)> failed, qsizetype atOnceRows = kAtOnceRows);
    ~HomeFiguresWorker();
    HomeFiguresWorker(const HomeFiguresWorker &) = delete;
    HomeFiguresWorker &operator=(const HomeFiguresWorker &) = delete;

    void compute(HomeInputs inputs);
    // The inputs changed and new ones follow: what runs now is not handed back.
    void overtake() { ++m_asked; }
    [[nodiscard]] bool busy() const { return m_running; }
    // Runs on the worker before each computation (tests hold one up with it).
    void setBeforeEach(std::function<void()> hook) { m_beforeEach = std::move(hook); }

private:
    struct Computed;
    void start(HomeInputs inputs);
    QCoro::Task<void> run(HomeInputs inputs, std::uint64_t asked, LifeGuard::Token alive);

    Done m_done;
    std::function<void(std::exception_ptr)> m_failed;
    qsizetype m_atOnceRows;
    std::function<void()> m_beforeEach;
    std::unique_ptr<HomeFiguresMemo> m_memo;
    std::optional<HomeInputs> m_next;
    std::uint64_t m_asked = 0;
    bool m_running = false;
    bool m_handedBack = false;
    LifeGuard m_life; // last: ends before the members above go
};

// The `limit` newest, newest first; equal days by id, higher first.
[[nodiscard]] QList<reports::ReportTransaction> recentTransactions(
    const QList<reports::ReportTransaction> &transactions, int limit);
// Not after today plus 30 days, by next date; overdue ones included.
[[nodiscard]] QList<HomeSchedule> upcomingBills(QList<HomeSchedule> schedules, QDate today);
// Days from today to `due`: positive ahead, negative overdue.
[[nodiscard]] int daysUntil(QDate due, QDate today);
// The month's English three-letter name and the year: "Jan 2027".
[[nodiscard]] QString monthAbbreviation(QDate day);
// The scheduled income and expense of this month from today on and of the
// next two; transfers and schedules of accounts the converter does not know
// are left out.
[[nodiscard]] std::array<ForecastMonth, 3> buildForecast(const QList<HomeSchedule> &schedules, QDate today,
    reports::BaseConverter &converter, const QSet<std::int64_t> &knownAccounts);
// From the first to the last day of the day's month.
[[nodiscard]] Period monthPeriod(QDate day);

} // namespace home
} // namespace tl
