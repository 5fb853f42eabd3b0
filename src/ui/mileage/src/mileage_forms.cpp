/*
 * Builds the four entry forms of the mileage area and turns what is typed into one write each. A
 * show function opens a form window-modal; the derived constructor fills the column that
 * MileageForm made and calls finishLayout last. The save button runs MileageForm::save, which asks
 * the derived write() for a task: none means a field refused and its message is showing, otherwise
 * the task is awaited and the form closes or, after a failure, becomes usable again. Amounts are
 * read with the user's number marks, while a rule's coordinates and radius go through readNumber
 * with a plain point. The pickers are coroutines too, so code after a wait first checks a life
 * guard, as the form may be gone by then.
 */
#include "tl_ui_mileage/mileage_page.h"

#include "mileage_widgets.h"

#include "tl_core/ids/uid.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/money/typed_number.h"
#include "tl_core/validation.h"
#include "tl_design/amount_entry.h"
#include "tl_design/bind.h"
#include "tl_design/date_picker.h"
#include "tl_design/dialog_end.h"
#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_design/gauge_and_reveal.h"
#include "tl_design/segmented_choice.h"
#include "tl_design/theme.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"
#include "tl_l10n/texts/mileage.h"
#include "tl_mileage/mileage_format.h"
#include "tl_state/areas/mileage/mileage_cells.h"
#include "tl_state/prefs/date_entry.h"
#include "tl_state/prefs/formats.h"
#include "tl_state/view_preferences.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTimeEdit>
#include <QVBoxLayout>

#include <cmath>

