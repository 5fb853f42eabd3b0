#pragma once

#include <QCoro/QCoroTask>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace tl {

class AtomicFileWriter;

// One attached display as the screen list reports it, in logical pixels.
struct Display {
    QString name;
    std::optional<QPointF> visiblePosition; // the work area's top-left, when known
    std::optional<QSizeF> visibleSize; // the work area, when known
    QSizeF size; // the whole display
    [[nodiscard]] QRectF visibleRect() const
    {
        return {visiblePosition.value_or(QPointF(0, 0)), visibleSize.value_or(size)};
    }
};

inline constexpr QSizeF kDefaultWindowSize {1180, 760};
inline constexpr QSizeF kMinimumWindowSize {960, 640};

// The main window's last bounds in "window_state.json" of the
// application-support folder. Reads are lenient: anything unusable is none.
// Writes go through the application's one atomic writer, so saves of quick
// successive moves land in order; the writer must outlive this.
class WindowState {
public:
    WindowState(QString supportDirectory, AtomicFileWriter &writer);

    [[nodiscard]] std::optional<QRectF> load() const;
    // Completes once written; a failed write is dropped and leaves the
    // previous bounds.
    QCoro::Task<void> save(const QRectF &bounds) const;

    [[nodiscard]] QString filePath() const;

private:
    QString m_directory;
    AtomicFileWriter *m_writer;
};

// The default-size window centred on the first (primary) display's work area;
// none without displays.
[[nodiscard]] std::optional<QRectF> centeredOnDisplay(const std::vector<Display> &displays);

// The bounds this start uses: the saved ones while most of that rectangle lies
// on one attached display, else centred on the primary display; none when
// neither is possible (the window manager then centres the default size).
[[nodiscard]] std::optional<QRectF> startBounds(
    const std::optional<QRectF> &saved, const std::vector<Display> &displays);

} // namespace tl
