/*
 * Turns what the splits screens hold into text a user can read. Member ids are resolved through
 * the store, with fixed words from the texts, while number marks and ambiguity sentences depend on
 * the widget passed as context. No state is kept here, so each call looks its answer up afresh.
 */
#include "splits_widgets.h"

#include "tl_core/money/amount_text.h"
#include "tl_design/split_number_marks.h"
#include "tl_l10n/app_localizations.h"
#include "tl_l10n/l10n_context.h"

namespace tl::ui::splits_widgets {

QString memberName(const SplitStore &store, const QString &id, const SplitsTexts &texts)
{
    const split::MemberName name = store.nameOf(id);
    switch (name.kind) {
    case split::MemberName::Kind::you:
        return texts.splitsYou();
    case split::MemberName::Kind::unnamed:
        return texts.splitsUnnamed();
    // Both kinds already carry their display text in name.text, so they leave the switch and share
    // the return below.
    case split::MemberName::Kind::person:
    case split::MemberName::Kind::unknown:
        break;
    }
    return name.text;
}

NumberMarks marksAt(const QObject *context)
{
    const design::SplitNumberMarks *marks = design::splitNumberMarks(context);
    return marks ? marks->marks() : NumberMarks {};
}

bool marksLiveAt(const QObject *context)
{
    return design::splitNumberMarks(context) != nullptr;
}

std::optional<QString> ambiguityOf(
    const QObject *context, const QString &text, const NumberMarks &marks, int digits)
{
    // Spaces around the typed text are trimmed off first, so they play no part in the ambiguity
    // check.
    const std::optional<AmountAmbiguity> ambiguity = amountAmbiguity(text.trimmed(), marks, digits);
    if (!ambiguity)
        return std::nullopt;
    return l10n(context).render(ambiguity->message());
}

} // namespace tl::ui::splits_widgets
