/*
 * Shows trades as a list with a filter by investment, an Add button and a way to delete a row.
 * show() refills the filter, turns the snapshot's lines into formatted rows, newest first, and
 * hands them to the model, which reports the difference to the view as removals, insertions and
 * redraws. Filter picks and Add presses leave as signals, so the rows change when show() is called
 * again and not before. The row button and the Delete key both end in confirmDelete(), which
 * writes through the lists object and leaves the rows alone. While show() rebuilds the filter,
 * m_filling keeps its index changes from being reported as the user's.
 */
#include "tl_ui_portfolio/portfolio_page.h"

#include "tl_app_services/enumeration_labels.h"
#include "tl_core/enums.h"
#include "tl_core/swallowed.h"
#include "tl_design/action_list_view.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/portfolio.h"
#include "tl_state/areas/portfolio/portfolio_page_cells.h"
#include "tl_state/areas/service_cells.h"
#include "tl_telemetry/crash_reporter.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cxxabi.h>

#include <memory>

namespace tl::ui {

Q_LOGGING_CATEGORY(lcPortfolioTrades, "Portfolio.Trades")

namespace {

// Width from which the filter's label and box share a line: at 479 they stand one above the other,
// at 480 side by side.
constexpr int kFilterWide = 480;

// The class name of the error without its namespaces: what a report may carry of it.
QString errorTypeName(std::exception_ptr error)
{
    // An exception_ptr can't be inspected directly, so it is thrown again. Catching by reference
    // keeps the dynamic type, and typeid then names the class that was thrown.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        const char *mangled = typeid(e).name();
        int status = 0;
        // The demangler returns a malloc'd buffer, so std::free must release it. On failure the
        // mangled name is used instead.
        std::unique_ptr<char, void (*)(void *)> plain(
            abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
        QString name = QString::fromLatin1(status == 0 && plain ? plain.get() : mangled);
        // Keeps what follows the last "::", so "std::runtime_error" becomes "runtime_error"; a
        // name without a namespace is returned whole.
        const qsizetype colon = name.lastIndexOf(QStringLiteral("::"));
        return colon >= 0 ? name.mid(colon + 2) : name;
    } catch (...) {
        return QStringLiteral("unknown");
    }
}

// Ties three places together: the button in the row data, the press handler, and the lookup of the
// button's rectangle.
const QString kDeleteId = QStringLiteral("delete");

} // namespace

// The trades as rows: patched from each new list by trade id, so a trade
// added, deleted or filtered away touches only its own rows and the current
// row and scroll survive. Rows keep one order (newest first), so kept rows
// never move; a list whose kept rows changed their order is taken whole.
class TradeRows final : public QAbstractListModel {
public:
    // One trade as finished display text. The id alone says which trade it is; the other fields
    // decide, through ==, whether a kept row needs redrawing.
    struct Row {
        std::int64_t id = 0;
        QString title;
        QString subtitle;
        QString date;
        friend bool operator==(const Row &, const Row &) = default;
    };

