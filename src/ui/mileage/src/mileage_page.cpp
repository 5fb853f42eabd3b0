/*
 * Builds the mileage page: a tab bar over a stack of five pages, with one Add button that follows
 * the selected tab. The trips tab is built here too. It keeps the latest trips and vehicles its
 * bindings deliver and, on each change, sorts the trips and hands every keyed row its trip. Rows
 * change nothing in storage themselves. They turn clicks, keys and swipes into signals carrying
 * their copy of the trip, and the tab answers with a form, a dialog or a command. After a swipe
 * past the threshold the row stays displaced until the tab calls slideBack().
 */
#include "tl_ui_mileage/mileage_page.h"

#include "mileage_widgets.h"

#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/widget_looks.h"
#include "tl_design/widget_retire.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_mileage/mileage_format.h"
#include "tl_state/areas/mileage/mileage_cells.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/view_preferences.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

using mileage::TripClassification;
using namespace mileage_widgets;

// Unclassified leaves the switch for the shared return, so a value outside the enum also reads as
// unclassified. There is no default label, which lets the compiler warn when an enumerator is
// added.
QString classificationName(const MileageTexts &texts, TripClassification c)
{
    switch (c) {
    case TripClassification::business:
        return texts.mileageBusiness();
    case TripClassification::personal:
        return texts.mileagePersonal();
    case TripClassification::unclassified:
        break;
    }
    return texts.mileageUnclassified();
}

// Place rules share the final return with any value the switch does not name.
QString ruleKindName(const MileageTexts &texts, mileage::ClassificationRuleKind kind)
{
    switch (kind) {
    case mileage::ClassificationRuleKind::matchRoute:
        return texts.mileageKindRoute();
    case mileage::ClassificationRuleKind::commute:
        return texts.mileageKindCommute();
    case mileage::ClassificationRuleKind::matchPlace:
        break;
    }
    return texts.mileageKindPlace();
}

// Deleted vehicles stay in the map under a marked name, so old trips can still say which vehicle
// they used. If a uid occurs twice, the later entry replaces the earlier one.
QHash<QString, QString> vehicleNames(const QList<mileage::Vehicle> &vehicles, const MileageTexts &texts)
{
    QHash<QString, QString> names;
    for (const mileage::Vehicle &v : vehicles)
        names.insert(v.uid, v.deletedAt ? texts.mileageDeletedVehicle(v.name) : v.name);
    return names;
}

// Each jurisdiction appears once, however many rates it has: rates for UK, US and UK give UK, US.
// An empty rate list gives an empty result.
QStringList rateJurisdictions(const QList<mileage::MileageRate> &rates)
{
    QStringList out;
    for (const mileage::MileageRate &rate : rates) {
        if (!out.contains(rate.jurisdiction))
            out.push_back(rate.jurisdiction);
    }
    // Ordinal, case included.
    std::sort(out.begin(), out.end(), [](const QString &a, const QString &b) { return a.compare(b) < 0; });
    return out;
}

