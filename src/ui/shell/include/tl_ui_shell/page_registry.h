#pragma once

#include "tl_ui_shell/destinations.h"

#include <functional>
#include <map>

class QWidget;

namespace tl::design {
class ErrorReporter;
}

namespace tl::ui {

// The destinations of the running application by id: each one's page and
// actions as its area exports them. A destination not added is the planned
// one: an empty page with its title, and no actions.
class PageRegistry {
public:
    using Factory = std::function<QWidget *(QWidget *parent)>;

    // Replaces what was added for its id.
    void add(Destination destination);
    // The planned destination of that id with this page.
    void registerPage(DestinationId id, Factory factory);
    // Where failures of a factory are reported; must outlive the registry.
    void setReporter(design::ErrorReporter *reporter) { m_reporter = reporter; }
    [[nodiscard]] bool has(DestinationId id) const;
    // What was added for the id, else the planned destination.
    [[nodiscard]] const Destination &destination(DestinationId id) const;
    // A failing factory gives the compact failure view in the page's place.
    [[nodiscard]] QWidget *build(DestinationId id, QWidget *parent) const;

private:
    std::map<DestinationId, Destination> m_added;
    mutable std::map<DestinationId, Destination> m_planned;
    design::ErrorReporter *m_reporter = nullptr;
};

} // namespace tl::ui
