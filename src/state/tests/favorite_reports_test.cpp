/*
 * Adds and removes favourite reports through a controller that shows a change at once and then
 * writes the list as text to a settings row. The fixture runs it over a fake database, while one
 * test swaps in a store whose writes it can hold back. Together the tests cover the order of
 * overlapping changes, the return to the stored list after a failed write, and text that cannot be
 * decoded.
 */
#include "tl_state/favorite_reports.h"

#include "state_fakes.h"
#include "tl_core/async/async.h"
#include "tl_testing/await.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl {
namespace {

using reports::FavoriteAddOutcome;
using reports::FavoriteReport;
using reports::ReportKind;
using test_support::await;

FavoriteReport favorite(const char *name)
{
    return {.name = QString::fromUtf8(name), .kind = ReportKind::payee, .criteria = {}};
}

class FavoriteReportsTest : public ::testing::Test {
protected:
    // Reads the row past the controller, so a test sees what was really saved; empty when there is
    // no row.
    std::optional<QString> stored(const QString &key = favorite_keys::favorites)
    {
        return fake.db().getSetting(key);
    }
    QStringList shown()
    {
        const auto v = controller.value();
        // The placeholder keeps a controller without data apart from one with an empty list.
        return v.dataOrNull() ? v.dataOrNull()->names() : QStringList {QStringLiteral("loading")};
    }

    QTemporaryDir dir;
    test_support::FakeDocumentDatabase fake {dir.filePath(QStringLiteral("f.tldb"))};
    SettableCell<DocumentDatabase *> database {&fake};
    FavoriteReportsController controller {database};
};

TEST_F(FavoriteReportsTest, SavesEachChangeAndDeletesTheRowForNone)
{
    EXPECT_EQ(await(controller.add(favorite(" Rent "))), FavoriteAddOutcome::added);
    EXPECT_EQ(shown(), QStringList {QStringLiteral("Rent")});
    EXPECT_TRUE(stored()->startsWith(QStringLiteral(R"({"v":1,"items":[{"name":"Rent",)")));
    // The first name was trimmed before it was kept, so this one is a duplicate and the list stays
    // as it was.
    EXPECT_EQ(await(controller.add(favorite("Rent"))), FavoriteAddOutcome::exists);
    await(controller.remove(QStringLiteral("Rent")));
    EXPECT_FALSE(stored());
    EXPECT_TRUE(shown().isEmpty());
}

// In memory; each write waits until the test lets it through.
struct GatedStore final : FavoriteReportsStore {
    // Both pointers refer to locals of the test, which must outlive the controller that owns the
    // store.
    std::optional<QString> *text;
    std::vector<std::shared_ptr<OneShot<void>>> *gates;
    QCoro::Task<std::optional<QString>> read() override { co_return *text; }
    QCoro::Task<void> write(std::optional<QString> next, std::optional<QString>) override
    {
        // The gate is shared with the test, so it stays alive while this coroutine is suspended on
        // it. It is listed before the wait, which makes the number of gates the number of writes
        // started.
        auto gate = std::make_shared<OneShot<void>>();
        gates->push_back(gate);
        co_await gate->wait();
        *text = next;
    }
};

TEST_F(FavoriteReportsTest, ChangesStartedTogetherBothLand)
{
    std::optional<QString> text;
    std::vector<std::shared_ptr<OneShot<void>>> gates;
    FavoriteReportsController gated(database, [&](DocumentDatabase *) {
        auto store = std::make_unique<GatedStore>();
        store->text = &text;
        store->gates = &gates;
        return store;
    });
    // Neither task is awaited yet: with both gates closed, waiting for either here would not end.
    auto first = gated.add(favorite("A"));
    auto second = gated.add(favorite("B"));
    // The first is shown before its write ends; the second waits for it.
    ASSERT_EQ(gates.size(), 1u);
    EXPECT_EQ(gated.value().dataOrNull()->names(), QStringList {QStringLiteral("A")});
    (void)gates[0]->set();
    // Opening the first gate starts the second write within the call to set, with no turn of the
    // event loop.
    ASSERT_EQ(gates.size(), 2u);
    (void)gates[1]->set();
    EXPECT_EQ(await(std::move(first)), FavoriteAddOutcome::added);
    EXPECT_EQ(await(std::move(second)), FavoriteAddOutcome::added);
    EXPECT_EQ(gated.value().dataOrNull()->names(), (QStringList {QStringLiteral("A"), QStringLiteral("B")}));
    // The second write must build on the first one's result; made from the earlier list, it would
    // have stored B alone.
    EXPECT_EQ(reports::FavoriteReportList::decode(text).names(), gated.value().dataOrNull()->names());
}

TEST_F(FavoriteReportsTest, AFailedWriteShowsTheStoredListAgain)
{
    await(controller.add(favorite("A")));
    fake.failRuns = true;
    EXPECT_THROW(await(controller.add(favorite("B"))), std::runtime_error);
    EXPECT_EQ(shown(), QStringList {QStringLiteral("A")});
    EXPECT_TRUE(controller.writeFailure().value());
    fake.failRuns = false;
    // Adding C after the failure gives A and C, so the refused B is not carried along by the next
    // save.
    EXPECT_EQ(await(controller.add(favorite("C"))), FavoriteAddOutcome::added);
    EXPECT_EQ(shown(), (QStringList {QStringLiteral("A"), QStringLiteral("C")}));
}

TEST(FavoriteReports, UnreadableStoredTextIsSetAsideNotLost)
{
    QTemporaryDir dir;
    test_support::FakeDocumentDatabase fake {dir.filePath(QStringLiteral("f.tldb"))};
    const QString version2 = QStringLiteral(R"({"v":2,"items":[{"name":"X"}]})");
    // Version 2 is not a format the controller reads, and the plain set-aside key is already
    // taken. The old text therefore has to go under the next free key, ending in .2, without
    // overwriting what is there.
    fake.db().setSetting(favorite_keys::favorites, version2);
    fake.db().setSetting(favorite_keys::unread, QStringLiteral("older"));
    SettableCell<DocumentDatabase *> database {&fake};
    FavoriteReportsController controller {database};
    EXPECT_EQ(await(controller.add(favorite("New"))), FavoriteAddOutcome::added);
    EXPECT_EQ(reports::FavoriteReportList::decode(fake.db().getSetting(favorite_keys::favorites)).names(),
        QStringList {QStringLiteral("New")});
    EXPECT_EQ(fake.db().getSetting(favorite_keys::unread), QStringLiteral("older"));
    EXPECT_EQ(fake.db().getSetting(favorite_keys::unread + QStringLiteral(".2")), version2);
    // Set aside once: the next save moves nothing.
    await(controller.add(favorite("Next")));
    EXPECT_FALSE(fake.db().getSetting(favorite_keys::unread + QStringLiteral(".3")));
}

} // namespace
} // namespace tl