MileageEmptyState::MileageEmptyState(
    design::IconName icon, const QString &title, const QString &message, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("mileage-empty"));
    auto *column = new QVBoxLayout(this);
    // One stretch part above and two below place the group a third of the way down the spare
    // height: with 300 pixels to spare, 100 go above and 200 below.
    column->addStretch(1);
    auto *glyph = iconLabel(icon, design::schemeOf(this).primary, 56, this);
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    m_title = new QLabel(title, this);
    m_title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    m_title->setAlignment(Qt::AlignCenter);
    column->addWidget(m_title);
    m_message = new QLabel(message, this);
    m_message->setProperty("tone", QStringLiteral("variant"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setMaximumWidth(460);
    // Centred by stretches, not by an alignment: an aligned label is given
    // its one-line height and a wrapped second line is cut off.
    auto *middle = new QHBoxLayout;
    middle->addStretch(1);
    // The large factor gives the message nearly all the width until it reaches its maximum of 460.
    // Beyond that the two outer stretches share what is left, which keeps it centred.
    middle->addWidget(m_message, 100);
    middle->addStretch(1);
    column->addLayout(middle);
    column->addStretch(2);
}

QString MileageEmptyState::title() const
{
    return m_title->text();
}

QString MileageEmptyState::message() const
{
    return m_message->text();
}

KeyedRowColumn::KeyedRowColumn(QWidget *parent)
    : QWidget(parent)
    , m_column(new QVBoxLayout(this))
{
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
    // The stretch at the end takes the spare height, so a few rows stay together at the top
    // instead of spreading out.
    m_column->addStretch(1);
}

// Rows are matched by key and kept between calls, so a row that stays in the list keeps its widget
// state, such as focus or a swipe in progress. Going from A, B, C to C, A, D retires B, reuses A
// and C, and calls make once, for D. The make callback only creates the row; filling it with data
// is left to the caller.
void KeyedRowColumn::setOrder(const QStringList &keys, const Make &make)
{
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!keys.contains(it.key())) {
            design::retireWidget(it.value());
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    // takeAt() hands over the layout item, which must be deleted here. The row widget behind it is
    // not deleted and remains a child of this column, ready to be added again in the new order.
    while (m_column->count() > 0)
        delete m_column->takeAt(0);
    for (const QString &key : keys) {
        QWidget *row = m_rows.value(key);
        if (!row) {
            row = make(this);
            m_rows.insert(key, row);
        }
        m_column->addWidget(row);
        // A child created after its parent is already on screen stays hidden until it is shown
        // explicitly.
        row->show();
    }
    m_column->addStretch(1);
    m_order = keys;
    // Tab moves through the rows in the order shown.
    QWidget *previous = nullptr;
    for (const QString &key : keys) {
        QWidget *row = m_rows.value(key);
        if (previous)
            setTabOrder(previous, row);
        previous = row;
    }
}

// --- trip row -------------------------------------------------------------------

namespace {

// Distance in pixels a row must be dragged, to either side, before letting go classifies the trip.
constexpr int kSwipeThreshold = 96;

// The limits match those that choose the badge wording in TripRow::setTrip(), so change both
// together. Both are inclusive: 0.8 is positive, 0.65 is warning, 0.5 is still warning and 0.49 is
// negative.
QRgb confidenceColour(double confidence, const QWidget *widget)
{
    const design::FinanceColors finance
        = design::FinanceColors::palette(design::schemeOf(widget).brightness, false);
    if (confidence >= 0.8)
        return finance.positive;
    return confidence >= 0.5 ? finance.warning : finance.negative;
}

} // namespace

// Builds the widgets once and leaves them without trip data; setTrip() fills them and may be
// called again at any time. Everything visible sits in m_body, which is not in a layout of the
// row, so place() can move it sideways during a swipe.
TripRow::TripRow(MileageScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
{
    setObjectName(QStringLiteral("trip-row"));
    setFocusPolicy(Qt::StrongFocus);
    const MileageTexts texts(l10n(this));
    m_body = new QWidget(this);
    m_body->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto *line = new QHBoxLayout(m_body);
    line->setContentsMargins(16, 10, 12, 10);
    line->setSpacing(12);
    m_source = new QLabel(m_body);
    m_source->setObjectName(QStringLiteral("sourceIcon"));
    m_source->setFixedSize(24, 24);
    line->addWidget(m_source, 0, Qt::AlignTop);
    auto *text = new QVBoxLayout();
    text->setSpacing(2);
    m_title = new QLabel(m_body);
    m_title->setProperty("textStyle", QStringLiteral("titleSmall"));
    m_time = design::mutedNote({}, m_body);
    m_purpose = new QLabel(m_body);
    m_odometer = new QLabel(m_body);
    m_odometer->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_confidence = new QLabel(m_body);
    m_confidence->setProperty("textStyle", QStringLiteral("labelSmall"));
    for (QLabel *label : {m_title, m_time, m_purpose, m_odometer, m_confidence}) {
        // Presses on the text pass through to the body and from there up to the row, so a click or
        // swipe can start on a label.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->setWordWrap(true);
        label->setMinimumWidth(0);
        text->addWidget(label);
    }
    line->addLayout(text, 1);
    m_classification = new QComboBox(m_body);
    m_classification->setObjectName(QStringLiteral("trip-classification"));
    m_classification->setAccessibleName(texts.mileageClassification());
    m_classification->setProperty("underline", false);
    // The width comes from a fixed number of characters and not from the longest entry, so long
    // translations do not widen the drop-down.
    m_classification->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_classification->setMinimumContentsLength(8);
    // Each entry carries its classification code as item data. The handler below and setTrip()
    // both go by that code, so the order of the entries can change without affecting either.
    for (TripClassification c :
        {TripClassification::unclassified, TripClassification::business, TripClassification::personal})
        m_classification->addItem(classificationName(texts, c), code(c));
    line->addWidget(m_classification, 0, Qt::AlignVCenter);
    // The post button and the posted mark share one slot of the button's
    // width, so every row's drop-down lines up whichever shows.
    auto *postSlot = new QWidget(m_body);
    auto *postLine = new QHBoxLayout(postSlot);
    postLine->setContentsMargins(0, 0, 0, 0);
    m_post = iconButton(design::IconName::receipt, texts.mileagePostAsExpense(), postSlot);
    m_post->setObjectName(QStringLiteral("trip-post"));
    postLine->addWidget(m_post, 0, Qt::AlignCenter);
    m_posted = iconLabel(design::IconName::check,
        design::FinanceColors::palette(design::schemeOf(this).brightness, false).positive, 20, postSlot);
    m_posted->setObjectName(QStringLiteral("trip-posted"));
    m_posted->setToolTip(texts.mileagePostedAsExpense());
    m_posted->setAccessibleName(texts.mileagePostedAsExpense());
    postLine->addWidget(m_posted, 0, Qt::AlignCenter);
    postSlot->setFixedWidth(std::max(m_post->sizeHint().width(), m_posted->sizeHint().width()));
    line->addWidget(postSlot, 0, Qt::AlignVCenter);
    m_delete = iconButton(design::IconName::trash, texts.mileageDeleteTrip(), m_body);
    m_delete->setObjectName(QStringLiteral("trip-delete"));
    line->addWidget(m_delete, 0, Qt::AlignVCenter);

    // The activated signal comes only from the user's choice, not from setCurrentIndex(), so
    // filling the row in setTrip() does not trigger a write. It also fires when the user picks the
    // entry that is already selected.
    connect(m_classification, &QComboBox::activated, this, [this](int index) {
        Q_EMIT classifyRequested(
            m_trip, fromCode<TripClassification>(m_classification->itemData(index).toInt()));
    });
    connect(m_post, &QToolButton::clicked, this, [this] { Q_EMIT postRequested(m_trip); });
    connect(m_delete, &QToolButton::clicked, this, [this] { Q_EMIT deleteRequested(m_trip); });
    m_body->installEventFilter(this);
}

void TripRow::setTrip(const mileage::Trip &trip, const std::optional<QString> &vehicleName)
{
    // The signals send this copy, so it has to be replaced together with the texts. Otherwise a
    // click would act on older data than the row shows.
    m_trip = trip;
    const MileageTexts texts(l10n(this));
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    const AtelioDateFormat dates = m_options.mileage.atelioDateFormat().value();
    const design::ColorScheme scheme = design::schemeOf(this);
    m_source->setPixmap(design::icon(trip.autoDetected ? design::IconName::gpsFixed : design::IconName::notes,
        QColor::fromRgba(scheme.onSurfaceVariant))
                            .pixmap(24, 24));
    m_source->setToolTip(trip.autoDetected ? texts.mileageAutoTracked() : texts.mileageManualEntry());
    m_source->setAccessibleName(m_source->toolTip());
    // The date is taken after conversion to local time, since the day can differ: a start at 23:30
    // UTC is dated the next day where the clock is one hour ahead.
    const QString day = dates.shortText(trip.startTime.toLocalTime().date());
    const QString miles = mileage::formatMiles(trip.distanceMeters, marks);
    m_title->setText(vehicleName ? texts.mileageTripTitleWithVehicle(day, miles, *vehicleName)
                                 : texts.mileageTripTitle(day, miles));
    m_time->setText(mileage::tripTimeLabel(trip.startTime, trip.endTime));
    m_purpose->setText(trip.purpose.isEmpty() ? texts.mileageNoPurpose() : trip.purpose);
    const std::optional<QString> odometer
        = mileage::odometerLabel(trip.odometerStart, trip.odometerEnd, marks);
    design::showOrHide(m_odometer, odometer.value_or(QString()));
    // Confidence is shown just for automatically detected trips. The other branch has to clear the
    // line, because the same row may have shown a badge before.
    if (trip.autoDetected) {
        const QString badge = trip.confidence >= 0.8 ? texts.mileageConfidenceHigh()
            : trip.confidence >= 0.5                 ? texts.mileageConfidenceMedium()
                                                     : texts.mileageConfidenceLow();
        design::paintText(m_confidence, confidenceColour(trip.confidence, this));
        design::showOrHide(m_confidence, badge);
    } else {
        design::showOrHide(m_confidence, {});
    }
    m_classification->setCurrentIndex(m_classification->findData(code(trip.classification)));
    const bool business = trip.classification == TripClassification::business;
    // The button and the mark exclude each other: a business trip without a linked transaction
    // offers posting, and one with a link shows the mark. For other classifications both are
    // hidden, even if a link exists.
    m_post->setVisible(business && !trip.linkedTransactionUid);
    m_posted->setVisible(business && trip.linkedTransactionUid.has_value());
    setAccessibleName(m_title->text());
    // New texts may wrap to a different number of lines, so the parent layout is told and the body
    // is placed again at once. A swipe in progress keeps its offset.
    updateGeometry();
    place();
}

QString TripRow::titleText() const
{
    return m_title->text();
}

// Tests isHidden() and not isVisible(), so the lines are still reported while the row itself is
// off screen, for example behind another tab.
QStringList TripRow::lineTexts() const
{
    QStringList lines;
    for (QLabel *label : {m_time, m_purpose, m_odometer, m_confidence}) {
        if (!label->isHidden())
            lines.push_back(label->text());
    }
    return lines;
}

QSize TripRow::sizeHint() const
{
    return m_body->sizeHint();
}

// The row has no layout to report its height, so it gives the height needed at its current width
// as its minimum. Before it has a width, the body's preferred width is used. The zero width lets
// the row shrink with the window, and the lines wrap instead.
QSize TripRow::minimumSizeHint() const
{
    return {0, heightForWidth(width() > 0 ? width() : m_body->sizeHint().width())};
}

int TripRow::heightForWidth(int width) const
{
    // The lines wrap on a narrow window, so the row grows rather than overlaps.
    return m_body->layout()->hasHeightForWidth() ? m_body->layout()->heightForWidth(width)
                                                 : m_body->sizeHint().height();
}

// The one place that positions the body; call it after any change to the offset, the size or the
// texts. The body is never shorter than its wrapped content, even before the parent layout has
// granted the height.
void TripRow::place()
{
    m_body->setGeometry(m_offset, 0, width(), std::max(height(), heightForWidth(width())));
}

void TripRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The minimum height depends on the width, so it has to be announced again. Changes in height
    // alone are left out, since they do not alter the wrapping.
    if (event->oldSize().width() != width())
        updateGeometry();
    place();
}

// Ends a swipe, whether it was too short or its write has finished. Clearing m_swiping matters as
// much as the offset: while it is set, a release is taken as the end of a swipe and does not open
// the trip.
void TripRow::slideBack()
{
    m_offset = 0;
    m_swiping = false;
    place();
    update();
}

// Paints what lies behind the body. At rest that is the surface, the dividing line and the focus
// frame; during a swipe the row also gets a tint, icon and label naming the classification that
// the direction stands for.
void TripRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const design::ColorScheme scheme = design::schemeOf(this);
    p.fillRect(rect(), QColor::fromRgba(scheme.surface));
    if (m_offset != 0) {
        const MileageTexts texts(l10n(this));
        const design::FinanceColors finance = design::FinanceColors::palette(scheme.brightness, false);
        const bool toBusiness = m_offset > 0;
        QColor colour = QColor::fromRgba(toBusiness ? finance.positive : finance.transfer);
        QColor tint = colour;
        tint.setAlphaF(0.15);
        p.fillRect(rect(), tint);
        const QString label = toBusiness ? texts.mileageBusiness() : texts.mileagePersonal();
        const QIcon glyph
            = design::icon(toBusiness ? design::IconName::briefcase : design::IconName::person, colour);
        const QFontMetrics fm(font());
        const int middle = height() / 2;
        p.setPen(colour);
        if (toBusiness) {
            glyph.paint(&p, QRect(16, middle - 12, 24, 24));
            p.drawText(QRect(48, 0, fm.horizontalAdvance(label) + 4, height()), Qt::AlignVCenter, label);
        } else {
            // Mirrors the layout of the other side. In a row 400 wide the icon spans 360 to 384
            // and the text ends at 352, matching the margins of 16 and 48 on the left.
            glyph.paint(&p, QRect(width() - 40, middle - 12, 24, 24));
            const int w = fm.horizontalAdvance(label) + 4;
            p.drawText(QRect(width() - 48 - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, label);
        }
    }
    p.setPen(QColor::fromRgba(scheme.outlineVariant));
    p.drawLine(0, height() - 1, width(), height() - 1);
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
        // The inset keeps the two-pixel frame inside the row and clear of the dividing line at the
        // bottom.
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -2));
    }
}

void TripRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_press = event->position().toPoint();
    QWidget::mousePressEvent(event);
}

void TripRow::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_press || !(event->buttons() & Qt::LeftButton))
        return;
    const int dx = event->position().toPoint().x() - m_press->x();
    // Movement under 8 pixels still counts as a click, so a slightly unsteady hand opens the trip.
    // Once a swipe has begun the row follows every move, even back towards zero, and letting go
    // there does not open it.
    if (!m_swiping && std::abs(dx) < 8)
        return;
    m_swiping = true;
    m_offset = dx;
    place();
    update();
}

// Decides between click and swipe. Without a swipe the trip opens. A drag of 96 or more to the
// right reports business and to the left personal, so -100 gives personal, while 95 just slides
// back.
void TripRow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_press)
        return;
    m_press.reset();
    if (!m_swiping) {
        setFocus(Qt::MouseFocusReason);
        Q_EMIT openRequested(m_trip);
        return;
    }
    if (std::abs(m_offset) >= kSwipeThreshold) {
        // The row stays in the list: it slides back once the write is done.
        Q_EMIT swiped(m_trip, m_offset > 0 ? TripClassification::business : TripClassification::personal);
        return;
    }
    slideBack();
}

// Gives keyboard users the same way to open a trip as a click. Other keys go to the base class, so
// they can reach the parent widgets.
void TripRow::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) {
        Q_EMIT openRequested(m_trip);
        return;
    }
    QWidget::keyPressEvent(event);
}

