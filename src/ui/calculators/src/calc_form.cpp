/*
 * Holds the numbers behind one calculator's fields, keyed by name, and saves them a short while
 * after the user types. The keys are registered first through number and integer, which take the
 * saved value or a fallback; after that edit turns each new text into a number or a refusal, tells
 * the listener and starts the save timer. When the timer fires, write puts a snapshot of the
 * values into the store. A save still pending when the form goes is written by dispose, which the
 * destructor calls.
 */
#include "tl_ui_calculators/calc_form.h"

#include "tl_core/calculators/calc_input.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/money/decimal.h"
#include "tl_core/money/typed_number.h"
#include "tl_design/failure_report.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

namespace tl::ui {

CalcForm::CalcForm(NumberMarks marks, QString dialogName, std::function<void()> changed, CalcInputs saved,
    CalculatorsStore store, Clock &clock)
    : m_marks(std::move(marks))
    , m_name(std::move(dialogName))
    , m_changed(std::move(changed))
    , m_saved(std::move(saved))
    , m_store(std::move(store))
    , m_clock(clock)
{
}

CalcForm::~CalcForm()
{
    dispose();
}

// The starting value is turned into the field's text and parsed back, so the first result is
// worked out from the number the user sees. A saved value that is missing or not finite gives way
// to the fallback.
void CalcForm::number(const QString &key, double fallback, int places)
{
    const std::optional<double> stored = calcNumber(calcInput(m_saved, key));
    double value = fallback;
    if (stored && std::isfinite(*stored))
        value = *stored;
    const Decimal exact = Decimal::parse(QString::number(value, 'f', 6));
    const QString text = amountEntryText(exact, m_marks, {.decimalPlaces = places});
    m_numbers.push_back({key, parseCalcNumber(text, m_marks).value_or(value), places});
    m_texts.append({key, text});
}

void CalcForm::integer(const QString &key, std::int64_t fallback, std::int64_t max)
{
    const std::optional<double> stored = calcNumber(calcInput(m_saved, key));
    std::int64_t value = fallback;
    if (stored) {
        const double d = *stored;
        // An unfit saved value is replaced by the fallback, not clamped: with a max of 480, both
        // 12.5 and 500 are dropped. The tests come before the cast because a double beyond the
        // integer's range has no defined conversion.
        if (std::isfinite(d) && d == std::trunc(d) && d <= static_cast<double>(max) && d >= -9.0e15)
            value = static_cast<std::int64_t>(d);
    }
    m_integers.push_back({key, value, max});
    m_texts.append({key, QString::number(value)});
}

const CalcForm::NumberKey *CalcForm::numberKey(const QString &key) const
{
    for (const NumberKey &k : m_numbers)
        if (k.key == key)
            return &k;
    return nullptr;
}

const CalcForm::IntegerKey *CalcForm::integerKey(const QString &key) const
{
    for (const IntegerKey &k : m_integers)
        if (k.key == key)
            return &k;
    return nullptr;
}

CalcForm::NumberKey *CalcForm::numberKey(const QString &key)
{
    return const_cast<NumberKey *>(std::as_const(*this).numberKey(key));
}

CalcForm::IntegerKey *CalcForm::integerKey(const QString &key)
{
    return const_cast<IntegerKey *>(std::as_const(*this).integerKey(key));
}

double CalcForm::n(const QString &key) const
{
    const NumberKey *k = numberKey(key);
    if (!k)
        throw std::invalid_argument("CalcForm.n: no decimal key " + key.toStdString());
    return k->value;
}

std::int64_t CalcForm::i(const QString &key) const
{
    const IntegerKey *k = integerKey(key);
    if (!k)
        throw std::invalid_argument("CalcForm.i: no whole-number key " + key.toStdString());
    return k->value;
}

// Gives the text made when the key was registered; edit does not update it.
QString CalcForm::text(const QString &key) const
{
    for (const auto &[k, t] : m_texts)
        if (k == key)
            return t;
    throw std::invalid_argument("CalcForm.text: no key " + key.toStdString());
}

// A refused text leaves the last accepted number in place and only marks the key. With a max of
// 480, typing 500 over 360 records aboveMaximum while i still returns 360. The next accepted text
// clears the mark.
void CalcForm::edit(const QString &key, const QString &text)
{
    std::optional<Refusal> refused;
    if (IntegerKey *k = integerKey(key)) {
        const std::optional<std::int64_t> value = parseCalcInt(text);
        refused = !value      ? std::optional(Refusal::notWholeNumber)
            : *value > k->max ? std::optional(Refusal::aboveMaximum)
                              : std::nullopt;
        if (!refused)
            k->value = *value;
        k->refused = refused;
    } else if (NumberKey *d = numberKey(key)) {
        const std::optional<double> value = parseCalcNumber(text, m_marks);
        // A number is worked with as a binary double: one with more digits
        // than a double holds would be worked with as another number.
        refused = !value ? std::optional(Refusal::notNumber)
            : !fitsADouble(parseAmount(text.trimmed(), m_marks).value_or(Decimal()))
            ? std::optional(Refusal::tooManyDigits)
            : std::nullopt;
        if (!refused)
            d->value = *value;
        d->refused = refused;
    } else {
        throw std::invalid_argument("CalcForm.edit: no key " + key.toStdString());
    }
    // Runs after a refusal too, so the listener can show it. Only an accepted text starts a save,
    // but one already pending still goes ahead with the last accepted values.
    if (m_changed)
        m_changed();
    if (!refused)
        scheduleSave();
}

std::optional<CalcForm::Refusal> CalcForm::refusal(const QString &key) const
{
    if (const IntegerKey *k = integerKey(key))
        return k->refused;
    if (const NumberKey *d = numberKey(key))
        return d->refused;
    throw std::invalid_argument("CalcForm.refusal: no key " + key.toStdString());
}

bool CalcForm::anyRefused() const
{
    return std::any_of(
               m_numbers.begin(), m_numbers.end(), [](const NumberKey &k) { return k.refused.has_value(); })
        || std::any_of(
            m_integers.begin(), m_integers.end(), [](const IntegerKey &k) { return k.refused.has_value(); });
}

std::int64_t CalcForm::maximum(const QString &key) const
{
    const IntegerKey *k = integerKey(key);
    if (!k)
        throw std::invalid_argument("CalcForm.maximum: no whole-number key " + key.toStdString());
    return k->max;
}

void CalcForm::scheduleSave()
{
    if (m_disposed)
        return;
    // There is one timer for the form, so each accepted edit puts a fresh delay in place of the
    // pending one.
    m_timer = m_clock.startTimer(calcSaveDelay, [this] { write(); });
}

// A key in extra that is also a field's key overrides the field's value; other keys are appended.
CalcInputs CalcForm::snapshot(const CalcInputs &extra) const
{
    CalcInputs out;
    for (const NumberKey &k : m_numbers)
        out.append({k.key, QVariant(k.value)});
    for (const IntegerKey &k : m_integers)
        out.append({k.key, QVariant(static_cast<qlonglong>(k.value))});
    for (const auto &[key, value] : extra) {
        bool replaced = false;
        for (auto &member : out)
            if (member.first == key) {
                member.second = value;
                replaced = true;
            }
        if (!replaced)
            out.append({key, value});
    }
    return out;
}

void CalcForm::write()
{
    // The timer may be the caller: let it go only once this call is done with it.
    const std::unique_ptr<Timer> fired = std::move(m_timer);
    if (!m_maySave())
        return;
    // The entries are loaded again at each write, so the list saved is the current one with this
    // form's entry put in.
    CalcEntries entries = m_store.load();
    putCalcEntry(entries, m_name, snapshot(m_extra()));
    // The form is no widget and may be going: a failed write is logged.
    design::run(nullptr, m_store.save(std::move(entries)));
}

// A pending timer means unsaved edits, so they are written at once. Later calls find no timer and
// do nothing. As the destructor can end up here, whatever m_maySave and m_extra refer to must
// outlive the form unless dispose was called earlier.
void CalcForm::dispose()
{
    const bool pending = m_timer != nullptr;
    m_timer.reset();
    if (pending && !m_disposed)
        write();
    m_disposed = true;
}

} // namespace tl::ui
