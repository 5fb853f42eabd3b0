#include "tl_host/start_overlap.h"

#include "tl_engine/method_channel.h"
#include "tl_engine/project.h"
#include "tl_engine/view_controller.h"

#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace tl::host {
namespace {

using namespace std::chrono_literals;

// Ends `overlap` on a thread of its own: whether it ended in time.
bool endsInTime(StartOverlap &overlap, void (StartOverlap::*end)())
{
    auto ended = std::async(std::launch::async, [&overlap, end] { (overlap.*end)(); });
    return ended.wait_for(10s) == std::future_status::ready;
}

// A start that ends before its application object is made (another
// instance took the arguments) must not wait for a font list it never reads.
TEST(StartOverlap, EndsWithoutAnApplicationObject)
{
    StartOverlap overlap;
    EXPECT_TRUE(endsInTime(overlap, &StartOverlap::finishFonts));
    overlap.applicationMade(); // too late: nothing is read any more
    EXPECT_TRUE(endsInTime(overlap, &StartOverlap::finish));
}

TEST(StartOverlap, EndsOnceTheFontListIsRead)
{
    StartOverlap overlap;
    overlap.applicationMade();
    EXPECT_TRUE(endsInTime(overlap, &StartOverlap::finishFonts));
    // Ending twice is ending once.
    EXPECT_TRUE(endsInTime(overlap, &StartOverlap::finish));
}

// The module mapped and its calls bound beside, as a start does: the engine
// loads that module and it boots on those calls to its first frame.
TEST(StartOverlap, TheModuleRunsOnTheCallsBoundBesideItsLoad)
{
    engine::Project project {QStringLiteral(TL_APP_MODULE_DIR), {}};
    {
        StartOverlap overlap;
        overlap.applicationMade();
        overlap.mapModule(project.modulePath());
        EXPECT_TRUE(endsInTime(overlap, &StartOverlap::finishModule));
        EXPECT_TRUE(endsInTime(overlap, &StartOverlap::finish));
    }
    engine::ViewController controller(320, 200, project);
    ASSERT_NE(controller.engine(), nullptr) << controller.failure().toStdString();
    engine::MethodChannel documents(controller.engine()->messenger(), QStringLiteral("tillora/documents"));
    bool ready = false;
    documents.setMethodCallHandler([&](const engine::MethodCall &call, engine::MethodResult result) {
        ready = ready || call.method == QLatin1String("ready");
        result.success();
    });
    bool framed = false;
    controller.engine()->setNextFrameCallback([&] { framed = true; });
    controller.forceRedraw();
    EXPECT_TRUE(QTest::qWaitFor([&] { return framed && ready; }, 30000));
}

} // namespace
} // namespace tl::host
