/*
 * Checks how the link scheme is tied to an executable path. The first two tests compare the built
 * registry values and desktop entry text with literal strings. The last runs the Posix registry on
 * a temporary folder and takes `desktopEntryText` itself as the expected value, so only the test
 * before it pins down the escaping.
 */
#include "tl_host/platform/native_platform.h"
#include "tl_host/url_scheme.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tl::host {
namespace {

TEST(UrlScheme, QuotesThePathSoALinkArrivesAsOneArgument)
{
    const QString exe = QStringLiteral("C:\\Program Files\\Tillora Atelio\\tillora.exe");
    EXPECT_EQ(urlSchemeCommandLine(exe),
        QStringLiteral("\"C:\\Program Files\\Tillora Atelio\\tillora.exe\" \"%1\""));
    const std::vector<RegistryValue> expected {
        {"Software\\Classes\\tillora-atelio", "", "URL:Tillora Atelio Split Invite"},
        {"Software\\Classes\\tillora-atelio", "URL Protocol", ""},
        {"Software\\Classes\\tillora-atelio\\shell\\open\\command", "", urlSchemeCommandLine(exe)},
    };
    // Vector equality fixes the order of the values as well as their content.
    EXPECT_EQ(urlSchemeRegistryValues(exe), expected);
    EXPECT_TRUE(urlSchemeRegistryValues({}).empty());
}

TEST(UrlScheme, DesktopEntryEscapesTheExecutablePath)
{
    struct Case {
        const char *path;
        const char *exec;
    };
    // Two layers of escaping add up: quoting puts a backslash before `"`, `$`, a backtick or a
    // backslash, then the entry's string syntax doubles each backslash. So `$` gains two, and the
    // single one in `a\b` becomes four. `%` is doubled because it starts a field code.
    const Case cases[] = {
        {"/opt/tillora/tillora", "Exec=\"/opt/tillora/tillora\" %u"},
        {"/opt/My Apps/tillora", "Exec=\"/opt/My Apps/tillora\" %u"},
        {"/opt/100%/$x\"`/t", "Exec=\"/opt/100%%/\\\\$x\\\\\"\\\\`/t\" %u"},
        {"/opt/a\\b", "Exec=\"/opt/a\\\\\\\\b\" %u"},
    };
    for (const auto &c : cases) {
        const QString text = desktopEntryText(QString::fromUtf8(c.path));
        EXPECT_TRUE(text.split(QLatin1Char('\n')).contains(QString::fromUtf8(c.exec))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("\nMimeType=x-scheme-handler/tillora-atelio;\n")));
    }
}

TEST(UrlScheme, PosixRegistryWritesTheEntryOnlyWhenItDiffers)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("share/applications"); // made when missing
    auto registry = platform::makePosixUrlScheme(folder);
    const QString entry = QDir(folder).filePath(QString::fromLatin1(kDesktopEntryFileName));

    registry->registerScheme("/opt/a/tillora");
    QFile f(entry);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), desktopEntryText("/opt/a/tillora"));
    f.close();

    const QDateTime old = QDateTime::fromSecsSinceEpoch(1'000'000'000);
    // ReadWrite keeps the content; WriteOnly alone would truncate it, and the next call would then
    // find a different text.
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(old, QFileDevice::FileModificationTime));
    f.close();
    registry->registerScheme("/opt/a/tillora");
    EXPECT_EQ(QFileInfo(entry).lastModified(), old); // same text: left alone

    // A copy started from elsewhere takes the scheme over.
    registry->registerScheme("/opt/b/tillora");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), desktopEntryText("/opt/b/tillora"));

    registry->registerScheme({}); // no path: nothing written
    EXPECT_EQ(QDir(folder).entryList(QDir::Files), QStringList {kDesktopEntryFileName});
}

} // namespace
} // namespace tl::host
