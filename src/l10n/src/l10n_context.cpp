#include "tl_l10n/l10n_context.h"

#include "tl_l10n/app_localizations.h"

namespace tl {

L10nScope::L10nScope(std::shared_ptr<const AppLocalizations> table, QObject *owner)
    : QObject(owner)
    , m_table(std::move(table))
{
}

L10nScope::~L10nScope() = default;

const AppLocalizations &l10n(const QObject *context)
{
    for (const QObject *node = context; node; node = node->parent()) {
        for (const QObject *child : node->children()) {
            if (const auto *scope = dynamic_cast<const L10nScope *>(child))
                return scope->table();
        }
    }
    // Immutable, so sharing it is not shared state.
    static const AppLocalizationsEn english;
    return english;
}

} // namespace tl
