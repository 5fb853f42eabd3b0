#include "tl_engine/host_application.h"
#include "tl_engine/method_channel.h"
#include "tl_engine/plugin_registrar.h"
#include "tl_engine/view_controller.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <stdexcept>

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

// The window's own picture (a kept start picture) beneath the view.
class Picture final : public QWidget {
public:
    Picture() { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// Shown in a window that shows a picture, the view leaves the picture on
// screen until the module's root is shown and draws over it.
TEST(ViewController, TheWindowKeepsItsPictureUntilTheModulesRootIsShown)
{
    Picture window;
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    window.resize(320, 200);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ViewController controller(320, 200, {TL_APP_MODULE_DIR, {}});
    ASSERT_NE(controller.view(), nullptr) << controller.failure().toStdString();
    column->addWidget(controller.view());
    controller.view()->show();
    // The module has not booted yet: its root is still hidden.
    window.repaint();
    const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
    ASSERT_FALSE(shown.isNull());
    for (const QPoint at : {QPoint(5, 5), QPoint(160, 100), QPoint(315, 195)})
        EXPECT_EQ(shown.pixelColor(at), QColor(Qt::red)) << at.x() << "," << at.y();
}

// A widget whose key handler fails, as a screen's might.
class Failing final : public QWidget {
protected:
    void keyPressEvent(QKeyEvent *) override { throw std::runtime_error("the handler failed"); }
};

TEST(UncaughtErrors, AnErrorOfAnEventHandlerGoesToTheHandlerAndTheEventCountsAsNotHandled)
{
    Failing widget;
    UncaughtErrors errors;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    const auto send
        = [&] { return errors.deliver([&] { return QCoreApplication::sendEvent(&widget, &press); }); };
    EXPECT_THROW(send(), std::runtime_error) << "no handler: the toolkit's own handling";

    std::vector<std::string> seen;
    errors.setHandler([&](std::exception_ptr error) {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            seen.emplace_back(e.what());
        }
    });
    EXPECT_FALSE(send());
    EXPECT_FALSE(send());
    EXPECT_EQ(seen, (std::vector<std::string> {"the handler failed", "the handler failed"}));
    EXPECT_TRUE(errors.deliver([] { return true; })) << "a delivery that does not fail is left alone";
}

// The real module installs its handler on the host's hook when it boots and
// takes it back when its widgets go.
TEST(ViewController, TheModuleTakesTheHostsUncaughtErrorsWhileItRuns)
{
    UncaughtErrors errors;
    {
        ViewController controller(320, 200, {TL_APP_MODULE_DIR, {}, &errors});
        ASSERT_NE(controller.engine(), nullptr) << controller.failure().toStdString();
        MethodChannel documents(controller.engine()->messenger(), "tillora/documents");
        bool ready = false;
        documents.setMethodCallHandler([&](const MethodCall &call, MethodResult result) {
            ready = ready || call.method == QLatin1String("ready");
            result.success();
        });
        controller.forceRedraw(); // the module says "ready" after its first frame
        ASSERT_TRUE(QTest::qWaitFor([&] { return ready; }, 30000));
        ASSERT_TRUE(errors.hasHandler());
        EXPECT_FALSE(errors.deliver([]() -> bool { throw std::runtime_error("late"); }))
            << "recorded by the module, and the process goes on";
    }
    EXPECT_FALSE(errors.hasHandler());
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
