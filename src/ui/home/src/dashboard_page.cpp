#include "tl_ui_home/dashboard_page.h"

#include "tl_core/swallowed.h"
#include "tl_core/time/clock.h"
#include "tl_design/bind.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/first_content.h"
#include "tl_design/flow_layout.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/icons.h"
#include "tl_design/money_charts.h"
#include "tl_design/progress_track.h"
#include "tl_design/theme.h"
#include "tl_design/widget_looks.h"
#include "tl_design/wrapped_label.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/home.h"
#include "tl_schedule/schedule_feed.h"
#include "tl_state/account_lists.h"
#include "tl_state/areas/home/home_cells.h"
#include "tl_state/areas/navigation_cells.h"
#include "tl_state/areas/register_cells.h"
#include "tl_state/areas/reports/report_cells.h"
#include "tl_state/category_lists.h"
#include "tl_state/investment_cells.h"
#include "tl_state/onboarding.h"
#include "tl_state/register_landing.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QScrollArea>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <map>

namespace tl::ui {

using home::HomeCard;
using home::HomeFigures;
using reports::ReportKind;

namespace {

Q_LOGGING_CATEGORY(lcDashboard, "Dashboard")

// The wide row's metric cards, and the window width below which the page is compact.
constexpr int kMetricWidth = 220;
constexpr int kCompactBelow = 600;
const QChar kMinus(0x2212);

QColor rgb(QRgb value)
{
    return QColor::fromRgba(value);
}

// The theme gives every widget its text colour, inside panels too, and sets
// it again whenever it restyles the widget: a text's own colour is a look of
// its own.
void paint(QWidget *w, QRgb color)
{
    design::paintText(w, qRgb(qRed(color), qGreen(color), qBlue(color)));
}

// A text's size and weight, made of the font it starts with (the page's).
// The cards' texts take theirs from the table below, and so does the
// warm-up that loads their fonts before the cards exist.
struct TextLook {
    double scale = 1.0;
    int weight = -1; // its own
};

namespace looks {
constexpr TextLook plain {};
constexpr TextLook smallText {0.85};
constexpr TextLook strong {1.0, 600};
constexpr TextLook bold {1.0, 700};
constexpr TextLook smallBold {0.85, 700};
constexpr TextLook cardTitle {1.15, QFont::DemiBold};
constexpr TextLook metricFigure {1.7, 600};
// Every look of the cards'; the welcome state's title is the page's own.
constexpr TextLook cards[] = {plain, smallText, strong, bold, smallBold, cardTitle, metricFigure};
constexpr TextLook welcomeTitle {1.6, 600};
} // namespace looks

QFont withLook(QFont f, TextLook look)
{
    if (look.scale != 1.0)
        f.setPointSizeF(f.pointSizeF() * look.scale);
    if (look.weight >= 0)
        f.setWeight(QFont::Weight(look.weight));
    return f;
}

template<class L = QLabel> L *styled(L *l, TextLook look)
{
    l->setFont(withLook(l->font(), look));
    return l;
}

QLabel *label(const QString &text, QWidget *parent, TextLook look = looks::plain)
{
    return styled(new QLabel(text, parent), look);
}

// A card's figure: a very long one is cut rather than drawn over its
// neighbours, and read whole from its tooltip and accessible name.
design::ElidedLabel *figure(QWidget *parent, TextLook look)
{
    return styled(new design::ElidedLabel(parent), look);
}

QLabel *muted(const QString &text, QWidget *parent, TextLook look = looks::plain)
{
    QLabel *l = styled<QLabel>(new design::WrappedLabel(text, parent), look);
    // The theme's tone, so the colour follows a change of theme.
    l->setProperty("tone", QStringLiteral("variant"));
    l->setWordWrap(true);
    return l;
}

void clear(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater(), w->hide();
        else if (QLayout *inner = item->layout())
            clear(inner);
        delete item;
    }
}

design::FinanceColors financeOf(const QWidget *w)
{
    return design::FinanceColors::palette(design::schemeOf(w).brightness, false);
}

// The cards' icons and the sides they draw them at: the cards take theirs
// from here, and so does the wait before the page that draws them ahead.
constexpr int kRowIconSide = 16;
constexpr int kMetricIconSide = 20;
// The side the style gives a button's icon.
constexpr int kButtonIconSide = 16;
// The summary's, in its order: net worth, spending, income, net.
constexpr std::array kMetricIcons {design::IconName::wallet, design::IconName::arrowDownward,
    design::IconName::arrowUpward, design::IconName::pieChart};

design::IconName rowIcon(bool transfer, bool deposit)
{
    return transfer ? design::IconName::syncAlt : deposit ? design::IconName::arrowIn : design::IconName::arrowOut;
}

// A row's amount and icon, by its kind.
QRgb rowColor(bool transfer, bool deposit, const design::FinanceColors &finance)
{
    return transfer ? finance.transfer : deposit ? finance.positive : finance.negative;
}

design::IconShot titleIcon(const design::ColorScheme &scheme)
{
    return {.name = design::IconName::chevronRight, .style = {.color = rgb(scheme.primary)}, .side = kButtonIconSide};
}

design::IconShot customizeIcon(const design::ColorScheme &scheme)
{
    return {.name = design::IconName::tune, .style = {.color = rgb(scheme.onSurfaceVariant)}, .side = kButtonIconSide};
}

// A card with a header line (its title, a button when it leads somewhere)
// and a body below.
class Panel final : public QFrame {
public:
    Panel(const QString &name, QWidget *parent)
        : QFrame(parent)
    {
        setObjectName(name);
        setProperty("card", true);
        auto *column = new QVBoxLayout(this);
        auto *header = new QHBoxLayout;
        m_title = new QPushButton(this);
        m_title->setObjectName(name + QStringLiteral("-title"));
        m_title->setFlat(true);
        m_title->setLayoutDirection(Qt::RightToLeft);
        m_title->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
        m_title->setFont(withLook(m_title->font(), looks::cardTitle));
        header->addWidget(m_title, 0, Qt::AlignLeft | Qt::AlignAbsolute);
        header->addStretch(1);
        column->addLayout(header);
        m_body = new QVBoxLayout;
        column->addLayout(m_body);
    }
    void setTitle(const QString &title, std::function<void()> tap)
    {
        m_title->setText(title);
        m_title->setAccessibleName(title);
        m_title->disconnect(this);
        m_tap = std::move(tap);
        m_title->setEnabled(bool(m_tap));
        m_title->setIcon(m_tap ? titleIcon(design::schemeOf(this)).icon() : QIcon());
        if (m_tap)
            connect(m_title, &QPushButton::clicked, this, [this] { m_tap(); });
    }
    [[nodiscard]] QVBoxLayout *body() const { return m_body; }
    [[nodiscard]] QPushButton *title() const { return m_title; }

private:
    QPushButton *m_title;
    QVBoxLayout *m_body;
    std::function<void()> m_tap;
};

Panel *panelOf(QWidget *w)
{
    return static_cast<Panel *>(w);
}

// The card body's one widget when it is a W; none otherwise.
template<class W> W *bodyWidget(Panel *panel)
{
    QVBoxLayout *body = panel->body();
    return body->count() == 1 ? qobject_cast<W *>(body->itemAt(0)->widget()) : nullptr;
}

// One line of the recent and upcoming lists: icon, title and subtitle, date, amount.
struct HomeRowParts {
    design::IconName icon;
    QRgb iconColor;
    QString title;
    QString subtitle;
    QString date;
    QRgb dateColor;
    bool dateStrong = false;
    QString amount;
    QRgb amountColor;
    friend bool operator==(const HomeRowParts &, const HomeRowParts &) = default;
};

// A line of the recent and upcoming lists.
class HomeRow final : public HomeButton {
public:
    explicit HomeRow(QWidget *parent)
        : HomeButton(parent)
    {
        setObjectName(QStringLiteral("home-row"));
        setFlat(true);
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(6, 4, 6, 4);
        m_icon = new QLabel(this);
        line->addWidget(m_icon, 0, Qt::AlignTop);
        line->addSpacing(10);
        auto *titles = new QVBoxLayout;
        titles->setSpacing(0);
        m_title = label({}, this);
        m_title->setObjectName(QStringLiteral("home-row-title"));
        m_title->setMinimumWidth(40);
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titles->addWidget(m_title);
        m_subtitle = muted({}, this, looks::smallText);
        m_subtitle->setWordWrap(false);
        m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        titles->addWidget(m_subtitle);
        line->addLayout(titles, 1);
        m_date = label({}, this);
        m_date->setObjectName(QStringLiteral("home-row-date"));
        line->addWidget(m_date);
        line->addSpacing(16);
        m_amount = figure(this, looks::strong);
        m_amount->setObjectName(QStringLiteral("home-row-amount"));
        line->addWidget(m_amount);
        for (QLabel *l : findChildren<QLabel *>())
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(this, &QPushButton::clicked, this, [this] {
            if (m_tap)
                m_tap();
        });
    }

