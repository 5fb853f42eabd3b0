#include "tl_design/icons.h"
#include "tl_design/theme.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QThreadPool>
#include <gtest/gtest.h>

namespace tl::design {
namespace {

// Every painted pixel in the colour asked for; the count of painted ones.
int paintedIn(const QImage &image, QRgb color)
{
    int painted = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) == 0)
                continue;
            ++painted;
            if (qAlpha(p) == 255) {
                EXPECT_EQ(p, color) << x << "," << y;
            }
        }
    }
    return painted;
}

TEST(Icons, EveryNameHasItsShippedVectorAndNavigationIconsTheirFilledForm)
{
    for (int n = 0; n <= static_cast<int>(IconName::summary); ++n) {
        const auto name = static_cast<IconName>(n);
        EXPECT_TRUE(QFile::exists(iconResource(name, false))) << iconResource(name, false).toStdString();
        EXPECT_TRUE(QFile::exists(iconResource(name, true))) << iconResource(name, true).toStdString();
    }
    EXPECT_NE(iconResource(IconName::settings, true), iconResource(IconName::settings, false));
    EXPECT_EQ(iconResource(IconName::search, true), iconResource(IconName::search, false));
}

// The extension buttons of menu and tool bars, drawn by the kit rather than
// from the base style's bitmaps (which load every image format plugin).
TEST(Icons, TheKitStylesExtensionButtonsAreItsChevronsInTheButtonTextColour)
{
    installKitStyle();
    const QRgb text = 0xFF1B5E20;
    QStyleOption option;
    option.palette.setColor(QPalette::ButtonText, QColor::fromRgba(text));
    const struct {
        QStyle::StandardPixmap standard;
        IconName drawn;
    } cases[] = {{QStyle::SP_ToolBarHorizontalExtensionButton, IconName::chevronRight},
        {QStyle::SP_ToolBarVerticalExtensionButton, IconName::arrowDown}};
    for (const auto &c : cases) {
        const QImage shown = QApplication::style()->standardIcon(c.standard, &option).pixmap(16).toImage();
        EXPECT_EQ(shown, icon(c.drawn, QColor::fromRgba(text)).pixmap(16).toImage()) << int(c.standard);
        EXPECT_GT(paintedIn(shown, text), 8) << int(c.standard);
    }
}

TEST(Icons, DrawnInTheColourGivenAtEverySizeAndScale)
{
    const QRgb red = 0xFFC62828;
    const QIcon i = icon(IconName::settings, QColor::fromRgba(red));
    for (const int side : {16, 20, 48})
        for (const qreal ratio : {1.0, 1.5, 2.0}) {
            const QPixmap pm = i.pixmap(QSize(side, side), ratio);
            ASSERT_EQ(pm.size(), QSize(side, side) * ratio) << side << "@" << ratio;
            EXPECT_GT(paintedIn(pm.toImage(), red), side * ratio) << side << "@" << ratio;
        }
}

TEST(Icons, DisabledFadesAndSelectedTakesItsColourAndFilledForm)
{
    const QRgb normal = 0xFF455A64, selected = 0xFF1B5E20;
    const QIcon i = icon(IconName::dashboard,
        {.color = QColor::fromRgba(normal),
            .selectedColor = QColor::fromRgba(selected),
            .filledWhenSelected = true});
    const QImage shown = i.pixmap(48, QIcon::Normal).toImage();
    const QImage chosen = i.pixmap(48, QIcon::Selected).toImage();
    const QImage off = i.pixmap(48, QIcon::Disabled).toImage();
    const int outline = paintedIn(shown, normal);
    EXPECT_GT(paintedIn(chosen, selected), outline) << "the filled form covers more";
    int opaque = 0;
    for (int y = 0; y < off.height(); ++y)
        for (int x = 0; x < off.width(); ++x)
            opaque += qAlpha(off.pixel(x, y)) > 128;
    EXPECT_EQ(opaque, 0) << "disabled is drawn faded";
}

TEST(Icons, DrawingsParsedAheadOnAWorkerDrawOnTheUiThreadAsAnyOther)
{
    // Parsed by the worker alone: no other case here draws these.
    const std::vector<IconName> ahead {IconName::car, IconName::briefcase, IconName::person, IconName::flag};
    prepareIcons(ahead);
    QThreadPool::globalInstance()->waitForDone();
    const QRgb teal = 0xFF00695C;
    for (const IconName name : ahead)
        for (const bool filled : {false, true})
            EXPECT_GT(paintedIn(icon(name, QColor::fromRgba(teal), filled).pixmap(24).toImage(), teal), 24)
                << iconResource(name, filled).toStdString();

    // Every drawing asked for while the UI thread paints them too.
    std::vector<IconName> all;
    for (int n = 0; n <= static_cast<int>(IconName::summary); ++n)
        all.push_back(static_cast<IconName>(n));
    prepareIcons(all);
    for (const IconName name : all)
        EXPECT_FALSE(icon(name, QColor::fromRgba(teal)).pixmap(20).isNull());
    QThreadPool::globalInstance()->waitForDone();
}

// A start keeps the icons it drew; the next takes them from the shelf and
// draws none again, unless the shelf is of another build or cut short, which
// it passes over, draws anew and writes again.
TEST(IconShelf, TheNextStartTakesWhatAStartDrewAndPassesOverAShelfItCannotTrust)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cache/start-icons"));
    const QIcon settings = icon(IconName::settings, QColor(0xFF1B5E20));
    const QIcon search = icon(IconName::search, QColor(0xFF3F4948));
    // A new start: the icons' cache is empty, and the shelf is opened first.
    const auto start = [&](const QByteArray &version) {
        QPixmapCache::clear();
        openIconShelf(path, version);
        std::pair<QImage, QImage> shown {
            settings.pixmap(24).toImage(), search.pixmap(20, QIcon::Disabled).toImage()};
        closeIconShelf();
        QThreadPool::globalInstance()->waitForDone();
        return shown;
    };
    // Put back in time, so that a write shows.
    const auto age = [&path] {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            file.setFileTime(QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    };
    const auto writtenSinceAged
        = [&path] { return QFileInfo(path).lastModified() > QDateTime::currentDateTime().addSecs(-3600); };

    QPixmapCache::clear();
    const std::pair<QImage, QImage> drawn {
        settings.pixmap(24).toImage(), search.pixmap(20, QIcon::Disabled).toImage()};
    EXPECT_EQ(start("build 1"), drawn);
    ASSERT_TRUE(QFile::exists(path));
    age();
    EXPECT_EQ(start("build 1"), drawn);
    EXPECT_FALSE(writtenSinceAged()) << "a start that took every icon from the shelf drew one";

    EXPECT_EQ(start("build 2"), drawn);
    EXPECT_TRUE(writtenSinceAged()) << "a shelf of another build was taken";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(file.size() - 7));
    }
    age();
    EXPECT_EQ(start("build 2"), drawn);
    EXPECT_TRUE(writtenSinceAged()) << "a shelf cut short was taken";
    age();
    EXPECT_EQ(start("build 2"), drawn);
    EXPECT_FALSE(writtenSinceAged());
    // Closed: later starts of this process draw as before.
    openIconShelf(QString(), {});
}

} // namespace
} // namespace tl::design
