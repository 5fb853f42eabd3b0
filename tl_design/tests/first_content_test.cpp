#include "tl_design/bind.h"
#include "tl_design/first_content.h"

#include <QStackedWidget>
#include <gtest/gtest.h>

#include <stdexcept>

namespace tl::design {
namespace {

// What waits for the shown page: the pages behind it hold nothing up, the
// shown one holds it up until its content or its failure is in.
TEST(FirstContent, TheShownPageAwaitingItsContentHoldsUpWhatWaitsAndOnlyIt)
{
    QWidget root;
    auto *stack = new QStackedWidget(&root);
    auto *shown = new QWidget(stack);
    auto *behind = new QWidget(stack);
    stack->addWidget(shown);
    stack->addWidget(behind);
    auto *inner = new QWidget(shown);
    first_content::await(*shown);
    first_content::await(*behind);
    root.show();

    int ran = 0;
    first_content::whenShown(root, [&] { ++ran; });
    EXPECT_EQ(ran, 0);
    EXPECT_TRUE(first_content::awaited(*shown));
    // A widget inside the page says it of the page.
    first_content::arrived(*inner);
    EXPECT_EQ(ran, 1) << "the page behind the shown one is not waited for";
    EXPECT_FALSE(first_content::awaited(*shown));
    first_content::arrived(*shown);
    EXPECT_EQ(ran, 1) << "once";

    // Nothing awaited on screen: now.
    first_content::whenShown(root, [&] { ++ran; });
    EXPECT_EQ(ran, 2);
}

TEST(FirstContent, AFailureShownInThePagesPlaceOrThePageGoingCountsAsIn)
{
    QWidget root;
    auto *failing = new QWidget(&root);
    auto *going = new QWidget(&root);
    auto *covered = new QWidget(failing);
    first_content::await(*failing);
    first_content::await(*going);
    root.show();
    int ran = 0;
    first_content::whenShown(root, [&] { ++ran; });

    auto *cover = new CellStateCover(covered);
    cover->showLoading();
    EXPECT_TRUE(first_content::awaited(*failing)) << "loading is not content";
    cover->showFailure(std::make_exception_ptr(std::runtime_error("read failed")), {});
    EXPECT_FALSE(first_content::awaited(*failing));
    EXPECT_EQ(ran, 0);
    delete going;
    EXPECT_EQ(ran, 1);
}

} // namespace
} // namespace tl::design
