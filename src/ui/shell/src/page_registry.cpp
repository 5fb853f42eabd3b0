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
    column->addStretch(1);
    return page;
}

} // namespace

QWidget *PageRegistry::build(DestinationId id, QWidget *parent) const
{
    const auto it = m_factories.find(id);
    if (it == m_factories.end())
        return emptyPage(id, parent);
    return design::buildGuarded([&] { return it->second(parent); }, parent, m_reporter);
}

} // namespace tl::ui
