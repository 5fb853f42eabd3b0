/*
 * Builds the window title, where the home document shows the application title alone, and picks
 * the root page, with welcome ahead of either launch cover.
 */
#include "tl_startup/root_page.h"

namespace tl {

QString composeWindowTitle(const QString &documentName)
{
    if (documentName == kHomeDocumentName)
        return kApplicationTitle;
    return documentName + QStringLiteral(" — ") + kApplicationTitle;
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