    void show(const HomeRowParts &parts, std::function<void()> tap)
    {
        m_parts = parts;
        m_tap = std::move(tap);
        setAccessibleName(QStringList {parts.title, parts.subtitle, parts.date, parts.amount}.join(u' '));
        m_icon->setPixmap(design::icon(parts.icon, rgb(parts.iconColor)).pixmap(kRowIconSide, kRowIconSide));
        m_title->setText(parts.title);
        m_subtitle->setText(parts.subtitle);
        m_subtitle->setVisible(!parts.subtitle.isEmpty());
        m_date->setFont(withLook(font(), parts.dateStrong ? looks::bold : looks::smallText));
        m_date->setText(parts.date);
        paint(m_date, parts.dateColor);
        m_amount->setFullText(parts.amount);
        paint(m_amount, parts.amountColor);
        setMinimumHeight(0);
        setMinimumHeight(sizeHint().height());
    }

    [[nodiscard]] const HomeRowParts &parts() const { return m_parts; }
    void setTap(std::function<void()> tap) { m_tap = std::move(tap); }

private:
    HomeRowParts m_parts {};
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    QLabel *m_date;
    design::ElidedLabel *m_amount;
    std::function<void()> m_tap;
};

struct ShownRow {
    HomeRowParts parts;
    std::function<void()> tap;
};

// A list card's body: its rows made again from the parts, or the empty line
// alone. A changed row is made anew rather than patched: a label's colour set
// after the theme polished it would show, where the pictures have the
// theme's. A row that shows the same parts stays, with its new tap, so an
// edit elsewhere does not make and polish the whole list again.
void showRows(Panel *panel, const std::vector<ShownRow> &rows, const QString &empty)
{
    QVBoxLayout *body = panel->body();
    std::vector<HomeRow *> shown;
    for (int i = 0; i < body->count(); ++i)
        shown.push_back(dynamic_cast<HomeRow *>(body->itemAt(i)->widget()));
    if (!rows.empty() && shown.size() == rows.size()
        && std::none_of(shown.begin(), shown.end(), [](const HomeRow *row) { return !row; })) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (shown[i]->parts() == rows[i].parts) {
                shown[i]->setTap(rows[i].tap);
                continue;
            }
            auto *row = new HomeRow(panel);
            row->show(rows[i].parts, rows[i].tap);
            delete body->replaceWidget(shown[i], row);
            shown[i]->hide();
            shown[i]->deleteLater();
        }
        return;
    }
    if (rows.empty() && shown.size() == 1 && !shown.front())
        if (const auto *line = qobject_cast<QLabel *>(body->itemAt(0)->widget());
            line && line->text() == empty)
            return;
    clear(body);
    if (rows.empty()) {
        body->addWidget(muted(empty, panel));
        return;
    }
    for (const ShownRow &shown : rows) {
        auto *row = new HomeRow(panel);
        row->show(shown.parts, shown.tap);
        body->addWidget(row);
    }
}

// Whether a card's body was last made from `key`, the texts and colours it
// shows; if not, `key` is noted as what it is made from next.
bool shownFrom(QWidget *panel, const QString &key)
{
    static const char *const kShownFrom = "homeShownFrom";
    if (design::ownProperty(panel, kShownFrom).toString() == key)
        return true;
    panel->setProperty(kShownFrom, key);
    return false;
}

QString colorKey(QRgb color)
{
    return QString::number(color, 16);
}

QString budgetTitle(const home::HomeFigures &f, const HomeTexts &texts, bool &allSame)
{
    allSame = std::all_of(f.budgetRows.begin(), f.budgetRows.end(),
        [&](const BudgetFigure &b) { return b.period == f.budgetRows.front().period; });
    if (!allSame)
        return texts.homeCardBudgetGoals();
    switch (f.budgetRows.front().period) {
    case BudgetPeriod::oneWeek:
    case BudgetPeriod::twoWeeks:
        return texts.homeBudgetWeek();
    case BudgetPeriod::oneMonth:
    case BudgetPeriod::halfMonth:
        return texts.homeBudgetMonth();
    case BudgetPeriod::nineMonths:
    case BudgetPeriod::oneYear:
        return texts.homeBudgetYear();
    default:
        return texts.homeBudgetQuarter();
    }
}

QString shortPeriod(BudgetPeriod period)
{
    switch (period) {
    case BudgetPeriod::oneWeek:
        return QStringLiteral("wk");
    case BudgetPeriod::twoWeeks:
        return QStringLiteral("2wk");
    case BudgetPeriod::oneMonth:
        return QStringLiteral("mo");
    case BudgetPeriod::twoMonths:
        return QStringLiteral("2mo");
    case BudgetPeriod::threeMonths:
        return QStringLiteral("qtr");
    case BudgetPeriod::fourMonths:
        return QStringLiteral("4mo");
    case BudgetPeriod::sixMonths:
        return QStringLiteral("6mo");
    case BudgetPeriod::nineMonths:
        return QStringLiteral("9mo");
    case BudgetPeriod::oneYear:
        return QStringLiteral("yr");
    case BudgetPeriod::halfMonth:
        return QStringLiteral("½mo");
    }
    return {};
}

} // namespace

QSize HomeButton::sizeHint() const
{
    // The width stays the button's: a long figure is cut, not widened for.
    const QSize button = QPushButton::sizeHint();
    return layout() ? QSize(button.width(), layout()->sizeHint().height()) : button;
}

QSize HomeButton::minimumSizeHint() const
{
    const QSize button = QPushButton::minimumSizeHint();
    return layout() ? QSize(button.width(), layout()->minimumSize().height()) : button;
}

void HomeButton::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void openReportPreset(
    ReportCells &cells, const std::function<void(DestinationId)> &goTo, ReportKind kind, const Period &period)
{
    cells.setCriteria(reports::ReportFilterCriteria(reports::CriteriaFields {
        .period = period,
        .periodChosen = true,
        .useDateFilter = true,
        .includeTransfers = false,
        .includeClosedAccounts = true,
    }));
    cells.selectedReport().set(kind);
    if (goTo)
        goTo(DestinationId::reports);
}

// What the page watches, kept here so its header names no reads.
struct DashboardPage::Reads {
    explicit Reads(HomeCells &home, const Clock &clock)
        : accounts(home.accounts())
        , schedules(home.services().get<schedule::ScheduleService>(clock))
        , categories(home.categories(clock))
    {
    }
    AccountLists &accounts;
    schedule::ScheduleService &schedules;
    CategoryLists &categories;
    QObject *ledgerWatch = nullptr;
    QObject *scheduleWatch = nullptr; // the probe of every portfolio's schedules
    QList<std::int64_t> schedulePortfolios;
    std::map<std::int64_t, schedule::ScheduleListing> listings;
    QObject *budgetWatch = nullptr;
    std::optional<AccountsLedger> ledger;
    std::optional<report_feed::RecentFeed> feed;
    std::optional<QList<FxRate>> rates;
    std::optional<ReportDirectory> directory;
    QList<home::HomeSchedule> schedulesNow;
    // What a tapped bill opens its form on.
    QHash<std::int64_t, schedule::ScheduleItem> scheduleItems;
    std::optional<BudgetInputs> budgets;
    // Past month ends' holdings; what has not loaded counts as empty.
    HoldingsHistory holdings;
    // The ledger the figures shown were worked out with.
    std::optional<AccountsLedger> shownLedger;
};

