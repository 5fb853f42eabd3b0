#include "tl_engine/method_channel.h"
#include "tl_engine/plugin_registrar.h"
#include "tl_engine/view_controller.h"

#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace tl::engine {
namespace {

TEST(ViewController, HostsTheModulesRootWidgetAndReportsItsFirstFrame)
{
    ViewController controller(320, 200, {TL_APP_MODULE_DIR, {"a"}});
    ASSERT_NE(controller.engine(), nullptr) << controller.failure().toStdString();
    ASSERT_NE(controller.view(), nullptr);
    EXPECT_EQ(controller.view()->size(), QSize(320, 200));
    EXPECT_EQ(controller.view()->findChildren<QWidget *>().size(), 1);

    // The module says "ready" on the document channel as soon as it runs.
    MethodChannel documents(controller.engine()->messenger(), "tillora/documents");
    bool ready = false;
    documents.setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
        ready = call.method == QLatin1String("ready");
        result.success();
    });

    bool framed = false;
    bool hiddenWhenFramed = false;
    controller.engine()->setNextFrameCallback([&] {
        framed = true;
        hiddenWhenFramed = !controller.view()->isVisible();
    });
    controller.forceRedraw(); // the view is hidden: the frame is drawn off screen
    // Generous: the module boots slowly under sanitizers on a busy machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return framed && ready; }, 30000));
    // Showing is the application's business once it has booted, not the engine's.
    EXPECT_TRUE(hiddenWhenFramed);
}

TEST(ViewController, HasNoEngineWhenTheModuleIsMissing)
{
    QTemporaryDir empty;
    ViewController controller(10, 10, {empty.path(), {}});
    EXPECT_EQ(controller.engine(), nullptr);
    EXPECT_EQ(controller.view(), nullptr);
    EXPECT_FALSE(controller.failure().isEmpty());
    controller.forceRedraw(); // harmless without a view
}

TEST(Engine, RecordsRegistrarsInTheOrderTheyWereObtained)
{
    ViewController controller(10, 10, {TL_APP_MODULE_DIR, {}});
    ASSERT_NE(controller.engine(), nullptr);
    auto &engine = *controller.engine();
    auto &first = engine.registrarForPlugin("b");
    (void)engine.registrarForPlugin("a");
    EXPECT_EQ(engine.registeredPlugins(), (QStringList {"b", "a"}));
    EXPECT_EQ(first.pluginName(), QStringLiteral("b"));
    EXPECT_EQ(&first.messenger(), &engine.messenger());
}

} // namespace
} // namespace tl::engine
