/*
 * Paints a month of schedule occurrences as a grid and lists those of the selected day beside or
 * under it. ScheduleCalendarView owns the selection: setListing() and an accepted select() both
 * end in refresh(), which rebuilds the title, the grid and the day's rows from the stored listing.
 * The grid does not move the selection itself; it signals the day asked for, the view accepts or
 * refuses it, and show() hands the outcome back. Buttons on the day's rows leave the view as a
 * schedule id with an action id. Assistive technology reads and presses the same cells that are
 * painted.
 */
#include "tl_ui_schedules/schedule_calendar_view.h"

#include "tl_design/accessible_children.h"
#include "tl_design/action_list_view.h"
#include "tl_design/color_scheme.h"
#include "tl_design/icons.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_schedule/calendar_months.h"
#include "tl_ui_schedules/schedule_texts.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QBoxLayout>
#include <QFrame>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QToolTip>

namespace tl::ui {
namespace {

// A day of the grid as assistive technology sees it: a button with the
// day's spoken text, selected when it is the selected day, pressed by the
// accessibility tap as by the pointer.
class DayCellAccessible final : public design::PaintedPartAccessible {
public:
    DayCellAccessible(ScheduleMonthGrid *grid, int index)
        : PaintedPartAccessible(grid, index)
        , m_grid(grid)
    {
    }
    // An accessible object can outlive the grid, or the list of days it was made for. text() and
    // state() ask this before they index the days.
    [[nodiscard]] bool isValid() const override { return m_grid && index() < int(m_grid->days().size()); }
    [[nodiscard]] QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return {};
        const ScheduleMonthGrid::Day &day = m_grid->days()[std::size_t(index())];
        // refresh() gives every day a label, so the plain long date only serves days shown without
        // one.
        return day.label.isEmpty() ? QLocale().toString(day.date, QLocale::LongFormat) : day.label;
    }
    [[nodiscard]] QAccessible::State state() const override
    {
        QAccessible::State st;
        st.selectable = true;
        st.selected = isValid() && m_grid->days()[std::size_t(index())].date == m_grid->selectedDay();
        return st;
    }

private:
    [[nodiscard]] QRect partRect() const override { return m_grid->cellRect(index()); }
    void press() override { m_grid->pressCell(index()); }

    QPointer<ScheduleMonthGrid> m_grid;
};

// The grid: a container of its day cells.
class MonthGridAccessible final : public QAccessibleWidget {
public:
    explicit MonthGridAccessible(QWidget *grid)
        : QAccessibleWidget(grid, QAccessible::Table)
    {
    }
    [[nodiscard]] int childCount() const override { return int(grid()->days().size()); }
    [[nodiscard]] QAccessibleInterface *child(int index) const override
    {
        // The cell objects are made through this factory by m_cells, which is mutable because
        // child() is const.
        return m_cells.child(index, childCount(), [this](int i) { return new DayCellAccessible(grid(), i); });
    }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *child) const override
    {
        return m_cells.indexOf(child);
    }
    [[nodiscard]] QAccessibleInterface *childAt(int x, int y) const override
    {
        // Accessibility asks in screen coordinates, while cellRect() answers in the grid's own.
        const QPoint at = grid()->mapFromGlobal(QPoint(x, y));
        for (int i = 0; i < childCount(); ++i)
            if (grid()->cellRect(i).contains(at))
                return child(i);
        return nullptr;
    }

private:
    [[nodiscard]] ScheduleMonthGrid *grid() const { return static_cast<ScheduleMonthGrid *>(widget()); }
    mutable design::AccessibleChildren m_cells;
};

QAccessibleInterface *monthGridAccessible(const QString &className, QObject *object)
{
    // Qt offers objects of many classes to this factory; null leaves the others to the remaining
    // factories. The text must equal the class name with its namespaces, so renaming or moving the
    // class means changing it here too.
    if (className == QLatin1String("tl::ui::ScheduleMonthGrid") && object && object->isWidgetType())
        return new MonthGridAccessible(static_cast<QWidget *>(object));
    return nullptr;
}

