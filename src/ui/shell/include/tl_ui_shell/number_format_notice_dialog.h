#pragma once

#include "tl_state/prefs/number_format_notice.h"

#include <QDialog>
#include <QStringList>

namespace tl {
class AppLocalizations;
class SettingsCells;
} // namespace tl

namespace tl::ui {

// The notice's paragraphs: what was shown and what is shown now, that typing
// reads the same way, the comma example when the new decimal mark is a
// comma, and where to change it.
[[nodiscard]] QStringList numberFormatNoticeLines(
    const AppLocalizations &texts, const NumberFormatNoticeContent &content);

// Shows the one-time notice over `screen` when it may: not while another
// notice is open, and only once nothing covers the screen (it tries again
// on every turn of the event loop until then, or until the screen is gone).
// OK marks it dismissed, stores "done" and closes; neither a click outside
// nor Escape closes it. Returns at once. `settings` and `notices` outlive
// the dialog.
void showNumberFormatNotice(
    QWidget *screen, SettingsCells &settings, PreferenceStore<NumberFormatNoticeState> &notices);
// The notice itself, not yet shown; marks the notice open until it goes.
[[nodiscard]] QDialog *numberFormatNoticeDialog(QWidget *screen, SettingsCells &settings,
    PreferenceStore<NumberFormatNoticeState> &notices, const NumberFormatNoticeContent &content);

} // namespace tl::ui
