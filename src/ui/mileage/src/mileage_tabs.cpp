/*
 * Builds three tabs that list vehicles, mileage rates and classification rules as rows keyed by
 * uid. A tab's constructor makes a two-page stack of rows and an empty-state page, then binds it
 * to a cell whose values reach showList or refresh. That method orders the rows, fills them in,
 * wires their buttons and picks the page. Opening a row shows a form, while the star and trash
 * buttons start coroutines that write through m_commands. Those coroutines don't touch the rows
 * themselves; the rows are redrawn when the bound list delivers a new value.
 */
#include "tl_ui_mileage/mileage_page.h"

#include "mileage_widgets.h"

#include "tl_design/bind.h"
#include "tl_design/confirm.h"
#include "tl_design/failure_report.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_state/areas/mileage/mileage_cells.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/view_preferences.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace tl::ui {

using namespace mileage_widgets;

namespace {

// One entry of the Vehicles, Rates and Rules tabs: an icon, a title, an
// optional subtitle and trailing buttons; a click or Return opens it.
class ListRow final : public QWidget {
public:
    explicit ListRow(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("mileage-row"));
        setFocusPolicy(Qt::StrongFocus);
        // The text column has stretch 1 and so takes the spare width, which keeps the trailing
        // buttons at the right edge however short the title is.
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(16, 10, 12, 10);
        line->setSpacing(12);
        m_icon = new QLabel(this);
        m_icon->setFixedSize(24, 24);
        line->addWidget(m_icon);
        auto *text = new QVBoxLayout();
        text->setSpacing(2);
        m_title = new QLabel(this);
        m_title->setProperty("textStyle", QStringLiteral("titleSmall"));
        m_subtitle = design::mutedNote({}, this);
        text->addWidget(m_title);
        text->addWidget(m_subtitle);
        line->addLayout(text, 1);
        m_trailing = new QHBoxLayout();
        line->addLayout(m_trailing);
    }

    // Can be called again on a row already in use: it replaces icon, title and subtitle together
    // with the accessible texts, so a screen reader hears what is drawn. The icon colour is read
    // from the scheme at this moment and baked into the pixmap.
    void set(design::IconName icon, const QString &title, const QString &subtitle)
    {
        m_icon->setPixmap(
            design::icon(icon, QColor::fromRgba(design::schemeOf(this).onSurfaceVariant)).pixmap(24, 24));
        m_title->setText(title);
        design::showOrHide(m_subtitle, subtitle);
        setAccessibleName(title);
        setAccessibleDescription(subtitle);
    }
    void addTrailing(QWidget *widget) { m_trailing->addWidget(widget); }
    [[nodiscard]] QString title() const { return m_title->text(); }
    // A hidden label counts as having no subtitle, whatever text it still holds. isHidden looks at
    // the label's own hidden state, so a row on a page that isn't showing still reports its
    // subtitle.
    [[nodiscard]] QString subtitle() const { return m_subtitle->isHidden() ? QString() : m_subtitle->text(); }
    // Empty until the tab sets it. The mouse and key handlers test it first, because calling an
    // empty std::function throws.
    std::function<void()> onOpen;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const design::ColorScheme scheme = design::schemeOf(this);
        p.setPen(QColor::fromRgba(scheme.outlineVariant));
        p.drawLine(0, height() - 1, width(), height() - 1);
        if (hasFocus()) {
            p.setPen(QPen(QColor::fromRgba(scheme.primary), 2));
            // The bottom edge is pulled in by 2 rather than 1 to leave the separator uncovered. At
            // height 50 the rectangle ends at 48, so its 2-wide pen spans 47 to 49, and the
            // separator sits in the last pixel row, 49 to 50.
            p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -2));
        }
    }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // Opening happens on release and inside the row, so pressing and then dragging off the row
        // cancels the click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onOpen) {
            setFocus(Qt::MouseFocusReason);
            onOpen();
        }
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space)
            && onOpen) {
            onOpen();
            return;
        }
        // Other keys, and the opening keys while onOpen is empty, go to the base class, which
        // ignores them so that a parent such as the scroll area can use them.
        QWidget::keyPressEvent(event);
    }

private:
    QLabel *m_icon;
    QLabel *m_title;
    QLabel *m_subtitle;
    QHBoxLayout *m_trailing;
};

