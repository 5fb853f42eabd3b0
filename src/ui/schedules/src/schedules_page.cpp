/*
 * Shows the active portfolio's schedules as a list or a calendar and carries out what the user
 * does with them. A change of portfolio replaces the watch on the listing; each listing that
 * arrives is kept in m_listing, and showListing spreads it over the count, the rows and the
 * calendar, as it does again when formats, view or row width change. Row buttons, the narrow rows'
 * menu and the calendar send an action id to act, which calls the service or opens the form. These
 * actions are coroutines that may outlive the page, so they test a guard after waiting.
 */
#include "tl_ui_schedules/schedules_page.h"

#include "tl_core/time/clock.h"
#include "tl_core/time/local_day.h"
#include "tl_design/action_list_view.h"
#include "tl_design/bind.h"
#include "tl_design/color_scheme.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/flow_layout.h"
#include "tl_design/icons.h"
#include "tl_design/list_actions.h"
#include "tl_design/theme.h"
#include "tl_design/trash_dialog.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_schedule/calendar_months.h"
#include "tl_state/areas/schedules/schedule_cells.h"
#include "tl_ui_schedules/schedule_calendar_view.h"
#include "tl_ui_schedules/schedule_form.h"
#include "tl_ui_schedules/schedule_texts.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCoro/QCoroSignal>
#include <QCursor>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

namespace tl::ui {
namespace {

// Rows narrower than this keep skip, edit and delete behind one menu.
constexpr int kCompactRowWidth = 420;

QPushButton *headerButton(const QString &text, design::IconName icon, QWidget *parent, bool filled = false)
{
    auto *button = new QPushButton(text, parent);
    button->setToolTip(text);
    button->setAccessibleName(text);
    const design::ColorScheme scheme = design::schemeOf(parent);
    // The icon is coloured once, from the scheme in force at creation. Its colour has to agree
    // with the buttonStyle property set below: onPrimary on a filled button, primary on a plain
    // one.
    button->setIcon(design::icon(icon, QColor::fromRgba(filled ? scheme.onPrimary : scheme.primary)));
    if (filled)
        button->setProperty("buttonStyle", QStringLiteral("filled"));
    return button;
}

QWidget *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setProperty("role", QStringLiteral("divider"));
    return line;
}

QWidget *emptyState(QWidget *parent)
{
    const AppLocalizations &texts = l10n(parent);
    auto *box = new QWidget(parent);
    auto *column = new QVBoxLayout(box);
    // Stretches of 1 above and 2 below hold the content above the middle: 300 spare pixels split
    // into 100 over it and 200 under it.
    column->addStretch(1);
    auto *picture = new QLabel(box);
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(
        design::icon(design::IconName::event, QColor::fromRgba(design::schemeOf(parent).primary))
            .pixmap(56, 56));
    column->addWidget(picture);
    auto *heading = new QLabel(texts.scheduleEmptyTitle(), box);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    heading->setAlignment(Qt::AlignCenter);
    column->addWidget(heading);
    auto *body = new QLabel(texts.scheduleEmptyBody(), box);
    body->setProperty("tone", QStringLiteral("muted"));
    body->setAlignment(Qt::AlignCenter);
    body->setWordWrap(true);
    column->addWidget(body);
    column->addStretch(2);
    return box;
}

// The header's controls: one run beside the count while they fit, wrapping
// onto further lines in a narrow window.
class ScheduleHeaderControls final : public QWidget {
public:
    explicit ScheduleHeaderControls(QWidget *parent)
        : QWidget(parent)
    {
        // The layout attaches itself to this widget, and the page fetches it through layout(). The
        // 8 is repeated in sizeHint, so change both together.
        new design::FlowLayout(this, 8);
    }
    // Asks for the width of a single run, which is what lets the header keep the controls on one
    // line while there is room. Three shown controls of 100, 80 and 60 pixels give 240 plus two
    // gaps of 8, so 256. With none shown, the max below keeps the gaps at 0 instead of -8.
    [[nodiscard]] QSize sizeHint() const override
    {
        int width = 0;
        int height = 0;
        int shown = 0;
        for (QWidget *w : findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            // isHidden() is false for a child that merely waits for its parent to be shown, so the
            // hint is right before the first show; isVisible() would leave such children out.
            if (w->isHidden())
                continue;
            const QSize hint = w->sizeHint();
            width += hint.width();
            height = std::max(height, hint.height());
            ++shown;
        }
        return {width + 8 * std::max(0, shown - 1), height};
    }
};

} // namespace

ScheduleRowsModel::ScheduleRowsModel(QObject *parent)
    : KeyedRows([](const schedule::ScheduleItem &s) { return s.id; }, parent)
{
}

