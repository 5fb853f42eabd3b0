#pragma once

// What the splits screens share: member names, the window's number marks
// and typed amounts.

#include "tl_core/money/money.h"
#include "tl_l10n/texts/splits.h"
#include "tl_split/split_amount.h"
#include "tl_state/areas/splits/split_cells.h"

#include <QString>

class QObject;
class QLineEdit;

namespace tl::ui::splits_widgets {

// "You" for the user, a person's name, the unnamed-person word, or the id.
[[nodiscard]] QString memberName(const SplitStore &store, const QString &id, const SplitsTexts &texts);

// The marks of the nearest split number marks above `context`, the default
// ones outside any.
[[nodiscard]] NumberMarks marksAt(const QObject *context);
// True when split number marks stand above `context`: the understood line shows then.
[[nodiscard]] bool marksLiveAt(const QObject *context);

// The sentence for a text that reads two ways with these digits; none when it reads one way.
[[nodiscard]] std::optional<QString> ambiguityOf(
    const QObject *context, const QString &text, const NumberMarks &marks, int digits);

} // namespace tl::ui::splits_widgets
