/*
 * Drives reactive cells through their whole life: first read, change of a dependency, error, and
 * disposal once nobody reads them. Tests set a SettableCell and then look at the cells derived
 * from it, which rebuild because they read it. FakeFeed plays the stream behind a SequenceCell, so
 * a test decides when an item or an error arrives and can see which subscriptions are alive. The
 * cells keep references to the feed and to the settable cells, so those are declared first and
 * destroyed last.
 */
#include "tl_core/async/cells.h"

#include "tl_core/async/async.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace tl {
namespace {

// A watched source whose items the test hands out; it counts live
// subscriptions and remembers which source each one was made for.
struct FakeFeed {
    // Registers itself with the feed on construction and takes itself out on destruction, so the
    // feed sees exactly when a cell drops its subscription. The raw feed pointer means the feed
    // must outlive the cell that owns this object.
    struct Sub final : Subscription {
        FakeFeed *feed;
        int source;
        std::function<void(AsyncValue<QString>)> deliver;
        Sub(FakeFeed *f, int s, std::function<void(AsyncValue<QString>)> d)
            : feed(f)
            , source(s)
            , deliver(std::move(d))
        {
            feed->live.push_back(this);
            feed->made.push_back(s);
        }
        ~Sub() override { std::erase(feed->live, this); }
    };
    // Borrowed pointers; the cell owns the objects through unique_ptr. The list of sources below
    // only grows, so subscribing twice to one source leaves it there twice.
    std::vector<Sub *> live;
    std::vector<int> made;