    TradeRows(QString deleteLabel, QObject *parent)
        : QAbstractListModel(parent)
        , m_buttons(QVariant::fromValue(std::vector<design::RowButton> {
              {.id = kDeleteId, .label = std::move(deleteLabel), .icon = design::IconName::trash}}))
    {
    }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override
    {
        if (!index.isValid() || index.row() >= int(m_rows.size()))
            return {};
        const Row &row = m_rows[std::size_t(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            return row.title;
        case Qt::AccessibleTextRole:
            // The subtitle and date have roles of their own, so they are joined to the title here
            // for a screen reader, as in "AAA — Buy, 1 sh @ $10.00, " and then the date.
            return row.title + QStringLiteral(", ") + row.subtitle + QStringLiteral(", ") + row.date;
        case Qt::UserRole:
            return QVariant::fromValue<qint64>(row.id);
        case design::rowSubtitleRole:
            return row.subtitle;
        case design::rowGaugeRole:
            return QVariant::fromValue(design::RowGauge {.text = row.date, .width = 110});
        case design::rowButtonsRole:
            return m_buttons;
        default:
            return {};
        }
    }

    [[nodiscard]] const std::vector<Row> &rows() const { return m_rows; }

    // Gives -1 for an id that has no row. The answer comes from m_at, which is right only after
    // reindex() has run.
    [[nodiscard]] int rowOf(std::int64_t id) const
    {
        const auto it = m_at.constFind(id);
        return it == m_at.cend() ? -1 : *it;
    }

    // Brings m_rows to equal next without a model reset: pick the rows that can stay, remove the
    // others, then walk next, inserting new rows and overwriting changed ones. Ids must be unique
    // within a list, since they are the keys of both lookups.
    void setRows(std::vector<Row> next)
    {
        QHash<std::int64_t, int> nextAt;
        nextAt.reserve(qsizetype(next.size()));
        for (std::size_t j = 0; j < next.size(); ++j)
            nextAt.insert(next[j].id, int(j));
        // A kept row that moved past others (its date changed) leaves and comes
        // back at its new place; the rest keep their order and stay.
        QSet<std::int64_t> staying;
        staying.reserve(qsizetype(m_rows.size()));
        int last = -1;
        // Keeps a row if its new position lies beyond that of the last row kept. With rows 5, 4, 3
        // and a new order 4, 3, 5, row 5 stays (position 2), while 4 and 3 are taken out and
        // inserted again before it.
        for (const Row &row : m_rows)
            if (const auto it = nextAt.constFind(row.id); it != nextAt.cend() && *it > last) {
                staying.insert(row.id);
                last = *it;
            }
        // Rows that go, in runs from the end.
        for (int i = int(m_rows.size()) - 1; i >= 0;) {
            if (staying.contains(m_rows[std::size_t(i)].id)) {
                --i;
                continue;
            }
            // Widens the run towards the front. Working from the end keeps the indexes still to be
            // visited valid after an erase.
            int first = i;
            while (first > 0 && !staying.contains(m_rows[std::size_t(first - 1)].id))
                --first;
            // The model's range includes its last row while erase() stops before its end, hence i
            // in one and i + 1 in the other.
            beginRemoveRows({}, first, i);
            m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
            endRemoveRows();
            i = first - 1;
        }
        // New rows, in runs, where they stand; changed rows redrawn in runs.
        std::size_t j = 0;
        // On entry to each round, the first j rows already equal those of next. The surviving rows
        // stand in the same order as in next, so differing ids at j mean that next[j] is new.
        while (j < next.size()) {
            if (j < m_rows.size() && m_rows[j].id == next[j].id) {
                std::size_t end = j;
                while (end < next.size() && end < m_rows.size() && m_rows[end].id == next[end].id
                    && !(m_rows[end] == next[end])) {
                    m_rows[end] = next[end];
                    ++end;
                }
                if (end > j) {
                    // One signal covers the whole run of changed rows. It names no roles, so the
                    // view takes all of them as changed.
                    Q_EMIT dataChanged(index(int(j)), index(int(end - 1)));
                    j = end;
                } else {
                    ++j;
                }
                continue;
            }
            // next[j] is new: it and the new rows after it go in before m_rows[j].
            std::size_t end = j;
            // The -1 is a filler for the end of the list; the loop tests j against the size first
            // and then doesn't compare it.
            const std::int64_t stop = j < m_rows.size() ? m_rows[j].id : -1;
            while (end < next.size() && (j >= m_rows.size() || next[end].id != stop))
                ++end;
            // With rows 4, 3 and next 6, 5, 4, 3, stop is 4 and end becomes 2, so rows 0 to 1 are
            // announced and inserted together.
            beginInsertRows({}, int(j), int(end - 1));
            m_rows.insert(m_rows.begin() + std::ptrdiff_t(j), next.begin() + std::ptrdiff_t(j),
                next.begin() + std::ptrdiff_t(end));
            endInsertRows();
            j = end;
        }
        // Must come last. While the signals above are being handled, m_at still holds the old
        // positions, so a slot on them can't rely on rowOf().
        reindex();
    }

private:
    void reindex()
    {
        m_at.clear();
        m_at.reserve(qsizetype(m_rows.size()));
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            m_at.insert(m_rows[i].id, int(i));
    }

    QVariant m_buttons;
    std::vector<Row> m_rows;
    QHash<std::int64_t, int> m_at;
};

TransactionsTab::TransactionsTab(PortfolioLists &lists, PortfolioPageCells &area, QWidget *parent)
    : QWidget(parent)
    , m_lists(lists)
    , m_area(area)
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
    m_model = new TradeRows(texts.portfolioDeleteTrade(), this);
    m_list = new design::ActionListView(m_stack);
    m_list->setObjectName(QStringLiteral("trades-list"));
    m_list->setAccessibleName(texts.portfolioTabTransactions());
    // Every row has a title and one subtitle line: one height for all, so a
    // long list lays out without measuring each row.
    m_list->setUniformItemSizes(true);
    m_list->setModel(m_model);
    // Lets eventFilter() see the Delete key before the list handles it.
    m_list->installEventFilter(this);
    connect(m_list, &design::ActionListView::buttonPressed, this, [this](int row, const QString &id) {
        // The row is turned into a trade id at once, because rows may shift while the question is
        // open.
        if (id == kDeleteId && row >= 0 && row < int(m_model->rows().size()))
            design::run(this, confirmDelete(m_model->rows()[std::size_t(row)].id));
    });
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
        // Clearing the box reports index -1, and a rebuild in show() changes the index too;
        // neither is a choice by the user.
        if (m_filling || index < 0)
            return;
        const QVariant id = m_filter->itemData(index);
        // The "all investments" entry is added without data, so its itemData() is invalid and
        // becomes nullopt.
        Q_EMIT filterChanged(id.isValid() ? std::optional<std::int64_t>(id.toLongLong()) : std::nullopt);
    });
    m_wideFilter = false;
    arrange();
}

