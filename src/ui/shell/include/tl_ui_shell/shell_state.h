#pragma once

#include "tl_ui_shell/destinations.h"

#include <QObject>

namespace tl::ui {

// The navigation cells the shell reads: the selected page as an index into the
// current destination list, the side-panel flag and the sync gate that decides
// the list. Lives on the UI thread for the life of the application.
class ShellState : public QObject {
    Q_OBJECT
public:
    explicit ShellState(QObject *parent = nullptr);

    [[nodiscard]] int selectedSection() const { return m_selected; }
    void setSelectedSection(int index);

    [[nodiscard]] bool sidePanelVisible() const { return m_sidePanel; }
    void setSidePanelVisible(bool visible);

    [[nodiscard]] bool syncGateOpen() const { return m_gateOpen; }
    // Rebuilds the destination list; the history and the selection follow by id.
    void setSyncGateOpen(bool open);

    [[nodiscard]] const DestinationList &destinations() const { return m_destinations; }
    // The page at the selected index, or Home when the index is beyond the list.
    [[nodiscard]] int shownIndex() const;

    // Selects the page with that id; false, and nothing changes, when the
    // current list lacks it.
    bool goToDestination(DestinationId id);

Q_SIGNALS:
    void selectedSectionChanged(int previous, int current);
    void sidePanelVisibleChanged(bool visible);
    // Emitted after the list changed, with the list before.
    void destinationsChanged(const tl::ui::DestinationList &previous);

private:
    int m_selected = 0;
    bool m_sidePanel = true;
    bool m_gateOpen = false;
    DestinationList m_destinations;
};

} // namespace tl::ui