// Fills owner with a stack whose page 0 is the scrolled rows and page 1 the empty state. The tabs
// rely on these two indexes when they switch pages and in showsEmptyState, so the order of the
// addWidget calls must stay. The row column is handed back through the rows reference, which sets
// the tab's m_rows before the tab binds its data.
QStackedWidget *listStack(KeyedRowColumn *&rows, QWidget *emptyState, QWidget *owner)
{
    auto *column = new QVBoxLayout(owner);
    column->setContentsMargins(0, 0, 0, 0);
    auto *stack = new QStackedWidget(owner);
    rows = new KeyedRowColumn(owner);
    auto *scroll = new QScrollArea(stack);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The scroll area takes over the column as its child here, although it was created under
    // owner.
    scroll->setWidget(rows);
    stack->addWidget(scroll);
    emptyState->setParent(stack);
    stack->addWidget(emptyState);
    column->addWidget(stack);
    return stack;
}

template<class T> QToolButton *buttonNamed(QWidget *row, const char *name)
{
    // The search goes by object name, so the name given where the button is built and the one
    // asked for must match. An unknown row gives null instead of a crash.
    return row ? row->findChild<QToolButton *>(QString::fromLatin1(name)) : nullptr;
}

} // namespace

// --- vehicles -------------------------------------------------------------------