DashboardPage::DashboardPage(DashboardOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
    , m_reads(std::make_unique<Reads>(m_options.home, m_options.clock))
    , m_layout(&m_options.home.layout())
    // Worked out on a worker: at a million rows they take longer than a frame.
    // Handed back to members, not lambdas, so the names of the lambdas below
    // stay those the start order lists.
    , m_worker(std::bind_front(&DashboardPage::figuresWorkedOut, this),
          std::bind_front(&DashboardPage::figuresFailed, this))
{
    setObjectName(QStringLiteral("home-dashboard"));
    // Until its figures are in, the page shows covers, not what to act on.
    design::first_content::await(*this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    outer->addWidget(m_stack);

    m_scroll = new QScrollArea(m_stack);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Built in the viewport the scroll area puts it in: moved there once
    // built, every widget of it would take its style sheet again.
    auto *content = new QWidget(m_scroll->viewport());
    // The viewport under the page paints its surface: the page's column and
    // the cards' column over it would fill the whole page again in the same
    // colour.
    design::seeThrough(content);
    // The notice and the customise button above the cards come with the
    // cards (buildHeader): a document without accounts shows neither.
    auto *contentColumn = new QVBoxLayout(content);
    m_cards = new QWidget(content);
    m_cards->setObjectName(QStringLiteral("home-cards"));
    design::seeThrough(m_cards);
    m_column = new QVBoxLayout(m_cards);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    contentColumn->addWidget(m_cards);
    contentColumn->addStretch(1);
    m_scroll->setWidget(content);
    m_stack->addWidget(m_scroll);
    m_layout->setWriteFailed([self = QPointer<DashboardPage>(this)](std::exception_ptr error) {
        if (self)
            design::reportFailure(self, error);
    });

    // The blocking reads cover the cards while they load or after they failed.
    HomeCells &home = m_options.home;
    InvestmentCells &money = home.investments();
    // The recent part of the feed: a report page reads the whole of it when it opens.
    home.reports().coverRecentDays(m_options.clock.now().date());
    design::bind(m_cards, home.reports().recentFeed(), [this](const report_feed::RecentFeed &recent) {
        m_reads->feed = recent;
        scheduleRebuild();
    });
    design::bind(m_cards, home.reports().directory(), [this](const ReportDirectory &directory) {
        m_reads->directory = directory;
        QList<std::int64_t> portfolios;
        for (const ReportDirectory::Named &p : directory.portfolios)
            portfolios.push_back(p.id);
        if (portfolios.isEmpty())
            portfolios.push_back(m_options.home.activePortfolio().value());
        bindSchedules(std::move(portfolios));
        scheduleRebuild();
    });
    design::bind(m_cards, money.latestFxRates(), [this](const QList<FxRate> &rates) {
        m_reads->rates = rates;
        scheduleRebuild();
    });
    const auto again = [this](const auto &) { scheduleRebuild(); };
    // The trend's past holdings never hold the page up.
    auto *historyProbe = new QWidget(this);
    historyProbe->hide();
    const auto keep = [this](auto field) {
        return [this, field](const auto &value) {
            if (m_reads->holdings.*field == value)
                return;
            m_reads->holdings.*field = value;
            scheduleRebuild();
        };
    };
    design::bind(historyProbe, money.investments(), keep(&HoldingsHistory::investments));
    design::bind(historyProbe, money.investmentTransactions(), keep(&HoldingsHistory::trades));
    design::bind(historyProbe, money.investmentPriceHistory(), keep(&HoldingsHistory::prices));
    design::bind(historyProbe, money.investmentCashAmounts(), keep(&HoldingsHistory::cashByTrade));
    design::bind(historyProbe, money.currencyFacts(), [this](const CurrencyFacts &facts) {
        if (std::exchange(m_reads->holdings.usdCurrencyId, facts.usdCurrencyId) != facts.usdCurrencyId)
            scheduleRebuild();
    });
    design::bind(this, money.defaultCurrency(), again);
    design::bind(this, money.baseMoneyStyle(), again);
    design::bind(this, home.atelioDateFormat(), again);
    design::bind(this, m_layout->layout(), [this](const home::HomeLayout &) { placeCards(); });
    design::bind(this, home.activePortfolio(), [this](std::int64_t portfolio) { bindPortfolio(portfolio); });
}

DashboardPage::~DashboardPage() = default;

void DashboardPage::bindPortfolio(std::int64_t portfolio)
{
    m_worker.overtake();
    delete m_reads->ledgerWatch;
    delete m_reads->budgetWatch;
    m_reads->ledger.reset();
    m_reads->ledgerWatch = design::bind(m_cards,
        m_reads->accounts.ledger({.portfolioId = portfolio, .marks = m_options.home.numberMarks().value()}),
        [this](const AccountsLedger &ledger) {
            m_reads->ledger = ledger;
            scheduleRebuild();
        });
    // Budgets never hold the page up: while they have no value it shows none.
    auto *budgetProbe = new QWidget(this);
    budgetProbe->hide();
    m_reads->budgetWatch = budgetProbe;
    m_reads->budgets.reset();
    design::bind(
        budgetProbe, m_reads->categories.budgetInputs(portfolio), [this](const BudgetInputs &inputs) {
            m_reads->budgets = inputs;
            scheduleRebuild();
        });
}

void DashboardPage::bindSchedules(QList<std::int64_t> portfolios)
{
    std::sort(portfolios.begin(), portfolios.end());
    if (m_reads->scheduleWatch && portfolios == m_reads->schedulePortfolios)
        return;
    delete m_reads->scheduleWatch;
    m_reads->schedulePortfolios = portfolios;
    m_reads->listings.clear();
    // Schedules never hold the page up: while they have no value it shows none.
    auto *probe = new QWidget(this);
    probe->hide();
    m_reads->scheduleWatch = probe;
    for (const std::int64_t portfolio : portfolios)
        design::bind(probe, m_reads->schedules.schedules(portfolio),
            [this, portfolio](const schedule::ScheduleListing &listing) {
                m_reads->listings[portfolio] = listing;
                // The listings are read again after every transaction's write,
                // for the formulas: only a change of what the cards show
                // rebuilds them.
                QList<home::HomeSchedule> now;
                m_reads->scheduleItems.clear();
                for (const auto &[id, each] : m_reads->listings)
                    for (const schedule::ScheduleItem &s : each.schedules) {
                        m_reads->scheduleItems.insert(s.id, s);
                        now.push_back({.id = s.id,
                            .type = s.type,
                            .accountId = s.accountId,
                            .transferAccountId = s.transferAccountId,
                            .payeeName = s.payeeName,
                            .frequency = s.frequency,
                            .remainingPayments = s.remainingPayments,
                            .anchorDate = s.anchorDate,
                            .nextDate = s.nextDate,
                            .amount = s.amount,
                            .fromFormula = s.fromFormula});
                    }
                if (now != m_reads->schedulesNow) {
                    m_reads->schedulesNow = std::move(now);
                    scheduleRebuild();
                }
            });
}

void DashboardPage::scheduleRebuild()
{
    // Figures worked out from what was there before are not shown.
    m_worker.overtake();
    if (std::exchange(m_rebuildQueued, true))
        return;
    // After the first figures, what one commit changed comes in several
    // reads one after another: the figures wait for all of them, and the
    // cards change once, in the frame that shows the other cards' change.
    if (m_figures) {
        design::run(this, rebuildOnceRead(m_life.token()));
        return;
    }
    rebuildLater();
}

void DashboardPage::rebuildLater()
{
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        rebuild();
    });
}