// cellRect() divides the widget by these, giving 42 places. A day at index 42 or above would fall
// below the visible area.
constexpr int kColumns = 7;
constexpr int kRows = 6;

QRgb colorOf(const design::ColorScheme &scheme, TransactionType type)
{
    switch (type) {
    case TransactionType::deposit:
        return scheme.primary;
    case TransactionType::withdrawal:
        return scheme.error;
    // A transfer is neither money in nor money out, so it takes the neutral colour.
    default:
        return scheme.onSurfaceVariant;
    }
}

} // namespace

ScheduleDayRowsModel::ScheduleDayRowsModel(QObject *parent)
    : KeyedRows([](const ScheduleDayRow &r) { return r.scheduleId; }, parent)
{
}

QVariant ScheduleDayRowsModel::rowData(const ScheduleDayRow &row, int role) const
{
    const AppLocalizations &texts = l10n(this);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.title;
    case design::rowSubtitleRole:
        return row.account;
    case design::rowGaugeRole:
        return QVariant::fromValue(design::RowGauge {.text = row.amount, .over = row.overdue, .width = 120});
    case design::rowButtonsRole: {
        std::vector<design::RowButton> buttons;
        // Only a schedule's next occurrence can be posted, entered or skipped; later ones offer
        // just edit and delete. A schedule that runs once has nothing to skip to. So the next
        // occurrence of a monthly schedule gets five buttons, that of a one-time schedule four,
        // and a later monthly one two.
        if (row.isNext) {
            buttons.push_back(
                {QStringLiteral("post"), texts.schedulePostNow(), design::IconName::checkCircle});
            buttons.push_back(
                {QStringLiteral("enter"), texts.scheduleEnterIntoRegister(), design::IconName::newNote});
            if (!row.once)
                buttons.push_back(
                    {QStringLiteral("skip"), texts.scheduleSkip(), design::IconName::chevronRight});
        }
        buttons.push_back({QStringLiteral("edit"), texts.scheduleEdit(), design::IconName::edit});
        buttons.push_back({QStringLiteral("delete"), texts.scheduleDelete(), design::IconName::trash, true});
        return QVariant::fromValue(buttons);
    }
    default:
        return {};
    }
}

