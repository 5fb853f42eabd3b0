#include "tl_l10n/app_localizations.h"

#include "message_format.h"
#include "table_macros.h"

#include <QLocale>

#include <stdexcept>

namespace tl {

QString AppLocalizationsEn::localeName() const
{
    return QStringLiteral("en");
}

#define TL_TEXT(key, text) TL_L10N_DEFINE_TEXT(AppLocalizationsEn, key, text)
#define TL_MESSAGE(key, types, text) TL_L10N_DEFINE_MESSAGE(AppLocalizationsEn, key, types, text)
#include "tl_l10n/messages.def"
#undef TL_TEXT
#undef TL_MESSAGE

bool isSupportedLocale(const QLocale &locale)
{
    return locale.language() == QLocale::English;
}

std::unique_ptr<AppLocalizations> lookupAppLocalizations(const QLocale &locale)
{
    if (!isSupportedLocale(locale))
        throw std::invalid_argument(
            "lookupAppLocalizations: no message table for locale " + locale.name().toStdString());
    return std::make_unique<AppLocalizationsEn>();
}

} // namespace tl