QCoro::Task<void> DashboardPage::rebuildOnceRead(LifeGuard::Token alive)
{
    bool waited = false;
    try {
        auto handedOn = m_options.home.readsHandedOn();
        waited = co_await handedOn;
    } catch (...) {
        // A document closing: what it read so far is rebuilt from.
        logSwallowed(lcDashboard(), "waiting for an edit's reads");
    }
    if (!alive)
        co_return;
    if (!waited) {
        rebuildLater();
        co_return;
    }
    m_rebuildQueued = false;
    rebuild();
}

// The cards, made once, when a document with accounts first has its
// figures worked out (or something asks for them): a document without
// accounts shows the welcome state alone. A rebuild refills them.
void DashboardPage::ensureCards() const
{
    if (m_summary)
        return;
    const_cast<DashboardPage *>(this)->buildCards();
}

void DashboardPage::buildHeader()
{
    const HomeTexts texts(l10n(this));
    QWidget *content = m_scroll->widget();
    auto *contentColumn = static_cast<QVBoxLayout *>(content->layout());
    contentColumn->insertWidget(
        0, design::wholeLedgerDisclosureBanner(QStringLiteral("Home"), m_options.home, content));
    auto *top = new QHBoxLayout;
    top->addStretch(1);
    m_customize = new QToolButton(content);
    m_customize->setObjectName(QStringLiteral("home-customize"));
    m_customize->setIcon(customizeIcon(design::schemeOf(this)).icon());
    m_customize->setToolTip(texts.homeCustomize());
    m_customize->setAccessibleName(texts.homeCustomize());
    m_customize->setAutoRaise(true);
    top->addWidget(m_customize);
    contentColumn->insertLayout(1, top);
    // Made in a page already shown, it would wait a turn to show.
    m_customize->show();
    connect(m_customize, &QToolButton::clicked, this, [this] { showCustomizeHomeDialog(this, *m_layout); });
}

void DashboardPage::buildCards()
{
    buildHeader();
    const HomeTexts texts(l10n(this));
    const auto go = [this](DestinationId id) {
        return [this, id] {
            if (m_options.goTo)
                m_options.goTo(id);
        };
    };
    m_summary = new QWidget(m_cards);
    m_summary->setObjectName(QStringLiteral("home-summary"));
    design::seeThrough(m_summary);
    for (int i = 0; i < 4; ++i) {
        auto *metric = new HomeButton(m_summary);
        metric->setObjectName(QStringLiteral("home-metric-%1").arg(i));
        metric->setProperty("card", true);
        auto *column = new QVBoxLayout(metric);
        auto *line = new QHBoxLayout;
        auto *icon = new QLabel(metric);
        icon->setObjectName(QStringLiteral("icon"));
        line->addWidget(icon);
        line->addStretch(1);
        // The shared mark of currencies taken at face value.
        auto *marks = new design::FxFallbackIndicator(metric);
        marks->setObjectName(QStringLiteral("fallback"));
        marks->hide();
        line->addWidget(marks);
        column->addLayout(line);
        design::ElidedLabel *value = figure(metric, looks::metricFigure);
        value->setObjectName(QStringLiteral("value"));
        column->addWidget(value);
        QLabel *caption = muted({}, metric);
        caption->setObjectName(QStringLiteral("label"));
        column->addWidget(caption);
        QLabel *subtitle = muted({}, metric, looks::smallText);
        subtitle->setObjectName(QStringLiteral("subtitle"));
        column->addWidget(subtitle);
        for (QLabel *l : metric->findChildren<QLabel *>())
            l->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_metrics.push_back(metric);
    }
    connect(m_metrics[0], &QPushButton::clicked, this, go(DestinationId::accounts));
    const auto preset = [this](ReportKind kind) {
        return [this, kind] {
            openReportPreset(
                m_options.home.reports(), m_options.goTo, kind, Period {.type = PeriodType::currentMonth});
        };
    };
    connect(m_metrics[1], &QPushButton::clicked, this, preset(ReportKind::category));
    connect(m_metrics[2], &QPushButton::clicked, this, preset(ReportKind::category));
    connect(m_metrics[3], &QPushButton::clicked, this, preset(ReportKind::cashflow));
    m_cardWidgets[HomeCard::summary] = m_summary;

    if (m_options.accountsCard)
        if (QWidget *accounts = m_options.accountsCard(m_cards))
            m_cardWidgets[HomeCard::accounts] = accounts;

    const auto yearPreset = [this] {
        openReportPreset(m_options.home.reports(), m_options.goTo, ReportKind::cashflow,
            Period {.type = PeriodType::last12Months});
    };
    auto *cashFlow = new Panel(QStringLiteral("home-cash-flow"), m_cards);
    cashFlow->setTitle(texts.homeCardCashFlow(), yearPreset);
    m_cardWidgets[HomeCard::cashFlow] = cashFlow;
    auto *trend = new Panel(QStringLiteral("home-net-worth"), m_cards);
    trend->setTitle(texts.homeCardNetWorthTrend(), yearPreset);
    m_cardWidgets[HomeCard::netWorthTrend] = trend;
    auto *recent = new Panel(QStringLiteral("home-recent"), m_cards);
    recent->setTitle(texts.homeCardRecent(), go(DestinationId::register_));
    m_cardWidgets[HomeCard::recent] = recent;
    if (m_options.goalsCard)
        if (QWidget *goals = m_options.goalsCard(m_cards))
            m_cardWidgets[HomeCard::goals] = goals;
    auto *budgets = new Panel(QStringLiteral("home-budget-goals"), m_cards);
    m_cardWidgets[HomeCard::budgetGoals] = budgets;
    auto *forecast = new Panel(QStringLiteral("home-forecast"), m_cards);
    forecast->setTitle(texts.homeCardForecast(), go(DestinationId::schedule));
    m_cardWidgets[HomeCard::forecast] = forecast;
    auto *upcoming = new Panel(QStringLiteral("home-upcoming"), m_cards);
    upcoming->setTitle(texts.homeCardUpcoming(), go(DestinationId::schedule));
    m_cardWidgets[HomeCard::upcoming] = upcoming;
    for (auto &[kind, widget] : m_cardWidgets)
        widget->hide();
    // Polished before the summary measures its cards: made on a page already
    // shown, they would otherwise take their style only when they show.
    for (auto &[kind, widget] : m_cardWidgets)
        widget->ensurePolished();
    // Made while the worker works the figures out, the cards have the time
    // to load their fonts too; made when the figures are in, they load them
    // as they measure.
    if (m_worker.busy())
        warmFonts();
    // Laid out for the width the page has now.
    if (m_sized)
        applyCompact();
}

// Loads the fonts the cards measure and draw their figures in: those of
// the cards' widgets, and those the lists' rows, the forecast and the
// budgets make from them when they are filled.
void DashboardPage::warmFonts()
{
    QSet<QString> seen;
    const auto warm = [&seen](const QFont &font) {
        if (seen.contains(font.key()))
            return;
        seen.insert(font.key());
        // The font's engine, which its Latin text is laid out with too.
        (void)QFontMetricsF(font).leading();
    };
    for (auto &[kind, widget] : m_cardWidgets) {
        warm(widget->font());
        for (const QWidget *w : widget->findChildren<QWidget *>())
            warm(w->font());
    }
    // Those the fills make of the lists' and the tables' font.
    for (const TextLook &look : looks::cards)
        warm(withLook(m_cardWidgets.at(HomeCard::recent)->font(), look));
}