    // The returned function captures this, so the feed must neither move nor die while a cell can
    // still subscribe.
    SequenceCell<QString, int>::Subscribe subscribe()
    {
        return [this](const int &source, auto deliver) -> std::unique_ptr<Subscription> {
            return std::make_unique<Sub>(this, source, std::move(deliver));
        };
    }
    void push(const QString &item)
    {
        // Guards front() against an empty list. A fatal assertion leaves only this helper, so the
        // calling test runs on after the failure.
        ASSERT_EQ(live.size(), 1u);
        live.front()->deliver(AsyncValue<QString>::data(item));
    }
    void fail()
    {
        ASSERT_EQ(live.size(), 1u);
        live.front()->deliver(
            AsyncValue<QString>::error(std::make_exception_ptr(std::runtime_error("gone"))));
    }
};

TEST(Cells, DerivedCellFollowsWhatItReadsAndSettableNotifiesOnlyOnChange)
{
    SettableCell<int> base(2);
    ValueCell<int> doubled([&] { return base.value() * 2; });
    EXPECT_EQ(doubled.value(), 4);

    int notified = 0;
    // The handle has to be kept in a variable: the subscription lasts only as long as it does.
    const auto notifier = doubled.subscribe([&] { ++notified; });
    base.set(5);
    EXPECT_EQ(doubled.value(), 10);
    EXPECT_EQ(notified, 1);
    // Setting an equal value counts as no change, so the counter stays at 1.
    base.set(5);
    EXPECT_EQ(notified, 1);

    std::vector<std::pair<int, int>> changes;
    const auto listener = base.listen([&](int previous, int next) { changes.emplace_back(previous, next); });
    base.set(7);
    base.set(8);
    // The first pair starts at 5, the value held when the listener was added; adding it made no
    // call of its own.
    EXPECT_EQ(changes, (std::vector<std::pair<int, int>> {{5, 7}, {7, 8}}));
}

TEST(Cells, SequenceCellGoesLoadingDataErrorAndResubscribesWhenItsSourceChanges)
{
    FakeFeed feed;
    SettableCell<int> database(1);
    SequenceCell<QString, int> cell([&] { return database.value(); }, feed.subscribe());
    EXPECT_TRUE(feed.live.empty()) << "nothing is subscribed before the first read";

    // This first read makes the subscription; without it the push below would find no live one and
    // fail its assertion.
    EXPECT_TRUE(cell.value().isLoading());
    EXPECT_EQ(cell.item(), std::nullopt);
    feed.push(QStringLiteral("a"));
    EXPECT_EQ(cell.item(), QStringLiteral("a"));
    feed.fail();
    EXPECT_TRUE(cell.value().hasError());

    // The cell has been read, so changing its source resubscribes at once, before the next read,
    // and the error of source 1 gives way to loading.
    database.set(2);
    ASSERT_EQ(feed.live.size(), 1u) << "the old subscription goes before the new one";
    EXPECT_EQ(feed.made, (std::vector<int> {1, 2}));
    EXPECT_TRUE(cell.value().isLoading());
    feed.push(QStringLiteral("b"));
    EXPECT_EQ(cell.item(), QStringLiteral("b"));

    // Subscribes anew to the unchanged source 2, which makes a third entry, and drops the item "b"
    // for loading.
    cell.invalidate();
    EXPECT_EQ(feed.made.size(), 3u);
    EXPECT_TRUE(cell.value().isLoading());
}

TEST(Cells, AutoDisposedCellIsDroppedWithItsLastLeaseAndBuiltAgainOnTheNextRead)
{
    FakeFeed feed;
    SettableCell<int> database(1);
    SequenceCell<QString, int> cell([&] { return database.value(); }, feed.subscribe(), Disposal::whenUnread);
    {
        Lease first = cell.lease();
        Lease second = cell.lease();
        feed.push(QStringLiteral("a"));
        // One of two leases goes; the other still holds the cell, so its item survives. The end of
        // the block drops the second and with it the subscription.
        first.reset();
        EXPECT_EQ(feed.live.size(), 1u);
        EXPECT_EQ(cell.item(), QStringLiteral("a"));
    }
    EXPECT_TRUE(feed.live.empty());
    EXPECT_FALSE(cell.isBuilt());
    database.set(2); // unread: nothing is built for it

    const Lease again = cell.lease();
    // The item "a" went with the disposed cell, so the new build starts at loading, on source 2.
    EXPECT_TRUE(cell.value().isLoading());
    EXPECT_EQ(feed.made, (std::vector<int> {1, 2}));
}

TEST(Cells, ASubscriptionOrAListenerKeepsAnAutoDisposedCellBuilt)
{
    FakeFeed feed;
    SettableCell<int> database(1);
    SequenceCell<QString, int> cell([&] { return database.value(); }, feed.subscribe(), Disposal::whenUnread);
    int notified = 0;
    {
        Lease lease = cell.lease();
        auto watch = cell.subscribe([&] { ++notified; });
        lease.reset(); // another reader goes; the subscriber stays
        ASSERT_TRUE(cell.isBuilt());
        feed.push(QStringLiteral("a"));
        EXPECT_EQ(notified, 1);
        database.set(2); // still followed
        EXPECT_EQ(feed.made, (std::vector<int> {1, 2}));

        auto listener = cell.listen([](const AsyncValue<QString> &, const AsyncValue<QString> &) {});
        // Assigning an empty watch ends the subscription early, leaving the listener as the only
        // reader. The end of the block then drops the listener, and the cell goes too.
        watch = CellWatch();
        EXPECT_TRUE(cell.isBuilt()) << "the listener is a reader too";
    }
    EXPECT_FALSE(cell.isBuilt());
    EXPECT_TRUE(feed.live.empty());
}

TEST(Cells, ABuilderThatThrowsFailsItsOwnCellAndNeverTheSetThatRanIt)
{
    SettableCell<int> base(1);
    // Reads base before it throws, so the failed build still depends on base and a later set can
    // run it again.
    const auto build = [&] {
        if (base.value() == 2)
            throw std::runtime_error("cannot build for 2");
        return base.value() * 10;
    };
    ValueCell<int> plain(build);
    ValueCell<AsyncValue<int>> async([&] { return AsyncValue<int>::data(build()); });
    FakeFeed feed;
    SequenceCell<QString, int> sourced(
        [&] {
            if (base.value() == 2)
                throw std::runtime_error("no source for 2");
            return base.value();
        },
        feed.subscribe());
    // These reads build the three cells; only then does the set below have builders to run.
    EXPECT_EQ(plain.value(), 10);
    EXPECT_TRUE(async.value().hasData());
    EXPECT_TRUE(sourced.value().isLoading());

    EXPECT_NO_THROW(base.set(2));
    // A plain int has no room for an error, so the cell keeps 10 and reports the exception through
    // failure(). A cell of AsyncValue turns into an error holding that same exception, and the
    // sequence cell also gives up its subscription.
    EXPECT_EQ(plain.value(), 10) << "keeps its value";
    EXPECT_NE(plain.failure(), nullptr);
    ASSERT_TRUE(async.value().hasError());
    EXPECT_EQ(async.value().errorOrNull(), async.failure());
    EXPECT_TRUE(sourced.value().hasError());
    EXPECT_TRUE(feed.live.empty());

    base.set(1); // back to the value it had: built again all the same
    EXPECT_EQ(plain.value(), 10);
    EXPECT_EQ(plain.failure(), nullptr);
    EXPECT_EQ(*async.value().dataOrNull(), 10);
    EXPECT_TRUE(sourced.value().isLoading());
    // Source 2 never reached the feed because its builder threw first; the second 1 is the
    // subscription made on recovery.
    EXPECT_EQ(feed.made, (std::vector<int> {1, 1}));
}

TEST(Cells, DerivedCellOverASequencePassesLoadingAndErrorThrough)
{
    FakeFeed feed;
    SettableCell<int> database(1);
    SequenceCell<QString, int> names([&] { return database.value(); }, feed.subscribe());
    // The mapping touches only data: "abc" becomes 3, while loading and the very same exception
    // pointer pass through unchanged.
    ValueCell<AsyncValue<int>> lengths(
        [&] { return names.value().map([](const QString &s) { return int(s.size()); }); });

    EXPECT_TRUE(lengths.value().isLoading());
    feed.push(QStringLiteral("abc"));
    ASSERT_TRUE(lengths.value().hasData());
    EXPECT_EQ(*lengths.value().dataOrNull(), 3);
    feed.fail();
    EXPECT_EQ(lengths.value().errorOrNull(), names.value().errorOrNull());
}

TEST(Cells, AsyncCellPublishesOnlyTheComputationOfItsCurrentSource)
{
    SettableCell<int> source(1);
    // Keeps a handle on each computation by source, so the test can finish them in any order. The
    // coroutine holds its own shared pointer and uses the captured map only before it suspends.
    std::map<int, std::shared_ptr<OneShot<QString>>> pending;
    AsyncCell<QString, int> cell([&] { return source.value(); },
        [&](int s) -> QCoro::Task<QString> {
            auto shot = pending[s] = std::make_shared<OneShot<QString>>();
            co_return co_await shot->wait();
        });

    EXPECT_TRUE(cell.value().isLoading());
    source.set(2);
    // Finishes the computation of source 1 after source 2 has taken over; its late result must not
    // be published.
    pending[1]->set(QStringLiteral("stale"));
    EXPECT_TRUE(cell.value().isLoading());
    pending[2]->set(QStringLiteral("fresh"));
    EXPECT_EQ(*cell.value().dataOrNull(), QStringLiteral("fresh"));

    source.set(3);
    pending[3]->fail(std::make_exception_ptr(std::runtime_error("no")));
    EXPECT_TRUE(cell.value().hasError());
}

TEST(Cells, FamilyMakesOneMemberPerArgumentAndDropsUnreadOnes)
{
    int made = 0;
    CellFamily<int, SettableCell<int>> family(
        [&](const int &arg) {
            ++made;
            return std::make_unique<SettableCell<int>>(arg * 10);
        },
        Disposal::whenUnread);
    {
        // Two requests for argument 1 share one member, so three handles need only two builds.
        // When the handles go, both members are dropped, and the request for 1 further down makes
        // the third build.
        auto a = family.get(1);
        auto b = family.get(1);
        auto c = family.get(2);
        EXPECT_EQ(a.cell, b.cell);
        EXPECT_EQ(c->value(), 20);
        EXPECT_EQ(family.size(), 2u);
    }
    EXPECT_EQ(family.size(), 0u);
    EXPECT_EQ(family.get(1)->value(), 10);
    EXPECT_EQ(made, 3);
}

} // namespace
} // namespace tl
