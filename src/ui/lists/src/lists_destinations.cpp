#include "tl_ui_lists/lists_destinations.h"

#include "tl_report_grid/grid_save.h"
#include "tl_state/app_state.h"
#include "tl_ui_lists/categories_page.h"
#include "tl_ui_lists/payees_page.h"
#include "tl_ui_lists/tags_banks_pages.h"

namespace tl::ui {
namespace {

template<class Page> Destination listDestination(DestinationId id, const DestinationContext &context)
{
    Destination d = plannedDestination(id);
    d.page = [context](QWidget *parent) -> QWidget * {
        return new Page({.lists = context.state().listPages(),
                            .clock = context.clock,
                            .saveFile = reports::systemSaveFileChooser(parent),
                            .printer = context.printer},
            parent);
    };
    d.screenshots = {{.tool = QStringLiteral("tl_list_screenshots"), .folder = QStringLiteral("lists")}};
    return d;
}

} // namespace

Destination categoriesDestination(const DestinationContext &context)
{
    return listDestination<CategoriesPage>(DestinationId::categories, context);
}

Destination payeesDestination(const DestinationContext &context)
{
    return listDestination<PayeesPage>(DestinationId::payees, context);
}

Destination tagsDestination(const DestinationContext &context)
{
    return listDestination<TagsPage>(DestinationId::tags, context);
}

Destination banksDestination(const DestinationContext &context)
{
    return listDestination<BanksPage>(DestinationId::banks, context);
}

} // namespace tl::ui