ScheduleMonthGrid::ScheduleMonthGrid(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("schedule-calendar-grid"));
    // The static makes the factory register once, with the first grid, however many grids are
    // created.
    static const bool accessible = (QAccessible::installFactory(monthGridAccessible), true);
    (void)accessible;
    setFocusPolicy(Qt::StrongFocus);
    // At least 44 by 40 for each cell, so 308 by 240 for the whole grid.
    setMinimumSize(7 * 44, 6 * 40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Replaces everything the grid paints. The position of a day in `days` decides its cell, row by
// row from the top left, so the list has to be in date order without gaps.
void ScheduleMonthGrid::show(std::vector<Day> days, QDate shownMonth, QDate selected, QDate today)
{
    m_days = std::move(days);
    m_month = shownMonth;
    m_selected = selected;
    m_today = today;
    // The spoken name is the selected day's label, which also tells of its occurrences. The long
    // date stands in when the selected day is not among the days or has no label.
    QString spoken = QLocale().toString(selected, QLocale::LongFormat);
    for (const Day &day : m_days)
        if (day.date == selected && !day.label.isEmpty())
            spoken = day.label;
    // The selection is announced as it moves.
    setAccessibleName(spoken);
    if (QAccessible::isActive()) {
        QAccessibleEvent moved(this, QAccessible::Selection);
        QAccessible::updateAccessibility(&moved);
    }
    update();
}

QRect ScheduleMonthGrid::cellRect(int index) const
{
    // Both edges of a cell are rounded down from the exact position and the size is their
    // difference, so neighbours meet without gap or overlap. At a width of 300 a column is 42.86
    // wide: column 0 runs from 0 to 42, column 1 starts at 42 and is 43 wide, and column 2 starts
    // at 85.
    const double w = double(width()) / kColumns;
    const double h = double(height()) / kRows;
    const int column = index % kColumns;
    const int row = index / kColumns;
    return QRect(int(column * w), int(row * h), int((column + 1) * w) - int(column * w),
        int((row + 1) * h) - int(row * h));
}

void ScheduleMonthGrid::pressCell(int index)
{
    setFocus(Qt::OtherFocusReason);
    // The index comes from an accessible cell and may be older than the present days, so it is
    // checked first.
    if (index >= 0 && index < int(m_days.size()))
        Q_EMIT dayChosen(m_days[std::size_t(index)].date);
}

int ScheduleMonthGrid::indexAt(const QPoint &pos) const
{
    // Uses the same rectangles as painting, so a hit always matches what is drawn. The result is
    // -1 where no day lies, and callers must test for it before indexing.
    for (int i = 0; i < int(m_days.size()); ++i)
        if (cellRect(i).contains(pos))
            return i;
    return -1;
}

void ScheduleMonthGrid::paintEvent(QPaintEvent *)
{
    const design::ColorScheme scheme = design::schemeOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont base = font();
    QFont small = base;
    small.setPointSizeF(base.pointSizeF() * 0.82);
    const QFontMetrics smallMetrics(small);
    for (int i = 0; i < int(m_days.size()); ++i) {
        const Day &day = m_days[std::size_t(i)];
        // An inset of 1.5 on each side leaves 3 pixels between neighbouring frames.
        const QRectF cell = QRectF(cellRect(i)).adjusted(1.5, 1.5, -1.5, -1.5);
        const bool selected = day.date == m_selected;
        QPainterPath frame;
        frame.addRoundedRect(cell, 4, 4);
        if (selected) {
            p.fillPath(frame, QColor::fromRgba(scheme.primaryContainer));
            p.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
        } else {
            p.setPen(QPen(QColor::fromRgba(scheme.outlineVariant), 0.5));
        }
        p.drawPath(frame);
        // Comparing the month number without the year is enough, as the few weeks shown cannot
        // hold the same month of two years.
        const bool inMonth = day.date.month() == m_month.month();
        QFont number = base;
        number.setBold(day.date == m_today);
        p.setFont(number);
        p.setPen(QColor::fromRgba(inMonth ? scheme.onSurface : scheme.outline));
        const QRectF numberBox(cell.left() + 4, cell.top() + 3, 24, QFontMetrics(number).height() + 2);
        if (day.date == m_today) {
            // The ring needs its own pen; restoring brings back the pen chosen above for the day's
            // number, which is drawn next.
            p.save();
            p.setPen(QPen(QColor::fromRgba(scheme.primary), 1.5));
            p.drawRoundedRect(numberBox.adjusted(-2, -1, 2, 1), 10, 10);
            p.restore();
        }
        p.drawText(numberBox, Qt::AlignCenter, QString::number(day.date.day()));
        if (day.lines.isEmpty())
            continue;
        const double top = numberBox.bottom() + 2;
        // How many small text lines fit under the number, each with 1 pixel of spacing. With 50
        // pixels left and a line height of 12 this is 48 / 13, so 3.
        const int fitting = int((cell.bottom() - top - 2) / (smallMetrics.height() + 1));
        // Text needs a cell at least 90 wide after the inset and room for one line. Otherwise the
        // day is drawn as coloured dots.
        if (cell.width() >= 90 && fitting > 0) {
            const int cap = std::min(fitting, 4);
            const int count = int(day.lines.size());
            // When not all occurrences fit, one line is kept for the "more" text, and no more than
            // three are listed. With room for 4, five occurrences show 3 and "2 more"; with room
            // for 3, four show 2 and "2 more"; with room for 1, two show none and only the "more"
            // line.
            const int shown = count <= std::min(cap, 3) ? count : (cap == 4 ? 3 : std::max(cap - 1, 0));
            p.setFont(small);
            double y = top;
            for (int k = 0; k < shown; ++k) {
                QFont line = small;
                // One overdue occurrence makes all lines of the day bold; the colour still tells
                // which line it is.
                line.setBold(day.overdue);
                p.setFont(line);
                p.setPen(QColor::fromRgba(day.colors[k]));
                p.drawText(QRectF(cell.left() + 4, y, cell.width() - 8, smallMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    smallMetrics.elidedText(day.lines[k], Qt::ElideRight, int(cell.width() - 8)));
                y += smallMetrics.height() + 1;
            }
            if (shown < count) {
                p.setFont(small);
                p.setPen(QColor::fromRgba(scheme.outline));
                p.drawText(QRectF(cell.left() + 4, y, cell.width() - 8, smallMetrics.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, l10n(this).scheduleCalendarMore(count - shown));
            }
        } else {
            double x = cell.left() + 5;
            const double y = cell.bottom() - 9;
            // At most three dots, 6 wide and 8 apart. Five occurrences give three dots and a
            // "more" text for the other 2, placed where the fourth dot would start.
            for (int k = 0; k < std::min<int>(3, int(day.colors.size())); ++k) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(day.colors[k]));
                p.drawEllipse(QRectF(x, y, 6, 6));
                x += 8;
            }
            if (day.colors.size() > 3) {
                p.setFont(small);
                p.setPen(QColor::fromRgba(scheme.outline));
                p.drawText(QPointF(x, y + 6), l10n(this).scheduleCalendarMore(int(day.colors.size()) - 3));
            }
        }
    }
    // The focus frame surrounds the whole grid, since the grid as one widget holds the focus and
    // the selected cell has its own look.
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 4, 4);
    }
}

