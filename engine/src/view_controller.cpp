#include "tl_engine/view_controller.h"

#include "tl_engine/binary_messenger.h"
#include "tl_engine/module_entry.h"
#include "tl_engine/plugin_registrar.h"

#include <QEvent>
#include <QImage>
#include <QLibrary>
#include <QLoggingCategory>
#include <QVBoxLayout>

#include <deque>

namespace tl::engine {

Q_LOGGING_CATEGORY(lcViewController, "ViewController")

namespace {

// Sees the root widget's paint events and runs the next-frame callback once
// the frame has been drawn.
class FrameWatch final : public QObject {
public:
    std::function<void()> callback;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && callback) {
            QMetaObject::invokeMethod(
                this, [cb = std::exchange(callback, nullptr)] { cb(); }, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }
};

// Draws the hidden view once, as the first frame, clipped to one pixel:
// nobody sees it, and a full-size picture would cost the start a window's
// worth of memory to fill and throw away.
void drawHiddenFrame(QWidget &view)
{
    QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
    view.render(&pixel, QPoint(), QRegion(0, 0, 1, 1));
}

} // namespace

struct Engine::Private {
    MessengerPair messengers;
    std::deque<PluginRegistrar> registrars;
    FrameWatch frames;
};

Engine::Engine()
    : d(std::make_unique<Private>())
{
}

Engine::~Engine() = default;

BinaryMessenger &Engine::messenger()
{
    return d->messengers.hostEnd();
}

PluginRegistrar &Engine::registrarForPlugin(const QString &pluginName)
{
    return d->registrars.emplace_back(pluginName, d->messengers.hostEnd());
}

QStringList Engine::registeredPlugins() const
{
    QStringList names;
    for (const auto &r : d->registrars)
        names << r.pluginName();
    return names;
}

void Engine::setNextFrameCallback(std::function<void()> callback)
{
    d->frames.callback = std::move(callback);
}

ViewController::ViewController(int width, int height, const Project &project)
{
    QLibrary module(project.modulePath());
    if (!module.load()) {
        m_failure = QStringLiteral("application module not loaded: ") + module.errorString();
        qCWarning(lcViewController) << m_failure;
        return;
    }
    const auto entry = reinterpret_cast<ModuleEntryPoint>(module.resolve(kModuleEntrySymbol));
    if (!entry) {
        m_failure = QStringLiteral("application module has no entry point");
        qCWarning(lcViewController) << m_failure;
        return;
    }

    auto engine = std::unique_ptr<Engine>(new Engine);
    ModuleContext context {project.entryPointArguments, &engine->d->messengers.moduleEnd(),
        project.uncaughtErrors, project.startPicture, project.startPictureShownAt, project.beforeText,
        project.launchCheck};
    QWidget *root = nullptr;
    try {
        root = entry(context);
    } catch (const std::exception &e) {
        m_failure = QStringLiteral("application entry point failed: ") + QString::fromUtf8(e.what());
    } catch (...) {
        m_failure = QStringLiteral("application entry point failed");
    }
    if (!root) {
        if (m_failure.isEmpty())
            m_failure = QStringLiteral("application entry point returned no view");
        qCWarning(lcViewController) << m_failure;
        return;
    }

    auto *view = new QWidget;
    // The module's root fills the view and paints every pixel of it; until
    // it is shown, the window keeps what it showed (a kept start picture),
    // so the view paints nothing of its own, nor lets its window paint beneath.
    view->setAttribute(Qt::WA_OpaquePaintEvent);
    auto *layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root);
    view->resize(width, height);
    root->installEventFilter(&engine->d->frames);
    m_view = view;
    m_engine = std::move(engine);
}

ViewController::~ViewController()
{
    // The module's widgets and channels go first: they still talk to the messenger.
    delete m_view.data();
    m_engine.reset();
}

Engine *ViewController::engine() const
{
    return m_engine.get();
}

QWidget *ViewController::view() const
{
    return m_view.data();
}

void ViewController::forceRedraw()
{
    if (!m_view)
        return;
    if (m_view->isVisible())
        m_view->update();
    else
        drawHiddenFrame(*m_view);
}

} // namespace tl::engine
