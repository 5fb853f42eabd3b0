#include "tl_ui_home/dashboard_page.h"

#include "tl_schedule/schedule_feed.h"
#include "tl_state/app_state.h"
#include "tl_ui_goals/goals_page.h"

#include <QStackedWidget>

namespace tl::ui {

Destination dashboardDestination(const DestinationContext &context)
{
    Destination d = plannedDestination(DestinationId::home);
    d.page = [context](QWidget *parent) -> QWidget * {
        // The dashboard, and above it the full pages its cards open.
        auto *pages = new QStackedWidget(parent);
        pages->setObjectName(QStringLiteral("home-pages"));
        const auto goTo = context.services.goTo;
        const auto go = [goTo](DestinationId id) -> std::function<void()> {
            if (!goTo)
                return {};
            return [goTo, id] { goTo(id); };
        };
        HomeCardFactory goals = goalsHomeCard(context);
        QPointer<QStackedWidget> stack = pages;
        auto *page = new DashboardPage(
            {.home = context.state().home(),
                .clock = context.clock,
                .goTo = goTo,
                .accounts = {.state = context.state(),
                    .clock = context.clock,
                    .goToRegister = go(DestinationId::register_),
                    .goToAccounts = go(DestinationId::accounts),
                    .goToSettings = go(DestinationId::settings),
                    .printer = context.printer},
                .goalsCard =
                    [goals, stack](QWidget *parent) {
                        return goals(parent, [stack](QWidget *full) {
                            if (!stack)
                                return;
                            QWidget *home = stack->widget(0);
                            stack->addWidget(full);
                            stack->setCurrentWidget(full);
                            QObject::connect(full, &QObject::destroyed, stack, [stack, home] {
                                if (stack && home)
                                    stack->setCurrentWidget(home);
                            });
                        });
                    },
                .openSchedule =
                    [goTo, edit = context.services.editSchedule, stack](const schedule::ScheduleItem &item) {
                        if (goTo)
                            goTo(DestinationId::schedule);
                        if (edit && stack)
                            edit(stack->window(), item);
                    },
                .importData = context.services.importData},
            pages);
        pages->insertWidget(0, page);
        pages->setCurrentWidget(page);
        return pages;
    };
    d.screenshots = {{.tool = QStringLiteral("tl_home_screenshots"), .folder = QStringLiteral("home")}};
    return d;
}

} // namespace tl::ui
