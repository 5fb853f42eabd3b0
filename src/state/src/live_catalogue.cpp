#include "tl_state/live_catalogue.h"

#include "tl_l10n/app_localizations.h"

namespace tl {

LiveCatalogue::LiveCatalogue()
    : Cell(std::make_shared<const AppLocalizationsEn>())
{
}

void LiveCatalogue::set(std::shared_ptr<const AppLocalizations> table)
{
    if (!table || table->localeName() == value()->localeName())
        return;
    publish(std::move(table));
}

std::shared_ptr<const AppLocalizations> localizationsFor(const QString &)
{
    // English is the one table so far; every locale reads it.
    return std::make_shared<const AppLocalizationsEn>();
}

} // namespace tl