// Takes the trades to list from shown as they are; filter is not applied to them here. It picks
// the box's current entry and the wording for an empty list.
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
    // Pairs compare by symbol and then by id, so two investments with the same symbol keep a fixed
    // order although the hash has none.
    std::sort(entries.begin(), entries.end());
    {
        m_filling = true;
        m_filter->clear();
        m_filter->addItem(texts.portfolioAllInvestments());
        for (const auto &[symbol, id] : entries)
            m_filter->addItem(symbol, QVariant::fromValue<qint64>(id));
        const int at = filter ? m_filter->findData(QVariant::fromValue<qint64>(*filter)) : 0;
        // findData() gives -1 when the filtered investment is no longer in the snapshot; the box
        // then falls back to entry 0, all investments, without a signal.
        m_filter->setCurrentIndex(std::max(at, 0));
        m_filling = false;
    }

    const QList<TradeLine> lines = tradesNewestFirst(snapshot.lines(shown));
    m_empty->setText(filter ? texts.portfolioNoTradesForInvestment() : texts.portfolioNoTrades());
    m_stack->setCurrentWidget(lines.isEmpty() ? static_cast<QWidget *>(m_empty) : m_list);

    // Each trade's style, looked up once per investment and account.
    QHash<std::pair<std::int64_t, std::int64_t>, MoneyStyle> styles;
    std::vector<TradeRows::Row> rows;
    rows.reserve(std::size_t(lines.size()));
    for (const TradeLine &line : lines) {
        const TradeInfo &t = line.trade;
        const std::pair<std::int64_t, std::int64_t> key {t.investmentId, t.accountId};
        // The iterator is used within this round only, since a later insert may rehash the table.
        auto style = styles.constFind(key);
        if (style == styles.cend())
            style = styles.insert(key, snapshot.tradeStyle(t));
        const InvestmentTransactionType type = fromCode<InvestmentTransactionType>(t.typeCode);
        // A comment with line breaks would need more than the one subtitle line that the uniform
        // row height allows for.
        QString comment = line.comment;
        comment.replace(QLatin1Char('\n'), QLatin1Char(' '));
        // An investment missing from the snapshot gets "?" as its symbol. A comment takes the
        // subtitle's place; without one it reads like "1 sh @ $10.00".
        rows.push_back({.id = t.id,
            .title = symbols.value(t.investmentId, QStringLiteral("?")) + QStringLiteral(" — ")
                + investmentTransactionTypeLabelIn(table, type),
            .subtitle = !comment.isEmpty()
                ? comment
                : table.portfolioSharesAtPrice(
                    withDecimalMark(t.count.toString(), style->marks), style->format(t.price)),
            .date = snapshot.dates.shortText(t.date)});
    }
    m_model->setRows(std::move(rows));
}