VehiclesTab::VehiclesTab(MileageScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_commands(options.mileage.commands())
{
    setObjectName(QStringLiteral("mileage-vehicles"));
    const MileageTexts texts(l10n(this));
    // The stack and m_rows have to exist before the binding below, since showList uses both.
    m_stack = listStack(m_rows,
        new MileageEmptyState(
            design::IconName::car, texts.mileageVehiclesEmptyTitle(), texts.mileageVehiclesEmptyBody(), this),
        this);
    design::bind(
        m_stack, m_options.mileage.vehicles(),
        [this](const QList<mileage::Vehicle> &vehicles) { showList(vehicles); },
        [this](const QString &sentence) {
            return MileageTexts(l10n(this)).mileageVehiclesLoadFailed(sentence);
        });
}

bool VehiclesTab::showsEmptyState() const
{
    return m_stack->currentIndex() == 1;
}

QToolButton *VehiclesTab::starOf(const QString &uid) const
{
    return buttonNamed<QToolButton>(m_rows->row(uid), "vehicle-star");
}

QToolButton *VehiclesTab::deleteOf(const QString &uid) const
{
    return buttonNamed<QToolButton>(m_rows->row(uid), "vehicle-delete");
}

void VehiclesTab::showList(const QList<mileage::Vehicle> &vehicles)
{
    const MileageTexts texts(l10n(this));
    // May hold no uid at all. The comparison with a row's uid further down is then false for the
    // whole list, and all stars stay clickable.
    const std::optional<QString> defaultUid = mileage::resolveDefaultVehicleUid(vehicles);
    QStringList keys;
    // The map is rebuilt from scratch so that a vehicle missing from the new list can't be opened
    // or deleted through an old handler.
    m_vehicles.clear();
    for (const mileage::Vehicle &v : vehicles) {
        keys.push_back(v.uid);
        m_vehicles.insert(v.uid, v);
    }
    // The builder is told nothing about which vehicle a row is for, so it makes the bare row and
    // its two buttons. Everything that depends on the vehicle is set in the loop below.
    m_rows->setOrder(keys, [this, texts](QWidget *parent) -> QWidget * {
        auto *row = new ListRow(parent);
        auto *star = iconButton(design::IconName::star, texts.mileageSetDefaultVehicle(), row);
        star->setObjectName(QStringLiteral("vehicle-star"));
        auto *remove = iconButton(design::IconName::trash, texts.mileageDeleteVehicle(), row);
        remove->setObjectName(QStringLiteral("vehicle-delete"));
        row->addTrailing(star);
        row->addTrailing(remove);
        return row;
    });
    for (const mileage::Vehicle &v : vehicles) {
        // The unchecked cast holds because the builder above makes nothing but ListRow.
        auto *row = static_cast<ListRow *>(m_rows->row(v.uid));
        row->set(design::IconName::car, v.name, v.plate);
        const QString uid = v.uid;
        // Captures the uid and looks the vehicle up at the click, so the form gets the latest
        // values from m_vehicles. A uid that is gone does nothing.
        row->onOpen = [this, uid] {
            if (m_vehicles.contains(uid))
                showVehicleForm(this, m_options, m_vehicles.value(uid));
        };
        QToolButton *star = starOf(uid);
        const bool isDefault = defaultUid == uid;
        const design::ColorScheme scheme = design::schemeOf(this);
        star->setIcon(design::icon(design::IconName::star,
            QColor::fromRgba(isDefault ? scheme.primary : scheme.onSurfaceVariant), isDefault));
        const QString label = isDefault ? texts.mileageDefaultVehicle() : texts.mileageSetDefaultVehicle();
        star->setToolTip(label);
        star->setAccessibleName(label);
        // The current default can't be chosen again; its star is drawn filled and disabled.
        star->setEnabled(!isDefault);
        // Drops earlier connections from this button to the tab. Without it, a row that has been
        // through two lists would carry two connections, and one click would start two writes.
        star->disconnect(this);
        connect(star, &QToolButton::clicked, this, [this, uid] { design::run(this, makeDefault(uid)); });
        QToolButton *remove = deleteOf(uid);
        remove->disconnect(this);
        connect(remove, &QToolButton::clicked, this, [this, uid] {
            if (m_vehicles.contains(uid))
                design::run(this, this->remove(m_vehicles.value(uid)));
        });
    }
    m_stack->setCurrentIndex(vehicles.isEmpty() ? 1 : 0);
}

// Takes the uid by value, because the coroutine can outlive the click handler that started it.
// Success shows nothing here; a failure goes to the snack bar.
QCoro::Task<void> VehiclesTab::makeDefault(QString uid)
{
    // Taken before the first suspension. The tab may be destroyed while the write runs, so after
    // the co_await it is reached through self alone.
    const auto self = m_life.guard(this);
    try {
        auto writing = m_commands.setDefaultVehicle(uid);
        co_await std::move(writing);
    } catch (...) {
        if (self)
            showWriteFailed(self.get(), std::current_exception());
    }
}

// Not a coroutine itself: it prepares the question and passes on the task of deleteAfterAsking.
// The deletion closure holds a plain this, which works because deleteAfterAsking checks the life
// token before calling it. The closure has its own copy of the uid, as vehicle is gone once this
// function returns.
QCoro::Task<void> VehiclesTab::remove(mileage::Vehicle vehicle)
{
    const MileageTexts texts(l10n(this));
    return deleteAfterAsking(this, m_life.token(), texts.mileageDeleteVehicleTitle(),
        texts.mileageDeleteVehicleBody(vehicle.name),
        [this, uid = vehicle.uid] { return m_commands.deleteVehicle(uid); });
}

// --- rates ----------------------------------------------------------------------

RatesTab::RatesTab(MileageScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
{
    setObjectName(QStringLiteral("mileage-rates"));
    const MileageTexts texts(l10n(this));
    m_stack = listStack(m_rows,
        new MileageEmptyState(design::IconName::priceQuote, texts.mileageRatesEmptyTitle(),
            texts.mileageRatesEmptyBody(), this),
        this);
    design::bind(
        m_stack, m_options.mileage.mileageRates(),
        [this](const QList<mileage::MileageRate> &rates) {
            // Keeps the list as it arrived, so a change of number or date format can redraw the
            // rows without waiting for new rates.
            m_rates = rates;
            refresh();
        },
        [this](
            const QString &sentence) { return MileageTexts(l10n(this)).mileageRatesLoadFailed(sentence); });
    design::bind(this, m_options.mileage.numberMarks(), [this](const NumberMarks &) { refresh(); });
    design::bind(this, m_options.mileage.atelioDateFormat(), [this](const AtelioDateFormat &) { refresh(); });
}

bool RatesTab::showsEmptyState() const
{
    return m_stack->currentIndex() == 1;
}

// Redraws from m_rates and the current formats; all three bindings of the constructor end here.
void RatesTab::refresh()
{
    // A format may arrive before the first list. Stopping here keeps the empty state from being
    // shown while it is still unknown whether there are rates.
    if (!m_rates)
        return;
    const MileageTexts texts(l10n(this));
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    const AtelioDateFormat dates = m_options.mileage.atelioDateFormat().value();
    QList<mileage::MileageRate> rates = *m_rates;
    // Newest first, on a copy. Rates starting in 2023, 2025 and 2024 come out as 2025, 2024, 2023,
    // and rates with the same start keep the order they arrived in.
    std::stable_sort(
        rates.begin(), rates.end(), [](const mileage::MileageRate &a, const mileage::MileageRate &b) {
            return a.effectiveFrom > b.effectiveFrom;
        });
    QStringList keys;
    for (const mileage::MileageRate &r : rates)
        keys.push_back(r.uid);
    m_rows->setOrder(keys, [](QWidget *parent) -> QWidget * { return new ListRow(parent); });
    for (const mileage::MileageRate &r : rates) {
        auto *row = static_cast<ListRow *>(m_rows->row(r.uid));
        // The start is turned into local time before its date is taken, so 31 December 23:00 UTC
        // reads as 1 January two hours east of UTC. A unit other than kilometers is written as mi.
        row->set(design::IconName::priceQuote, texts.mileageRateTitle(r.jurisdiction, r.category, r.year),
            texts.mileageRateSubtitle(withDecimalMark(r.ratePerUnit.toString(), marks),
                r.unit == mileage::DistanceUnit::kilometers ? QStringLiteral("km") : QStringLiteral("mi"),
                dates.shortText(r.effectiveFrom.toLocalTime().date())));
        // Holds a copy of the rate. Each refresh replaces the closure, so the form opens with the
        // values the row shows.
        row->onOpen = [this, r] { showRateForm(this, m_options, r); };
    }
    m_stack->setCurrentIndex(rates.isEmpty() ? 1 : 0);
}

// --- rules ----------------------------------------------------------------------

RulesTab::RulesTab(MileageScreenOptions options, QWidget *parent)
    : QWidget(parent)
    , m_options(options)
    , m_commands(options.mileage.commands())
{
    setObjectName(QStringLiteral("mileage-rules"));
    const MileageTexts texts(l10n(this));
    m_stack = listStack(m_rows,
        new MileageEmptyState(
            design::IconName::rule, texts.mileageRulesEmptyTitle(), texts.mileageRulesEmptyBody(), this),
        this);
    design::bind(
        m_stack, m_options.mileage.classificationRules(),
        [this](const QList<mileage::ClassificationRule> &rules) { showList(rules); },
        [this](
            const QString &sentence) { return MileageTexts(l10n(this)).mileageRulesLoadFailed(sentence); });
}

bool RulesTab::showsEmptyState() const
{
    return m_stack->currentIndex() == 1;
}

QToolButton *RulesTab::deleteOf(const QString &uid) const
{
    return buttonNamed<QToolButton>(m_rows->row(uid), "rule-delete");
}

void RulesTab::showList(const QList<mileage::ClassificationRule> &rules)
{
    const MileageTexts texts(l10n(this));
    QList<mileage::ClassificationRule> sorted = rules;
    // By character code, case included.
    std::stable_sort(sorted.begin(), sorted.end(),
        [](const mileage::ClassificationRule &a, const mileage::ClassificationRule &b) {
            // A capital sorts ahead of a small letter: "Zoo" comes before "apple", because Z is 90
            // and a is 97. Rules with an empty label come first, even though their rows show the
            // kind instead.
            return a.label.compare(b.label) < 0;
        });
    QStringList keys;
    for (const mileage::ClassificationRule &r : sorted)
        keys.push_back(r.uid);
    m_rows->setOrder(keys, [texts](QWidget *parent) -> QWidget * {
        auto *row = new ListRow(parent);
        auto *remove = iconButton(design::IconName::trash, texts.mileageDeleteRule(), row);
        remove->setObjectName(QStringLiteral("rule-delete"));
        row->addTrailing(remove);
        return row;
    });
    for (const mileage::ClassificationRule &r : sorted) {
        auto *row = static_cast<ListRow *>(m_rows->row(r.uid));
        const QString kind = ruleKindName(texts, r.kind);
        // An inactive rule stays in the list, told apart by its icon and the extra word in the
        // subtitle. A rule without a label takes its kind as title, so the row is not left
        // nameless.
        row->set(r.active ? design::IconName::rule : design::IconName::ruleFolder,
            r.label.isEmpty() ? kind : r.label,
            texts.mileageRuleSubtitle(kind,
                r.classification == mileage::TripClassification::business ? texts.mileageBusiness()
                                                                          : texts.mileagePersonal(),
                r.active ? QString() : QStringLiteral("inactive")));
        row->onOpen = [this, r] { showRuleForm(this, m_options, r); };
        QToolButton *remove = deleteOf(r.uid);
        // Clears the connection from an earlier list, as for the vehicle buttons, so one click
        // asks once.
        remove->disconnect(this);
        connect(remove, &QToolButton::clicked, this, [this, r] { design::run(this, this->remove(r)); });
    }
    m_stack->setCurrentIndex(sorted.isEmpty() ? 1 : 0);
}

// Works like VehiclesTab::remove: the words are made now, and the uid is copied into the closure
// that runs after a yes.
QCoro::Task<void> RulesTab::remove(mileage::ClassificationRule rule)
{
    const MileageTexts texts(l10n(this));
    return deleteAfterAsking(this, m_life.token(), texts.mileageDeleteRuleTitle(),
        texts.mileageDeleteRuleBody(rule.label),
        [this, uid = rule.uid] { return m_commands.deleteClassificationRule(uid); });
}

} // namespace tl::ui
