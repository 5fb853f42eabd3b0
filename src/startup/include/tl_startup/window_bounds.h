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

// The display the default-size window is centred on when there are no saved
// bounds; on any other, the window manager centres it.
inline const QString kCenteringDisplayName = QStringLiteral("S27C900P");

// The default-size window centred on that display's work area (its whole
// area when the work area is unknown); none when it is not attached.
[[nodiscard]] std::optional<QRectF> centeredOnDisplay(const std::vector<Display> &displays);
[[nodiscard]] QRectF centeredOn(const Display &display);

// The bounds this start uses: the saved ones unchanged, unless they lie
// wholly outside every attached display; else centred as above; none when
// neither applies (the window manager then centres the default size).
[[nodiscard]] std::optional<QRectF> startBounds(
    const std::optional<QRectF> &saved, const std::vector<Display> &displays);

} // namespace tl
