#pragma once

#include <QByteArray>
#include <QRect>
#include <QString>

#include <optional>

class QWidget;

namespace tl::ui {

// Keeps the module's first frame for the next start's window: after the
// first frame, the window's picture is taken and written again only when its
// rectangle or what it depends on (the key) differs from the kept one. A first
// frame other than the launch placeholder, or a window moved or resized
// since, lets the kept picture go, so a start never shows a picture the
// module would not draw. UI thread.
class StartPictureKeeper {
public:
    explicit StartPictureKeeper(QString path);

    // `window` has just shown the module's first frame. True when the kept
    // picture is that frame, as it was when the start showed it.
    bool firstFrameDrawn(QWidget &window, const QByteArray &key, bool placeholder);
    // The window now has `geometry` (its client rectangle, logical pixels).
    void boundsChanged(const QRect &geometry);

private:
    void remove();

    QString m_path;
    // The rectangle of the picture on disk, once known; none: there is none.
    std::optional<QRect> m_kept;
};

} // namespace tl::ui
