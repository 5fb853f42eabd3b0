#pragma once

#include "tl_ui_shell/menu_model.h"

#include <QObject>

#include <vector>

namespace tl::ui {

// The recent documents the menu and the welcome page read. Stands in for the
// document manager's recent list until it exists; everything else the root
// reads is a cell of the app-wide state. UI thread.
class RootState : public QObject {
    Q_OBJECT
public:
    explicit RootState(QObject *parent = nullptr)
        : QObject(parent)
    {
    }

    [[nodiscard]] const std::vector<RecentEntry> &recentDocuments() const { return m_recent; }
    void setRecentDocuments(std::vector<RecentEntry> recent);

Q_SIGNALS:
    void recentDocumentsChanged();

private:
    std::vector<RecentEntry> m_recent;
};

} // namespace tl::ui
