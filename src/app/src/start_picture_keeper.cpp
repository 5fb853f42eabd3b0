/*
 * Keeps a picture of the window's first frame on disk, filed with its rectangle and key. The first
 * frame either confirms the kept picture, replaces it or removes it, and a later change of bounds
 * removes it.
 */
#include "start_picture_keeper.h"

#include "tl_engine/start_picture.h"
#include "tl_threads/beside_window_thread.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThreadPool>
#include <QWidget>

namespace tl::ui {

StartPictureKeeper::StartPictureKeeper(QString path)
    : m_path(std::move(path))
{
}

bool StartPictureKeeper::firstFrameDrawn(QWidget &window, const QByteArray &key, bool placeholder)
{
    if (m_path.isEmpty())
        return false;
    if (!placeholder) {
        remove();
        return false;
    }
    const QRect geometry = window.geometry();
    const double ratio = window.devicePixelRatioF();
    // A match returns before the costly grab and write.
    if (const auto kept = engine::readStartPicture(m_path, false);
        kept && kept->key == key && kept->geometry == geometry) {
        // The pixel ratio is part of the key.
        m_kept = geometry;
        return true;
    }
    const QImage frame = window.grab().toImage();
    // An empty grab, or one at another pixel ratio than the window's, is not stored.
    if (frame.isNull() || !qFuzzyCompare(frame.devicePixelRatio(), ratio))
        return false;
    m_kept = geometry;
    // Encoded and written beside the start; a picture lost is only a slower next start.
    const threads::BesideWindowThread beside;
    // The task owns copies and never touches the keeper. QSaveFile replaces the old file only on
    // commit, so a broken write leaves no half picture.
    QThreadPool::globalInstance()->start([path = m_path, geometry, key, frame] {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QSaveFile out(path);
        if (out.open(QIODevice::WriteOnly)) {
            out.write(engine::encodeStartPicture(engine::StartPicture::of(geometry, key, frame)));
            (void)out.commit();
        }
    });
    // False although a picture was taken: the start did not show this one.
    return false;
}

void StartPictureKeeper::boundsChanged(const QRect &geometry)
{
    if (m_kept && *m_kept != geometry)
        remove();
}

void StartPictureKeeper::remove()
{
    m_kept.reset();
    if (!m_path.isEmpty())
        QFile::remove(m_path);
}

} // namespace tl::ui
