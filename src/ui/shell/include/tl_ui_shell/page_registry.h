#pragma once

#include "tl_ui_shell/destinations.h"

#include <functional>
#include <map>

class QWidget;

namespace tl::design {
class ErrorReporter;
}

namespace tl::ui {

// Builds each destination's page. A destination whose page has not been
// registered yet shows an empty page with its title.
class PageRegistry {
public:
    using Factory = std::function<QWidget *(QWidget *parent)>;

    void registerPage(DestinationId id, Factory factory) { m_factories[id] = std::move(factory); }
    // Where failures of a factory are reported; must outlive the registry.
    void setReporter(design::ErrorReporter *reporter) { m_reporter = reporter; }
    [[nodiscard]] bool has(DestinationId id) const { return m_factories.contains(id); }
    // A failing factory gives the compact failure view in the page's place.
    [[nodiscard]] QWidget *build(DestinationId id, QWidget *parent) const;

private:
    std::map<DestinationId, Factory> m_factories;
    design::ErrorReporter *m_reporter = nullptr;
};

} // namespace tl::ui