// Rows are worked out from m_look when they are read, so a new look has to announce the present
// rows as changed. An empty model has no first or last row to name and stays silent.
void ScheduleRowsModel::setLook(Look look)
{
    m_look = std::move(look);
    if (rowCount() > 0)
        Q_EMIT dataChanged(index(0), index(rowCount() - 1));
}

QVariant ScheduleRowsModel::rowData(const schedule::ScheduleItem &s, int role) const
{
    const AppLocalizations &texts = l10n(this);
    // Today itself counts as due, which nextDateLabel then words as due today. The day is the one
    // last given to setLook, so the rows and the calendar filled in the same refresh agree on it.
    const bool due = s.nextDate <= m_look.today;
    const QString amount = scheduleAmountText(s.type, s.amount, s.symbol, s.places, m_look.marks);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return scheduleTitle(texts, s);
    case Qt::ToolTipRole:
        // Rows with a formula explain their amount; without a computed amount the tooltip is the
        // dash that scheduleAmountText gives. Other rows have no tooltip.
        if (s.fromFormula)
            return s.amount ? texts.scheduleFormulaFromFormula(amount) : amount;
        return {};
    case design::rowSubtitleRole: {
        QString line = s.accountName + QStringLiteral(" · ") + schedule::frequencyLabel(s.frequency);
        if (s.remainingPayments && s.frequency != FrequencyType::once)
            line += QStringLiteral(" · ") + texts.schedulePaymentsLeft(*s.remainingPayments);
        return line;
    }
    case design::rowBadgeRole:
        return QVariant::fromValue(scheduleTypeBadge(s.type));
    // The over mark follows due, so a schedule due today carries it as well as an overdue one.
    case design::rowGaugeRole:
        // The amount over its date, in a block of at most 88 pixels.
        return QVariant::fromValue(design::RowGauge {.text = amount,
            .caption = nextDateLabel(texts, s.nextDate, due, m_look.today, m_look.dates),
            .tone = s.type == TransactionType::transfer ? m_look.transfer
                : s.type == TransactionType::deposit    ? m_look.deposit
                                                        : m_look.withdrawal,
            .over = due,
            .width = 88});
    // The ids are the strings that act compares against, so a renamed id must change in both
    // places. A compact row stops after post and more; the menu that act builds offers the rest
    // under the same ids.
    case design::rowButtonsRole: {
        std::vector<design::RowButton> buttons {{.id = QStringLiteral("post"),
            .label = texts.schedulePostNow(),
            .icon = design::IconName::checkCircle,
            .primaryTone = due}};
        if (m_look.compact) {
            buttons.push_back({QStringLiteral("more"), texts.scheduleMoreActions(), design::IconName::more});
            return QVariant::fromValue(buttons);
        }
        buttons.push_back(
            {QStringLiteral("enter"), texts.scheduleEnterIntoRegister(), design::IconName::newNote});
        // A once schedule has nothing to skip to; its Skip stays in place, so
        // the rows' controls stand in columns.
        buttons.push_back({.id = QStringLiteral("skip"),
            .label = texts.scheduleSkip(),
            .icon = design::IconName::chevronRight,
            .enabled = s.frequency != FrequencyType::once});
        buttons.push_back({QStringLiteral("edit"), texts.scheduleEdit(), design::IconName::edit});
        buttons.push_back({QStringLiteral("delete"), texts.scheduleDelete(), design::IconName::trash, true});
        return QVariant::fromValue(buttons);
    }
    default:
        return {};
    }
}

