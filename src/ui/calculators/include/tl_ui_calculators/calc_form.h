#pragma once

// The input model of one open calculator dialog: the value behind each
// field, read from what the user types, and the debounced save of the
// last inputs. Lives as long as its dialog, on the UI thread.

#include "tl_core/money/money.h"
#include "tl_core/time/clock.h"
#include "tl_state/calculators_store.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tl::ui {

// How long after the last edit the inputs are saved.
inline constexpr Duration calcSaveDelay {600};

class CalcForm {
public:
    // `saved`: this dialog's entry of the file, as loaded. The clock and the
    // store's writer outlive the form.
    CalcForm(NumberMarks marks, QString dialogName, std::function<void()> changed, CalcInputs saved,
        CalculatorsStore store, Clock &clock);
    // Disposes.
    ~CalcForm();
    CalcForm(const CalcForm &) = delete;
    CalcForm &operator=(const CalcForm &) = delete;

    // Registers a decimal key: the saved number when it is finite, else the
    // default, held to `places` decimals.
    void number(const QString &key, double fallback, int places = 2);
    // Registers a whole-number key: the saved number when it is a whole
    // number no larger than `max`, else the default.
    void integer(const QString &key, std::int64_t fallback, std::int64_t max = 1200);

    // The current values; an unregistered key is a programming error.
    [[nodiscard]] double n(const QString &key) const;
    [[nodiscard]] std::int64_t i(const QString &key) const;
    // The text the key's field opens with.
    [[nodiscard]] QString text(const QString &key) const;

    // Why a field's text was not taken.
    enum class Refusal { notNumber, tooManyDigits, notWholeNumber, aboveMaximum };
    // The key's field now reads `text`: a value that reads (and, for a
    // whole number, is within its maximum) is taken and a save is scheduled;
    // anything else marks the key refused, so no result is drawn from the
    // value before it. The change callback runs either way.
    void edit(const QString &key, const QString &text);
    // Why the key's text was last refused; none while it reads.
    [[nodiscard]] std::optional<Refusal> refusal(const QString &key) const;
    [[nodiscard]] bool anyRefused() const;
    // The key's largest whole number.
    [[nodiscard]] std::int64_t maximum(const QString &key) const;
    // (Re)starts the save timer.
    void scheduleSave();
    [[nodiscard]] bool savePending() const { return m_timer != nullptr; }
    // The decimal values, then the whole numbers, in registration order, then `extra`.
    [[nodiscard]] CalcInputs snapshot(const CalcInputs &extra) const;

    void setExtraValues(std::function<CalcInputs()> extra) { m_extra = std::move(extra); }
    void setMaySave(std::function<bool()> maySave) { m_maySave = std::move(maySave); }

    // Writes a pending save at once, without waiting for it; then nothing more is written.
    void dispose();

private:
    struct NumberKey {
        QString key;
        double value;
        int places;
        std::optional<Refusal> refused = std::nullopt;
    };
    struct IntegerKey {
        QString key;
        std::int64_t value;
        std::int64_t max;
        std::optional<Refusal> refused = std::nullopt;
    };
    void write();
    [[nodiscard]] NumberKey *numberKey(const QString &key);
    [[nodiscard]] IntegerKey *integerKey(const QString &key);
    [[nodiscard]] const NumberKey *numberKey(const QString &key) const;
    [[nodiscard]] const IntegerKey *integerKey(const QString &key) const;

    NumberMarks m_marks;
    QString m_name;
    std::function<void()> m_changed;
    CalcInputs m_saved;
    CalculatorsStore m_store;
    Clock &m_clock;
    std::vector<NumberKey> m_numbers;
    std::vector<IntegerKey> m_integers;
    QList<QPair<QString, QString>> m_texts;
    std::unique_ptr<Timer> m_timer;
    bool m_disposed = false;
    std::function<CalcInputs()> m_extra = [] { return CalcInputs(); };
    std::function<bool()> m_maySave = [] { return true; };
};

} // namespace tl::ui
