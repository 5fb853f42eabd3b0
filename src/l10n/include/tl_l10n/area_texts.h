#pragma once

#include <QString>

namespace tl {

class AppLocalizations;

// The base of an area's table: the texts of one screen area, listed in
// tl_l10n/texts/<area>.def with the same syntax as messages.def. An area's
// texts live beside the main table so that a new text recompiles the area
// that reads it, not every file that knows the main table. Made on the spot
// from the main table of the widget that shows them:
//     tl::HomeTexts(tl::l10n(this)).homeTitle()
// English only, like the main table; the table names the locale to word in.
class AreaTexts {
public:
    using Text = const QString &;
    using Count = qint64;
    using Choice = const QString &;
    using Sentence = const QString &;

    explicit AreaTexts(const AppLocalizations &table) noexcept : m_table(&table) {}

    [[nodiscard]] const AppLocalizations &table() const noexcept { return *m_table; }

private:
    const AppLocalizations *m_table;
};

} // namespace tl
