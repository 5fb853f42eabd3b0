/*
 * Boots a whole Application over real AppServices and checks what ends up in its AppState. The
 * consent and theme files are written first, then the services and the application are built on
 * those folders, and the event loop is spun until a TilloraApp is mounted and shows the shell.
 * Only then are the state's cells read and the launch cover flipped.
 */
#include "tl_ui_root/application.h"
#include "tl_ui_root/platform.h"
#include "tl_ui_root/tillora_app.h"

#include "tl_app_services/app_services.h"
#include "tl_core/time/clock.h"
#include "tl_state/app_state.h"
#include "tl_telemetry/consent.h"
#include "tl_testing/spin_until.h"

#include <QDir>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tl::ui {
namespace {

// Drops the handler it is given, so no document request can come in through it during the boot.
struct QuietChannel final : DocumentChannel {
    std::vector<QString> sent;
    void setMethodCallHandler(std::function<void(const QString &, const QString &)>) override { }
    void invoke(const QString &method) override { sent.push_back(method); }
};

// Makes missing parent folders first, since QFile::open creates none. The ASSERT leaves only this
// helper: after a failed open the test is marked failed, but its body runs on.
void writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

TEST(Application, BootsOnTheRealHomeDocumentWithTheProcessServicesInTheState)
{
    // The home document goes to the test-mode data folder, not the user's.
    QStandardPaths::setTestModeEnabled(true);
    // Clears what an earlier run left, so the tillora.db found below was made by this boot.
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).removeRecursively();
    QTemporaryDir support;
    QTemporaryDir preferences;
    // The services get this folder itself, while the application gets its parent as
    // preferenceBase; both have to lead to the same files.
    const QString folder = QDir(preferences.path()).filePath(QStringLiteral("Tillora"));
    writeFile(QDir(folder).filePath(AppServices::consentFileName()), R"({"crash": "granted"})");
    writeFile(QDir(folder).filePath(QStringLiteral("theme.json")), R"({"theme": "indigo||2|0"})");

    SystemClock clock;
    QNetworkAccessManager network;
    AppServices services({.supportFolder = folder, .crashServiceAddress = QString()}, clock, network);
    QuietChannel channel;
    // Still -1 at the end means that exitProcess was not called.
    int exitCode = -1;
    Application app({.arguments = {},
        .channel = &channel,
        .clock = &clock,
        .services = &services,
        .supportDirectory = support.path(),
        .preferenceBase = preferences.path(),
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

    // One set of services, reached through the state's cells.
    AppState *state = app.state();
    ASSERT_NE(state, nullptr);
    // Compares addresses: the cell must point at the very object the services own.
    EXPECT_EQ(state->crashReporter().value(), &services.crashReporter());
    EXPECT_EQ(state->telemetry().value(), &services.telemetry());
    ASSERT_NE(services.sessionRevalidator(), nullptr);
    EXPECT_EQ(state->sessionRevalidator().value(), services.sessionRevalidator());
    EXPECT_TRUE(state->consent().value().isGranted(TelemetryPurpose::crash));
    // The consent file names crash alone; a purpose it leaves out counts as not granted.
    EXPECT_FALSE(state->consent().value().isGranted(TelemetryPurpose::analytics));
    EXPECT_FALSE(state->bankFeedsOffered().value());
    // The home document is the state's open database; the launch theme was read for it.
    EXPECT_NE(state->database().value(), nullptr);
    EXPECT_EQ(state->theme().value().presetId, QStringLiteral("indigo"));
    EXPECT_EQ(state->theme().value().mode, ThemeMode::dark);
    EXPECT_EQ(root->theme().brightness(), design::Brightness::dark);

    // The root follows the state's covers.
    state->launchCover().set(true);
    EXPECT_EQ(root->currentPage(), RootPage::launchPlaceholder);
    state->launchCover().set(false);
    EXPECT_EQ(root->currentPage(), RootPage::shell);
}

} // namespace
} // namespace tl::ui
