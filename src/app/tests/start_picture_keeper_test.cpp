#include "start_picture_keeper.h"

#include "tl_engine/start_picture.h"

#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace tl::ui {
namespace {

struct Keeper : ::testing::Test {
    QTemporaryDir dir;
    QString path = dir.filePath("cache/start-picture"); // the folder is made on the first write
    QWidget window;
    StartPictureKeeper keeper {path};

    Keeper()
    {
        window.setGeometry(40, 50, 300, 200);
        window.setStyleSheet(QStringLiteral("background: #202028; color: #e0e0f0;"));
        (new QVBoxLayout(&window))
            ->addWidget(new QLabel(QStringLiteral("Mark"), &window), 0, Qt::AlignCenter);
    }
    std::optional<engine::StartPicture> kept(bool withPixels = true)
    {
        QThreadPool::globalInstance()->waitForDone();
        return engine::readStartPicture(path, withPixels);
    }
};

TEST_F(Keeper, KeepsTheFrameAndWritesItAgainOnlyWhenWhatItShowsChanged)
{
    // True only when the picture kept before is this frame's.
    EXPECT_FALSE(keeper.firstFrameDrawn(window, "a", true));
    const auto first = kept();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->geometry, window.geometry());
    EXPECT_EQ(first->key, "a");
    QImage shown(first->pixelSize, QImage::Format_ARGB32_Premultiplied);
    shown.setDevicePixelRatio(first->ratio);
    QPainter painter(&shown);
    first->paint(painter);
    painter.end();
    EXPECT_EQ(shown, window.grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied));

    // Cut to what comes before the pixels: a start with the same key leaves it so.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.resize(200));
    file.close();
    EXPECT_TRUE(keeper.firstFrameDrawn(window, "a", true));
    EXPECT_FALSE(kept());
    EXPECT_TRUE(kept(false));
    // Another key, or another rectangle, is drawn again.
    EXPECT_FALSE(keeper.firstFrameDrawn(window, "b", true));
    ASSERT_TRUE(kept());
    EXPECT_EQ(kept()->key, "b");
    window.move(60, 50);
    EXPECT_FALSE(keeper.firstFrameDrawn(window, "b", true));
    ASSERT_TRUE(kept());
    EXPECT_EQ(kept()->geometry, window.geometry());
}

TEST_F(Keeper, LetsThePictureGoWhenTheWindowMovesOrTheFirstFrameWasAnotherPage)
{
    keeper.firstFrameDrawn(window, "a", true);
    ASSERT_TRUE(kept());
    keeper.boundsChanged(window.geometry()); // showing reports the same bounds again
    EXPECT_TRUE(kept());
    keeper.boundsChanged(window.geometry().translated(5, 0));
    EXPECT_FALSE(QFile::exists(path));

    keeper.firstFrameDrawn(window, "a", true);
    ASSERT_TRUE(kept());
    EXPECT_FALSE(keeper.firstFrameDrawn(window, "a", false)); // the welcome page, say
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace
} // namespace tl::ui
