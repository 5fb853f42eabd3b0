#include "tl_ui_portfolio/portfolio_page.h"

#include "tl_core/enums.h"
#include "tl_core/swallowed.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_state/app_state.h"
#include "tl_state/areas/service_cells.h"
#include "tl_telemetry/crash_reporter.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

#include <cxxabi.h>

#include <memory>

namespace tl::ui {

Q_LOGGING_CATEGORY(lcPortfolioTrades, "Portfolio.Trades")

namespace {

constexpr int kFilterWide = 480;

// The class name of the error without its namespaces: what a report may carry of it.
QString errorTypeName(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        const char *mangled = typeid(e).name();
        int status = 0;
        std::unique_ptr<char, void (*)(void *)> plain(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
        QString name = QString::fromLatin1(status == 0 && plain ? plain.get() : mangled);
        const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
        return colon >= 0 ? name.mid(colon + 2) : name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// One trade: its title and subtitle, its date and Delete.
class TradeRow final : public QWidget {
public:
    TradeRow(std::int64_t tradeId, QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("trade-row"));
        setProperty("tradeId", QVariant::fromValue<qint64>(tradeId));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(16, 6, 12, 6);
        auto *text = new QVBoxLayout;
        text->setSpacing(2);
        title = new QLabel(this);
        title->setProperty("textStyle", QStringLiteral("bodyMedium"));
        subtitle = new QLabel(this);
        subtitle->setProperty("textStyle", QStringLiteral("bodySmall"));
        subtitle->setProperty("tone", QStringLiteral("variant"));
        text->addWidget(title);
        text->addWidget(subtitle);
        row->addLayout(text, 1);
        date = new QLabel(this);
        date->setProperty("textStyle", QStringLiteral("bodySmall"));
        row->addWidget(date);
        remove = new QToolButton(this);
        remove->setObjectName(QStringLiteral("trade-delete"));
        remove->setAutoRaise(true);
        remove->setFocusPolicy(Qt::StrongFocus);
        const QString label = PortfolioTexts(l10n(this)).portfolioDeleteTrade();
        remove->setToolTip(label);
        remove->setAccessibleName(label);
        remove->setIcon(design::icon(design::IconName::trash, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)));
        row->addWidget(remove);
    }
    QLabel *title;
    QLabel *subtitle;
    QLabel *date;
    QToolButton *remove;
};

} // namespace

TransactionsTab::TransactionsTab(PortfolioLists &lists, AppState &state, QWidget *parent)
    : QWidget(parent)
    , m_lists(lists)
    , m_state(state)
{
    setObjectName(QStringLiteral("transactions-tab"));
    const PortfolioTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 12, 0, 0);
    column->setSpacing(8);
    m_filterLine = new QWidget(this);
    m_filterLabel = new QLabel(texts.portfolioInvestment(), m_filterLine);
    m_filter = new QComboBox(m_filterLine);
    m_filter->setObjectName(QStringLiteral("trades-filter"));
    m_filter->setAccessibleName(texts.portfolioInvestment());
    m_filterLabel->setBuddy(m_filter);
    column->addWidget(m_filterLine);
    m_stack = new QStackedWidget(this);
    m_list = new QListWidget(m_stack);
    m_list->setObjectName(QStringLiteral("trades-list"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    // Thin dividers between the rows, in the theme's own line colour.
    m_list->setStyleSheet(QStringLiteral("QListWidget#trades-list::item { border-bottom: 1px solid palette(mid); }"));
    m_empty = new QLabel(m_stack);
    m_empty->setObjectName(QStringLiteral("trades-empty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setProperty("tone", QStringLiteral("muted"));
    m_stack->addWidget(m_list);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack, 1);
    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(16, 0, 16, 16);
    bottom->addStretch(1);
    m_add = new QPushButton(texts.portfolioAddTransaction(), this);
    m_add->setObjectName(QStringLiteral("trades-add"));
    m_add->setProperty("buttonStyle", QStringLiteral("filled"));
    m_add->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).onPrimary)));
    bottom->addWidget(m_add);
    column->addLayout(bottom);
    connect(m_add, &QPushButton::clicked, this, &TransactionsTab::addTransactionRequested);
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || index < 0)
            return;
        const QVariant id = m_filter->itemData(index);
        Q_EMIT filterChanged(id.isValid() ? std::optional<std::int64_t>(id.toLongLong()) : std::nullopt);
    });
    m_wideFilter = false;
    arrange();
}

