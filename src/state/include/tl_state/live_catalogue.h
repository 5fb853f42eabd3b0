#pragma once

#include "tl_core/async/cells.h"

#include <QString>

#include <memory>

namespace tl {

class AppLocalizations;

// The message table of the language the screens show, for texts built
// outside any screen. Starts as the English table; the root passes on the
// table of every language it shows.
class LiveCatalogue final : public Cell<std::shared_ptr<const AppLocalizations>> {
public:
    LiveCatalogue();
    // Replaces the held table only when the new one is of another locale, so
    // watchers are not woken by a table of the same language.
    void set(std::shared_ptr<const AppLocalizations> table);
};

// The table for a locale: the one whose language matches, else English.
[[nodiscard]] std::shared_ptr<const AppLocalizations> localizationsFor(const QString &locale);

} // namespace tl