bool ScheduleMonthGrid::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int i = indexAt(help->pos());
        // The tip lists the day's occurrences in full, where the cell may have elided or dropped
        // them, up to 12 lines. Over an empty day or outside the cells a tip still open is hidden.
        if (i >= 0 && !m_days[std::size_t(i)].lines.isEmpty())
            QToolTip::showText(help->globalPos(), m_days[std::size_t(i)].lines.mid(0, 12).join(u'\n'), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void ScheduleMonthGrid::mousePressEvent(QMouseEvent *event)
{
    setFocus(Qt::MouseFocusReason);
    const int i = indexAt(event->pos());
    if (i >= 0)
        Q_EMIT dayChosen(m_days[std::size_t(i)].date);
}

void ScheduleMonthGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int i = indexAt(event->pos());
    if (i < 0)
        return;
    // The order matters: the first signal selects the day, fills its rows and focuses the grid,
    // then the second moves the focus on to the first of those rows. The other way round the focus
    // would end on the grid.
    Q_EMIT dayChosen(m_days[std::size_t(i)].date);
    Q_EMIT enterPressed();
}

void ScheduleMonthGrid::keyPressEvent(QKeyEvent *event)
{
    // Combinations with Ctrl, Meta or Alt are left to the base class, so shortcuts are not taken
    // for moves. Shift is not tested and moves like the bare key.
    if (event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier))
        return QWidget::keyPressEvent(event);
    QDate target;
    switch (event->key()) {
    case Qt::Key_Left:
        target = m_selected.addDays(-1);
        break;
    case Qt::Key_Right:
        target = m_selected.addDays(1);
        break;
    case Qt::Key_Up:
        // Seven days back is the same weekday one row up. From the top row this reaches days
        // before those shown, and the view then changes the month.
        target = m_selected.addDays(-7);
        break;
    case Qt::Key_Down:
        target = m_selected.addDays(7);
        break;
    case Qt::Key_PageUp:
        target = schedule::sameDayInMonth(m_selected, -1);
        break;
    case Qt::Key_PageDown:
        target = schedule::sameDayInMonth(m_selected, 1);
        break;
    case Qt::Key_Home:
        // Home goes to today, not to the start of the week or month.
        target = m_today;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        Q_EMIT enterPressed();
        return;
    default:
        return QWidget::keyPressEvent(event);
    }
    // Handled even when the range refuses the day, so the key goes no further.
    Q_EMIT keyMoved(target);
}

void ScheduleMonthGrid::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    // The focus frame is drawn in paintEvent(), so gaining or losing the focus needs a repaint.
    update();
}

void ScheduleMonthGrid::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

