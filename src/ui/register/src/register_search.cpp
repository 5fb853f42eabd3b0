// The register's search strip: the field's delayed query, the clear button
// and one removable chip per active filter.
#include "tl_ui_register/register_body.h"

#include "tl_core/time/local_day.h"
#include "tl_design/dialog_end.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_state/areas/list_cells.h"
#include "tl_state/areas/settings_cells.h"
#include "tl_ui_register/register_filters.h"
#include "tl_ui_register/register_operations.h"

#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

namespace tl::ui {

// The services' clock wins when there is one. Otherwise a SystemClock is made on first need and
// kept in m_ownClock, so the reference returned outlives the call.
Clock &RegisterBody::clock()
{
    if (m_actions->services().clock)
        return const_cast<Clock &>(*m_actions->services().clock);
    if (!m_ownClock)
        m_ownClock = std::make_unique<SystemClock>();
    return *m_ownClock;
}

// Writes to the cell of the account on show and leaves m_query alone; with no account the query is
// dropped.
void RegisterBody::setQuery(reg::RegisterQuery query)
{
    if (m_accountId)
        m_cells.query(*m_accountId).set(std::move(query));
}

void RegisterBody::clearQuery()
{
    // The delayed query goes first: one still waiting could bring the old text back after the
    // empty query is set.
    m_searchDelay.reset();
    m_search->clear();
    setQuery({});
}

FiscalYearStart RegisterBody::fiscalYearStart()
{
    // Held in a local because the pointer below is read from it. With no data to read, the default
    // FiscalYearStart stands in.
    const AsyncValue<FiscalYearStart> value = m_cells.fiscalYearStart().value();
    const FiscalYearStart *stored = value.dataOrNull();
    return stored ? *stored : FiscalYearStart {};
}

QCoro::Task<void> RegisterBody::openFilters()
{
    if (!m_accountId)
        co_return;
    auto self = LifeGuard::Ptr<RegisterBody>(this, m_life.token());
    // The account may change during either wait below, so the one the dialog was opened for is
    // kept and compared after each; otherwise a choice could land on another account's query.
    const std::int64_t account = *m_accountId;
    // The portfolio's active payees and its categories, and the document's
    // tags, read as the dialog opens so that none is missing on the first.
    RegisterNameChoices choices;
    // Without a database the choices stay empty and the dialog still opens; without m_lists
    // portfolio 0 is asked for.
    if (m_actions->database()) {
        auto reading = m_actions->commands().nameChoices(m_lists ? m_lists->activePortfolio().value() : 0);
        choices = co_await reading;
        // self is tested first: m_accountId is a member and must not be read once the body is
        // gone.
        if (!self || m_accountId != account)
            co_return;
    }
    // The query is read after the names have arrived, so the dialog starts from what the cell
    // holds now, not from what it held at the click.
    RegisterFiltersDialog::Options options {.query = m_cells.query(account).value(),
        .symbol = m_data ? m_data->account.currencySymbol : QStringLiteral("$"),
        .marks = m_marks,
        .fiscal = fiscalYearStart(),
        .today = localDay(clock().now())};
    const auto listed = [](const QList<std::pair<std::int64_t, QString>> &names) {
        QList<RegisterFiltersDialog::Choice> out;
        for (const auto &[id, name] : names)
            out.push_back({id, name});
        return out;
    };
    options.categories = listed(choices.categories);
    options.payees = listed(choices.payees);
    options.tags = listed(choices.tags);
    // The body is the dialog's parent and may destroy it during the wait. The QPointer then turns
    // null, and the test after the wait returns before anything reads the dialog or a member.
    QPointer<RegisterFiltersDialog> dialog = new RegisterFiltersDialog(std::move(options), this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    (void)co_await design::dialogEnd(dialog.data());
    if (!dialog)
        co_return;
    // The result is copied out before the dialog is given up, and the dialog is given up before
    // the next test, so it is also released when nothing was chosen or the account has changed.
    const std::optional<reg::RegisterQuery> chosen = dialog->result();
    dialog->deleteLater();
    if (!self || !chosen || m_accountId != account)
        co_return;
    // The text may have been typed while the dialog was open: keep the newest.
    reg::RegisterQuery next = *chosen;
    next.text = m_cells.query(account).value().text;
    m_cells.query(account).set(std::move(next));
}

// Rebuilds the whole strip from m_query on each call, so no chip has to be matched with an earlier
// one. A chip never edits m_query itself: it changes a copy and hands that to setQuery.
void RegisterBody::showChips()
{
    const AppLocalizations &t = l10n(this);
    QLayout *flow = m_chips->layout();
    // takeAt hands over the layout item but not its widget, so both are deleted, the widget first
    // because it is reached through the item.
    while (QLayoutItem *item = flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_clearQuery->setVisible(!m_query.isEmpty());
    const int filters = m_query.activeFilterCount();
    m_filtersBadge->setText(QString::number(filters));
    m_filtersBadge->setVisible(filters > 0);
    showFiltersBadges();
    const design::ColorScheme scheme = design::schemeOf(this);
    const QIcon remove = design::icon(design::IconName::close, QColor::fromRgb(scheme.onSurfaceVariant));
    int shown = 0;
    // name ends the object name and also marks the text chip; drop takes this one filter out of
    // the query it is given.
    auto chip
        = [&](const QString &name, const QString &label, std::function<void(reg::RegisterQuery &)> drop) {
              auto *button = new QPushButton(remove, label, m_chips);
              button->setObjectName(QStringLiteral("register-chip-") + name);
              button->setProperty("chip", true);
              button->setLayoutDirection(Qt::RightToLeft); // the remove mark after the label
              button->setAccessibleName(label);
              // name and drop are captured by value, since the click comes long after showChips
              // has returned.
              connect(button, &QPushButton::clicked, this, [this, name, drop] {
                  // The search field holds its own copy of the text. Left alone, it would go on
                  // showing a search that no longer applies.
                  if (name == QLatin1String("text")) {
                      m_searchDelay.reset();
                      m_search->clear();
                  }
                  // Copied at the click, not when the chip was made, so the other filters are
                  // taken as m_query has them by then.
                  reg::RegisterQuery next = m_query;
                  drop(next);
                  // Queued because showChips deletes the chips outright: run from here, it would
                  // destroy the button while its own clicked signal is still being delivered.
                  QMetaObject::invokeMethod(
                      this, [this, next] { setQuery(next); }, Qt::QueuedConnection);
              });
              flow->addWidget(button);
              ++shown;
          };
    const reg::RegisterQuery &q = m_query;
    const FormatAmountOptions money {.symbol = m_data ? m_data->account.currencySymbol : QStringLiteral("$"),
        .decimalPlaces = m_data ? m_data->account.decimalPlaces : 2,
        .marks = m_marks};
    // Names by id from what the register shows, so a filter reads as the rows do.
    auto nameOf = [&](std::int64_t id, bool payee) -> QString {
        // The first row with this id and a name that is not empty decides. An id borne by no such
        // row reads as unknown, and each id looked up may cost a pass over all rows.
        if (m_data)
            for (const reg::RegisterRow &r : m_data->data.rows) {
                if (payee && r.payeeId == id && !r.payee.isEmpty())
                    return r.payee;
                if (!payee && r.categoryId == id && !r.category.isEmpty())
                    return r.category;
            }
        return t.registerUnknownName(id);
    };
    // A text of blanks alone gets no chip, just as showFiltersBadges does not count it.
    if (const QString text = q.text.trimmed(); !text.isEmpty())
        chip(QStringLiteral("text"), t.registerSearchChip(text),
            [](reg::RegisterQuery &n) { n.text.clear(); });
    if (q.dateRange) {
        const AtelioDateFormat dates = m_settings.atelioDateFormat().value();
        // A range that matches a named period, judged by today and the fiscal year's start, reads
        // by that name; any other range reads as its two dates.
        const auto named = matchRegisterPeriod(q.dateRange, localDay(clock().now()), fiscalYearStart());
        chip(QStringLiteral("date"),
            named ? registerPeriodLabel(t, *named)
                  : t.registerRangeBetween(
                      dates.shortText(q.dateRange->start()), dates.shortText(q.dateRange->end())),
            [](reg::RegisterQuery &n) { n.dateRange.reset(); });
    }
    if (q.type != reg::TypeFilter::any) {
        // The last case takes every type not tested before it, so a new TypeFilter value would
        // read as transfers until it gets a case here.
        const QString label = q.type == reg::TypeFilter::deposits ? t.registerTypeDeposits()
            : q.type == reg::TypeFilter::withdrawals              ? t.registerTypeWithdrawals()
                                                                  : t.registerTypeTransfers();
        chip(QStringLiteral("type"), label, [](reg::RegisterQuery &n) { n.type = reg::TypeFilter::any; });
    }
    if (!q.states.isEmpty()) {
        QStringList labels;
        for (const TransactionState s : q.states)
            labels << registerStateLabel(t, s);
        chip(QStringLiteral("states"), labels.join(QStringLiteral(", ")),
            [](reg::RegisterQuery &n) { n.states.clear(); });
    }
    if (q.unreconciledOnly)
        chip(QStringLiteral("unreconciled"), t.registerUnreconciledOnly(),
            [](reg::RegisterQuery &n) { n.unreconciledOnly = false; });
    // The last case below reads a.max without a test and so relies on hasBound: a minimum of 10
    // alone reads "at least", a maximum of 50 alone "at most", both together as a range.
    if (q.amount && q.amount->hasBound()) {
        const auto &a = *q.amount;
        const QString label = a.min && a.max
            ? t.registerRangeBetween(formatAmount(*a.min, money), formatAmount(*a.max, money))
            : a.min ? t.registerRangeAtLeast(formatAmount(*a.min, money))
                    : t.registerRangeAtMost(formatAmount(*a.max, money));
        chip(QStringLiteral("amount"), label, [](reg::RegisterQuery &n) { n.amount.reset(); });
    }
    auto names = [&](const QList<std::int64_t> &ids, bool payee) {
        QStringList out;
        for (const std::int64_t id : ids)
            out << nameOf(id, payee);
        return out.join(QStringLiteral(", "));
    };
    if (!q.categoryIds.isEmpty())
        chip(QStringLiteral("categories"), t.registerCategoryChip(names(q.categoryIds, false)),
            [](reg::RegisterQuery &n) { n.categoryIds.clear(); });
    if (!q.payeeIds.isEmpty())
        chip(QStringLiteral("payees"), t.registerPayeeChip(names(q.payeeIds, true)),
            [](reg::RegisterQuery &n) { n.payeeIds.clear(); });
    if (!q.tagIds.isEmpty()) {
        // Tag names come from the operations' list and not from the rows, so a tag that no shown
        // row carries still gets its name. The list is held in a local so that both iterators
        // belong to it.
        const QList<RegisterTagChoice> tags = m_ops->tagList();
        QStringList out;
        for (const std::int64_t id : q.tagIds) {
            const auto it = std::find_if(
                tags.begin(), tags.end(), [id](const RegisterTagChoice &tag) { return tag.id == id; });
            out << (it != tags.end() ? it->name : t.registerUnknownName(id));
        }
        chip(QStringLiteral("tags"), t.registerTagsChip(out.join(QStringLiteral(", "))),
            [](reg::RegisterQuery &n) { n.tagIds.clear(); });
    }
    if (shown > 0) {
        auto *all = new QPushButton(t.registerClearAll(), m_chips);
        all->setObjectName(QStringLiteral("register-chip-clear-all"));
        all->setProperty("chip", true);
        connect(all, &QPushButton::clicked, this, [this] {
            // Queued for the same reason as a chip's click: this button, too, is deleted by the
            // next showChips.
            QMetaObject::invokeMethod(
                this, [this] { clearQuery(); }, Qt::QueuedConnection);
        });
        flow->addWidget(all);
    }
    m_chips->setVisible(shown > 0);
}

} // namespace tl::ui

namespace tl::ui {

// The compact toggle counts what the closed panel hides: the filters, a
// search text and the hide-reconciled switch.
void RegisterBody::showFiltersBadges()
{
    // With two filters, a search text and the switch on, this is 2 + 1 + 1 = 4, while
    // m_filtersBadge shows 2.
    const int count = m_query.activeFilterCount() + (m_query.text.trimmed().isEmpty() ? 0 : 1)
        + (m_hideReconciled ? 1 : 0);
    m_filtersToggleBadge->setText(QString::number(count));
    m_filtersToggleBadge->setVisible(count > 0);
}

void RegisterBody::applyCompactPanel()
{
    // When not compact the bar is always there and the extra hide row never; when compact both
    // follow m_filtersPanelOpen.
    m_searchBar->setVisible(!m_compact || m_filtersPanelOpen);
    m_compactHideRow->setVisible(m_compact && m_filtersPanelOpen);
    const AppLocalizations &t = l10n(this);
    // The words and the icon tell what the next click does, not the present state: an open panel
    // offers to hide.
    const QString says = m_filtersPanelOpen ? t.registerHideFilters() : t.registerShowFilters();
    m_filtersToggle->setToolTip(says);
    m_filtersToggle->setAccessibleName(says);
    m_filtersToggle->setIcon(
        design::icon(m_filtersPanelOpen ? design::IconName::close : design::IconName::filter,
            QColor::fromRgb(design::schemeOf(this).onSurfaceVariant)));
}

} // namespace tl::ui
