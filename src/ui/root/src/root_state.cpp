#include "tl_ui_root/root_state.h"

namespace tl::ui {

void RootState::setDocument(const Document &document)
{
    if (document == m_document)
        return;
    m_document = document;
    Q_EMIT documentChanged();
}

void RootState::setLaunchCoverUp(bool up)
{
    if (up == m_launchCover)
        return;
    m_launchCover = up;
    Q_EMIT coversChanged();
}

void RootState::setLaunchFileCoverUp(bool up)
{
    if (up == m_launchFileCover)
        return;
    m_launchFileCover = up;
    Q_EMIT coversChanged();
}

void RootState::setTheme(const Theme &theme)
{
    if (theme == m_theme)
        return;
    m_theme = theme;
    Q_EMIT themeChanged();
}

void RootState::setRecentDocuments(std::vector<RecentEntry> recent)
{
    m_recent = std::move(recent);
    Q_EMIT recentDocumentsChanged();
}

} // namespace tl::ui
