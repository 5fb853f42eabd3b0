#include "tl_ui_root/application.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/tillora_app.h"

#include "tl_testing/spin_until.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl::ui {
namespace {

struct QuietChannel final : DocumentChannel {
    std::vector<QString> sent;
    void setMethodCallHandler(std::function<void(const QString &, const QString &)>) override { }
    void invoke(const QString &method) override { sent.push_back(method); }
};

TEST(Application, BootsOnTheRealHomeDocumentIntoTheShell)
{
    // The home document goes to the test-mode data folder, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).removeRecursively();
    QTemporaryDir support;
    QuietChannel channel;
    int exitCode = -1;
    Application app({.arguments = {},
        .channel = &channel,
        .supportDirectory = support.path(),
        .exitProcess = [&](int code) { exitCode = code; }});
    app.start();
    ASSERT_TRUE(test_support::spinUntil([&] { return qobject_cast<TilloraApp *>(app.mounted()) != nullptr; },
        QDeadlineTimer(std::chrono::seconds(30))));
    auto *root = qobject_cast<TilloraApp *>(app.mounted());
    // The launch cover falls once the first frame's steps have run.
    ASSERT_TRUE(test_support::spinUntil([&] { return root->currentPage() == RootPage::shell; }));
    EXPECT_EQ(app.window()->windowTitle(), QStringLiteral("Tillora Atelio"));
    EXPECT_TRUE(QFile::exists(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/Tillora/tillora.db")));
    EXPECT_EQ(exitCode, -1);
}

} // namespace
} // namespace tl::ui