ScheduleCalendarView::ScheduleCalendarView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("schedule-calendar"));
    const AppLocalizations &texts = l10n(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    m_split = new QBoxLayout(QBoxLayout::TopToBottom, this);
    m_split->setContentsMargins(12, 8, 12, 8);
    m_calendarColumn = new QWidget(this);
    m_calendarColumn->setObjectName(QStringLiteral("schedule-calendar-column"));
    auto *column = new QVBoxLayout(m_calendarColumn);
    column->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout();
    m_previous = new QToolButton(this);
    m_previous->setObjectName(QStringLiteral("calendar-previous-month"));
    m_previous->setIcon(design::icon(design::IconName::chevronLeft, QColor::fromRgba(scheme.onSurface)));
    m_previous->setToolTip(texts.scheduleCalendarPrevious());
    m_previous->setAccessibleName(texts.scheduleCalendarPrevious());
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("calendar-month-title"));
    m_title->setProperty("textStyle", QStringLiteral("titleMedium"));
    m_title->setAlignment(Qt::AlignCenter);
    m_next = new QToolButton(this);
    m_next->setObjectName(QStringLiteral("calendar-next-month"));
    m_next->setIcon(design::icon(design::IconName::chevronRight, QColor::fromRgba(scheme.onSurface)));
    m_next->setToolTip(texts.scheduleCalendarNext());
    m_next->setAccessibleName(texts.scheduleCalendarNext());
    m_todayButton = new QPushButton(texts.scheduleCalendarToday(), this);
    m_todayButton->setObjectName(QStringLiteral("calendar-today"));
    bar->addWidget(m_previous);
    bar->addWidget(m_title, 1);
    bar->addWidget(m_next);
    bar->addWidget(m_todayButton);
    column->addLayout(bar);
    auto *weekdays = new QHBoxLayout();
    for (int i = 0; i < 7; ++i) {
        auto *label = new QLabel(this);
        label->setAlignment(Qt::AlignCenter);
        label->setProperty("tone", QStringLiteral("muted"));
        weekdays->addWidget(label, 1);
        m_weekdays << label;
    }
    column->addLayout(weekdays);
    m_grid = new ScheduleMonthGrid(this);
    column->addWidget(m_grid, 1);
    m_split->addWidget(m_calendarColumn, 3);
    m_divider = new QFrame(this);
    m_divider->setProperty("role", QStringLiteral("divider"));
    // Replaces the name the grid gave itself in its constructor; inside this view it is found as
    // "calendar-grid".
    m_grid->setObjectName(QStringLiteral("calendar-grid"));
    m_split->addWidget(m_divider);
    m_dayColumn = new QWidget(this);
    m_dayColumn->setObjectName(QStringLiteral("schedule-day-column"));
    auto *dayColumn = new QVBoxLayout(m_dayColumn);
    dayColumn->setContentsMargins(0, 0, 0, 0);
    m_split->addWidget(m_dayColumn, 2);
    m_dayHeading = new QLabel(this);
    m_dayHeading->setObjectName(QStringLiteral("schedule-day-heading"));
    m_dayHeading->setProperty("textStyle", QStringLiteral("titleSmall"));
    dayColumn->addWidget(m_dayHeading);
    m_dayList = new design::ActionListView(this);
    m_dayList->setObjectName(QStringLiteral("schedule-day-list"));
    m_dayRows = new ScheduleDayRowsModel(this);
    m_dayList->setModel(m_dayRows);
    dayColumn->addWidget(m_dayList, 1);
    // Needs both columns and the divider, so it comes after they are created. It also gives the
    // divider its first shape.
    placeDayList();
    setTabOrder(m_todayButton, m_grid);
    setTabOrder(m_grid, m_dayList);

    // For days chosen in the grid by pointer, key or assistive technology. A refused day leaves
    // both the selection and the focus as they were.
    const auto move = [this](QDate day) {
        if (select(day))
            m_grid->setFocus(Qt::OtherFocusReason);
    };
    // The month and today buttons call select() directly, without focusing the grid, so a button
    // can be pressed repeatedly from the keyboard.
    connect(m_previous, &QToolButton::clicked, this,
        [this] { select(schedule::sameDayInMonth(m_selected, -1)); });
    connect(m_next, &QToolButton::clicked, this, [this] { select(schedule::sameDayInMonth(m_selected, 1)); });
    connect(m_todayButton, &QPushButton::clicked, this, [this] { select(m_look.today); });
    connect(m_grid, &ScheduleMonthGrid::dayChosen, this, move);
    connect(m_grid, &ScheduleMonthGrid::keyMoved, this, move);
    connect(m_grid, &ScheduleMonthGrid::enterPressed, this, [this] {
        // The list takes the focus even when the day is empty; only the current row then stays
        // unset.
        m_dayList->setFocus(Qt::OtherFocusReason);
        if (m_dayRows->rowCount() > 0)
            m_dayList->setCurrentIndex(m_dayRows->index(0));
    });
    connect(m_dayList, &design::ActionListView::buttonPressed, this, [this](int row, const QString &id) {
        // The row number is turned into a schedule id here, so receivers do not depend on the
        // order of the rows.
        if (row >= 0 && row < m_dayRows->rowCount())
            Q_EMIT actionRequested(m_dayRows->rows()[std::size_t(row)].scheduleId, id);
    });
}