SchedulesPage::SchedulesPage(Options options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_service(options.schedules, options.clock)
{
    // The widgets are built before the bindings at the end, because the callbacks of those
    // bindings lead to showListing, which uses the count, the model, the calendar and the stack.
    const AppLocalizations &texts = l10n(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *header = new QHBoxLayout();
    header->setContentsMargins(16, 12, 16, 12);
    header->setSpacing(16);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("schedule-count"));
    m_count->setProperty("tone", QStringLiteral("muted"));
    header->addWidget(m_count, 0, Qt::AlignTop);
    header->addStretch(1);
    auto *controls = new ScheduleHeaderControls(this);
    controls->setObjectName(QStringLiteral("schedule-header-controls"));
    auto *views = new QWidget(controls);
    views->setObjectName(QStringLiteral("schedule-view-switch"));
    auto *segments = new QHBoxLayout(views);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_listButton = new QPushButton(texts.scheduleViewList(), views);
    m_listButton->setObjectName(QStringLiteral("schedule-view-list"));
    m_calendarButton = new QPushButton(texts.scheduleViewCalendar(), views);
    m_calendarButton->setObjectName(QStringLiteral("schedule-view-calendar"));
    auto *group = new QButtonGroup(views);
    for (QPushButton *b : {m_listButton, m_calendarButton}) {
        b->setCheckable(true);
        b->setProperty("segment", true);
        group->addButton(b);
        segments->addWidget(b);
    }
    // Makes the two buttons one switch: checking one releases the other, and clicking the checked
    // one leaves it checked.
    group->setExclusive(true);
    m_listButton->setChecked(true);
    QLayout *run = controls->layout();
    run->addWidget(views);
    buildListActions();
    m_actions->setParent(controls);
    run->addWidget(m_actions);
    m_trash = headerButton(texts.scheduleViewTrash(), design::IconName::cleaning, controls);
    m_trash->setObjectName(QStringLiteral("schedule-trash"));
    run->addWidget(m_trash);
    m_add = headerButton(texts.scheduleAdd(), design::IconName::add, controls, true);
    m_add->setObjectName(QStringLiteral("schedule-add"));
    run->addWidget(m_add);
    // No stretch of its own: it takes its one-run width while that fits and
    // gives way, wrapping, only once the stretch before it is used up.
    header->addWidget(controls);
    column->addLayout(header);
    column->addWidget(divider(this));

    // The pages go in as empty state, list, calendar. showListing selects them by the indices
    // emptyPage, listPage and calendarPage, so the order of the addWidget calls must match those
    // values.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("schedule-body"));
    m_body->addWidget(emptyState(m_body));
    m_view = new design::ActionListView(m_body);
    m_view->setObjectName(QStringLiteral("schedule-list"));
    m_model = new ScheduleRowsModel(this);
    m_view->setModel(m_model);
    m_body->addWidget(m_view);
    m_calendar = new ScheduleCalendarView(m_body);
    m_calendar->setObjectName(QStringLiteral("schedule-calendar"));
    m_body->addWidget(m_calendar);
    column->addWidget(m_body, 1);
    setFocusProxy(m_view);

    connect(m_listButton, &QPushButton::clicked, this, [this] { setView(schedule::ScheduleView::list); });
    connect(
        m_calendarButton, &QPushButton::clicked, this, [this] { setView(schedule::ScheduleView::calendar); });
    connect(m_add, &QPushButton::clicked, this, [this] {
        // From the calendar a new schedule starts on the selected day; from the list the form gets
        // no start date.
        const std::optional<QDate> start = m_shown == schedule::ScheduleView::calendar
            ? std::optional<QDate>(m_calendar->selected())
            : std::nullopt;
        design::run(this, openForm(std::nullopt, start));
    });
    connect(m_trash, &QPushButton::clicked, this, [this] { design::run(this, showTrash()); });
    connect(m_view, &design::ActionListView::buttonPressed, this, [this](int row, const QString &id) {
        if (row >= 0 && row < m_model->rowCount())
            design::run(this, act(m_model->rows()[std::size_t(row)], id));
    });
    connect(m_calendar, &ScheduleCalendarView::actionRequested, this,
        [this](std::int64_t id, const QString &action) {
            // The calendar sends just an id, so the item is looked up in the current listing; an
            // id that has left the listing does nothing.
            for (const schedule::ScheduleItem &item : m_listing.schedules)
                if (item.id == id)
                    design::run(this, act(item, action));
        });
    ScheduleCells &area = options.schedules;
    design::bind(this, area.activePortfolio(), [this](std::int64_t portfolio) {
        // The old watch goes first, so a listing of the former portfolio can no longer arrive.
        // Clearing m_loaded then stops a change of date or number format from redrawing the old
        // schedules before the new ones are in. On the first call there is no watch, and deleting
        // null does nothing.
        delete m_listingWatch;
        m_loaded = false;
        m_listingWatch = design::bind(
            m_body, m_service.schedules(portfolio),
            [this](const schedule::ScheduleListing &listing) {
                m_listing = listing;
                m_loaded = true;
                showListing();
            },
            [this](const QString &sentence) { return l10n(this).scheduleLoadFailed(sentence); });
    });
    design::bind(this, area.atelioDateFormat(), [this](const AtelioDateFormat &) { showListing(); });
    design::bind(this, area.numberMarks(), [this](const NumberMarks &) { showListing(); });
}

SchedulesPage::~SchedulesPage() = default;

QDate SchedulesPage::today() const
{
    // Uses the clock from the options, the same one the service and the form are given, so they
    // share one notion of the current day.
    return localDay(m_options.clock.now());
}

// The one place where the stored listing reaches the widgets. It reads the view, the compact flag
// and the formats afresh, so callers change their own piece of state and then call it. Before the
// first listing of a portfolio it does nothing.
void SchedulesPage::showListing()
{
    if (!m_loaded)
        return;
    ScheduleCells &area = m_options.schedules;
    const QDate day = today();
    m_count->setText(l10n(this).scheduleCount(int(m_listing.schedules.size())));
    const design::ColorScheme scheme = design::schemeOf(this);
    const design::FinanceColors money = design::FinanceColors::palette(scheme.brightness, false);
    // The look is set before the rows, so that new rows are read with the current day, formats and
    // colours. A transfer colour of 0 counts as none and falls back to onSurfaceVariant.
    m_model->setLook({.today = day,
        .marks = area.numberMarks().value(),
        .dates = area.atelioDateFormat().value(),
        .compact = m_compact,
        .deposit = scheme.primary,
        .withdrawal = scheme.error,
        .transfer = money.transfer ? money.transfer : scheme.onSurfaceVariant});
    m_model->setRows({m_listing.schedules.begin(), m_listing.schedules.end()});
    const std::optional<RegionLocale> region = area.regionLocale().value();
    // The region is passed as language and region joined by an underscore, such as en_US. Without
    // an answer the system locale decides: Qt numbers Monday 1 to Sunday 7, and the remainder by 7
    // turns Sunday into 0 and leaves the other days as they are.
    const std::optional<int> first = schedule::firstDayOfWeekIndexFor(
        region ? std::optional<QString>(region->language + u'_' + region->region) : std::nullopt);
    m_calendar->setListing(m_listing,
        {.today = day,
            .firstWeekday = first.value_or(QLocale().firstDayOfWeek() % 7),
            .marks = area.numberMarks().value(),
            .dates = area.atelioDateFormat().value()});
    // The calendar stays up even without schedules, since its days can still be picked for a new
    // one; the empty state replaces only the list.
    if (m_shown == schedule::ScheduleView::calendar)
        m_body->setCurrentIndex(calendarPage);
    else
        m_body->setCurrentIndex(m_listing.schedules.isEmpty() ? emptyPage : listPage);
}

void SchedulesPage::setView(schedule::ScheduleView view)
{
    // Stored even while nothing is loaded: showListing returns early then, and the first listing
    // opens in the chosen view. The setChecked calls do not emit clicked, so they cannot lead back
    // here.
    m_shown = view;
    m_listButton->setChecked(view == schedule::ScheduleView::list);
    m_calendarButton->setChecked(view == schedule::ScheduleView::calendar);
    showListing();
    placeListActions();
}

void SchedulesPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeListActions();
    const bool compact = width() < kCompactRowWidth;
    // The exchange stores the new state and hands back the old one, so the rows are rebuilt just
    // when the width crosses the limit: going from 430 to 410 refreshes, going on to 400 does not.
    if (compact != std::exchange(m_compact, compact))
        showListing();
}

