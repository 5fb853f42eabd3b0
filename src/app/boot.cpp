#include "boot.h"

#include "tl_engine/method_channel.h"
#include "tl_engine/module_entry.h"

#include <QFile>
#include <QLabel>

namespace tl::app {
namespace {

// Until the real start-up sequence exists: a placeholder screen and the
// document channel. When TL_APP_PROBE_FILE names a file, what the channel
// sees is appended to it line by line, so the host's end-to-end tests can
// watch the module from outside the process.
class DocumentsProbe final : public QObject {
public:
    DocumentsProbe(engine::BinaryMessenger &messenger, QObject *parent)
        : QObject(parent)
        , m_channel(messenger, QStringLiteral("tillora/documents"))
        , m_probe(qEnvironmentVariable("TL_APP_PROBE_FILE"))
    {
    }

    void start(const std::vector<std::string> &arguments)
    {
        for (const auto &a : arguments)
            note(QStringLiteral("argument ") + QString::fromStdString(a));
        m_channel.setMethodCallHandler([this](const engine::MethodCall &call, engine::MethodResult result) {
            const auto *text = call.arguments.as<QString>();
            note(call.method + (text ? QStringLiteral(" ") + *text : QString()));
            result.success();
        });
        m_channel.invokeMethod(QStringLiteral("ready"), {},
            [this](const engine::MethodReply &) { note(QStringLiteral("ready answered")); });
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
};

} // namespace

QWidget *boot(const engine::ModuleContext &context)
{
    auto *root = new QLabel(QStringLiteral("Tillora Atelio"));
    root->setAlignment(Qt::AlignCenter);
    auto *probe = new DocumentsProbe(*context.messenger, root);
    probe->start(context.arguments);
    return root;
}

} // namespace tl::app
