// The page fixture's wiring with the settings page shown over it.
#pragma once

#include "tl_ui_settings/settings_page.h"

#include "tl_testing/page_fixture.h"

#include <QApplication>

#include <memory>

namespace tl::ui::testing_support {

using page_testing::patience;
using test_support::await;

class SettingsFixture : public page_testing::PageFixture {
protected:
    SettingsFixture()
        : PageFixture(QDateTime(QDate(2026, 12, 15), QTime(13, 7), Qt::LocalTime))
    {
    }
    ~SettingsFixture() override { page.reset(); }

    // A document file of its own, open.
    void openNewDocument(const QString &name = QStringLiteral("Budget.tldb"))
    {
        await(manager->newDocument(file(name)));
    }
    SettingsPage &showPage()
    {
        page = std::make_unique<SettingsPage>(
            SettingsContext {.area = state->settingsPages(), .clock = clock, .documents = manager.get()});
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

    std::unique_ptr<SettingsPage> page;
};

} // namespace tl::ui::testing_support