// Carries out one action id on one schedule. Both parameters are taken by value, because the rows
// they came from may be replaced while the coroutine waits.
QCoro::Task<void> SchedulesPage::act(schedule::ScheduleItem item, QString action)
{
    // Turns empty once the page is gone. After a co_await it must be tested before any member is
    // used, since the coroutine can resume later than the page's end.
    auto self = LifeGuard::Ptr<SchedulesPage>(this, m_life.token());
    if (action == QLatin1String("more")) {
        // Popped up, not run: the choice comes back as this action again,
        // with no event loop of the menu's own inside this task.
        const AppLocalizations &texts = l10n(this);
        auto *menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(texts.scheduleEnterIntoRegister())->setData(QStringLiteral("enter"));
        QAction *skip = menu->addAction(texts.scheduleSkip());
        skip->setData(QStringLiteral("skip"));
        skip->setEnabled(item.frequency != FrequencyType::once);
        menu->addAction(texts.scheduleEdit())->setData(QStringLiteral("edit"));
        menu->addAction(texts.scheduleDelete())->setData(QStringLiteral("delete"));
        // The item is copied into the slot because the menu stays open after this call has
        // returned. The menu's entries carry ids other than more, so the second call to act goes
        // straight to the action.
        connect(menu, &QMenu::triggered, this,
            [this, item](QAction *chosen) { design::run(this, act(item, chosen->data().toString())); });
        menu->popup(QCursor::pos());
        co_return;
    }
    // Every failure is caught here and shown once; none leaves the callback.
    try {
        if (action == QLatin1String("post")) {
            // The label falls back from payee to trimmed comment to account: with no payee and a
            // comment of blanks, a schedule on Checking is labelled Checking.
            const QString label = item.payeeName.value_or(
                item.comment.trimmed().isEmpty() ? item.accountName : item.comment.trimmed());
            auto posting = m_service.postNow(item.id, item.nextDate, label);
            co_await posting;
        } else if (action == QLatin1String("enter")) {
            const QString label = item.payeeName.value_or(
                item.comment.trimmed().isEmpty() ? item.accountName : item.comment.trimmed());
            auto reading = m_service.entry(item.id, item.nextDate, label);
            const schedule::ScheduleEntry entry = co_await reading;
            // The guard comes first, as isVisible() needs a living page. If the user has meanwhile
            // moved to another page, the entry is dropped and no dialog opens over it.
            if (self && isVisible())
                Q_EMIT enterIntoRegisterRequested(entry);
        } else if (action == QLatin1String("skip")) {
            // The rows and the menu disable Skip for a once schedule, but the calendar's actions
            // arrive here too, so the rule is enforced again.
            if (item.frequency == FrequencyType::once)
                co_return;
            auto skipping = m_service.skip(item.id, item.nextDate);
            (void)co_await skipping;
        } else if (action == QLatin1String("edit")) {
            co_await openForm(item, std::nullopt);
        } else if (action == QLatin1String("delete")) {
            const AppLocalizations &texts = l10n(this);
            // Worded before the wait, while the page is there to supply the texts. A payee of
            // nothing but blanks gets the unnamed wording.
            const QString label = item.payeeName && !item.payeeName->trimmed().isEmpty()
                ? texts.scheduleMovedToTrash(item.payeeName->trimmed())
                : texts.scheduleMovedToTrashUnnamed();
            auto deleting = m_service.moveToTrash(item.id, label);
            co_await deleting;
        }
    } catch (...) {
        // With the page gone there is nothing to show the failure on, and it ends here.
        if (self)
            design::reportFailure(this, std::current_exception());
    }
}