namespace tl::ui {

using mileage::TripClassification;
using namespace mileage_widgets;

namespace {

// The buddy ties the label to its input, so a mnemonic in the label's text moves the focus there.
// The two properties are read by the style sheet and are set before the label is first shown.
QLabel *caption(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    label->setProperty("tone", QStringLiteral("variant"));
    label->setBuddy(buddy);
    return label;
}

// The worded check of an amount field, the two-readings sentence included.
std::optional<QString> amountMessage(
    const QString &text, const NumberMarks &marks, const AmountRules &rules, const AppLocalizations &table)
{
    // A blank optional field passes before any validation runs, so an odometer left empty or
    // holding spaces gives no message. A blank required field goes on to Validate::amount.
    if (text.trimmed().isEmpty() && !rules.required)
        return std::nullopt;
    const ValidationResult check = Validate::amount(text, marks, rules);
    // The rules' verdict comes first and the two-readings sentence is asked for only when they
    // found nothing wrong. Callers treat either text as a refusal, so an ambiguous amount stops
    // the save just as an invalid one does.
    std::optional<QString> message = design::AmountValidationMessages::messageIn(check, table, rules.field);
    if (!message)
        message = design::AmountValidationMessages::ambiguityMessage(table, text, marks);
    return message;
}

// Required is fixed here, so this suits only fields that must be filled; an optional one such as
// the plate is saved without this check. `max` is the length limit, 8 for a jurisdiction and 200
// for the names, labels and categories.
std::optional<QString> textMessage(const QString &text, const QString &field, const QString &label, int max)
{
    return Validate::text(text, field, label, {.max = max, .required = true}).messageFor(field);
}

// The shortest text that reads back as the value; a whole number keeps ".0".
QString coordinateText(double value)
{
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    // Adds ".0" when the text has no point, no exponent and is a real number: 150 becomes "150.0",
    // 51.5 stays "51.5". The test for "n" catches both "nan" and "inf", which must not get a
    // suffix.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))
        && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

// Read with "." as the decimal point only; a number a double would not hold
// exactly is refused, never worked with as another number.
std::optional<double> readNumber(const QString &text)
{
    // The text goes through Decimal first because a direct conversion to double would round
    // silently; fitsADouble can then refuse a number whose digits would be lost. Blank or
    // unreadable text ends here as well, so callers get nothing rather than 0.
    const std::optional<Decimal> typed = Decimal::tryParse(text.trimmed());
    if (!typed || !fitsADouble(*typed))
        return std::nullopt;
    const double value = typed->toDouble();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

// Asks for a time in a small modal dialog and gives nothing on Cancel. The dialog deletes itself
// when closed, so its widgets must not be read once the wait is over.
QCoro::Task<std::optional<QTime>> pickTime(QWidget *parent, QTime initial)
{
    QPointer<QDialog> dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setObjectName(QStringLiteral("mileage-time-picker"));
    dialog->setWindowTitle(MileageTexts(l10n(parent)).mileagePickTime());
    auto *column = new QVBoxLayout(dialog);
    auto *edit = new QTimeEdit(initial, dialog);
    edit->setObjectName(QStringLiteral("mileage-time"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    column->addWidget(edit);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    QTime picked;
    // Copies the time while the editor still exists. `picked` lives in the coroutine's frame and
    // starts invalid, so a dialog that ends without this signal is caught by the isValid test
    // below.
    QObject::connect(dialog, &QDialog::accepted, edit, [&picked, edit] { picked = edit->time(); });
    dialog->open();
    edit->setFocus();
    const int result = co_await design::dialogEnd(dialog.data());
    if (result != QDialog::Accepted || !picked.isValid())
        co_return std::nullopt;
    co_return picked;
}

// The typed pattern and the shown text both come from the same format, so a date the picker
// displays has the order it expects to be typed in. The lambda holds its own copy of the format
// because the settings outlive this call's reference.
design::DatePickerSettings dateSettings(const AtelioDateFormat &format)
{
    return design::typedDateSettings(
        dateEntryPattern(format.order()), [format](QDate d) { return format.shortText(d); });
}

} // namespace

// --- the form base --------------------------------------------------------------

MileageForm::MileageForm(
    MileageScreenOptions options, const QString &title, const QString &saveLabel, int width, QWidget *parent)
    : QDialog(parent)
    , m_options(std::move(options))
    , m_commands(m_options.mileage.commands())
{
    // Lays out the frame that the derived forms share: heading, scrolling column, buttons.
    // m_commands is a reference taken out of m_options, so m_options has to stay declared before
    // it. The column is still empty here; the derived constructor adds its fields afterwards and
    // then calls finishLayout.
    setWindowTitle(title);
    const MileageTexts texts(l10n(this));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(8);
    auto *heading = new QLabel(title, this);
    heading->setProperty("textStyle", QStringLiteral("titleLarge"));
    column->addWidget(heading);
    // The fields sit in a body of fixed width inside the scrolling part, which takes the spare
    // height. The buttons are added outside it and so stay in view when the messages make a form
    // taller than its window.
    auto *body = new QWidget(this);
    body->setFixedWidth(width);
    m_fields = new QVBoxLayout(body);
    m_fields->setContentsMargins(0, 0, 0, 0);
    m_fields->setSpacing(6);
    column->addWidget(new design::ScrollableReveal(body, this), 1);
    auto *actions = new QHBoxLayout();
    actions->addStretch(1);
    m_cancel = new QPushButton(texts.mileageCancel(), this);
    m_cancel->setObjectName(QStringLiteral("mileage-form-cancel"));
    m_save = new QPushButton(saveLabel, this);
    m_save->setObjectName(QStringLiteral("mileage-form-save"));
    m_save->setProperty("buttonStyle", QStringLiteral("filled"));
    // As the default button it also answers Enter pressed in a line edit, so save() can be reached
    // without a click.
    m_save->setDefault(true);
    actions->addWidget(m_cancel);
    actions->addWidget(m_save);
    column->addLayout(actions);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The slot can't wait for a coroutine, so design::run is handed the task together with the
    // form.
    connect(m_save, &QPushButton::clicked, this, [this] { design::run(this, save()); });
}

// Puts a caption and its input into one small block and appends that to the column, or to the row
// given as `into`. The field's object name doubles as the stem of its message's name in
// messageUnder. A plain line edit is made when no field is passed.
QLineEdit *MileageForm::addField(const QString &label, const QString &name, QLineEdit *field, QLayout *into)
{
    QWidget *owner = m_fields->parentWidget();
    if (!field)
        field = new QLineEdit(owner);
    // A field built by the caller is moved under the body, the widget that owns m_fields, since a
    // layout can only manage children of its own widget.
    field->setParent(owner);
    field->setObjectName(name);
    field->setAccessibleName(label);
    auto *block = new QVBoxLayout();
    block->setSpacing(2);
    block->addWidget(caption(label, field, owner));
    block->addWidget(field);
    // The cast is unchecked, so `into` must be a box layout. The caller adds that row to fields()
    // itself; the stretch of 1 gives the fields of a row equal shares of the width.
    if (into)
        static_cast<QBoxLayout *>(into)->addLayout(block, 1);
    else
        m_fields->addLayout(block);
    return field;
}

// Makes the error line of a field and places it by searching the column for the block that holds
// the field. A field in a row is found only after that row was added to fields(), so call this
// after addLayout; otherwise the message lands at the end of the column.
QLabel *MileageForm::messageUnder(QLineEdit *field)
{
    QLabel *message = design::fieldErrorLine(m_fields->parentWidget());
    message->setObjectName(field->objectName() + QStringLiteral("-message"));
    // Directly under the field, in the field's own block.
    for (int i = 0; i < m_fields->count(); ++i) {
        // Two depths are searched: a block directly in the column, as addField makes without
        // `into`, and a block inside a row, as it makes with one. Plain widgets in the column have
        // no layout and are passed over.
        if (auto *block = qobject_cast<QBoxLayout *>(m_fields->itemAt(i)->layout())) {
            if (block->indexOf(field) >= 0) {
                block->addWidget(message);
                return message;
            }
            for (int j = 0; j < block->count(); ++j) {
                if (auto *inner = qobject_cast<QBoxLayout *>(block->itemAt(j)->layout());
                    inner && inner->indexOf(field) >= 0) {
                    inner->addWidget(message);
                    return message;
                }
            }
        }
    }
    // Reached when the field is in neither place; the message then still shows, but at the bottom
    // of the column as it stands now.
    m_fields->addWidget(message);
    return message;
}

// Sizes the form to its content, so it belongs at the end of a derived constructor, when the
// fields are in place and filled.
void MileageForm::finishLayout()
{
    design::openAtContentSize(this);
}

// Locks both buttons during a write. A successful save doesn't undo this, because the form closes.
void MileageForm::setSaving(bool saving)
{
    m_saving = saving;
    m_save->setEnabled(!saving);
    m_cancel->setEnabled(!saving);
}

// Runs one save from check to close. The guard is taken before anything can wait, and after the
// wait the form is touched only through a test of it: the window can be closed and deleted while
// the write is under way.
QCoro::Task<void> MileageForm::save()
{
    // Stops a second save from starting a second write while the first is still awaited.
    if (m_saving)
        co_return;
    const auto self = m_life.guard(this);
    // Checks the fields and, when they pass, builds the task from their present values, so edits
    // made during the wait are not part of this write.
    std::optional<QCoro::Task<void>> writing = write();
    if (!writing) {
        // The messages under the fields take room of their own.
        design::fitToContent(this);
        co_return;
    }
    // Set only once there is a task to await; a refused field leaves the buttons as they were.
    setSaving(true);
    try {
        co_await std::move(*writing);
    } catch (...) {
        // With the form gone there is nowhere to show the failure, so it ends here and does not
        // leave the coroutine.
        if (!self)
            co_return;
        // The form stays, usable, for another try or Cancel.
        setSaving(false);
        // The exception has to be picked up inside the handler, where std::current_exception still
        // refers to it.
        showWriteFailed(self.get(), std::current_exception());
        co_return;
    }
    // Accepting closes the dialog, and openForm has set it to be deleted on close, so nothing may
    // use the form after this.
    if (self)
        accept();
}

namespace {

// Shows the dialog without blocking and hands it back at once. From then on the dialog owns its
// own end: it is deleted when it closes, so a caller who keeps the pointer longer needs a QPointer
// or the like.
QDialog *openForm(QDialog *dialog)
{
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->open();
    return dialog;
}

} // namespace

// --- trip form ------------------------------------------------------------------

TripFormDialog::TripFormDialog(
    MileageScreenOptions options, std::optional<mileage::Trip> trip, QWidget *parent)
    : MileageForm(options,
        trip ? MileageTexts(l10n(parent)).mileageTripFormEdit()
             : MileageTexts(l10n(parent)).mileageTripFormAdd(),
        trip ? MileageTexts(l10n(parent)).mileageSave() : MileageTexts(l10n(parent)).mileageAdd(), 400,
        parent)
    , m_trip(std::move(trip))
{
    // Fills the form from the trip, or with defaults for a new one. The widgets are made in the
    // order they appear, and each helper is called after the widgets it touches exist:
    // showVehicles needs m_vehicle, showTimes needs both buttons.
    setObjectName(QStringLiteral("trip-form"));
    const MileageTexts texts(l10n(this));
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    QWidget *owner = fields()->parentWidget();
    // A new trip starts and ends at the same moment, which write() accepts since it refuses only
    // an end before the start. The form works in local time throughout and goes back to UTC when
    // it writes.
    const QDateTime now = m_options.clock.now().toLocalTime();
    m_start = m_trip ? m_trip->startTime.toLocalTime() : now;
    m_end = m_trip ? m_trip->endTime.toLocalTime() : now;
    m_vehicleUid = m_trip ? m_trip->vehicleUid : std::nullopt;

    if (m_trip) {
        m_card = new TripRouteMapCard(*m_trip, m_options.tiles, owner);
        fields()->addWidget(m_card);
    }
    m_vehicle = new QComboBox(owner);
    m_vehicle->setObjectName(QStringLiteral("trip-vehicle"));
    m_vehicle->setAccessibleName(texts.mileageTripVehicle());
    fields()->addWidget(caption(texts.mileageTripVehicle(), m_vehicle, owner));
    fields()->addWidget(m_vehicle);
    // Gives the drop-down its "no vehicle" entry at once, before the vehicles cell has delivered a
    // list; the binding at the end of the constructor fills in the rest.
    showVehicles({});

    auto *times = new QHBoxLayout();
    m_startButton = new QPushButton(owner);
    m_startButton->setObjectName(QStringLiteral("trip-start"));
    m_endButton = new QPushButton(owner);
    m_endButton->setObjectName(QStringLiteral("trip-end"));
    for (QPushButton *b : {m_startButton, m_endButton}) {
        b->setProperty("buttonStyle", QStringLiteral("outlined"));
        // The times and the distance of a detected trip were measured, so they are shown but
        // locked. write() follows the same rule and leaves them as recorded.
        b->setEnabled(canEditDateTime());
        times->addWidget(b, 1);
    }
    fields()->addLayout(times);
    m_dateError = design::fieldErrorLine(owner);
    m_dateError->setObjectName(QStringLiteral("trip-date-error"));
    fields()->addWidget(m_dateError);
    showTimes();

    m_distance = addField(
        texts.mileageTripDistance(), QStringLiteral("trip-distance"), new design::AmountLineEdit({}, owner));
    m_distance->setEnabled(canEditDateTime());
    // Distances are stored in meters and edited in miles; write() converts back with
    // milesToMeters.
    if (m_trip)
        m_distance->setText(amountEntryText(mileage::metersToMiles(m_trip->distanceMeters), marks));
    design::UnderstoodLine *understood = design::understoodAmountLine(m_distance, {}, owner);
    design::setUnderstoodAmountMarks(understood, marks);
    fields()->addWidget(understood);
    // The message goes into the distance field's own block, so it appears between the field and
    // the line that repeats how the amount was understood, though that line was added earlier.
    m_distanceMessage = messageUnder(m_distance);

    m_detected = design::mutedNote(texts.mileageDetectedNote(), owner);
    m_detected->setObjectName(QStringLiteral("trip-detected-note"));
    m_detected->setVisible(m_trip && m_trip->autoDetected);
    fields()->addWidget(m_detected);

    m_purpose = addField(texts.mileageTripPurpose(), QStringLiteral("trip-purpose"));
    m_purpose->setText(m_trip ? m_trip->purpose : QString());
    m_note = new QPlainTextEdit(owner);
    m_note->setObjectName(QStringLiteral("trip-note"));
    m_note->setAccessibleName(texts.mileageTripNote());
    m_note->setTabChangesFocus(true);
    m_note->setFixedHeight(QFontMetrics(m_note->font()).lineSpacing() * 2 + 16);
    m_note->setPlainText(m_trip ? m_trip->note : QString());
    fields()->addWidget(caption(texts.mileageTripNote(), m_note, owner));
    fields()->addWidget(m_note);

    // Both fields join this row before the row joins the column. That order works because neither
    // gets a message line, which would need the row to be in place already.
    auto *odometers = new QHBoxLayout();
    m_odoStart = addField(texts.mileageOdometerStart(), QStringLiteral("trip-odometer-start"),
        new design::AmountLineEdit({}, owner), odometers);
    m_odoEnd = addField(texts.mileageOdometerEnd(), QStringLiteral("trip-odometer-end"),
        new design::AmountLineEdit({}, owner), odometers);
    fields()->addLayout(odometers);
    if (m_trip && m_trip->odometerStart)
        m_odoStart->setText(amountEntryText(*m_trip->odometerStart, marks));
    if (m_trip && m_trip->odometerEnd)
        m_odoEnd->setText(amountEntryText(*m_trip->odometerEnd, marks));
    // The understood lines form a second row with the same equal stretch, so each stays below its
    // own field.
    auto *odoLines = new QHBoxLayout();
    for (QLineEdit *field : {m_odoStart, m_odoEnd}) {
        design::UnderstoodLine *line = design::understoodAmountLine(field, {}, owner);
        design::setUnderstoodAmountMarks(line, marks);
        odoLines->addWidget(line, 1);
    }
    fields()->addLayout(odoLines);
    fields()->addWidget(design::mutedNote(texts.mileageOdometerHint(), owner));

    auto *segments = new QHBoxLayout();
    segments->setSpacing(0);
    // Button ids are the classification codes, which lets write() turn checkedId() straight back
    // into a classification. An exclusive group keeps a checked segment from being unchecked by a
    // click on it.
    m_classes = new QButtonGroup(this);
    m_classes->setObjectName(QStringLiteral("classificationGroup"));
    m_classes->setExclusive(true);
    for (TripClassification c :
        {TripClassification::unclassified, TripClassification::business, TripClassification::personal}) {
        auto *segment = new QPushButton(classificationName(texts, c), owner);
        segment->setObjectName(QStringLiteral("trip-class-%1").arg(code(c)));
        segment->setCheckable(true);
        segment->setProperty("segment", true);
        segment->setChecked(c == (m_trip ? m_trip->classification : TripClassification::unclassified));
        m_classes->addButton(segment, code(c));
        segments->addWidget(segment, 1);
    }
    new design::SegmentedChoice(m_classes);
    fields()->addLayout(segments);

    // `activated` comes from the user's choice and not from a refill by code, so it marks a real
    // decision: from here on a newer vehicle list no longer changes the selection. The "no
    // vehicle" entry carries an invalid QVariant and is stored as none, which counts as a decision
    // too.
    connect(m_vehicle, &QComboBox::activated, this, [this](int index) {
        const QVariant data = m_vehicle->itemData(index);
        m_vehicleUid = data.isValid() ? std::optional(data.toString()) : std::nullopt;
        m_vehicleChosen = true;
    });
    connect(m_startButton, &QPushButton::clicked, this, [this] { design::run(this, pick(true)); });
    connect(m_endButton, &QPushButton::clicked, this, [this] { design::run(this, pick(false)); });
    // textEdited fires for typing and not for setText, so the value that syncOdometer puts into
    // the other field does not come back here and start a loop.
    connect(m_odoStart, &QLineEdit::textEdited, this, [this] { syncOdometer(true); });
    connect(m_odoEnd, &QLineEdit::textEdited, this, [this] { syncOdometer(false); });

    // The binding gets a child widget of no size as its host. Each delivered list runs
    // showVehicles again, so that function has to cope with being called many times while the form
    // is open.
    auto *vehiclesHost = new QWidget(this);
    vehiclesHost->setFixedSize(0, 0);
    design::bind(vehiclesHost, m_options.mileage.vehicles(),
        [this](const QList<mileage::Vehicle> &vehicles) { showVehicles(vehicles); });
    finishLayout();
}

// True for a new trip and for one entered by hand. The constructor uses it to lock inputs and
// write() to decide whether the distance is checked.
bool TripFormDialog::canEditDateTime() const
{
    return !m_trip || !m_trip->autoDetected;
}

// Rebuilds the drop-down for a newly read list. The selection lives in m_vehicleUid and not in the
// combo box, so it survives the clearing.
void TripFormDialog::showVehicles(const QList<mileage::Vehicle> &vehicles)
{
    const MileageTexts texts(l10n(this));
    // Preselects the default vehicle for a new trip until the user picks one. The call with an
    // empty list sets m_vehiclePreselected, so when the real list arrives its default can still
    // replace that first result. An edited trip keeps the vehicle it has, even if that is none.
    if (!m_trip && !m_vehicleChosen && (!m_vehicleUid || m_vehiclePreselected)) {
        m_vehicleUid = mileage::resolveDefaultVehicleUid(vehicles);
        m_vehiclePreselected = true;
    }
    // Clearing and refilling change the current index several times; the blocker keeps those steps
    // from being signalled as changes.
    const QSignalBlocker still(m_vehicle);
    m_vehicle->clear();
    m_vehicle->addItem(texts.mileageNoVehicle(), QVariant());
    for (const mileage::Vehicle &v : vehicles)
        m_vehicle->addItem(v.name, v.uid);
    // A vehicle that is no longer live shows no entry; the trip keeps it unless one is picked.
    m_vehicle->setCurrentIndex(m_vehicleUid ? m_vehicle->findData(*m_vehicleUid) : 0);
}

// Writes both times onto their buttons. The date follows the user's format, the time is in 24
// hours; call it after any change of m_start or m_end.
void TripFormDialog::showTimes()
{
    const MileageTexts texts(l10n(this));
    const AtelioDateFormat dates = m_options.mileage.atelioDateFormat().value();
    const auto text = [&dates](const QDateTime &at) {
        return dates.shortText(at.date()) + QLatin1Char(' ') + at.time().toString(QStringLiteral("HH:mm"));
    };
    m_startButton->setText(texts.mileageTripStart(text(m_start)));
    m_endButton->setText(texts.mileageTripEnd(text(m_end)));
}

void TripFormDialog::takePicked(bool start, QDate day, QTime time)
{
    // Seconds are dropped, so 14:05:37 from the time picker becomes 14:05:00. The two buttons are
    // independent: moving the start past the end is allowed here and refused in write().
    const QDateTime value(day, QTime(time.hour(), time.minute(), 0), Qt::LocalTime);
    (start ? m_start : m_end) = value;
    showTimes();
}

// Asks for the day and then the time. Nothing is changed until both are given, so cancelling the
// time also drops the day just picked.
QCoro::Task<void> TripFormDialog::pick(bool start)
{
    const auto self = m_life.guard(this);
    // A copy, taken before the first wait, so the time picker starts from the same moment as the
    // date picker.
    const QDateTime current = start ? m_start : m_end;
    auto picking = design::pickDate(this, dateSettings(m_options.mileage.atelioDateFormat().value()),
        current.date(), QDate(2000, 1, 1), QDate(2100, 1, 1));
    const std::optional<QDate> day = co_await std::move(picking);
    // Either the form went away or the user cancelled; in both cases the time is not asked for.
    if (!self || !day)
        co_return;
    auto timing = pickTime(this, current.time());
    const std::optional<QTime> time = co_await std::move(timing);
    if (self && time)
        self->takePicked(start, *day, *time);
}

// Works out one odometer reading from the other and the distance, with the field just typed in as
// the fixed one. At 12.5 miles, typing a start of 100 sets the end to 112.5, and typing an end of
// 112.5 sets the start to 100. Editing the distance itself does not run this.
void TripFormDialog::syncOdometer(bool fromStart)
{
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    const std::optional<Decimal> distance = parseAmount(m_distance->text(), marks);
    // Without a readable distance there is nothing to add or subtract, and the other reading stays
    // as it is. The same holds below while the typed reading can't be parsed.
    if (!distance)
        return;
    if (fromStart) {
        const std::optional<Decimal> start = parseAmount(m_odoStart->text(), marks);
        if (start)
            m_odoEnd->setText(amountEntryText(*start + *distance, marks));
        return;
    }
    const std::optional<Decimal> end = parseAmount(m_odoEnd->text(), marks);
    if (!end)
        return;
    Decimal start = *end - *distance;
    // An odometer can't stand below zero: an end of 5 with a distance of 12.5 gives -7.5, which is
    // shown as 0.
    if (start.isNegative())
        start = Decimal(0);
    m_odoStart->setText(amountEntryText(start, marks));
}

// Checks the distance, then the times, and stops at the first refusal. A refused distance
// therefore hides a wrong end time until the next try.
std::optional<QCoro::Task<void>> TripFormDialog::write()
{
    const AppLocalizations &table = l10n(this);
    const MileageTexts texts(table);
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    // Cleared before the distance check, which can return early and would otherwise leave a date
    // message from the last try on the form.
    design::showOrHide(m_dateError, {});
    if (canEditDateTime()) {
        // Zero is refused as well as a negative or missing distance, since a trip entered by hand
        // has to have gone somewhere.
        const std::optional<QString> message = amountMessage(m_distance->text(), marks,
            {.allowNegative = false,
                .allowZero = false,
                .field = QStringLiteral("distance"),
                .label = texts.mileageDistanceLabel(),
                .required = true},
            table);
        design::showOrHide(m_distanceMessage, message.value_or(QString()));
        if (message)
            return std::nullopt;
    }
    // Compares moments, not only days, and lets equal times pass, as a new trip has until one of
    // them is picked.
    if (m_end < m_start) {
        design::showOrHide(m_dateError, texts.mileageEndBeforeStart());
        return std::nullopt;
    }
    // An edited trip starts as a copy of the old one, so what the form doesn't show, such as the
    // confidence and the point count, is written back unchanged.
    mileage::Trip trip;
    if (m_trip)
        trip = *m_trip;
    else {
        trip.uid = newUid();
        trip.autoDetected = false;
        trip.confidence = 1.0;
        trip.pointCount = 0;
    }
    trip.vehicleUid = m_vehicleUid;
    // For a detected trip the copied times and distance stand. Reading them back from the widgets
    // would put values converted to miles and back in place of the measured ones.
    if (!trip.autoDetected) {
        trip.startTime = m_start.toUTC();
        trip.endTime = m_end.toUTC();
        trip.distanceMeters
            = mileage::milesToMeters(parseAmount(m_distance->text(), marks).value_or(Decimal(0)));
    }
    trip.classification = fromCode<TripClassification>(m_classes->checkedId());
    trip.purpose = m_purpose->text().trimmed();
    trip.note = m_note->toPlainText().trimmed();
    trip.odometerStart = parseAmount(m_odoStart->text(), marks);
    trip.odometerEnd = parseAmount(m_odoEnd->text(), marks);
    return m_commands.upsertTrip(trip);
}

// --- vehicle form ---------------------------------------------------------------

VehicleFormDialog::VehicleFormDialog(
    MileageScreenOptions options, std::optional<mileage::Vehicle> vehicle, QWidget *parent)
    : MileageForm(options,
        vehicle ? MileageTexts(l10n(parent)).mileageVehicleFormEdit()
                : MileageTexts(l10n(parent)).mileageVehicleFormAdd(),
        vehicle ? MileageTexts(l10n(parent)).mileageSave() : MileageTexts(l10n(parent)).mileageAdd(), 360,
        parent)
    , m_vehicle(std::move(vehicle))
{
    // Builds the vehicle form. The odometer reading is optional, so for a vehicle without one the
    // field stays empty instead of showing 0.
    setObjectName(QStringLiteral("vehicle-form"));
    const MileageTexts texts(l10n(this));
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    QWidget *owner = fields()->parentWidget();
    m_name = addField(texts.mileageVehicleName(), QStringLiteral("vehicle-name"));
    m_nameMessage = messageUnder(m_name);
    m_plate = addField(texts.mileageVehiclePlate(), QStringLiteral("vehicle-plate"));
    m_odometer = addField(texts.mileageVehicleOdometer(), QStringLiteral("vehicle-odometer"),
        new design::AmountLineEdit({}, owner));
    design::UnderstoodLine *understood = design::understoodAmountLine(m_odometer, {}, owner);
    design::setUnderstoodAmountMarks(understood, marks);
    fields()->addWidget(understood);
    // Finds the odometer's block by itself, so the message sits right under the field although the
    // understood line was added to the column first.
    m_odometerMessage = messageUnder(m_odometer);
    if (m_vehicle) {
        m_name->setText(m_vehicle->name);
        m_plate->setText(m_vehicle->plate);
        if (m_vehicle->odometerStart)
            m_odometer->setText(amountEntryText(*m_vehicle->odometerStart, marks));
    }
    finishLayout();
    m_name->setFocus();
}

// Checks the name and the odometer and shows both results before deciding, so the user sees
// everything to correct at once. The plate is free text and isn't checked.
std::optional<QCoro::Task<void>> VehicleFormDialog::write()
{
    const AppLocalizations &table = l10n(this);
    const MileageTexts texts(table);
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    const std::optional<QString> name
        = textMessage(m_name->text(), QStringLiteral("name"), texts.mileageVehicleName(), 200);
    design::showOrHide(m_nameMessage, name.value_or(QString()));
    // An odometer may read zero, unlike a trip's distance, and may be left out altogether.
    const std::optional<QString> odometer = amountMessage(m_odometer->text(), marks,
        {.allowNegative = false,
            .allowZero = true,
            .field = QStringLiteral("odometer"),
            .label = texts.mileageOdometerLabel(),
            .required = false},
        table);
    design::showOrHide(m_odometerMessage, odometer.value_or(QString()));
    if (name || odometer)
        return std::nullopt;
    // Built from nothing and not from the old vehicle, so whatever the form doesn't ask for must
    // be carried over by hand below; a field added to Vehicle needs a line here too.
    mileage::Vehicle vehicle;
    vehicle.uid = m_vehicle ? m_vehicle->uid : newUid();
    vehicle.name = m_name->text().trimmed();
    vehicle.plate = m_plate->text().trimmed();
    vehicle.odometerStart
        = m_odometer->text().trimmed().isEmpty() ? std::nullopt : parseAmount(m_odometer->text(), marks);
    // The form has no input for these two. An edit keeps them as they are, and a new vehicle
    // starts active and not as the default.
    vehicle.active = m_vehicle ? m_vehicle->active : true;
    vehicle.isDefault = m_vehicle ? m_vehicle->isDefault : false;
    vehicle.deletedAt = std::nullopt;
    return m_commands.upsertVehicle(vehicle);
}

// --- rate form ------------------------------------------------------------------

RateFormDialog::RateFormDialog(
    MileageScreenOptions options, std::optional<mileage::MileageRate> rate, QWidget *parent)
    : MileageForm(options,
        rate ? MileageTexts(l10n(parent)).mileageRateFormEdit()
             : MileageTexts(l10n(parent)).mileageRateFormAdd(),
        rate ? MileageTexts(l10n(parent)).mileageSave() : MileageTexts(l10n(parent)).mileageAdd(), 360,
        parent)
    , m_rate(std::move(rate))
{
    // Builds the rate form, with the values set after the layout is complete. A new rate opens
    // with a jurisdiction, the current year, a category and miles already filled in; only the rate
    // itself is left blank, so it has to be typed.
    setObjectName(QStringLiteral("rate-form"));
    const MileageTexts texts(l10n(this));
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    QWidget *owner = fields()->parentWidget();
    // The year comes from the page's clock in local time. With a clock in 2031 a new rate shows
    // 2031 and takes effect on 1 January 2031 at midnight local time.
    const int year = m_options.clock.now().toLocalTime().date().year();
    m_effectiveFrom
        = m_rate ? m_rate->effectiveFrom : QDateTime(QDate(year, 1, 1), QTime(0, 0), Qt::LocalTime);

    m_jurisdiction = addField(texts.mileageRateJurisdictionField(), QStringLiteral("rate-jurisdiction"));
    m_messages.insert(QStringLiteral("jurisdiction"), messageUnder(m_jurisdiction));
    auto *pair = new QHBoxLayout();
    m_year = addField(texts.mileageRateYear(), QStringLiteral("rate-year"), nullptr, pair);
    // Lets in digits only, or nothing at all. The range can't be judged while typing, as "20" must
    // be allowed on the way to a full year, so write() does that.
    m_year->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("\\d*")), m_year));
    m_year->setInputMethodHints(Qt::ImhDigitsOnly);
    m_category = addField(texts.mileageRateCategory(), QStringLiteral("rate-category"), nullptr, pair);
    // The row has to be in the column before the messages below are made, because messageUnder
    // looks for the fields there.
    fields()->addLayout(pair);
    m_messages.insert(QStringLiteral("year"), messageUnder(m_year));
    m_messages.insert(QStringLiteral("category"), messageUnder(m_category));
    auto *second = new QHBoxLayout();
    m_perUnit = addField(texts.mileageRatePerUnit(), QStringLiteral("rate-per-unit"),
        new design::AmountLineEdit({}, owner), second);
    m_unit = new QComboBox(owner);
    m_unit->setObjectName(QStringLiteral("rate-unit"));
    m_unit->setAccessibleName(texts.mileageRateUnit());
    m_unit->addItem(texts.mileagePerMile(), code(mileage::DistanceUnit::miles));
    m_unit->addItem(texts.mileagePerKm(), code(mileage::DistanceUnit::kilometers));
    auto *unitBlock = new QVBoxLayout();
    unitBlock->setSpacing(2);
    unitBlock->addWidget(caption(texts.mileageRateUnit(), m_unit, owner));
    unitBlock->addWidget(m_unit);
    second->addLayout(unitBlock, 1);
    fields()->addLayout(second);
    design::UnderstoodLine *understood = design::understoodAmountLine(m_perUnit, {}, owner);
    design::setUnderstoodAmountMarks(understood, marks);
    fields()->addWidget(understood);
    // The key is the one write() looks the message up by; a key that differs would give it a null
    // label.
    m_messages.insert(QStringLiteral("rate"), messageUnder(m_perUnit));
    m_effective = new QPushButton(owner);
    m_effective->setObjectName(QStringLiteral("rate-effective"));
    m_effective->setProperty("buttonStyle", QStringLiteral("outlined"));
    fields()->addWidget(m_effective);

    m_jurisdiction->setText(m_rate ? m_rate->jurisdiction : QStringLiteral("US"));
    m_year->setText(QString::number(m_rate ? m_rate->year : year));
    m_category->setText(m_rate ? m_rate->category : QStringLiteral("business"));
    m_perUnit->setText(m_rate ? amountEntryText(m_rate->ratePerUnit, marks) : QString());
    // Looks the entry up by its code and not by its position, so the entries can be reordered
    // freely.
    m_unit->setCurrentIndex(m_unit->findData(code(m_rate ? m_rate->unit : mileage::DistanceUnit::miles)));
    showEffective();
    connect(m_effective, &QPushButton::clicked, this, [this] { design::run(this, pick()); });
    finishLayout();
}

void RateFormDialog::showEffective()
{
    const AtelioDateFormat dates = m_options.mileage.atelioDateFormat().value();
    m_effective->setText(
        MileageTexts(l10n(this)).mileageEffectiveFrom(dates.shortText(m_effectiveFrom.date())));
}

// Takes the picked day at local midnight. For an edited rate pickedDay also gets the stored start
// in local time, for a new one nothing.
void RateFormDialog::takePicked(QDate day)
{
    const QDateTime picked(day, QTime(0, 0), Qt::LocalTime);
    m_effectiveFrom = design::pickedDay(
        picked, m_rate ? std::optional<QDateTime>(m_rate->effectiveFrom.toLocalTime()) : std::nullopt);
    showEffective();
}

// Shows the date picker opened at the current start date. Cancelling it leaves the date as it was.
QCoro::Task<void> RateFormDialog::pick()
{
    const auto self = m_life.guard(this);
    auto picking = design::pickDate(this, dateSettings(m_options.mileage.atelioDateFormat().value()),
        m_effectiveFrom.toLocalTime().date(), QDate(2000, 1, 1), QDate(2100, 1, 1));
    const std::optional<QDate> day = co_await std::move(picking);
    if (self && day)
        self->takePicked(*day);
}

// Judges all four inputs before showing anything, then updates all four messages, so a corrected
// field loses its message even when another is still refused.
std::optional<QCoro::Task<void>> RateFormDialog::write()
{
    const AppLocalizations &table = l10n(this);
    const MileageTexts texts(table);
    const NumberMarks marks = m_options.mileage.numberMarks().value();
    const std::optional<QString> jurisdiction = textMessage(
        m_jurisdiction->text(), QStringLiteral("jurisdiction"), texts.mileageRateJurisdiction(), 8);
    bool yearOk = false;
    const int year = m_year->text().trimmed().toInt(&yearOk);
    // 2000 and 2100 pass, 1999 and 2101 do not. Empty text fails toInt, so yearOk is what refuses
    // it.
    const std::optional<QString> yearMessage = yearOk && year >= 2000 && year <= 2100
        ? std::nullopt
        : std::optional(texts.mileageRateYearInvalid());
    const std::optional<QString> category
        = textMessage(m_category->text(), QStringLiteral("category"), texts.mileageRateCategory(), 200);
    const std::optional<QString> rate = amountMessage(m_perUnit->text(), marks,
        {.allowNegative = false,
            .allowZero = false,
            .field = QStringLiteral("rate"),
            .label = texts.mileageRateLabel(),
            .required = true},
        table);
    design::showOrHide(m_messages.value(QStringLiteral("jurisdiction")), jurisdiction.value_or(QString()));
    design::showOrHide(m_messages.value(QStringLiteral("year")), yearMessage.value_or(QString()));
    design::showOrHide(m_messages.value(QStringLiteral("category")), category.value_or(QString()));
    design::showOrHide(m_messages.value(QStringLiteral("rate")), rate.value_or(QString()));
    if (jurisdiction || yearMessage || category || rate)
        return std::nullopt;
    // Carries over only the uid of an edited rate; every other value comes from the form. The
    // typed year and the start date are separate inputs, and changing one doesn't move the other.
    mileage::MileageRate value;
    value.uid = m_rate ? m_rate->uid : newUid();
    value.jurisdiction = m_jurisdiction->text().trimmed();
    value.year = year;
    value.category = m_category->text().trimmed();
    value.ratePerUnit = parseAmount(m_perUnit->text(), marks).value_or(Decimal(0));
    value.unit = fromCode<mileage::DistanceUnit>(m_unit->currentData().toInt());
    value.effectiveFrom = m_effectiveFrom;
    return m_commands.upsertMileageRate(value);
}

// --- rule form ------------------------------------------------------------------

RuleFormDialog::RuleFormDialog(
    MileageScreenOptions options, std::optional<mileage::ClassificationRule> rule, QWidget *parent)
    : MileageForm(options,
        rule ? MileageTexts(l10n(parent)).mileageRuleFormEdit()
             : MileageTexts(l10n(parent)).mileageRuleFormAdd(),
        rule ? MileageTexts(l10n(parent)).mileageSave() : MileageTexts(l10n(parent)).mileageAdd(), 360,
        parent)
    , m_rule(std::move(rule))
{
    // Builds the rule form. Point B sits in a block of its own because a place rule needs one
    // point and the other kinds need two; showKind hides or shows it as a whole.
    setObjectName(QStringLiteral("rule-form"));
    const MileageTexts texts(l10n(this));
    QWidget *owner = fields()->parentWidget();
    m_label = addField(texts.mileageRuleLabelField(), QStringLiteral("rule-label"));
    // Messages are keyed by the field itself, so the check in write() needs just the field to find
    // where its text goes.
    m_messages.insert(m_label, messageUnder(m_label));
    m_kind = new QComboBox(owner);
    m_kind->setObjectName(QStringLiteral("rule-kind"));
    m_kind->setAccessibleName(texts.mileageRuleMatches());
    for (auto kind : {mileage::ClassificationRuleKind::matchPlace,
             mileage::ClassificationRuleKind::matchRoute, mileage::ClassificationRuleKind::commute})
        m_kind->addItem(ruleKindName(texts, kind), code(kind));
    fields()->addWidget(caption(texts.mileageRuleMatches(), m_kind, owner));
    fields()->addWidget(m_kind);
    m_class = new QComboBox(owner);
    m_class->setObjectName(QStringLiteral("rule-class"));
    m_class->setAccessibleName(texts.mileageRuleClassifyAs());
    m_class->addItem(texts.mileageBusiness(), code(TripClassification::business));
    m_class->addItem(texts.mileagePersonal(), code(TripClassification::personal));
    fields()->addWidget(caption(texts.mileageRuleClassifyAs(), m_class, owner));
    fields()->addWidget(m_class);

    // A minus sign has to be typable here, since southern latitudes and western longitudes are
    // negative.
    const auto coordinate = [owner] { return new design::AmountLineEdit({.allowNegative = true}, owner); };
    m_headingA = new QLabel(owner);
    m_headingA->setObjectName(QStringLiteral("pointAHeading"));
    m_headingA->setProperty("textStyle", QStringLiteral("titleSmall"));
    fields()->addWidget(m_headingA);
    auto *rowA = new QHBoxLayout();
    m_latA = addField(texts.mileageLatitude(), QStringLiteral("rule-lat-a"), coordinate(), rowA);
    m_lngA = addField(texts.mileageLongitude(), QStringLiteral("rule-lng-a"), coordinate(), rowA);
    // Added before the two messages below are made, for messageUnder to find the fields in it.
    fields()->addLayout(rowA);
    m_messages.insert(m_latA, messageUnder(m_latA));
    m_messages.insert(m_lngA, messageUnder(m_lngA));

    m_blockB = new QWidget(owner);
    m_blockB->setObjectName(QStringLiteral("pointBBlock"));
    auto *blockB = new QVBoxLayout(m_blockB);
    blockB->setContentsMargins(0, 0, 0, 0);
    blockB->setSpacing(2);
    auto *headingB = new QLabel(texts.mileageRulePointB(), m_blockB);
    headingB->setProperty("textStyle", QStringLiteral("titleSmall"));
    blockB->addWidget(headingB);
    auto *rowB = new QHBoxLayout();
    // Does for point B what addField does for the body. addField would make the inputs children of
    // the body, while these must belong to m_blockB to be hidden with it. The message is placed
    // directly, as the block is at hand.
    const auto pointField = [&](const QString &label, const QString &name) {
        auto *block = new QVBoxLayout();
        auto *field = new design::AmountLineEdit({.allowNegative = true}, m_blockB);
        field->setObjectName(name);
        field->setAccessibleName(label);
        block->addWidget(caption(label, field, m_blockB));
        block->addWidget(field);
        QLabel *message = design::fieldErrorLine(m_blockB);
        block->addWidget(message);
        m_messages.insert(field, message);
        rowB->addLayout(block, 1);
        return field;
    };
    m_latB = pointField(texts.mileageLatitude(), QStringLiteral("rule-lat-b"));
    m_lngB = pointField(texts.mileageLongitude(), QStringLiteral("rule-lng-b"));
    blockB->addLayout(rowB);
    fields()->addWidget(m_blockB);

    m_radius = addField(
        texts.mileageRuleRadius(), QStringLiteral("rule-radius"), new design::AmountLineEdit({}, owner));
    m_messages.insert(m_radius, messageUnder(m_radius));
    m_active = new QCheckBox(texts.mileageRuleActive(), owner);
    m_active->setObjectName(QStringLiteral("rule-active"));
    m_active->setProperty("switch", true);
    fields()->addWidget(m_active);

    m_label->setText(m_rule ? m_rule->label : QString());
    m_kind->setCurrentIndex(
        m_kind->findData(code(m_rule ? m_rule->kind : mileage::ClassificationRuleKind::matchPlace)));
    // A classification the drop-down does not offer shows no entry and is kept unless one is picked.
    m_class->setCurrentIndex(
        m_class->findData(code(m_rule ? m_rule->classification : TripClassification::business)));
    // Written with a point as the decimal mark whatever the user's number marks are, because
    // readNumber accepts that form only.
    if (m_rule && m_rule->pointA) {
        m_latA->setText(coordinateText(m_rule->pointA->latitude));
        m_lngA->setText(coordinateText(m_rule->pointA->longitude));
    }
    if (m_rule && m_rule->pointB) {
        m_latB->setText(coordinateText(m_rule->pointB->latitude));
        m_lngB->setText(coordinateText(m_rule->pointB->longitude));
    }
    // A new rule starts with a radius of 150 meters, shown as "150.0".
    m_radius->setText(coordinateText(m_rule ? m_rule->radiusMeters : 150.0));
    m_active->setChecked(m_rule ? m_rule->active : true);
    // The kind was set before the connection below exists, so the heading and point B have to be
    // brought in line once by hand.
    showKind();
    connect(m_kind, &QComboBox::currentIndexChanged, this, [this] { showKind(); });
    finishLayout();
}

// Fits the form to the chosen kind. Hiding point B keeps what was typed there, so switching to a
// place rule and back loses nothing while the form is open.
void RuleFormDialog::showKind()
{
    const MileageTexts texts(l10n(this));
    const bool place = fromCode<mileage::ClassificationRuleKind>(m_kind->currentData().toInt())
        == mileage::ClassificationRuleKind::matchPlace;
    m_headingA->setText(place ? texts.mileageRulePointEither() : texts.mileageRulePointA());
    m_blockB->setVisible(!place);
}

// Checks every input that counts for the chosen kind, shows each result, and builds the rule only
// if all passed.
std::optional<QCoro::Task<void>> RuleFormDialog::write()
{
    const MileageTexts texts(l10n(this));
    const auto kind = fromCode<mileage::ClassificationRuleKind>(m_kind->currentData().toInt());
    const bool needsB = kind != mileage::ClassificationRuleKind::matchPlace;
    bool valid = true;
    // Checks one number and sets or clears its message. The upper bound is included; the lower one
    // is excluded when openLow is set. So a latitude of -90 passes, while a radius of 0 is refused
    // and 0.5 passes. Text that readNumber can't read is refused with the same message.
    const auto check = [&](QLineEdit *field, double low, double high, bool openLow, const QString &message) {
        const std::optional<double> value = readNumber(field->text());
        const bool ok = value && (openLow ? *value > low : *value >= low) && *value <= high;
        design::showOrHide(m_messages.value(field), ok ? QString() : message);
        valid = valid && ok;
    };
    const std::optional<QString> label
        = textMessage(m_label->text(), QStringLiteral("label"), texts.mileageRuleLabel(), 200);
    design::showOrHide(m_messages.value(m_label), label.value_or(QString()));
    // Assigned, not combined, so it must come before the check calls: they can only turn `valid`
    // from true to false, and a later assignment would wipe out their refusals.
    valid = !label;
    check(m_latA, -90, 90, false, texts.mileageLatitudeInvalid());
    check(m_lngA, -180, 180, false, texts.mileageLongitudeInvalid());
    // Point B is hidden for a place rule, so whatever it holds is not judged; a refusal there
    // would block the save with a message nobody can see.
    if (needsB) {
        check(m_latB, -90, 90, false, texts.mileageLatitudeInvalid());
        check(m_lngB, -180, 180, false, texts.mileageLongitudeInvalid());
    }
    check(m_radius, 0, std::numeric_limits<double>::max(), true, texts.mileageRadiusInvalid());
    if (!valid)
        return std::nullopt;
    mileage::ClassificationRule rule;
    rule.uid = m_rule ? m_rule->uid : newUid();
    rule.kind = kind;
    // No current entry means the old classification is not among those offered and none was
    // picked, so the rule keeps it.
    rule.classification = m_class->currentIndex() >= 0
        ? fromCode<TripClassification>(m_class->currentData().toInt())
        : (m_rule ? m_rule->classification : TripClassification::business);
    // The optionals are dereferenced without a test because the checks above read the same texts
    // and returned early if one was unreadable. A new number used here needs its own check first.
    rule.pointA = mileage::GeoPoint {*readNumber(m_latA->text()), *readNumber(m_lngA->text())};
    // A place rule is written without a second point, so changing a rule from another kind to
    // place and saving drops its point B.
    if (needsB)
        rule.pointB = mileage::GeoPoint {*readNumber(m_latB->text()), *readNumber(m_lngB->text())};
    rule.radiusMeters = *readNumber(m_radius->text());
    rule.label = m_label->text().trimmed();
    rule.active = m_active->isChecked();
    rule.deletedAt = std::nullopt;
    return m_commands.upsertClassificationRule(rule);
}

// Opens the trip form, for a new trip when none is given. Without a widget to open over it does
// nothing and returns null, so callers must test the result before using it. The pointer is good
// until the form closes.
QDialog *showTripForm(QWidget *over, MileageScreenOptions options, std::optional<mileage::Trip> trip)
{
    return over
        ? openForm(new TripFormDialog(std::move(options), std::move(trip), design::dialogParent(over)))
        : nullptr;
}

// Without a vehicle the form adds one under a new uid; with one it edits that vehicle. The result
// is null when `over` is.
QDialog *showVehicleForm(QWidget *over, MileageScreenOptions options, std::optional<mileage::Vehicle> vehicle)
{
    return over
        ? openForm(new VehicleFormDialog(std::move(options), std::move(vehicle), design::dialogParent(over)))
        : nullptr;
}

// The form keeps its own copy of the rate, so a newer read of the rates doesn't change what is
// being edited.
QDialog *showRateForm(QWidget *over, MileageScreenOptions options, std::optional<mileage::MileageRate> rate)
{
    return over
        ? openForm(new RateFormDialog(std::move(options), std::move(rate), design::dialogParent(over)))
        : nullptr;
}

// Like the others it returns as soon as the form is open; the outcome of the save is not reported
// to the caller.
QDialog *showRuleForm(
    QWidget *over, MileageScreenOptions options, std::optional<mileage::ClassificationRule> rule)
{
    return over
        ? openForm(new RuleFormDialog(std::move(options), std::move(rule), design::dialogParent(over)))
        : nullptr;
}

} // namespace tl::ui
