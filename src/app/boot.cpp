#include "boot.h"
#include "loader_tables.h"

#include "tl_app/application.h"
#include "tl_app_services/app_services.h"
#include "tl_cloud_rest/cloud_config.h"
#include "tl_core/io/atomic_write.h"
#include "tl_core/io/heap_return.h"
#include "tl_core/time/clock.h"
#include "tl_design/theme.h"
#include "tl_document/document_commands.h"
#include "tl_document/launch_check.h"
#include "tl_engine/binary_messenger.h"
#include "tl_engine/module_entry.h"
#include "tl_engine/standard_codec.h"
#include "tl_net/http_client.h"
#include "tl_state/early_home_reads.h"
#include "tl_state/prefs/preference_store.h"
#include "tl_threads/beside_window_thread.h"
#include "tl_ui_reminders/desktop_notifier.h"
#include "tl_ui_root/platform.h"

#include <QCoreApplication>
#include <QFile>

#include <memory>
#include <utility>
#include <vector>

namespace tl::app {
namespace {

const QString documentsChannel = QStringLiteral("tillora/documents");

// Appends a line to the file TL_APP_PROBE_FILE names, so the host's
// end-to-end tests can watch the module from outside the process.
void probe(const QString &file, const QString &line)
{
    if (file.isEmpty())
        return;
    QFile f(file);
    if (f.open(QIODevice::Append | QIODevice::Text))
        f.write(line.toUtf8() + '\n');
}

// The module's end of the byte channel as the application sees it. Calls on
// "tillora/documents" that arrive before the application has taken the
// channel are held and handed over in order once it does, and what the
// channel carries goes to the probe file. Every other channel passes
// through untouched.
class ProbedMessenger final : public QObject, public engine::BinaryMessenger {
public:
    explicit ProbedMessenger(engine::BinaryMessenger &inner)
        : m_inner(inner)
        , m_probe(qEnvironmentVariable("TL_APP_PROBE_FILE"))
    {
        m_inner.setMessageHandler(
            documentsChannel, [this](const QByteArray &message, engine::BinaryReply reply) {
                receive(message, std::move(reply));
            });
    }
    ~ProbedMessenger() override { m_inner.setMessageHandler(documentsChannel, {}); }

    void noteArguments(const std::vector<std::string> &arguments) const
    {
        for (const auto &a : arguments)
            probe(m_probe, QStringLiteral("argument ") + QString::fromStdString(a));
    }

    void send(const QString &channel, const QByteArray &message, engine::BinaryReply reply) override
    {
        if (channel != documentsChannel) {
            m_inner.send(channel, message, std::move(reply));
            return;
        }
        const auto call = m_codec.decodeMethodCall(message);
        m_inner.send(channel, message,
            [file = m_probe, method = call ? call->method : QString(), reply = std::move(reply)](
                const QByteArray &answer) {
                probe(file, method + QStringLiteral(" answered"));
                if (reply)
                    reply(answer);
            });
    }

    void setMessageHandler(const QString &channel, engine::BinaryMessageHandler handler) override
    {
        if (channel != documentsChannel) {
            m_inner.setMessageHandler(channel, std::move(handler));
            return;
        }
        m_handler = std::move(handler);
        if (!m_handler)
            return;
        for (auto &[message, reply] : std::exchange(m_held, {}))
            m_handler(message, std::move(reply));
    }

private:
    void receive(const QByteArray &message, engine::BinaryReply reply)
    {
        if (const auto call = m_codec.decodeMethodCall(message)) {
            const auto *text = call->arguments.as<QString>();
            probe(m_probe, call->method + (text ? QStringLiteral(" ") + *text : QString()));
        }
        if (m_handler)
            m_handler(message, std::move(reply));
        else
            m_held.emplace_back(message, std::move(reply));
    }

    engine::BinaryMessenger &m_inner;
    QString m_probe;
    engine::StandardMethodCodec m_codec;
    engine::BinaryMessageHandler m_handler;
    std::vector<std::pair<QByteArray, engine::BinaryReply>> m_held;
};

// What the process builds once, before the application: its clock, its
// network access and the one set of shared services. Owned by the
// application's widget and deleted after it has let the services go.
class ProcessServices final : public QObject {
public:
    ProcessServices()
        : services(settings(), clock, [this]() -> net::HttpClient & { return network(); })
    {
    }

    // Made on its first use: most runs send nothing through it.
    net::HttpClient &network()
    {
        if (!http)
            http = std::make_unique<net::QtHttpClient>();
        return *http;
    }

    SystemClock clock;
    // Made during the start, most of whose work is behind it by then.
    HeapReturn heap {HeapReturn::Options {.afterWork = true}};
    std::unique_ptr<net::QtHttpClient> http; // before the services that send through it
    AppServices services;
    ui::DesktopReminderNotifier reminders;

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
        s.cloudConfigFile = cloud::cloudConfigPath(s.supportFolder);
        return s;
    }
};

} // namespace

QWidget *boot(const engine::ModuleContext &context)
{
    // The loader has done with them by now.
    releaseLoaderTables();
    // Until the launch settles, the helpers it starts run beside this thread.
    threads::HelperPlacement::process().begin();
    QStringList arguments;
    for (const auto &a : context.arguments)
        arguments << QString::fromStdString(a);
    // The document the start was handed is checked beside the whole start
    // before its open, which takes the answer when the file is unchanged.
    std::shared_ptr<document::LaunchQuickCheck> launchCheck;
    const document::LaunchQuickCheck::StartedHelper helper {.socket = context.launchCheck.socket,
        .process = context.launchCheck.process,
        .argument = QString::fromStdString(context.launchCheck.argument)};
    if (const std::optional<QString> launch = document::desktopLaunchFilePath(arguments)) {
        // The host's helper began it sooner; without one, it begins here.
        if (helper.socket >= 0)
            launchCheck = document::LaunchQuickCheck::adopt(*launch, helper);
        if (!launchCheck)
            launchCheck = document::LaunchQuickCheck::start(*launch);
    } else if (helper.socket >= 0) {
        document::LaunchQuickCheck::endHelper(helper);
    }
    auto *messenger = new ProbedMessenger(*context.messenger);
    messenger->noteArguments(context.arguments);
    // Before any widget of ours is made, so none is polished twice.
    design::installKitStyle();
    auto *process = new ProcessServices;
    // The launch document's first page reads begin beside its check too,
    // watched by the check's witness until the open takes them.
    std::shared_ptr<db::EarlyReads> launchReads;
    if (launchCheck)
        launchReads = startLaunchHomeReads(
            launchCheck->path(), process->clock.now().date(), [launchCheck] { return launchCheck->awaitWitness(); },
            [launchCheck] { return launchCheck->namesWitnessedFile(); });
    auto *app = new ui::Application({.arguments = arguments,
        .messenger = messenger,
        .uncaughtErrors = context.uncaughtErrors,
        .clock = &process->clock,
        .services = &process->services,
        .exitProcess = [](int code) { QCoreApplication::exit(code); },
        .inHostWindow = true,
        .startPicture = context.startPicture,
        .startPictureShownAt = context.startPictureShownAt,
        .beforeText = context.beforeText,
        .reminders = &process->reminders,
        .launchCheck = std::move(launchCheck),
        .launchReads = std::move(launchReads)});
    // Deleted after the application's channels have let it go.
    messenger->setParent(app);
    process->setParent(app);
    app->start();
    return app;
}

} // namespace tl::app
