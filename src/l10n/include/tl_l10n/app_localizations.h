#pragma once

#include "tl_core/message.h"

#include <QString>

#include <memory>

class QLocale;

namespace tl {

// The message table: one member per text the user reads. A member without
// values returns a fixed text; a member with values returns the finished
// sentence, singular or plural wording chosen inside the table. The members
// are listed, with their English text, in tl_l10n/messages.def.
//
// Tables are immutable and may be shared between threads.
class AppLocalizations {
public:
    // A text the caller has already formatted; inserted unchanged.
    using Text = const QString &;
    // A whole number; written as plain digits with no grouping.
    using Count = qint64;
    // A text that selects one form of a sentence ("yes", "posted", ...).
    using Choice = const QString &;
    // A whole sentence of its own (a message), worded by this table first.
    using Sentence = const QString &;

    virtual ~AppLocalizations() = default;

    // The canonical name of the table's locale ("en").
    [[nodiscard]] virtual QString localeName() const = 0;

    // The sentence of a message (a failure's, a notice's) in this table.
    // A message whose values do not fit its member, which the factories in
    // tl::msg never make, reads as the general failure sentence.
    [[nodiscard]] QString render(const Message &message) const;

#define TL_TEXT(key, text) [[nodiscard]] virtual QString key() const = 0;
#define TL_MESSAGE(key, types, text) [[nodiscard]] virtual QString key types const = 0;
#include "tl_l10n/messages.def"
#undef TL_TEXT
#undef TL_MESSAGE
};

// The English table, the only one. Cheap to create; instances are
// interchangeable.
class AppLocalizationsEn final : public AppLocalizations {
public:
    [[nodiscard]] QString localeName() const override;

#define TL_TEXT(key, text) [[nodiscard]] QString key() const override;
#define TL_MESSAGE(key, types, text) [[nodiscard]] QString key types const override;
#include "tl_l10n/messages.def"
#undef TL_TEXT
#undef TL_MESSAGE
};

// True for English of any region or script.
[[nodiscard]] bool isSupportedLocale(const QLocale &locale);

// The table for a supported locale. A locale of another language is a
// programming error (std::invalid_argument naming it): callers ask
// isSupportedLocale first.
[[nodiscard]] std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale);

} // namespace tl
