// A real document manager over a temporary folder, the app-wide state that
// follows it, and the snack bars the settings report to: the wiring the
// application gives the settings page.
#pragma once

#include "tl_ui_settings/settings_page.h"

#include "tl_design/failure_report.h"
#include "tl_design/feedback.h"
#include "tl_state/app_state.h"
#include "tl_state/view_preferences.h"
#include "tl_testing/await.h"
#include "tl_testing/document_world.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace tl::ui::testing_support {

inline QDeadlineTimer patience()
{
    return QDeadlineTimer(std::chrono::seconds(30));
}

using test_support::await;

class SettingsFixture : public ::testing::Test, public test_support::DocumentWorld {
protected:
    SettingsFixture()
    {
        state = std::make_unique<AppState>(AppStateOverrides {
            .supportBase = dir.path(), .sessions = manager.get(), .userPreferences = &userPreferences});
    }
    ~SettingsFixture() override
    {
        page.reset();
        state.reset();
    }

    // A document file of its own, open.
    void openNewDocument(const QString &name = QStringLiteral("Budget.tldb"))
    {
        await(manager->newDocument(file(name)));
    }
    SettingsPage &showPage()
    {
        page = std::make_unique<SettingsPage>(
            SettingsContext {.state = *state, .clock = clock, .documents = manager.get()});
        new design::SnackBarScope(snacks, page.get());
        page->resize(900, 700);
        page->show();
        QApplication::setActiveWindow(page.get());
        return *page;
    }
    // Spins until the cell holds data.
    template<class C> auto dataOf(C &cell)
    {
        EXPECT_TRUE(
            test_support::spinUntil([&] { return cell.value().dataOrNull() != nullptr; }, patience()));
        return *cell.value().dataOrNull();
    }

    MemoryUserPreferences userPreferences;
    std::unique_ptr<AppState> state;
    design::SnackBarHost snacks {clock};
    std::unique_ptr<SettingsPage> page;
};

} // namespace tl::ui::testing_support
