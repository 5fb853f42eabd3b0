#include "boot.h"

#include "tl_app_services/app_services.h"
#include "tl_core/time/clock.h"
#include "tl_engine/method_channel.h"
#include "tl_engine/module_entry.h"
#include "tl_state/prefs/atomic_write.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_ui_root/application.h"
#include "tl_ui_root/platform.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>

#include <utility>
#include <vector>

namespace tl::app {
namespace {

// The application's end of "tillora/documents". It says "ready" to the host as
// soon as the module runs and holds the host's calls until the application
// takes them, so the host's hand-over never waits on the start (the document
// open, the first frame); the application sees the calls in the same order
// and before its own "ready" step returns. Every call is answered with
// success. When TL_APP_PROBE_FILE names a file,
// what the channel sees is appended to it line by line, so the host's
// end-to-end tests can watch the module from outside the process.
class EngineDocumentChannel final : public QObject, public ui::DocumentChannel {
public:
    explicit EngineDocumentChannel(engine::BinaryMessenger &messenger)
        : m_channel(messenger, QStringLiteral("tillora/documents"))
        , m_probe(qEnvironmentVariable("TL_APP_PROBE_FILE"))
    {
        m_channel.setMethodCallHandler([this](const engine::MethodCall &call, engine::MethodResult result) {
            const auto *text = call.arguments.as<QString>();
            note(call.method + (text ? QStringLiteral(" ") + *text : QString()));
            result.success();
            if (m_handler)
                m_handler(call.method, text ? *text : QString());
            else
                m_held.emplace_back(call.method, text ? *text : QString());
        });
    }

    void start(const std::vector<std::string> &arguments)
    {
        for (const auto &a : arguments)
            note(QStringLiteral("argument ") + QString::fromStdString(a));
        invoke(QStringLiteral("ready"));
    }

    void setMethodCallHandler(std::function<void(const QString &, const QString &)> handler) override
    {
        m_handler = std::move(handler);
        for (auto &[method, argument] : std::exchange(m_held, {}))
            m_handler(method, argument);
    }

    void invoke(const QString &method) override
    {
        // "ready" went out when the module started.
        if (method == QStringLiteral("ready") && std::exchange(m_readySent, true))
            return;
        m_channel.invokeMethod(method, {},
            [this, method](const engine::MethodReply &) { note(method + QStringLiteral(" answered")); });
    }

private:
    void note(const QString &line)
    {
        if (m_probe.isEmpty())
            return;
        QFile f(m_probe);
        if (f.open(QIODevice::Append | QIODevice::Text))
            f.write(line.toUtf8() + '\n');
    }

    engine::MethodChannel m_channel;
    QString m_probe;
    std::function<void(const QString &, const QString &)> m_handler;
    std::vector<std::pair<QString, QString>> m_held;
    bool m_readySent = false;
};

// What the process builds once, before the application: its clock, its
// network access and the one set of shared services. Owned by the
// application's widget and deleted after it has let the services go.
class ProcessServices final : public QObject {
public:
    ProcessServices()
        : services(settings(), clock, network)
    {
    }

    SystemClock clock;
    QNetworkAccessManager network;
    AppServices services;

private:
    static AppServicesSettings settings()
    {
        // The crash-reporting service's project address is the deployment's
        // setting; without one, reports go nowhere.
        AppServicesSettings s {
            .supportFolder = {}, .crashServiceAddress = qEnvironmentVariable("TL_CRASH_REPORTS_ADDRESS")};
        try {
            s.supportFolder = SupportFolder::forCurrentUser().path();
        } catch (const FileWriteFailure &) {
            // No folder of our own: no consent was ever saved, so none is given.
        }
        return s;
    }
};

} // namespace

QWidget *boot(const engine::ModuleContext &context)
{
    QStringList arguments;
    for (const auto &a : context.arguments)
        arguments << QString::fromStdString(a);
    auto *channel = new EngineDocumentChannel(*context.messenger);
    channel->start(context.arguments);
    auto *process = new ProcessServices;
    auto *app = new ui::Application({.arguments = arguments,
        .channel = channel,
        .clock = &process->clock,
        .services = &process->services,
        .exitProcess = [](int code) { QCoreApplication::exit(code); },
        .placeWindow = false});
    channel->setParent(app);
    process->setParent(app);
    app->start();
    return app;
}

} // namespace tl::app
