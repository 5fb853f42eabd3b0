#pragma once

#include "tl_ui_destination/area_module.h"
#include "tl_core/async/cells.h"
#include "tl_ui_shell/destinations.h"

#include <QObject>

namespace tl {
class AppState;
class Clock;
class NavHistoryController;
class NavigationCells;
} // namespace tl

namespace tl::ui {

// What the shell reads the time from; null: the system clock. Where it
// reaches what other areas build for it (About's updater section); null:
// nothing. Both outlive the shell state.
struct ShellServices {
    Clock *clock = nullptr;
    ShellDoor *door = nullptr;
};

// The shell's view of the app-wide state: the selected page (an index into
// the current destination list) and the side-panel flag are the cells of
// the state's navigation area, which screens bind to; the sync gate decides
// the list, and a change of the list carries the selection and the history
// over by page identity. UI thread; the state must outlive it.
class ShellState : public QObject {
    Q_OBJECT
public:
    explicit ShellState(AppState &state, QObject *parent = nullptr);
    ~ShellState() override;

    [[nodiscard]] int selectedSection() const;
    void setSelectedSection(int index);

    [[nodiscard]] bool sidePanelVisible() const;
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

    [[nodiscard]] NavHistoryController &history() const;
    // The cells behind the selection and the side-panel flag.
    [[nodiscard]] NavigationCells &navigation() const;
    // The whole state, for the shell's chips, badges and shortcuts.
    [[nodiscard]] AppState &app() const { return m_state; }

    void setServices(ShellServices services) { m_services = services; }
    // The services' clock, else the system's.
    [[nodiscard]] Clock &clock() const;
    [[nodiscard]] ShellDoor &door() const { return m_services.door ? *m_services.door : closedDoor(); }

Q_SIGNALS:
    // Emitted after the list changed, with the list before.
    void destinationsChanged(const tl::ui::DestinationList &previous);

private:
    void publishLabels();

    AppState &m_state;
    bool m_gateOpen = false;
    DestinationList m_destinations;
    ShellServices m_services;
    // Follows the state's sync gate: the cloud pages come and go with it.
    CellWatch m_gateWatch;
};

} // namespace tl::ui
