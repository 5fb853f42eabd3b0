#include "tl_host/start_overlap.h"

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

} // namespace
} // namespace tl::host
