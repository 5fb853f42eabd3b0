#pragma once

#include <QString>

namespace tl {

class AppLocalizations;

// The display name of the home document; a name, not a text to translate.
inline const QString kHomeDocumentName = QStringLiteral("Tillora");

// "Tillora Atelio" for the home document, else "Budget — Tillora Atelio".
[[nodiscard]] QString composeWindowTitle(const AppLocalizations &texts, const QString &documentName);

enum class RootPage { welcome, launchPlaceholder, shell };

// The welcome page wins over a raised cover; the placeholder stands while
// either cover is up; the shell otherwise.
[[nodiscard]] RootPage chooseRootPage(bool showWelcome, bool launchCoverUp, bool launchFileCoverUp);

} // namespace tl
