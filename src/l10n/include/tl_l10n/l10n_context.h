#pragma once

#include <QObject>

#include <memory>

namespace tl {

class AppLocalizations;

// The message table that a tree of objects reads. The application root puts
// one on its top object; every object below finds it through l10n().
// Owned by the object it is attached to and deleted with it.
class L10nScope final : public QObject {
public:
    L10nScope(std::shared_ptr<const AppLocalizations> table, QObject *owner);
    ~L10nScope() override;

    [[nodiscard]] const AppLocalizations &table() const noexcept { return *m_table; }
    [[nodiscard]] const std::shared_ptr<const AppLocalizations> &shared() const noexcept { return m_table; }

private:
    std::shared_ptr<const AppLocalizations> m_table;
};

// The table of the nearest scope at or above context. Outside any scope
// (context null, or no ancestor carries one) an English table created on
// first use and the same one every time after, so a screen always has words.
[[nodiscard]] const AppLocalizations &l10n(const QObject *context);

} // namespace tl
