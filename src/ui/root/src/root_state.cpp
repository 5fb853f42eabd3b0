/*
 * Replaces the recent entries, then signals, so listeners read the new list.
 */
#include "tl_ui_root/root_state.h"

namespace tl::ui {

void RootState::setRecentDocuments(std::vector<RecentEntry> recent)
{
    m_recent = std::move(recent);
    Q_EMIT recentDocumentsChanged();
}

} // namespace tl::ui
