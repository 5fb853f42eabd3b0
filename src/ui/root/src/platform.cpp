#include "tl_ui_root/platform.h"

#include "tl_engine/method_channel.h"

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

} // namespace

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

MessengerDocumentChannel::MessengerDocumentChannel(engine::BinaryMessenger &messenger)
    : m_channel(std::make_unique<engine::MethodChannel>(messenger, QStringLiteral("tillora/documents")))
{
}

MessengerDocumentChannel::~MessengerDocumentChannel() = default;

void MessengerDocumentChannel::setMethodCallHandler(
    std::function<void(const QString &, const QString &)> handler)
{
    m_channel->setMethodCallHandler(
        [handler = std::move(handler)](const engine::MethodCall &call, engine::MethodResult result) {
            const auto *text = call.arguments.as<QString>();
            result.success();
            handler(call.method, text ? *text : QString());
        });
}

void MessengerDocumentChannel::invoke(const QString &method)
{
    m_channel->invokeMethod(method);
}

} // namespace tl::ui
