/*
 * Turns register rows into tab-separated text for the clipboard, without a heading line or
 * currency symbols. Each row becomes nine fields, which pass through clipField before they are
 * joined.
 */
#include "tl_register/register_export.h"

#include "tl_l10n/app_localizations.h"

#include <QStringList>

namespace tl::reg {
namespace {

// A tab or line break inside a field would otherwise read as a new cell or row. Quotes are doubled
// within the wrapping ones: a "b" becomes "a ""b""".
QString clipField(const QString &text)
{
    if (!text.contains(QLatin1Char('\t')) && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))
        && !text.contains(QLatin1Char('"')))
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString stateLetter(TransactionState state)
{
    switch (state) {
    case TransactionState::cleared:
        return QStringLiteral("C");
    case TransactionState::reconciled:
        return QStringLiteral("R");
    case TransactionState::imported:
        return QStringLiteral("I");
    // An uncleared row has no letter and leaves its cell empty.
    default:
        return {};
    }
}

QString registerToClipboardText(const AppLocalizations &texts, const RegisterRows &rows, const std::function<QString(QDate)> &date,
    int decimalPlaces, const NumberMarks &marks)
{
    const FormatAmountOptions money {.symbol = QString(), .decimalPlaces = decimalPlaces, .marks = marks};
    // Zero becomes an empty cell, so a row shows only the side its money is on. The balance
    // bypasses this and is written even when it is zero.
    auto amount = [&money](const Decimal &d) { return d.isZero() ? QString() : formatAmount(d, money); };
    QStringList lines;
    lines.reserve(rows.size());
    // The iterator is needed by name because the running balance is read from it, not from the
    // row.
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        const RegisterRow &row = *it;
        QString payee = row.payee;
        if (row.isTransfer && row.transferAccountName())
            payee = (row.isIncomingTransfer ? texts.registerTransferFrom(*row.transferAccountName())
                                            : texts.registerTransferTo(*row.transferAccountName()))
                        .trimmed();
        const QString category = row.splitTooltip() ? texts.registerSplitCategory() : row.category;
        const QStringList fields {row.number(), date(row.date), payee, category, stateLetter(row.state),
            amount(row.withdrawal), amount(row.deposit), formatAmount(it.balance(), money),
            row.comment.value_or(QString())};
        QStringList escaped;
        escaped.reserve(fields.size());
        for (const QString &f : fields)
            escaped << clipField(f);
        lines << escaped.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tl::reg
