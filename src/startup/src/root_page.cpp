/*
 * Chooses the window title and the root page from the arguments alone; no state is kept between
 * calls.
 */
#include "tl_startup/root_page.h"

#include "tl_l10n/app_localizations.h"

namespace tl {

QString composeWindowTitle(const AppLocalizations &texts, const QString &documentName)
{
    // The match is exact and case-sensitive, so "tillora" counts as an ordinary document.
    if (documentName == kHomeDocumentName)
        return texts.shellApplicationTitle();
    return texts.shellWindowTitle(documentName);
}

RootPage chooseRootPage(bool showWelcome, bool launchCoverUp, bool launchFileCoverUp)
{
    if (showWelcome)
        return RootPage::welcome;
    if (launchCoverUp || launchFileCoverUp)
        return RootPage::launchPlaceholder;
    return RootPage::shell;
}

} // namespace tl
