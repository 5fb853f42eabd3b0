#pragma once

// The calculators' last-used inputs: one small JSON file in the per-user
// support folder, shared by every document. Stateless: each load reads the
// file afresh and each save rewrites it whole through the atomic writer.

#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include <optional>

namespace tl {

class AtomicFileWriter;

// One dialog's inputs, in the order they are written: a double is a decimal
// field, a whole number an integer field, a text a date; whatever else a
// file held comes back as the toolkit reads JSON.
using CalcInputs = QList<QPair<QString, QVariant>>;
// One dialog's entry: its inputs, and the entry's JSON text as the file held
// it, so an entry no dialog replaced is written back exactly as read (its
// members' order and "1000.0" kept). Empty text: written from the inputs.
struct CalcEntry {
    QString name;
    CalcInputs inputs;
    QString text = {};
};
// Every dialog's entry, in file order.
using CalcEntries = QList<CalcEntry>;

// The member of `key`, or an invalid value.
[[nodiscard]] QVariant calcInput(const CalcInputs &inputs, const QString &key);
// A member that is a number (whole or not), as a double.
[[nodiscard]] std::optional<double> calcNumber(const QVariant &value);
// The inputs saved under `name`; empty when there are none.
[[nodiscard]] CalcInputs calcEntry(const CalcEntries &entries, const QString &name);
// `inputs` under `name`, replacing that entry whole (its text too); other
// entries stay as they were read.
void putCalcEntry(CalcEntries &entries, const QString &name, CalcInputs inputs);

// The file's text: compact JSON, members in the given order; a double is
// written with its decimal point (1000 as 1000.0), an integer without; an
// entry that holds its text as read is written as that text.
[[nodiscard]] QString encodeCalcEntries(const CalcEntries &entries);
// Lenient: anything but a JSON object of objects reads as nothing stored;
// top-level members that are not objects are left out. A number with a
// point but no fraction reads as a whole number.
[[nodiscard]] CalcEntries decodeCalcEntries(const QByteArray &bytes);

// The store over one file, on the UI thread; the writer outlives it.
class CalculatorsStore {
public:
    CalculatorsStore(QString path, AtomicFileWriter &writer);

    [[nodiscard]] const QString &path() const { return m_path; }
    // Never fails: a missing, unreadable or malformed file gives nothing stored.
    [[nodiscard]] CalcEntries load() const;
    // Never fails: a write that cannot be made is lost.
    QCoro::Task<void> save(CalcEntries entries);

private:
    QString m_path;
    AtomicFileWriter &m_writer;
};

} // namespace tl