// Opens the form and waits for its end. An item means editing, a start date presets a new
// schedule, and with neither the form begins blank.
QCoro::Task<void> SchedulesPage::openForm(
    std::optional<schedule::ScheduleItem> item, std::optional<QDate> start)
{
    auto self = LifeGuard::Ptr<SchedulesPage>(this, m_life.token());
    QPointer<ScheduleFormDialog> dialog = new ScheduleFormDialog({.schedules = m_options.schedules,
                                                                     .service = m_service,
                                                                     .clock = m_options.clock,
                                                                     .item = item,
                                                                     .start = start,
                                                                     .reminders = m_options.reminders},
        this);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    (void)co_await design::dialogEnd(dialog.data());
    // The dialog is a child of the page and may have gone with it, hence both tests. deleteLater
    // leaves it intact until control is back in the event loop, as this code may be resumed from
    // one of the dialog's own signals.
    if (self && dialog)
        dialog->deleteLater();
}

QCoro::Task<void> SchedulesPage::restoreFromTrash(std::int64_t id)
{
    auto self = LifeGuard::Ptr<SchedulesPage>(this, m_life.token());
    auto restoring = m_service.restore(id);
    // A finished schedule was moved on: the form shows its new next date.
    if (!co_await restoring || !self)
        co_return;
    // Read back by id, since the caller has nothing more and the listing may not show the restored
    // schedule yet.
    auto reading = m_service.item(id);
    const std::optional<schedule::ScheduleItem> item = co_await reading;
    // Started as a task of its own and not awaited, so the restore counts as done while the form
    // is still open.
    if (self && item)
        design::run(this, openForm(item, std::nullopt));
}

QCoro::Task<void> SchedulesPage::showTrash()
{
    const std::int64_t portfolio = m_options.schedules.activePortfolio().value();
    // Fetched here and captured by value, so naming an entry later does not need the page.
    const QString unnamed = l10n(this).scheduleTrashUnnamed();
    design::TrashDialog::Options options {
        .title = l10n(this).scheduleTrashTitle(),
        .items = design::trashItemsOf(m_service.deleted(portfolio),
            [unnamed](const std::pair<std::int64_t, std::optional<QString>> &item) {
                return design::TrashItem {item.first, item.second.value_or(unnamed)};
            }),
        .onRestore = [this](std::int64_t id) { return restoreFromTrash(id); },
        .onPurge = [this](std::int64_t id) { return m_service.purge(id); },
    };
    // Wrapped so that a failure inside the trash dialog's task is reported on this page.
    auto showing = design::reported(this, design::showTrashDialog(this, std::move(options)));
    co_await showing;
}

} // namespace tl::ui
