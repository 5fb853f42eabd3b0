/*
 * Checks what bind does with a widget and a cell: values reach the callback, loading and failure
 * appear on a cover over the widget, and the watch ends when the widget is destroyed. A plain
 * SettableCell covers the simple case. For a cell fed by a subscription, FakeSource keeps the
 * deliver function, so each test decides when a result or an error arrives.
 */
#include "tl_design/bind.h"
#include "tl_l10n/app_localizations.h"
#include "tl_core/message_ids.h"
#include "tl_design/friendly_error_view.h"

#include "tl_core/async/cells.h"
#include "tl_core/failure.h"

#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace tl::design {
namespace {

// The callback gets the present value 1 at once, then 2; neither the repeated 2 nor the 3 set
// after the widget's end may be seen.
TEST(CellBinding, FollowsThePlainCellUntilTheWidgetGoes)
{
    SettableCell<int> cell(1);
    std::vector<int> seen;
    auto widget = std::make_unique<QWidget>();
    bind(widget.get(), cell, [&](int v) { seen.push_back(v); });
    cell.set(2);
    cell.set(2); // unchanged: no call
    widget.reset();
    cell.set(3); // the watch went with its widget
    EXPECT_EQ(seen, (std::vector<int> {1, 2}));
}

// A watched source the test drives: each subscription gets the deliver
// function, so the test plays the read's results.
struct FakeSource {
    int subscriptions = 0;
    SequenceCell<QList<int>, int>::Deliver deliver;
    // The function captures this, so a FakeSource must stay where it was made and not be copied or
    // moved.
    SequenceCell<QList<int>, int> cell {[] { return 0; },
        [this](const int &, auto d) -> std::unique_ptr<Subscription> {
            ++subscriptions;
            // Each subscription replaces the last function, so after a retry deliver feeds the
            // rebuilt cell.
            deliver = std::move(d);
            return std::make_unique<Subscription>();
        },
        Disposal::whenUnread};
};

TEST(CellBinding, ShowsLoadingThenTheFailureAndTryAgainBuildsTheCellAgain)
{
    FakeSource source;
    QWidget widget;
    widget.resize(300, 200);
    widget.show();
    std::vector<QList<int>> seen;
    bind(&widget, source.cell, [&](const QList<int> &v) { seen.push_back(v); });
    ASSERT_EQ(source.subscriptions, 1) << "the watch keeps the cell built";
    CellStateCover *cover = CellStateCover::of(&widget);
    ASSERT_NE(cover, nullptr);
    EXPECT_EQ(cover->shown(), CellStateCover::Shown::loading);
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(cover->geometry(), widget.rect());

    source.deliver(AsyncValue<QList<int>>::error(
        std::make_exception_ptr(Failure(FailureReason::io, msg::documentRecentsUnreadable(), QStringLiteral("read failed")))));
    EXPECT_EQ(cover->shown(), CellStateCover::Shown::failure);
    EXPECT_EQ(cover->failureText(), tl::AppLocalizationsEn().documentRecentsUnreadable());
    EXPECT_TRUE(seen.empty());

    auto *failure = cover->findChild<FriendlyErrorView *>();
    ASSERT_NE(failure, nullptr);
    ASSERT_NE(failure->retryButton(), nullptr);
    // Trying again must subscribe a second time and go back to loading, not keep the old failure
    // on show.
    QTest::mouseClick(failure->retryButton(), Qt::LeftButton);
    EXPECT_EQ(source.subscriptions, 2);
    EXPECT_EQ(cover->shown(), CellStateCover::Shown::loading);

    source.deliver(AsyncValue<QList<int>>::data({4, 5}));
    EXPECT_EQ(cover->shown(), CellStateCover::Shown::data);
    EXPECT_FALSE(cover->isVisible());
    EXPECT_EQ(seen, (std::vector<QList<int>> {{4, 5}}));
}

TEST(CellBinding, AFailureThatIsNotOursGetsTheGeneralSentenceAndTheCellIsLetGoWithTheWidget)
{
    FakeSource source;
    auto widget = std::make_unique<QWidget>();
    bind(widget.get(), source.cell, [](const QList<int> &) {});
    // This is no Failure, so its raw text must not reach the user; the cover shows the general
    // sentence instead.
    source.deliver(
        AsyncValue<QList<int>>::error(std::make_exception_ptr(std::runtime_error("SQL: no such table"))));
    EXPECT_EQ(
        CellStateCover::of(widget.get())->failureText(), tl::AppLocalizationsEn().failureReasonUnknown());
    ASSERT_TRUE(source.cell.isBuilt());
    widget.reset();
    EXPECT_FALSE(source.cell.isBuilt()) << "a cell read only by the widget is dropped with it";
}

} // namespace
} // namespace tl::design