void ScheduleCalendarView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeDayList();
}

void ScheduleCalendarView::placeDayList()
{
    const bool beside = width() >= 1000;
    const QBoxLayout::Direction direction = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    // Nothing to do while the direction stays the same. A new QFrame has no frame shape, which
    // marks the first call: it must go through even though the layout already starts out top to
    // bottom.
    if (m_split->direction() == direction && m_divider->frameShape() != QFrame::NoFrame)
        return;
    m_split->setDirection(direction);
    m_divider->setFrameShape(beside ? QFrame::VLine : QFrame::HLine);
    // Beside: the calendar fills the width next to a list 360 wide; under it: three fifths to two.
    m_split->setStretchFactor(m_calendarColumn, beside ? 1 : 3);
    m_split->setStretchFactor(m_dayColumn, beside ? 0 : 2);
    if (beside)
        m_dayColumn->setFixedWidth(360);
    else {
        // setFixedWidth() set both the minimum and the maximum, so both are undone here; otherwise
        // the list would stay 360 wide under the calendar.
        m_dayColumn->setMinimumWidth(0);
        m_dayColumn->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void ScheduleCalendarView::keyPressEvent(QKeyEvent *event)
{
    // Escape in the day list goes back to the grid.
    if (event->key() == Qt::Key_Escape && m_dayList->hasFocus()) {
        m_grid->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Takes its own copy of the listing, which refresh() reads again on each change of selection. An
// earlier selection survives new data; only the first call starts at today. It has to come before
// select(), whose limits are set in refresh().
void ScheduleCalendarView::setListing(const schedule::ScheduleListing &listing, const Look &look)
{
    m_listing = listing;
    m_look = look;
    if (!m_selected.isValid())
        m_selected = look.today;
    refresh();
}

// The single gate for moving the selection: an invalid day or one outside the calendar's range
// changes nothing and gives false.
bool ScheduleCalendarView::select(QDate day)
{
    if (!day.isValid() || !schedule::calendarHolds(day, m_first, m_last))
        return false;
    m_selected = day;
    refresh();
    return true;
}

void ScheduleCalendarView::refresh()
{
    const AppLocalizations &texts = l10n(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    // The limits are worked out anew each time, since the first month depends on the listing and
    // both depend on today.
    m_first = schedule::calendarFirstMonthOf(m_listing, m_look.today);
    m_last = schedule::calendarLastMonth(m_look.today);
    if (!m_selected.isValid())
        m_selected = m_look.today;
    const QDate month = schedule::monthOf(m_selected);
    m_title->setText(QLocale().standaloneMonthName(month.month()) + u' ' + QString::number(month.year()));
    // Whole months are compared, so the button goes off as soon as the first month is shown,
    // whichever day is selected.
    m_previous->setEnabled(month > schedule::monthOf(m_first));
    m_next->setEnabled(month < schedule::monthOf(m_last));
    // QLocale counts Monday as 1 to Sunday as 7, so a remainder of 0 has to become 7. With
    // firstWeekday 7, i = 0 gives 7, Sunday, and i = 1 gives 8 % 7 = 1, Monday.
    for (int i = 0; i < 7; ++i)
        m_weekdays[i]->setText(QLocale().dayName(
            (m_look.firstWeekday + i) % 7 == 0 ? 7 : (m_look.firstWeekday + i) % 7, QLocale::ShortFormat));

    // The first and last grid days bound the search, so days of the neighbouring months that share
    // the grid show their occurrences too. The list must not be empty.
    const std::vector<QDate> gridDays = schedule::calendarGridDays(month, m_look.firstWeekday);
    const auto occurrences
        = schedule::calendarOccurrences(m_listing, gridDays.front(), gridDays.back(), m_look.today);
    // The pointers lead into m_listing, so they hold only while it is unchanged; the map does not
    // outlive this call.
    QHash<std::int64_t, const schedule::ScheduleItem *> items;
    for (const schedule::ScheduleItem &item : m_listing.schedules)
        items.insert(item.id, &item);
    const auto amountOf = [&](const schedule::CalendarOccurrence &o) {
        const schedule::ScheduleItem *item = items.value(o.scheduleId);
        return item ? scheduleAmountText(item->type, o.amount, item->symbol, item->places, m_look.marks)
                    : QString();
    };
    std::vector<ScheduleMonthGrid::Day> days;
    for (const QDate &d : gridDays) {
        ScheduleMonthGrid::Day day {.date = d};
        QStringList spoken;
        if (d == m_look.today)
            spoken << texts.scheduleCalendarToday();
        spoken << QLocale().toString(d, QLocale::LongFormat);
        const auto found = occurrences.find(d);
        if (found != occurrences.end()) {
            for (const schedule::CalendarOccurrence &o : found->second) {
                const schedule::ScheduleItem *item = items.value(o.scheduleId);
                if (!item)
                    continue;
                // Lines and colours are added in pairs, because paintEvent() reads both with the
                // same index. An occurrence whose schedule is not in the listing adds neither.
                day.lines << amountOf(o) + u' ' + scheduleTitle(texts, *item);
                day.colors << (o.overdue ? scheme.error : colorOf(scheme, item->type));
                day.overdue = day.overdue || o.overdue;
                // The spoken text names the payee only when there is one, while the painted line
                // uses the full title with its transfer account or dash.
                spoken << amountOf(o)
                        + (item->payeeName && !item->payeeName->isEmpty() ? u' ' + *item->payeeName
                                                                          : QString());
            }
        }
        day.label = spoken.join(QStringLiteral(", "));
        days.push_back(std::move(day));
    }
    m_grid->show(std::move(days), month, m_selected, m_look.today);

    m_dayHeading->setText(m_look.dates.shortText(m_selected));
    std::vector<ScheduleDayRow> rows;
    // Despite its name this is the entry of the selected day, not of the current date.
    const auto today = occurrences.find(m_selected);
    if (today != occurrences.end()) {
        for (const schedule::CalendarOccurrence &o : today->second) {
            const schedule::ScheduleItem *item = items.value(o.scheduleId);
            if (!item)
                continue;
            QString amount = amountOf(o);
            // Marks an amount worked out from a formula. Without a result the text of
            // scheduleAmountText() stands unmarked.
            if (o.fromFormula && o.amount)
                amount = texts.scheduleFormulaFromFormula(amount);
            // `isNext` and `once` decide which buttons ScheduleDayRowsModel offers on the row.
            rows.push_back({.scheduleId = item->id,
                .title = scheduleTitle(texts, *item),
                .amount = amount,
                .account = item->accountName,
                .isNext = o.isNext,
                .overdue = o.overdue,
                .once = item->frequency == FrequencyType::once,
                .type = item->type});
        }
    }
    // Also set when empty, so choosing a day without occurrences clears the rows of the day before
    // it.
    m_dayRows->setRows(std::move(rows));
}

} // namespace tl::ui
