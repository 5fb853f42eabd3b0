/*
 * Finds the description of a destination by its id and builds its page. Descriptions added here
 * win over the planned ones, which are fetched on demand and kept. A destination without a page
 * factory still gets a page, one that shows its label and a notice.
 */
#include "tl_ui_shell/page_registry.h"

#include "tl_design/error_boundary.h"

#include "tl_l10n/l10n_context.h"

#include <QLabel>
#include <QVBoxLayout>

namespace tl::ui {
namespace {

QWidget *emptyPage(DestinationId id, QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    auto *title = new QLabel(destinationLabel(l10n(parent), id), page);
    title->setProperty("textStyle", QStringLiteral("headlineSmall"));
    column->addWidget(title);
    // Reached from the rail all the same: say so rather than show a blank page.
    auto *notice = new QLabel(l10n(parent).destinationNotInThisVersion(), page);
    notice->setObjectName(QStringLiteral("destination-not-in-this-version"));
    notice->setProperty("tone", QStringLiteral("muted"));
    notice->setWordWrap(true);
    column->addWidget(notice);
    column->addStretch(1);
    return page;
}

} // namespace

void PageRegistry::add(Destination destination)
{
    // The id is read first because the next line moves the destination away. Adding the same id
    // again replaces the earlier entry.
    const DestinationId id = destination.id;
    m_added.insert_or_assign(id, std::move(destination));
}

void PageRegistry::registerPage(DestinationId id, Factory factory)
{
    // Starts from the planned description, so the caller supplies just the factory.
    Destination d = plannedDestination(id);
    d.page = std::move(factory);
    add(std::move(d));
}

bool PageRegistry::has(DestinationId id) const
{
    const auto it = m_added.find(id);
    return it != m_added.end() && it->second.page;
}

const Destination &PageRegistry::destination(DestinationId id) const
{
    if (const auto it = m_added.find(id); it != m_added.end())
        return it->second;
    // The copy in m_planned outlives the call, which lets a reference be returned.
    return m_planned.try_emplace(id, plannedDestination(id)).first->second;
}

QWidget *PageRegistry::build(DestinationId id, QWidget *parent) const
{
    const Destination &d = destination(id);
    if (!d.page)
        return emptyPage(id, parent);
    // The factory runs from inside the registry's entry, so it must not replace that entry
    // meanwhile.
    return design::buildGuarded([&] { return d.page(parent); }, parent, m_reporter);
}

} // namespace tl::ui