void DashboardPage::warmUpWhile(
    std::vector<design::IconShot> icons, qreal iconRatio, std::function<bool()> wanted)
{
    // What the cards' figures are mostly made of, then the letters of their
    // words, in every font of theirs.
    design::warmTextWhile(cardFonts(),
        {QStringLiteral("0123456789 .,:;/%+-\u2212\u2014$\u20ac\u00a3\u00a5"),
            QStringLiteral("abcdefghijklmnopqrstuvwxyz"), QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ")},
        std::move(icons), iconRatio, std::move(wanted));
}

std::vector<design::IconShot> DashboardPage::cardIcons(const QWidget *root)
{
    const design::ColorScheme scheme = design::schemeOf(root);
    const design::FinanceColors finance = financeOf(root);
    std::vector<design::IconShot> shots;
    for (const design::IconName name : kMetricIcons)
        shots.push_back({.name = name, .style = {.color = rgb(scheme.primary)}, .side = kMetricIconSide});
    // A row's in the colour of its kind, and an upcoming one's when due.
    for (const auto &[transfer, deposit] : {std::pair {false, false}, std::pair {false, true}, std::pair {true, false}})
        for (const QRgb tone : {rowColor(transfer, deposit, finance), scheme.error})
            shots.push_back({.name = rowIcon(transfer, deposit), .style = {.color = rgb(tone)}, .side = kRowIconSide});
    shots.push_back(customizeIcon(scheme));
    shots.push_back(titleIcon(scheme));
    // The page's banner about a bounded window draws its mark when made.
    shots.push_back(design::WholeLedgerDisclosureBanner::infoIcon(scheme));
    return shots;
}

std::vector<QFont> DashboardPage::cardFonts()
{
    std::vector<QFont> fonts;
    for (const TextLook &look : looks::cards)
        fonts.push_back(withLook(QApplication::font(), look));
    return fonts;
}

std::vector<QFont> DashboardPage::pageFonts()
{
    // The welcome state's first: a wait as short as an empty document's
    // open has room for one face at most.
    std::vector<QFont> fonts {withLook(QApplication::font(), looks::welcomeTitle)};
    const std::vector<QFont> cards = cardFonts();
    fonts.insert(fonts.end(), cards.begin(), cards.end());
    return fonts;
}

// The welcome state of a document without accounts, made when first shown:
// a document with accounts never needs it.
QWidget *DashboardPage::emptyState()
{
    if (m_emptyPage)
        return m_emptyPage;
    const HomeTexts texts(l10n(this));
    auto *emptyScroll = new QScrollArea(m_stack);
    emptyScroll->setWidgetResizable(true);
    emptyScroll->setFrameShape(QFrame::NoFrame);
    // Each widget is built under the parent it ends up in (see the constructor).
    m_empty = new QWidget(emptyScroll->viewport());
    m_empty->setObjectName(QStringLiteral("home-empty"));
    {
        auto *centre = new QHBoxLayout(m_empty);
        auto *holder = new QWidget(m_empty);
        auto *column = new QVBoxLayout(holder);
        column->addStretch(1);
        auto *wallet = new QLabel(holder);
        wallet->setPixmap(
            design::icon(design::IconName::wallet, rgb(design::schemeOf(this).primary)).pixmap(48, 48));
        column->addWidget(wallet, 0, Qt::AlignHCenter);
        // Wrapped, so the height a pass measured is kept for the next.
        QLabel *title
            = styled<QLabel>(new design::WrappedLabel(texts.homeWelcomeTitle(), holder), looks::welcomeTitle);
        title->setAlignment(Qt::AlignCenter);
        column->addWidget(title);
        QLabel *text = muted(texts.homeWelcomeText(), holder);
        text->setAlignment(Qt::AlignCenter);
        column->addWidget(text);
        auto *import = new QPushButton(
            design::icon(design::IconName::arrowIn, rgb(design::schemeOf(this).onSurfaceVariant)),
            texts.homeImportData(), holder);
        import->setObjectName(QStringLiteral("home-import"));
        import->setProperty("filled", true);
        import->setEnabled(bool(m_options.importData));
        connect(import, &QPushButton::clicked, this, [this] {
            if (m_options.importData)
                m_options.importData();
        });
        column->addWidget(import);
        m_loadSample
            = new QPushButton(design::icon(design::IconName::science, rgb(design::schemeOf(this).primary)),
                texts.homeLoadSample(), holder);
        m_loadSample->setObjectName(QStringLiteral("home-load-sample"));
        column->addWidget(m_loadSample);
        column->addStretch(1);
        holder->setMaximumWidth(420);
        centre->addStretch(1);
        centre->addWidget(holder, 4);
        centre->addStretch(1);
        connect(m_loadSample, &QPushButton::clicked, this, [this] { loadSample(); });
    }
    // Shown at the size of the cards' page, which the stack gives it too,
    // before it takes its content: put in a scroll area not laid out yet,
    // the texts would first wrap at a width no one sees. Shown with it, the
    // content is there for the focus the stack moves over.
    emptyScroll->setGeometry(m_scroll->geometry());
    m_empty->resize(m_scroll->viewport()->size());
    m_empty->show();
    m_stack->addWidget(emptyScroll);
    m_stack->setCurrentWidget(emptyScroll);
    emptyScroll->setWidget(m_empty);
    m_emptyPage = emptyScroll;
    return emptyScroll;
}

void DashboardPage::rebuild()
{
    if (!m_reads->ledger || !m_reads->feed || !m_reads->rates || !m_reads->directory)
        return;
    const QDateTime now = m_options.clock.now();
    if (!m_reads->feed->covers(report_feed::homeDays(now.date()))) {
        // A day the window was not read for (a new year, a clock set back):
        // the figures wait for the window that covers it.
        m_options.home.reports().coverRecentDays(now.date());
        return;
    }
    InvestmentCells &money = m_options.home.investments();
    home::HomeInputs inputs {.now = now,
        .ledger = *m_reads->ledger,
        .feed = m_reads->feed->rows,
        .outside = m_reads->feed->outside,
        .schedules = m_reads->schedulesNow,
        .baseCurrencyId = money.defaultCurrency().value(),
        .rates = *m_reads->rates,
        .budgets = m_reads->budgets,
        .holdings = m_reads->holdings};
    m_worker.compute(std::move(inputs));
    // A ledger with accounts has figures that show the cards: they are made
    // while the worker works the figures out, not after.
    if (m_worker.busy() && !m_reads->ledger->accounts.isEmpty())
        ensureCards();
}

void DashboardPage::figuresWorkedOut(HomeFigures figures, home::HomeInputs inputs)
{
    m_reads->shownLedger = std::move(inputs.ledger);
    m_figures = std::move(figures);
    showFigures();
}

void DashboardPage::figuresFailed(std::exception_ptr error)
{
    design::reportFailure(this, error);
    contentArrived();
}

void DashboardPage::showFigures()
{
    if (!m_figures)
        return;
    const HomeFigures &f = *m_figures;
    m_stack->setCurrentWidget(f.noAccounts ? emptyState() : m_scroll);
    if (!f.noAccounts) {
        ensureCards();
        showSummary(f);
        showCashFlow(f);
        showTrend(f);
        showRecent(f);
        showUpcoming(f);
        showForecast(f);
        showBudgets(f);
        placeCards();
    }
    contentArrived();
}

// Only the page's own wait: once that has ended, arriving again would end
// the wait of a page around it.
void DashboardPage::contentArrived()
{
    if (design::first_content::awaited(*this))
        design::first_content::arrived(*this);
}

bool DashboardPage::showsEmptyState() const
{
    return m_emptyPage && m_stack->currentWidget() == m_emptyPage;
}

QWidget *DashboardPage::card(HomeCard card) const
{
    ensureCards();
    const auto it = m_cardWidgets.find(card);
    return it == m_cardWidgets.end() ? nullptr : it->second;
}

QList<HomeCard> DashboardPage::shownCards() const
{
    QList<HomeCard> out;
    for (int i = 0; i < m_column->count(); ++i)
        if (QWidget *w = m_column->itemAt(i)->widget(); w && !w->isHidden())
            for (const auto &[kind, widget] : m_cardWidgets)
                if (widget == w)
                    out.push_back(kind);
    return out;
}

void DashboardPage::placeCards()
{
    // Where each card stands and whether it shows; cards that keep both stay as they are.
    std::vector<std::pair<HomeCard, bool>> plan;
    if (m_figures && !m_figures->noAccounts) {
        const HomeFigures &f = *m_figures;
        for (HomeCard kind : m_layout->layout().value().visible()) {
            if (!card(kind))
                continue;
            // A card with nothing to show leaves only its gap.
            const bool blank = (kind == HomeCard::netWorthTrend && f.trend.isEmpty())
                || (kind == HomeCard::budgetGoals && f.budgetRows.empty())
                || (kind == HomeCard::forecast
                    && std::none_of(f.forecast.begin(), f.forecast.end(), [](const home::ForecastMonth &m) {
                           return m.income > Decimal() || m.expense > Decimal();
                       }));
            plan.emplace_back(kind, !blank);
        }
    }
    if (plan == m_placed)
        return;
    m_placed = plan;
    // Shown one by one in a visible column, each card would lay the whole
    // page out again: the column is laid out once, when it shows with all.
    const bool columnShown = !m_cards->isHidden();
    m_cards->hide();
    while (QLayoutItem *item = m_column->takeAt(0))
        delete item;
    for (auto &[kind, widget] : m_cardWidgets)
        widget->hide();
    for (const auto &[kind, shown] : plan) {
        QWidget *w = card(kind);
        m_column->addWidget(w);
        w->setVisible(shown);
        m_column->addSpacing(kind == HomeCard::summary ? 24 : 16);
    }
    m_cards->setVisible(columnShown);
    // Tab follows the cards' order on screen.
    QWidget *previous = m_customize;
    for (HomeCard kind : shownCards()) {
        QWidget *w = card(kind);
        const QList<QWidget *> inner = kind == HomeCard::summary
            ? QList<QWidget *>(m_metrics.begin(), m_metrics.end())
            : QList<QWidget *> {w};
        for (QWidget *next : inner) {
            setTabOrder(previous, next);
            previous = next;
        }
    }
}

void DashboardPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const bool compact = width() < kCompactBelow;
    const bool first = !m_sized;
    m_sized = true;
    if (compact != m_compact || first) {
        m_compact = compact;
        applyCompact();
    }
}

void DashboardPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    if (m_customize)
        m_customize->setIcon(customizeIcon(design::schemeOf(this)).icon());
    // The figures are painted in the theme's colours and the cards made one
    // height: both again under a new theme, from the same figures.
    if (m_figures && !std::exchange(m_restyleQueued, true))
        QTimer::singleShot(0, this, [this] {
            m_restyleQueued = false;
            showFigures();
        });
}

void DashboardPage::applyCompact()
{
    if (!m_summary)
        return;
    delete m_summary->layout();
    if (m_compact) {
        auto *grid = new QGridLayout(m_summary);
        grid->setContentsMargins(0, 0, 0, 0);
        for (int i = 0; i < 4; ++i) {
            m_metrics[i]->setMinimumWidth(0);
            m_metrics[i]->setMaximumWidth(QWIDGETSIZE_MAX);
            m_metrics[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
            grid->addWidget(m_metrics[i], i / 2, i % 2);
        }
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        m_scroll->widget()->layout()->setContentsMargins(8, 8, 8, 8);
    } else {
        auto *flow = new design::FlowLayout(m_summary, 12, 12);
        flow->setContentsMargins(0, 0, 0, 0);
        for (HomeButton *metric : m_metrics) {
            metric->setFixedWidth(kMetricWidth);
            flow->addWidget(metric);
        }
        m_scroll->widget()->layout()->setContentsMargins(24, 16, 24, 16);
    }
    if (m_figures && !m_figures->noAccounts)
        showSummary(*m_figures);
}

void DashboardPage::showSummary(const HomeFigures &f)
{
    const AppLocalizations &texts = l10n(this);
    const HomeTexts home(texts);
    const design::FinanceColors finance = financeOf(this);
    const AccountsLedger &ledger = *m_reads->shownLedger;
    const MoneyStyle base = m_options.home.investments().baseMoneyStyle().value();
    const QHash<std::int64_t, LedgerCurrency> &currencies = ledger.currencies;
    const NetWorthSummary &summary = ledger.summary;

    struct Metric {
        QString label = {};
        QString value = {};
        std::optional<QRgb> color = {};
        design::IconName icon;
        QString subtitle = {};
        QStringList codes = {};
    };
    Metric worth {.label = texts.dashNetWorth(), .icon = kMetricIcons[0]};
    if (!summary.total) {
        worth.value = texts.dashMixedCurrencies();
    } else {
        worth.value = ledger.figureStyle().format(*summary.total);
        if (summary.converted) {
            const std::optional<std::int64_t> baseId = m_options.home.investments().defaultCurrency().value();
            const auto found = baseId ? currencies.constFind(*baseId) : currencies.cend();
            worth.subtitle = found != currencies.cend() ? texts.dashConvertedTo(found->code)
                                                        : texts.dashMixedCurrenciesConverted();
            for (std::int64_t id : summary.currenciesWithoutRate)
                if (const auto c = currencies.constFind(id); c != currencies.cend())
                    worth.codes.push_back(c->code);
            worth.codes.sort();
        }
    }
    const Decimal income = f.thisMonth.income;
    const Decimal expense = f.thisMonth.expense;
    const Decimal net = f.thisMonth.net();
    const Metric spending {.label = texts.dashSpendingThisMonth(),
        .value = base.format(expense),
        .color = expense > Decimal() ? std::optional<QRgb>(finance.negative) : std::nullopt,
        .icon = kMetricIcons[1],
        .codes = f.fallbackCodes};
    const Metric earning {.label = texts.dashIncomeThisMonth(),
        .value = base.format(income),
        .color = income > Decimal() ? std::optional<QRgb>(finance.positive) : std::nullopt,
        .icon = kMetricIcons[2],
        .codes = f.fallbackCodes};
    const Metric netMetric {.label = texts.dashNetThisMonth(),
        .value = base.format(net),
        .color = net < Decimal() ? finance.negative : finance.positive,
        .icon = kMetricIcons[3],
        .codes = f.fallbackCodes};
    const Metric all[] = {worth, spending, earning, netMetric};
    const design::ColorScheme scheme = design::schemeOf(this);
    for (int i = 0; i < 4; ++i) {
        HomeButton *card = m_metrics[i];
        const Metric &m = all[i];
        // Drawn again only for another look: an edit changes the figures alone.
        auto *icon = card->findChild<QLabel *>(QStringLiteral("icon"));
        if (!shownFrom(icon,
                QStringLiteral("%1 %2 %3")
                    .arg(int(m.icon))
                    .arg(colorKey(scheme.primary))
                    .arg(icon->devicePixelRatioF())))
            icon->setPixmap(design::icon(m.icon, rgb(scheme.primary)).pixmap(kMetricIconSide, kMetricIconSide));
        auto *fallback = card->findChild<design::FxFallbackIndicator *>(QStringLiteral("fallback"));
        fallback->setCodes(m.codes);
        fallback->setVisible(!m.codes.isEmpty());
        auto *value = card->findChild<design::ElidedLabel *>(QStringLiteral("value"));
        value->setFullText(m.value);
        paint(value, m.color.value_or(scheme.onSurface));
        card->findChild<QLabel *>(QStringLiteral("label"))->setText(m.label);
        auto *subtitle = card->findChild<QLabel *>(QStringLiteral("subtitle"));
        subtitle->setText(m.subtitle);
        subtitle->setVisible(!m.subtitle.isEmpty());
        card->setAccessibleName(m.subtitle.isEmpty()
                ? home.homeMetricReading(m.label, m.value)
                : home.homeMetricReadingNoted(m.label, m.value, m.subtitle));
    }
    // Side by side the cards are one height: the tallest one's.
    int tallest = 0;
    for (HomeButton *card : m_metrics)
        tallest = std::max(tallest, card->layout()->sizeHint().height());
    for (HomeButton *card : m_metrics)
        card->setMinimumHeight(tallest);
}

void DashboardPage::showCashFlow(const HomeFigures &f)
{
    const HomeTexts texts(l10n(this));
    Panel *panel = panelOf(card(HomeCard::cashFlow));
    const bool quiet = std::all_of(
        f.cashflow.begin(), f.cashflow.end(), [](const reports::CashflowPoint &p) { return p.net.isZero(); });
    auto *chart = bodyWidget<design::MoneyBarChart>(panel);
    if (quiet) {
        if (chart || !bodyWidget<QLabel>(panel)) {
            clear(panel->body());
            QLabel *none = muted(texts.homeNoActivity(), panel);
            none->setAlignment(Qt::AlignCenter);
            none->setFixedHeight(200);
            panel->body()->addWidget(none);
        }
        return;
    }
    QStringList labels;
    std::vector<double> values;
    for (const reports::CashflowPoint &p : f.cashflow) {
        labels << p.label.mid(5);
        values.push_back(p.net.toDouble());
    }
    if (!chart) {
        clear(panel->body());
        chart = new design::MoneyBarChart(panel);
        chart->setObjectName(QStringLiteral("home-cash-flow-chart"));
        chart->setFixedHeight(200);
        chart->setSemanticLabel(texts.homeCashFlowChart());
        panel->body()->addWidget(chart);
    }
    const design::FinanceColors finance = financeOf(this);
    chart->setBars(labels, values, rgb(finance.positive), rgb(finance.negative));
    const QList<reports::CashflowPoint> points = f.cashflow;
    chart->setOnTap([this, points](int index) {
        if (index >= 0 && index < points.size())
            openReportPreset(m_options.home.reports(), m_options.goTo, ReportKind::transactions,
                home::monthPeriod(points[index].start));
    });
}

void DashboardPage::showTrend(const HomeFigures &f)
{
    const HomeTexts texts(l10n(this));
    Panel *panel = panelOf(card(HomeCard::netWorthTrend));
    auto *chart = bodyWidget<design::MoneyLineChart>(panel);
    if (f.trend.isEmpty()) {
        clear(panel->body());
        return;
    }
    QStringList labels;
    std::vector<double> values;
    for (const reports::CashflowPoint &p : f.trend) {
        labels << p.label.mid(5);
        values.push_back(p.running.toDouble());
    }
    if (!chart) {
        clear(panel->body());
        chart = new design::MoneyLineChart(panel);
        chart->setObjectName(QStringLiteral("home-net-worth-chart"));
        chart->setFixedHeight(200);
        chart->setSemanticLabel(texts.homeNetWorthChart());
        panel->body()->addWidget(chart);
    }
    chart->setPoints(labels, values, rgb(design::schemeOf(this).primary));
    const QList<reports::CashflowPoint> points = f.trend;
    chart->setOnTap([this, points](int index) {
        if (index >= 0 && index < points.size())
            openReportPreset(m_options.home.reports(), m_options.goTo, ReportKind::cashflow,
                home::monthPeriod(points[index].start));
    });
}

void DashboardPage::showRecent(const HomeFigures &f)
{
    const HomeTexts texts(l10n(this));
    Panel *panel = panelOf(card(HomeCard::recent));
    std::vector<ShownRow> rows;
    if (!f.anyScopedTransaction) {
        showRows(panel, rows, texts.homeNoTransactions());
        return;
    }
    const design::FinanceColors finance = financeOf(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    const AccountsLedger &ledger = *m_reads->shownLedger;
    const AtelioDateFormat dates = m_options.home.atelioDateFormat().value();
    // The names of the rows' payees and categories alone: the directory
    // holds every one's.
    QSet<std::int64_t> payeesShown;
    QSet<std::int64_t> categoriesShown;
    for (const home::RecentRow &row : f.recent) {
        if (row.transaction.payeeId)
            payeesShown.insert(*row.transaction.payeeId);
        if (row.transaction.categoryId)
            categoriesShown.insert(*row.transaction.categoryId);
    }
    QHash<std::int64_t, QString> payees;
    QHash<std::int64_t, QString> categories;
    if (m_reads->directory) {
        for (const ReportDirectory::Named &c : m_reads->directory->categories)
            if (categoriesShown.contains(c.id))
                categories.insert(c.id, c.name);
        for (const ReportDirectory::Named &p : m_reads->directory->payees)
            if (payeesShown.contains(p.id))
                payees.insert(p.id, p.name);
    }
    for (const home::RecentRow &row : f.recent) {
        const reports::ReportTransaction &t = row.transaction;
        const bool transfer = row.kind == TransactionType::transfer;
        const QRgb color = rowColor(transfer, row.kind == TransactionType::deposit, finance);
        const QString category = t.categoryId ? categories.value(*t.categoryId) : QString();
        const QString payee = t.payeeId ? payees.value(*t.payeeId) : QString();
        QString title = payee;
        if (title.isEmpty())
            title = transfer ? texts.homeTransfer() : category;
        if (title.isEmpty())
            title = texts.homeTransaction();
        const LedgerAccount *account = ledger.account(
            row.incoming && transfer && t.transferAccountId ? *t.transferAccountId : t.accountId);
        const MoneyStyle style = account ? ledger.styleOf(*account) : ledger.noCurrencyStyle;
        const QString amount
            = (row.incoming ? QStringLiteral("+") : QString(kMinus)) + style.format(t.amount.abs());
        const design::IconName icon = rowIcon(transfer, row.kind == TransactionType::deposit);
        const home::RecentRow copy = row;
        rows.push_back({{.icon = icon,
                            .iconColor = color,
                            .title = title,
                            .subtitle = category,
                            .date = dates.monthDay(t.date),
                            .dateColor = scheme.onSurfaceVariant,
                            .amount = amount,
                            .amountColor = color},
            [this, copy] { openRecent(copy); }});
    }
    showRows(panel, rows, texts.homeNoTransactions());
}

void DashboardPage::openRecent(const home::RecentRow &row)
{
    if (!m_figures)
        return;
    const auto land = [](LifeGuard::Ptr<DashboardPage> self, HomeCells &home, std::int64_t id,
                          QSet<std::int64_t> accounts) -> QCoro::Task<void> {
        auto landing = home.showInRegister(id, std::move(accounts));
        const std::optional<RegisterLandingDone> done = co_await landing;
        if (!self || !done)
            co_return;
        if (done->hideReconciledTurnedOff)
            if (design::SnackBarHost *snacks = design::snackBarsOf(self.get()))
                snacks->show(
                    design::SnackBar::notice(l10n(self.get()).shellHideReconciledOff(done->accountName)));
        if (self->m_options.goTo)
            self->m_options.goTo(DestinationId::register_);
    };
    design::run(
        this, land(m_life.guard(this), m_options.home, row.transaction.id, m_figures->scopedAccountIds));
}

void DashboardPage::showUpcoming(const HomeFigures &f)
{
    const HomeTexts texts(l10n(this));
    const AppLocalizations &all = l10n(this);
    Panel *panel = panelOf(card(HomeCard::upcoming));
    std::vector<ShownRow> rows;
    const design::FinanceColors finance = financeOf(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    const AccountsLedger &ledger = *m_reads->shownLedger;
    // Bills of every portfolio: an account outside the active one is named from the directory.
    const auto accountNameOf = [&](std::optional<std::int64_t> id) {
        if (!id)
            return QStringLiteral("?");
        if (const auto it = f.accountNames.constFind(*id); it != f.accountNames.cend())
            return *it;
        if (m_reads->directory)
            for (const ReportDirectory::Account &a : m_reads->directory->accounts)
                if (a.id == *id)
                    return a.name;
        return QStringLiteral("?");
    };
    for (const home::HomeSchedule &s : f.upcoming.mid(0, 5)) {
        const bool transfer = s.type == TransactionType::transfer;
        const bool deposit = s.type == TransactionType::deposit;
        const QRgb color = rowColor(transfer, deposit, finance);
        const int days = home::daysUntil(s.nextDate, f.today);
        const bool due = days <= 0;
        const QString dueText = days > 0 ? all.dashDueInDays(days)
            : days == 0                  ? texts.homeToday()
                                         : all.commonAgoDays(-days);
        const QString accountName = accountNameOf(s.accountId);
        QString title;
        if (transfer) {
            const QString to = accountNameOf(s.transferAccountId);
            title = all.dashTransferTo(to);
        } else {
            title = s.payeeName && !s.payeeName->isEmpty() ? *s.payeeName : QStringLiteral("—");
        }
        const LedgerAccount *account = s.accountId ? ledger.account(*s.accountId) : nullptr;
        const MoneyStyle style = account ? ledger.styleOf(*account) : ledger.noCurrencyStyle;
        QString amount = QStringLiteral("—");
        if (s.amount) {
            amount = (transfer         ? QString()
                             : deposit ? QStringLiteral("+")
                                       : QString(kMinus))
                + style.format(s.amount->abs());
            if (s.fromFormula)
                amount += texts.homeFromFormula();
        }
        const design::IconName icon = rowIcon(transfer, deposit);
        rows.push_back({{.icon = icon,
                            .iconColor = due ? scheme.error : color,
                            .title = title,
                            .subtitle = accountName,
                            .date = dueText,
                            .dateColor = due ? scheme.error : scheme.onSurfaceVariant,
                            .dateStrong = due,
                            .amount = amount,
                            .amountColor = color},
            [this, id = s.id] {
                const auto item = m_reads->scheduleItems.constFind(id);
                if (m_options.openSchedule && item != m_reads->scheduleItems.cend())
                    m_options.openSchedule(*item);
                else if (m_options.goTo)
                    m_options.goTo(DestinationId::schedule);
            }});
    }
    showRows(panel, rows, texts.homeNothingDue());
}

void DashboardPage::showForecast(const HomeFigures &f)
{
    const HomeTexts texts(l10n(this));
    Panel *panel = panelOf(card(HomeCard::forecast));
    const design::FinanceColors finance = financeOf(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    const MoneyStyle base = m_options.home.investments().baseMoneyStyle().value();
    const QString heads[] = {texts.homeMonth(), texts.homeIncome(), texts.homeExpense(), texts.homeNet()};
    QStringList key {
        colorKey(finance.positive), colorKey(finance.negative), colorKey(scheme.onSurfaceVariant)};
    key << QStringList(std::begin(heads), std::end(heads));
    for (const home::ForecastMonth &m : f.forecast)
        key << m.label << base.format(m.income) << base.format(m.expense);
    if (shownFrom(panel, key.join(QChar(0))))
        return;
    clear(panel->body());
    auto *table = new QWidget(panel);
    table->setObjectName(QStringLiteral("home-forecast-table"));
    auto *grid = new QGridLayout(table);
    for (int c = 0; c < 4; ++c) {
        QLabel *head = label(heads[c], table, looks::smallBold);
        paint(head, scheme.onSurfaceVariant);
        grid->addWidget(head, 0, c);
        grid->setColumnStretch(c, 1);
    }
    auto *divider = new QFrame(table);
    divider->setFrameShape(QFrame::HLine);
    grid->addWidget(divider, 1, 0, 1, 4);
    int r = 2;
    for (const home::ForecastMonth &m : f.forecast) {
        grid->addWidget(label(m.label, table), r, 0);
        QLabel *in = label(
            m.income > Decimal() ? QStringLiteral("+") + base.format(m.income) : QStringLiteral("—"), table);
        if (m.income > Decimal())
            paint(in, finance.positive);
        grid->addWidget(in, r, 1);
        QLabel *out = label(
            m.expense > Decimal() ? QString(kMinus) + base.format(m.expense) : QStringLiteral("—"), table);
        if (m.expense > Decimal())
            paint(out, finance.negative);
        grid->addWidget(out, r, 2);
        const Decimal net = m.income - m.expense;
        QLabel *n = label(net.isZero()
                ? QStringLiteral("—")
                : (net > Decimal() ? QStringLiteral("+") : QString(kMinus)) + base.format(net.abs()),
            table, looks::strong);
        if (!net.isZero())
            paint(n, net > Decimal() ? finance.positive : finance.negative);
        grid->addWidget(n, r, 3);
        ++r;
    }
    panel->body()->addWidget(table);
}

void DashboardPage::showBudgets(const HomeFigures &f)
{
    const HomeTexts texts(l10n(this));
    const AppLocalizations &all = l10n(this);
    Panel *panel = panelOf(card(HomeCard::budgetGoals));
    const design::FinanceColors finance = financeOf(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    const MoneyStyle base = m_options.home.investments().baseMoneyStyle().value();
    QStringList key;
    bool allSame = true;
    if (!f.budgetRows.empty()) {
        key << budgetTitle(f, texts, allSame) << colorKey(finance.positive) << colorKey(scheme.error)
            << colorKey(scheme.primary) << colorKey(scheme.onSurfaceVariant);
        for (const BudgetFigure &b : f.budgetRows)
            key << b.path << base.format(b.used()) << base.format(b.budget) << QString::number(int(b.period))
                << QString::number(b.fraction(), 'g', 17) << QString::number(int(b.isOver()));
    }
    if (shownFrom(panel, key.join(QChar(0))))
        return;
    clear(panel->body());
    if (f.budgetRows.empty())
        return;
    panel->setTitle(budgetTitle(f, texts, allSame), [this] {
        if (m_options.goTo)
            m_options.goTo(DestinationId::categories);
    });
    auto *gauges = new QWidget(panel);
    auto *flow = new design::FlowLayout(gauges, 16, 8);
    flow->setCentred(true);
    for (const BudgetFigure &b : f.budgetRows) {
        auto *gauge = new design::BudgetGauge({.label = b.path,
                                                  .value = b.used().toDouble(),
                                                  .limit = b.budget.abs().toDouble(),
                                                  .incomeGoal = b.budget > Decimal(),
                                                  .valueText = base.format(b.used()),
                                                  .limitText = base.format(b.budget.abs())},
            gauges);
        gauge->setFixedSize(140, 140);
        flow->addWidget(gauge);
    }
    panel->body()->addWidget(gauges);
    panel->body()->addSpacing(12);
    for (const BudgetFigure &b : f.budgetRows) {
        auto *row = new QWidget(panel);
        row->setObjectName(QStringLiteral("home-budget-row"));
        auto *column = new QVBoxLayout(row);
        column->setContentsMargins(0, 2, 0, 2);
        auto *line = new QHBoxLayout;
        // A path too long for its line goes on over the next ones, broken
        // after its colons where no blank offers a break.
        QLabel *path = label(QString(b.path).replace(QLatin1Char(':'), QStringLiteral(":\u200B")), row);
        path->setObjectName(QStringLiteral("home-budget-path"));
        path->setAccessibleName(b.path);
        path->setWordWrap(true);
        path->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        line->addWidget(path, 1);
        QString figures = base.format(b.used()) + QStringLiteral(" / ") + base.format(b.budget.abs());
        if (!allSame && b.period != BudgetPeriod::oneMonth)
            figures += QStringLiteral(" /") + shortPeriod(b.period);
        QLabel *numbers = label(figures, row, b.isOver() ? looks::smallBold : looks::smallText);
        numbers->setObjectName(QStringLiteral("home-budget-figures"));
        paint(numbers, b.isOver() ? scheme.error : scheme.onSurfaceVariant);
        line->addWidget(numbers);
        column->addLayout(line);
        // A spending budget still under its limit is on track: not drawn in
        // the expense red, which reads as over.
        const QRgb color = b.isOver() ? scheme.error
            : b.budget > Decimal()    ? finance.positive
                                      : scheme.primary;
        auto *bar = new design::ProgressTrack(b.fraction(), color, 6, row);
        bar->setObjectName(QStringLiteral("home-budget-bar"));
        bar->setAccessibleName(all.dashBudgetSemantics(b.path));
        bar->setAccessibleDescription(
            QStringLiteral("%1%").arg(std::lround(std::clamp(b.fraction(), 0.0, 1.0) * 100)));
        column->addWidget(bar);
        panel->body()->addWidget(row);
    }
}

void DashboardPage::loadSample()
{
    const auto run
        = [](LifeGuard::Ptr<DashboardPage> self, HomeCells &home, QDate today) -> QCoro::Task<void> {
        auto loading = home.loadSample(today);
        const SampleOutcome outcome = co_await loading;
        if (!self || outcome.success)
            co_return;
        design::showFailure(self.get(),
            outcome.message ? l10n(self.get()).render(*outcome.message)
                            : HomeTexts(l10n(self.get())).homeSampleFailed());
    };
    design::run(this, run(m_life.guard(this), m_options.home, m_options.clock.now().date()));
}

} // namespace tl::ui
