/*
 * Fills an editable combo box with currencies and lets the user find one by typing any part of its
 * label. Entries show a label and carry the code as item data, which code() reads back and
 * codeChosen passes on when the user picks.
 */
#include "tl_design/currency_picker_field.h"

#include "tl_core/money/world_currencies.h"

#include <QCompleter>
#include <QSet>
#include <QSignalBlocker>

namespace tl::design {

QList<CurrencyPickerField::Entry> CurrencyPickerField::entriesFor(const QList<CurrencyInfo> &currencies)
{
    QList<Entry> out;
    QSet<QString> seen;
    for (const WorldCurrency &w : worldCurrencies()) {
        out.push_back({w.code, w.label()});
        seen.insert(w.code);
    }
    // World currencies come first and win over a given one with the same code, which is skipped.
    for (const CurrencyInfo &c : currencies) {
        if (seen.contains(c.code))
            continue;
        seen.insert(c.code);
        const QString name = c.name.trimmed();
        out.push_back({c.code, name.isEmpty() ? c.code : c.code + QStringLiteral(" — ") + name});
    }
    return out;
}

CurrencyPickerField::CurrencyPickerField(
    QString value, QList<CurrencyInfo> currencies, std::optional<QString> emptyChoiceLabel, QWidget *parent)
    : QComboBox(parent)
    , m_emptyChoice(std::move(emptyChoiceLabel))
{
    setObjectName(QStringLiteral("currency-picker-") + value);
    setEditable(true);
    // Typed text serves to search; it must not become an entry without a code.
    setInsertPolicy(QComboBox::NoInsert);
    setMaxVisibleItems(12);
    fill(currencies);
    const int at = findData(value);
    setCurrentIndex(at);
    if (completer()) {
        completer()->setFilterMode(Qt::MatchContains);
        completer()->setCaseSensitivity(Qt::CaseInsensitive);
        completer()->setCompletionMode(QCompleter::PopupCompletion);
    }
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            Q_EMIT codeChosen(itemData(index).toString());
    });
}

// Clearing drops the selection, so the code is taken first and looked up again afterwards. If it
// is no longer listed, findData gives -1 and nothing is selected. Signals are blocked so that
// listeners do not see the steps between.
void CurrencyPickerField::fill(const QList<CurrencyInfo> &currencies)
{
    const QString keep = code();
    const QSignalBlocker quiet(this);
    clear();
    if (m_emptyChoice)
        addItem(*m_emptyChoice, QString());
    for (const Entry &e : entriesFor(currencies))
        addItem(e.label, e.code);
    setCurrentIndex(findData(keep));
}

void CurrencyPickerField::setCurrencies(const QList<CurrencyInfo> &currencies)
{
    fill(currencies);
}

QString CurrencyPickerField::code() const
{
    return currentIndex() >= 0 ? itemData(currentIndex()).toString() : QString();
}

} // namespace tl::design
