/*
 * Opens the home document through the application's real steps and lets a test run code on its
 * database. openHome() builds the services, then the steps on top of them, and spins until the
 * document is open; only after that can onHome() hand a function to the database and wait for its
 * result. Both rely on the data folder that SetUp() puts in place first.
 */
#pragma once

#include "tl_app/application_steps.h"
#include "tl_app_services/app_services.h"

#include "tl_core/time/clock.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include "tl_net/http_client.h"
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace tl::ui {

// The application's steps opening the home document, in a data folder of
// the test's own: other test processes use the shared test-mode folder at
// the same time.
struct HomeStepsTest : ::testing::Test {
    ManualClock clock;
    tl::net::QtHttpClient network;
    std::unique_ptr<AppServices> services;
    std::unique_ptr<ApplicationSteps> steps;
    QTemporaryDir data;

    void SetUp() override
    {
        ASSERT_TRUE(data.isValid());
        // Qt's test mode would use its shared folder and ignore XDG_DATA_HOME, so it is switched
        // off before the variable is set.
        QStandardPaths::setTestModeEnabled(false);
        qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    }
    void TearDown() override
    {
        // A test that never built the steps has nothing to close.
        if (steps)
            steps->closeHomeDocument();
    }

    void openHome()
    {
        services = std::make_unique<AppServices>(
            AppServicesSettings {.supportFolder = data.path(), .crashServiceAddress = QString()}, clock,
            [&]() -> tl::net::HttpClient & { return network; });
        steps = std::make_unique<ApplicationSteps>(
            ApplicationSteps::Options {.clock = clock, .services = *services});
        steps->startDocumentManager();
        QCoro::Task<void> open = steps->seedHomeDocument();
        ASSERT_TRUE(test_support::spinUntil([&] { return open.isReady(); }));
    }

    template<class F> auto onHome(F fn)
    {
        auto task = steps->homeDocument()->run(std::move(fn));
        EXPECT_TRUE(test_support::spinUntil([&] { return task.isReady(); }));
        return test_support::resultOf(task);
    }
};

} // namespace tl::ui