void TransactionsTab::show(
    const PortfolioSnapshot &snapshot, const QList<TradeInfo> &shown, std::optional<std::int64_t> filter)
{
    const AppLocalizations &table = l10n(this);
    const PortfolioTexts texts(table);
    // The filter's entries: all, then each investment by symbol (plain code order).
    QList<std::pair<QString, std::int64_t>> entries;
    const QHash<std::int64_t, QString> symbols = snapshot.symbols();
    for (auto it = symbols.cbegin(); it != symbols.cend(); ++it)
        entries.push_back({it.value(), it.key()});
    std::sort(entries.begin(), entries.end());
    {
        m_filling = true;
        m_filter->clear();
        m_filter->addItem(texts.portfolioAllInvestments());
        for (const auto &[symbol, id] : entries)
            m_filter->addItem(symbol, QVariant::fromValue<qint64>(id));
        const int at = filter ? m_filter->findData(QVariant::fromValue<qint64>(*filter)) : 0;
        m_filter->setCurrentIndex(std::max(at, 0));
        m_filling = false;
    }

    const QList<TradeLine> lines = tradesNewestFirst(snapshot.lines(shown));
    m_empty->setText(filter ? texts.portfolioNoTradesForInvestment() : texts.portfolioNoTrades());
    m_stack->setCurrentWidget(lines.isEmpty() ? static_cast<QWidget *>(m_empty) : m_list);

    // Rows patched in place by trade id; trades keep their relative order
    // (they are never edited), so a new one is only inserted at its place.
    QSet<std::int64_t> wanted;
    for (const TradeLine &line : lines)
        wanted.insert(line.trade.id);
    for (int i = m_list->count() - 1; i >= 0; --i)
        if (!wanted.contains(m_list->item(i)->data(Qt::UserRole).toLongLong()))
            delete m_list->takeItem(i);
    QHash<std::int64_t, QListWidgetItem *> existing;
    for (int i = 0; i < m_list->count(); ++i)
        existing.insert(m_list->item(i)->data(Qt::UserRole).toLongLong(), m_list->item(i));
    int at = 0;
    for (const TradeLine &line : lines) {
        const TradeInfo &t = line.trade;
        QListWidgetItem *item = existing.value(t.id);
        TradeRow *row = nullptr;
        if (!item) {
            item = new QListWidgetItem;
            item->setData(Qt::UserRole, QVariant::fromValue<qint64>(t.id));
            item->setFlags(Qt::ItemIsEnabled);
            row = new TradeRow(t.id, m_list);
            const std::int64_t id = t.id;
            connect(row->remove, &QToolButton::clicked, this, [this, id] { design::run(this, confirmDelete(id)); });
            m_list->insertItem(at, item);
            m_list->setItemWidget(item, row);
        } else {
            row = static_cast<TradeRow *>(m_list->itemWidget(item));
        }
        const MoneyStyle style = snapshot.tradeStyle(t);
        const InvestmentTransactionType type = fromCode<InvestmentTransactionType>(t.typeCode);
        row->title->setText(
            symbols.value(t.investmentId, QStringLiteral("?")) + QStringLiteral(" — ") + valueNameText(type));
        row->subtitle->setText(!line.comment.isEmpty()
                ? line.comment
                : table.portfolioSharesAtPrice(withDecimalMark(t.count.toString(), style.marks), style.format(t.price)));
        row->date->setText(snapshot.dates.shortText(t.date));
        item->setSizeHint(row->sizeHint());
        ++at;
    }
}

QList<std::int64_t> TransactionsTab::shownIds() const
{
    QList<std::int64_t> out;
    if (m_stack->currentWidget() != m_list)
        return out;
    for (int i = 0; i < m_list->count(); ++i)
        out.push_back(m_list->item(i)->data(Qt::UserRole).toLongLong());
    return out;
}

QToolButton *TransactionsTab::deleteButtonOf(std::int64_t tradeId) const
{
    for (int i = 0; i < m_list->count(); ++i)
        if (m_list->item(i)->data(Qt::UserRole).toLongLong() == tradeId)
            if (auto *row = static_cast<TradeRow *>(m_list->itemWidget(m_list->item(i))))
                return row->remove;
    return nullptr;
}

QCoro::Task<void> TransactionsTab::confirmDelete(std::int64_t tradeId)
{
    QPointer<TransactionsTab> self(this);
    const PortfolioTexts texts(l10n(this));
    auto asking = design::confirm(this,
        {.text = texts.portfolioDeleteTradeText(),
            .title = texts.portfolioDeleteTradeTitle(),
            .confirmLabel = texts.portfolioDeleteTrade(),
            .dangerous = true});
    const bool yes = co_await std::move(asking);
    if (!yes || !self)
        co_return;
    PortfolioLists *lists = &m_lists;
    AppState *state = &m_state;
    const QString failed = texts.portfolioDeleteTradeFailed();
    try {
        auto deleting = lists->deleteTrade(tradeId);
        co_await std::move(deleting);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        qCWarning(lcPortfolioTrades).noquote() << "deleting a trade failed:" << describeException(error);
        // The anomaly is a courtesy to the crash report; the failure is shown either way.
        bestEffort(lcPortfolioTrades(), "recording a failed trade delete", [&] {
            if (CrashReporter *reporter = state->services().crashReporter().value())
                reporter->recordAnomaly(QStringLiteral("portfolio.trade_delete_failed"),
                    {{QStringLiteral("error"), errorTypeName(error)}});
        });
        if (self && self->isVisible())
            design::showFailure(self, failed);
    }
}

void TransactionsTab::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void TransactionsTab::arrange()
{
    const bool wide = width() >= kFilterWide;
    if (wide == m_wideFilter && m_filterLine->layout())
        return;
    m_wideFilter = wide;
    delete m_filterLine->layout();
    QBoxLayout *box = wide ? static_cast<QBoxLayout *>(new QHBoxLayout(m_filterLine))
                           : static_cast<QBoxLayout *>(new QVBoxLayout(m_filterLine));
    box->setContentsMargins(16, 0, 16, 0);
    box->setSpacing(8);
    box->addWidget(m_filterLabel);
    box->addWidget(m_filter, wide ? 0 : 1);
    if (wide)
        box->addStretch(1);
    m_filter->setSizeAdjustPolicy(wide ? QComboBox::AdjustToContents : QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_filter->setSizePolicy(wide ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

} // namespace tl::ui