// --- trips tab ------------------------------------------------------------------

namespace {

QScrollArea *scrolling(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    // The content is resized to the width of the viewport, which is what makes the trip rows wrap.
    // The scroll area also takes ownership of the content.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(content);
    return scroll;
}

} // namespace

// Sets up the widgets before the bindings, since the binding callbacks call refresh(), which uses
// the stack and the rows.
TripsTab::TripsTab(MileageScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_commands(options.mileage.commands())
{
    setObjectName(QStringLiteral("mileage-trips"));
    const MileageTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    // Trips this version could not read are said to be missing.
    QLabel *unreadable = design::fieldErrorLine(this);
    unreadable->setObjectName(QStringLiteral("mileage-unreadable-line"));
    unreadable->setContentsMargins(16, 4, 16, 4);
    column->addWidget(unreadable);
    m_stack = new QStackedWidget(this);
    m_rows = new KeyedRowColumn(this);
    // The list is added first and the empty state second; refresh() selects them by the indices 0
    // and 1.
    m_stack->addWidget(scrolling(m_rows, m_stack));
    m_empty = new MileageEmptyState(
        design::IconName::route, texts.mileageTripsEmptyTitle(), texts.mileageTripsEmptyBody(), m_stack);
    m_stack->addWidget(m_empty);
    column->addWidget(m_stack);
    // A failing vehicle list only takes the names off the rows.
    auto *vehiclesHost = new QWidget(this);
    // This widget only carries bindings. It is in no layout and has no size, so it takes up no
    // room on the tab.
    vehiclesHost->setFixedSize(0, 0);
    MileageCells &cells = m_options.mileage;
    design::bind(vehiclesHost, cells.allVehiclesIncludingDeleted(), [this](const QList<mileage::Vehicle> &v) {
        m_vehicles = v;
        refresh();
    });
    design::bind(
        m_stack, cells.trips(),
        [this](const QList<mileage::Trip> &trips) {
            m_trips = trips;
            refresh();
        },
        [this](
            const QString &sentence) { return MileageTexts(l10n(this)).mileageTripsLoadFailed(sentence); });
    // Rows read the number marks and the date format while being filled, so a change in either
    // means filling all of them again.
    design::bind(this, m_options.mileage.numberMarks(), [this](const NumberMarks &) { refresh(); });
    design::bind(this, m_options.mileage.atelioDateFormat(), [this](const AtelioDateFormat &) { refresh(); });
    design::bind(vehiclesHost, cells.unreadableTrips(), [unreadable](int count) {
        design::showOrHide(
            unreadable, count > 0 ? MileageTexts(l10n(unreadable)).mileageUnreadableTrips(count) : QString());
    });
}

TripRow *TripsTab::row(const QString &uid) const
{
    return qobject_cast<TripRow *>(m_rows->row(uid));
}

bool TripsTab::showsEmptyState() const
{
    return m_stack->currentWidget() == m_empty;
}

// Brings the rows in line with the stored lists: sort, match rows to keys, fill each row, then
// choose between list and empty state. It can be called at any time, and also serves to undo a
// drop-down choice that could not be saved.
void TripsTab::refresh()
{
    // Vehicles or format settings may arrive before the trips. Until the first trip list is there,
    // nothing is drawn, so the empty state is not chosen merely because loading is unfinished.
    if (!m_trips)
        return;
    const QHash<QString, QString> names = vehicleNames(m_vehicles, MileageTexts(l10n(this)));
    QList<mileage::Trip> trips = *m_trips;
    // Newest first: a trip begun at 17:00 stands above one begun at 09:00. Trips with the same
    // start keep their stored order, so they do not swap places between refreshes.
    std::stable_sort(trips.begin(), trips.end(),
        [](const mileage::Trip &a, const mileage::Trip &b) { return a.startTime > b.startTime; });
    QStringList keys;
    for (const mileage::Trip &trip : trips)
        keys.push_back(trip.uid);
    // Signals are connected where a row is created, which happens once per key. Connecting them in
    // the loop that fills the rows would add another connection with each refresh, and one click
    // would then act several times.
    m_rows->setOrder(keys, [this](QWidget *parent) {
        auto *row = new TripRow(m_options, parent);
        connect(row, &TripRow::openRequested, this,
            [this](const mileage::Trip &trip) { showTripForm(this, m_options, trip); });
        connect(
            row, &TripRow::classifyRequested, this, [this](const mileage::Trip &trip, TripClassification to) {
                design::run(this, classify(trip, to, false));
            });
        connect(row, &TripRow::swiped, this, [this](const mileage::Trip &trip, TripClassification to) {
            design::run(this, classify(trip, to, true));
        });
        connect(row, &TripRow::postRequested, this,
            [this](const mileage::Trip &trip) { showPostTripDialog(this, m_options, trip); });
        connect(row, &TripRow::deleteRequested, this,
            [this](const mileage::Trip &trip) { design::run(this, remove(trip)); });
        return row;
    });
    for (const mileage::Trip &trip : trips) {
        std::optional<QString> name;
        // A trip without a vehicle, or with one missing from the list, gets no name and uses the
        // shorter title.
        if (trip.vehicleUid && names.contains(*trip.vehicleUid))
            name = names.value(*trip.vehicleUid);
        // The lookup cannot miss here, because setOrder() has just made sure that each of these
        // keys has a row.
        row(trip.uid)->setTrip(trip, name);
    }
    m_stack->setCurrentIndex(trips.isEmpty() ? 1 : 0);
}

// Takes the trip by value because the coroutine goes on after the signal that passed it by
// reference has returned. On success it does not refresh; the rows change when the trips binding
// delivers a new list.
QCoro::Task<void> TripsTab::classify(mileage::Trip trip, TripClassification to, bool slideBack)
{
    // The tab can be destroyed while the write is pending, so the code after the wait reaches it
    // only through this guard.
    const auto self = m_life.guard(this);
    const QString uid = trip.uid;
    try {
        auto writing = m_commands.upsertTrip(trip.copyWith(to));
        co_await std::move(writing);
    } catch (...) {
        if (self) {
            showWriteFailed(self.get(), std::current_exception());
            // The drop-down goes back to what is stored.
            self->refresh();
        }
    }
    // Runs after success and failure alike, so a swiped row does not stay displaced. The row is
    // looked up again by uid because a refresh during the write may have retired it.
    if (self && slideBack) {
        if (TripRow *r = self->row(uid))
            r->slideBack();
    }
}

// Not a coroutine itself: it returns the task it gets from deleteAfterAsking(). The callback
// therefore copies the uid, as the trip parameter is gone once this function returns.
QCoro::Task<void> TripsTab::remove(mileage::Trip trip)
{
    const MileageTexts texts(l10n(this));
    return deleteAfterAsking(this, m_life.token(), texts.mileageDeleteTripTitle(),
        texts.mileageDeleteTripBody(), [this, uid = trip.uid] { return m_commands.deleteTrip(uid); });
}

// --- the page -------------------------------------------------------------------

MileagePage::MileagePage(MileageScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(std::move(options))
{
    setObjectName(QStringLiteral("mileage-page"));
    const MileageTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 16, 24, 16);
    column->setSpacing(8);
    auto *title = new QLabel(texts.mileageTitle(), this);
    title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    column->addWidget(title);
    m_tabs = new QTabBar(this);
    m_tabs->setObjectName(QStringLiteral("mileage-tabs"));
    m_tabs->setExpanding(false);
    m_tabs->setDrawBase(true);
    // The order of the tabs is a contract with the stack below, the switch behind the Add button
    // and the labels in showTab(). All four go by position, so a tab added or moved in one has to
    // change in the others.
    for (const QString &name : {texts.mileageTabTrips(), texts.mileageTabVehicles(), texts.mileageTabRates(),
             texts.mileageTabRules(), texts.mileageTabReports()})
        m_tabs->addTab(name);
    column->addWidget(m_tabs);
    m_stack = new QStackedWidget(this);
    m_trips = new TripsTab(m_options, m_stack);
    m_vehicles = new VehiclesTab(m_options, m_stack);
    m_rates = new RatesTab(m_options, m_stack);
    m_rules = new RulesTab(m_options, m_stack);
    m_reports = new ReportsTab(m_options, m_stack);
    // The list type is spelled out because the five pointers have different types, from which a
    // plain braced list could not deduce one.
    for (QWidget *tab : std::initializer_list<QWidget *> {m_trips, m_vehicles, m_rates, m_rules, m_reports})
        m_stack->addWidget(tab);
    column->addWidget(m_stack, 1);
    auto *bottom = new QHBoxLayout();
    bottom->addStretch(1);
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("mileage-add"));
    m_add->setProperty("buttonStyle", QStringLiteral("filled"));
    m_add->setIcon(design::icon(design::IconName::add, QColor::fromRgba(design::schemeOf(this).onPrimary)));
    bottom->addWidget(m_add);
    column->addLayout(bottom);
    connect(m_tabs, &QTabBar::currentChanged, this, [this](int index) { showTab(index); });
    connect(m_add, &QPushButton::clicked, this, [this] {
        // Passing no existing item opens each form for a new entry. Reports have nothing to add
        // and fall to the default.
        switch (m_tabs->currentIndex()) {
        case 0:
            showTripForm(this, m_options, std::nullopt);
            break;
        case 1:
            showVehicleForm(this, m_options, std::nullopt);
            break;
        case 2:
            showRateForm(this, m_options, std::nullopt);
            break;
        case 3:
            showRuleForm(this, m_options, std::nullopt);
            break;
        default:
            break;
        }
    });
    // The first tab became current while it was being added, before the signal was connected.
    // Without this call the Add button would have no label until the user changed tabs.
    showTab(0);
}

// Switches the page and the Add button together, so the label agrees with what a click will open.
void MileagePage::showTab(int index)
{
    const MileageTexts texts(l10n(this));
    m_stack->setCurrentIndex(index);
    const QString labels[] = {texts.mileageAddTrip(), texts.mileageAddVehicle(), texts.mileageAddRate(),
        texts.mileageAddRule(), QString()};
    // The bound has to match the number of labels. An index outside it, such as the -1 a tab bar
    // reports when it has no current tab, gives an empty label, which hides the button just as on
    // the reports tab.
    const QString label = index >= 0 && index < 5 ? labels[index] : QString();
    m_add->setText(label);
    m_add->setAccessibleName(label);
    m_add->setVisible(!label.isEmpty());
}

} // namespace tl::ui
