/*
 * Supplies the home area's destination, whose page is a stack with the dashboard at the bottom and
 * the full pages opened by its cards on top. The page is made by a factory, which also turns the
 * dashboard's requests into calls on the shell's door.
 */
#include "tl_ui_home/dashboard_page.h"

#include "tl_schedule/schedule_feed.h"
#include "tl_state/app_state.h"

#include <QStackedWidget>

namespace tl::ui {

Destination dashboardDestination(const AreaContext &context)
{
    Destination d = plannedDestination(DestinationId::home);
    d.page = [context](QWidget *parent) -> QWidget * {
        // The dashboard, and above it the full pages its cards open.
        auto *pages = new QStackedWidget(parent);
        pages->setObjectName(QStringLiteral("home-pages"));
        // The callbacks below capture this reference and so reach the door itself, not a local of
        // the factory. The door must outlive them.
        ShellDoor &door = context.door;
        QPointer<QStackedWidget> stack = pages;
        const OpenPage openPage = [stack](QWidget *full) {
            if (!stack)
                return;
            // Index 0 is the dashboard, as full pages are only appended.
            QWidget *home = stack->widget(0);
            stack->addWidget(full);
            stack->setCurrentWidget(full);
            // Destruction is what leads back to the dashboard, so a full page must be deleted to
            // close, not just hidden.
            QObject::connect(full, &QObject::destroyed, stack, [stack, home] {
                if (stack && home)
                    stack->setCurrentWidget(home);
            });
        };
        const auto card = [&door, openPage](CardId id) {
            // Returns a maker, not a widget: the dashboard calls it with its own parent when it
            // builds its cards.
            return [&door, openPage, id](QWidget *parent) { return door.card(id, parent, openPage); };
        };
        auto *page
            = new DashboardPage({.home = context.state().home(),
                                    .clock = context.clock,
                                    .goTo = [&door](DestinationId id) { door.goTo(id); },
                                    .accountsCard = card(CardId::homeAccounts),
                                    .goalsCard = card(CardId::homeGoals),
                                    .openSchedule =
                                        [&door, stack](const schedule::ScheduleItem &item) {
                                            // Navigation comes first, so the form opens over the
                                            // schedule. The window is looked up at the click, once
                                            // the stack is known to be alive.
                                            door.goTo(DestinationId::schedule);
                                            if (stack)
                                                openThrough(door, stack->window(), EditSchedule {item});
                                        },
                                    .importData =
                                        [&door, stack] {
                                            if (stack)
                                                openThrough(door, stack->window(), ImportData {});
                                        }},
                pages);
        pages->insertWidget(0, page);
        pages->setCurrentWidget(page);
        return pages;
    };
    d.screenshots = {{.tool = QStringLiteral("tl_home_screenshots"), .folder = QStringLiteral("home")}};
    return d;
}

AreaModule homeModule(const AreaContext &context)
{
    return {.destinations = {dashboardDestination(context)}};
}

} // namespace tl::ui