// Ids in row order, or an empty list while the empty label is the page on show.
QList<std::int64_t> TransactionsTab::shownIds() const
{
    QList<std::int64_t> out;
    if (m_stack->currentWidget() != m_list)
        return out;
    for (const TradeRows::Row &row : m_model->rows())
        out.push_back(row.id);
    return out;
}

QModelIndex TransactionsTab::indexOf(std::int64_t tradeId) const
{
    const int row = m_model->rowOf(tradeId);
    return row < 0 ? QModelIndex() : m_model->index(row);
}

QPoint TransactionsTab::deletePointOf(std::int64_t tradeId)
{
    const QModelIndex index = indexOf(tradeId);
    if (!index.isValid())
        return {};
    // Scrolls first, because the button's rectangle depends on where the row stands in the view.
    // An unknown trade gives a null point.
    m_list->scrollTo(index);
    return m_list->buttonRect(index, kDeleteId).center();
}

bool TransactionsTab::eventFilter(QObject *watched, QEvent *event)
{
    // Delete on the current row asks to delete its trade, as its button does.
    if (watched == m_list && event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete
        && static_cast<QKeyEvent *>(event)->modifiers() == Qt::NoModifier) {
        const QModelIndex current = m_list->currentIndex();
        if (current.isValid()) {
            // Returning true keeps the key from the list. Without a current row the event goes on
            // to the base class.
            design::run(this, confirmDelete(m_model->rows()[std::size_t(current.row())].id));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A coroutine that outlives its caller's statement, so the id is taken by value and stays in its
// frame across both waits.
QCoro::Task<void> TransactionsTab::confirmDelete(std::int64_t tradeId)
{
    // Made before the first wait: the tab may be destroyed while the question is open, and this
    // tells afterwards whether it still exists.
    const auto self = m_life.guard(this);
    const PortfolioTexts texts(l10n(this));
    auto asking = design::confirm(this,
        {.text = texts.portfolioDeleteTradeText(),
            .title = texts.portfolioDeleteTradeTitle(),
            .confirmLabel = texts.portfolioDeleteTrade(),
            .dangerous = true});
    const bool yes = co_await std::move(asking);
    // Has to stand before members are read again; after a refusal, or with the tab gone, nothing
    // is deleted.
    if (!yes || !self)
        co_return;
    // What is needed after the second wait is copied into locals here, because the tab may go
    // while the delete runs and the handler below must not reach through it.
    PortfolioLists *lists = &m_lists;
    PortfolioPageCells *state = &m_area;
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
        // The warning and the anomaly don't depend on the tab; the message on screen needs it
        // alive and visible.
        if (self && self->isVisible())
            design::showFailure(self.get(), failed);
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
    // Resizing calls this often, so it rebuilds only when the width crosses the limit, or the
    // first time, when there is no layout yet.
    if (wide == m_wideFilter && m_filterLine->layout())
        return;
    m_wideFilter = wide;
    // A widget holds one layout, so the old one must go before the new one is made. Deleting it
    // leaves the label and the box alive.
    delete m_filterLine->layout();
    QBoxLayout *box = wide ? static_cast<QBoxLayout *>(new QHBoxLayout(m_filterLine))
                           : static_cast<QBoxLayout *>(new QVBoxLayout(m_filterLine));
    box->setContentsMargins(16, 0, 16, 0);
    box->setSpacing(8);
    box->addWidget(m_filterLabel);
    box->addWidget(m_filter, wide ? 0 : 1);
    if (wide)
        box->addStretch(1);
    // Stacked, the box's size hint stops following its longest entry, so a long symbol doesn't
    // hold the tab wide.
    m_filter->setSizeAdjustPolicy(
        wide ? QComboBox::AdjustToContents : QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_filter->setSizePolicy(wide ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);
}

} // namespace tl::ui
