#include "tl_ui_root/platform.h"

#include "tl_core/async/async.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tl::ui {
namespace {

class BoundsWatcher final : public QObject {
public:
    BoundsWatcher(QWidget *window, std::function<void()> listener)
        : QObject(window)
        , m_listener(std::move(listener))
    {
        window->installEventFilter(this);
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Move || event->type() == QEvent::Resize)
            m_listener();
        return false;
    }

private:
    std::function<void()> m_listener;
};

// Resumes on a later turn of the event loop; fails with AbandonedFailure
// when context goes first. The frame holds only the awaiter, so nothing is
// left waiting for good.
QCoro::Task<void> nextTurn(QObject *context)
{
    auto turn = [context] {
        auto shot = std::make_shared<OneShot<void>>();
        QMetaObject::invokeMethod(
            context, [shot] { shot->set(); }, Qt::QueuedConnection);
        return shot->wait();
    }();
    co_await turn;
}

// The host embeds root (in its view, the view in its window) in the same
// call that receives it, so one turn is enough; the bound only keeps a host
// that never embeds it from holding the start.
constexpr int kTurnsToWaitForTheHost = 100;

} // namespace

QCoro::Task<void> WidgetWindowHost::waitUntilReadyToShow(
    WindowOptions options, std::function<void()> readyToShow)
{
    if (m_placement == Placement::inHostWindow) {
        for (int turn = 0; turn < kTurnsToWaitForTheHost && m_root.window() == &m_root; ++turn)
            co_await nextTurn(&m_root);
    }
    QWidget *w = m_root.window();
    w->setWindowTitle(options.title);
    w->setMinimumSize(options.minimumSize.toSize());
    w->resize(options.size.toSize());
    if (options.centre) {
        if (const QScreen *screen = w->screen()) {
            const QRect area = screen->availableGeometry();
            w->move(area.center() - QPoint(w->width() / 2, w->height() / 2));
        }
    }
    if (readyToShow)
        readyToShow();
}

void WidgetWindowHost::setTitle(const QString &title)
{
    m_root.window()->setWindowTitle(title);
}

void WidgetWindowHost::setBounds(const QRectF &bounds)
{
    m_root.window()->setGeometry(bounds.toRect());
}

QRectF WidgetWindowHost::bounds() const
{
    return m_root.window()->geometry();
}

void WidgetWindowHost::showAndFocus()
{
    QWidget *w = m_root.window();
    if (w->isMinimized())
        w->showNormal();
    w->show();
    w->raise();
    w->activateWindow();
}

std::vector<Display> WidgetWindowHost::displays() const
{
    std::vector<Display> out;
    QList<QScreen *> screens = QGuiApplication::screens();
    // The primary display first: centring uses the first one.
    if (QScreen *primary = QGuiApplication::primaryScreen(); primary && screens.removeOne(primary))
        screens.prepend(primary);
    for (QScreen *s : screens)
        out.push_back({s->name(), QPointF(s->availableGeometry().topLeft()),
            QSizeF(s->availableGeometry().size()), QSizeF(s->geometry().size())});
    return out;
}

void WidgetWindowHost::onBoundsChanged(std::function<void()> listener)
{
    new BoundsWatcher(m_root.window(), std::move(listener));
}

} // namespace tl::ui
