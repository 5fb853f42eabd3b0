/*
 * Follows one setting from a database thread into a cell: a write to the settings table makes the
 * watch read again, and the cell takes up the value or the exception of that read. The test then
 * closes the document and checks that later writes no longer reach the cell. Its steps build on
 * each other and must stay in this order.
 */
#include "tl_core/async/cells.h"
#include "tl_document/document_database.h"

#include "tl_core/time/clock.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/database_thread.h"
#include "tl_testing/await.h"
#include "tl_testing/spin_until.h"
#include "tl_testing/task_result.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stdexcept>

namespace tl {
namespace {

using test_support::spinUntil;

using test_support::await;

TEST(ThreadDocumentDatabase, WatchedReadsReachASequenceCellWithTheirErrors)
{
    QTemporaryDir dir;
    ManualClock clock;
    db::DatabaseThread thread(db::AppDatabase::forFile(dir.filePath(QStringLiteral("w.tldb")), clock));
    ThreadDocumentDatabase database(thread);

    SettableCell<DocumentDatabase *> open(&database);
    // The first function yields the key, here the open database; the second subscribes for that
    // key, so setting open to another value replaces the subscription.
    SequenceCell<QString, DocumentDatabase *> setting([&] { return open.value(); },
        [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
            // Without a subscription nothing is delivered, and the cell reads as loading.
            if (!db)
                return nullptr;
            return db->watch<QString>(
                {&db::TableRegistry::settings},
                [](db::AppDatabase &d) {
                    const auto v = d.getSetting(QStringLiteral("w"));
                    if (v == QStringLiteral("bad"))
                        throw std::runtime_error("unreadable");
                    // An absent row becomes a dash, so the first delivered value can be told from
                    // loading.
                    return v.value_or(QStringLiteral("-"));
                },
                std::move(deliver));
        });

    EXPECT_TRUE(setting.value().isLoading());
    ASSERT_TRUE(spinUntil([&] { return setting.item() == QStringLiteral("-"); }));
    await(database.run([](db::AppDatabase &d) { d.setSetting(QStringLiteral("w"), QStringLiteral("1")); }));
    ASSERT_TRUE(spinUntil([&] { return setting.item() == QStringLiteral("1"); }));
    await(database.run([](db::AppDatabase &d) { d.setSetting(QStringLiteral("w"), QStringLiteral("bad")); }));
    ASSERT_TRUE(spinUntil([&] { return setting.value().hasError(); }));
    // The write itself succeeded; only the watch's read threw.
    EXPECT_EQ(await(database.run([](db::AppDatabase &d) { return d.getSetting(QStringLiteral("w")); })),
        QStringLiteral("bad"));

    open.set(nullptr); // the handle goes: nothing arrives after it
    await(database.run([](db::AppDatabase &d) { d.setSetting(QStringLiteral("w"), QStringLiteral("2")); }));
    // Gives the thread one more job after the write, and the event loop a turn after that, so a
    // stray delivery would arrive before the last check.
    await(database.run([](db::AppDatabase &) {}));
    QCoreApplication::processEvents();
    EXPECT_TRUE(setting.value().isLoading());
}

} // namespace
} // namespace tl
