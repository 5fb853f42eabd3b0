#include "tl_l10n/l10n_context.h"

#include "tl_l10n/app_localizations.h"

#include <typeinfo>

namespace tl {

L10nScope::L10nScope(std::shared_ptr<const AppLocalizations> table, QObject *owner)
    : QObject(owner)
    , m_table(std::move(table))
{
}

L10nScope::~L10nScope() = default;

const AppLocalizations &l10n(const QObject *context)
{
    // The scope's class is final, so its exact type is the test. Its type
    // information is compared by address: a dynamic_cast would compare the
    // type names of every class of every child on the way up, and so read
    // most of the program's type names for each text a start words.
    const std::type_info &scopeType = typeid(L10nScope);
    for (const QObject *node = context; node; node = node->parent()) {
        for (const QObject *child : node->children()) {
            if (&typeid(*child) == &scopeType)
                return static_cast<const L10nScope *>(child)->table();
        }
    }
    // Immutable, so sharing it is not shared state.
    static const AppLocalizationsEn english;
    return english;
}

} // namespace tl
