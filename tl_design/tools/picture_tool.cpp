/*
 * Turns widgets into PNG files in the light and dark themes and offers the waits that picture code
 * needs. runPictureTool comes first, since it creates the QApplication on which everything else
 * depends. From there drawPieces renders a list of entries, each in a frame of its own, while
 * inBothBrightnesses hands a callback a themed window and a Shots to save from. Both take the
 * accent of the first theme preset and print the path of each picture to stdout.
 */
#include "picture_tool.h"

#include "tl_design/theme.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTextStream>
#include <QThread>
#include <QWidget>

#include <memory>

namespace tl::gallery {

int runPictureTool(
    int argc, char **argv, const QString &folder, const std::function<int(const QString &out)> &draw)
{
    // Has to happen before the QApplication is built, because its constructor picks the platform
    // plugin. A variable that is set but empty counts as unset.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Read after the QApplication is built, which removes Qt's own options from argc and argv:
    // with `-platform xcb shots`, argv[1] is by now `shots`.
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : folder;
    QDir().mkpath(out);
    return draw(out);
}

int drawPieces(const QString &out, const std::vector<Entry> &entries)
{
    const auto &accent = design::themePresets().front().accent;
    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const design::AppTheme theme = design::AppTheme::fromAccent(accent, brightness);
        const QString suffix
            = brightness == design::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const Entry &entry : entries) {
            // A plain frame carries the theme, as the main window does.
            QWidget frame;
            design::applyTheme(frame, theme);
            frame.setAutoFillBackground(true);
            // Declared after the frame, so it is destroyed first even if `prepare` throws. A child
            // deleted before its parent leaves the parent's list, so the two owners never delete
            // it twice.
            std::unique_ptr<QWidget> piece(entry.make());
            piece->setParent(&frame);
            frame.resize(entry.size);
            // A margin of 12 on every side: the default entry size of 360 by 120 leaves 336 by 96
            // for the piece.
            piece->setGeometry(12, 12, entry.size.width() - 24, entry.size.height() - 24);
            frame.show();
            QApplication::setActiveWindow(&frame);
            QApplication::processEvents();
            if (entry.prepare)
                entry.prepare(*piece);
            // Runs what `prepare` has posted, such as layout requests and repaints, before the
            // grab.
            QApplication::processEvents();
            const QString path = QStringLiteral("%1/%2_%3.png").arg(out, entry.name, suffix);
            frame.grab().save(path);
            QTextStream(stdout) << path << '\n';
            piece.reset();
        }
    }
    return 0;
}

namespace {

// A pass over what is posted, then a short sleep rather than spinning on:
// the tools run side by side, and a waiting one leaves its core to the others.
void waitAPass()
{
    // Returns once nothing is pending, or after about 20 ms of steady events, so that a busy queue
    // cannot keep the callers from checking their time.
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::usleep(500);
}

} // namespace

// The condition is tested before the clock, so one that already holds succeeds even with `ms` at
// 0. The wait can overrun `ms` by about one pass.
bool spinUntil(const std::function<bool()> &until, int ms, std::source_location where)
{
    QElapsedTimer timer;
    timer.start();
    while (!until()) {
        if (timer.elapsed() >= ms) {
            QTextStream(stderr) << "a picture tool's wait ran out after " << ms << " ms at "
                                << where.file_name() << ':' << where.line() << '\n';
            return false;
        }
        waitAPass();
    }
    return true;
}

void settle(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() <= ms)
        waitAPass();
}

namespace {

// A page stands on its window's surface, which a grab of the page alone
// leaves out: drawn on it, the picture shows what the window does.
QPixmap pictureOf(QWidget &widget)
{
    if (widget.isWindow())
        return widget.grab();
    // The pixmap is sized in device pixels: a 400 by 300 widget at ratio 2 needs 800 by 600.
    // Setting the ratio afterwards lets render work in the widget's own coordinates.
    QPixmap out(widget.size() * widget.devicePixelRatioF());
    out.setDevicePixelRatio(widget.devicePixelRatioF());
    out.fill(widget.palette().color(QPalette::Window));
    // DrawChildren without DrawWindowBackground, so the window color filled in above stays as the
    // backdrop.
    widget.render(&out, {}, {}, QWidget::DrawChildren);
    return out;
}

} // namespace

void Shots::save(QWidget &widget, const QString &name) const
{
    // Layouts settle over a few rounds of posted requests.
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
    const QString path = QStringLiteral("%1/%2_%3.png").arg(out, name, suffix);
    pictureOf(widget).save(path);
    QTextStream(stdout) << path << '\n';
}

void Shots::fitted(QDialog &dialog, const QString &name) const
{
    // Lets pending changes to the content reach the layout first, since adjustSize goes by the
    // size hint of that moment.
    QApplication::processEvents();
    dialog.adjustSize();
    save(dialog, name);
}

void Shots::dialog(QDialog &dialog, const QString &name, bool fit) const
{
    showActive(dialog);
    if (fit)
        fitted(dialog, name);
    else
        save(dialog, name);
}

void showActive(QWidget &window)
{
    window.show();
    QApplication::setActiveWindow(&window);
    QApplication::processEvents();
}

// Each theme gets a new window that is destroyed when `draw` returns, along with any children
// given to it, so `draw` must keep no pointers from one call to the next.
void inBothBrightnesses(
    const QString &out, QSize size, const std::function<void(const Shots &, QWidget &window)> &draw)
{
    const auto &accent = design::themePresets().front().accent;
    for (const design::Brightness brightness : {design::Brightness::light, design::Brightness::dark}) {
        const Shots shots {
            out, brightness == design::Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")};
        QWidget window;
        design::applyTheme(window, design::AppTheme::fromAccent(accent, brightness));
        window.resize(size);
        showActive(window);
        draw(shots, window);
    }
}

} // namespace tl::gallery
