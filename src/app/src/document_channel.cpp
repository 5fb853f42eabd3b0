/*
 * Carries document requests from the "tillora/documents" method channel into the app. In
 * tl::document, wire() installs the handler and then sends "ready"; "openFile" calls open a
 * document through the launch handoff and are answered once that has ended, while "openUrl" calls
 * are answered at once and may then capture a split invite. The readiness object returned by
 * wire() is shared with the handler and the reply to "ready", which both mark progress on it. In
 * tl::ui, a thinner wrapper over the same channel name hands method and text to a plain callback.
 */
#include "tl_app/document_channel.h"

#include "tl_document/launch_covers.h"
#include "tl_document/launch_document.h"

#include "tl_engine/method_channel.h"

#include <QUrl>

namespace tl::document {

DocumentOpenChannel::DocumentOpenChannel(
    engine::BinaryMessenger &messenger, LaunchHandoff handoff, SplitInviteCapture *splits)
    : m_channel(std::make_unique<engine::MethodChannel>(messenger, QStringLiteral("tillora/documents")))
    , m_handoff(std::move(handoff))
    , m_splits(splits)
{
}

DocumentOpenChannel::~DocumentOpenChannel() = default;

std::shared_ptr<ChannelReadiness> DocumentOpenChannel::wire()
{
    // Must exist before the handler is installed, because handle() dereferences it on "openFile".
    m_readiness = std::make_shared<ChannelReadiness>();
    LaunchCovers &covers = m_handoff.covers;
    const CoverToken token = newCoverToken();
    // Joined before "ready" goes out, so the release in the reply has a join to match.
    covers.joinLaunchFileCoverOwner(token);
    m_channel->setMethodCallHandler([this](const engine::MethodCall &call, engine::MethodResult result) {
        handle(call, std::move(result));
    });
    m_channel->invokeMethod(
        QStringLiteral("ready"), {}, [&covers, token, readiness = m_readiness](const engine::MethodReply &) {
            // Answered or refused, the channel's part of the start is over.
            covers.releaseLaunchFileCoverOwner(token);
            readiness->answered();
        });
    return m_readiness;
}

void DocumentOpenChannel::handle(const engine::MethodCall &call, engine::MethodResult result)
{
    const QString *text = call.arguments.as<QString>();
    if (text && call.method == QLatin1String("openFile")) {
        // Set before the first wait, so steps that wait for "ready" see it.
        m_readiness->markDocumentOpenedByChannel();
        // The result is moved to shared ownership so the coroutine can still answer after handle()
        // has returned.
        openFile(*text, std::make_shared<engine::MethodResult>(std::move(result)));
        return;
    }
    result.success();
    if (text && call.method == QLatin1String("openUrl"))
        openUrl(*text);
}

QCoro::Task<void> DocumentOpenChannel::openFile(QString path, std::shared_ptr<engine::MethodResult> result)
{
    try {
        auto open = openLaunchDocument(m_handoff, std::move(path));
        co_await open;
    } catch (const std::exception &) {
        result->error({.code = QStringLiteral("open_failed"), .message = std::nullopt, .details = {}});
        co_return;
    }
    result->success();
}

QCoro::Task<void> DocumentOpenChannel::openUrl(QString link)
{
    // A link whose scheme is not tillora-atelio, such as an https one, is dropped silently, as is
    // every link when there is no split capture.
    const QUrl uri(link, QUrl::StrictMode);
    if (!uri.isValid() || uri.scheme() != QLatin1String("tillora-atelio") || !m_splits)
        co_return;
    SplitInviteCapture *splits = m_splits;
    try {
        auto capture = splits->captureFromUri(uri);
        if (co_await capture)
            splits->bumpCaptureEpoch();
    } catch (...) {
        // A link that cannot be kept changes nothing.
    }
}

} // namespace tl::document

namespace tl::ui {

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
            // An argument that is not a string reaches the handler as an empty string.
            const auto *text = call.arguments.as<QString>();
            // Answered before the handler runs, so the reply says nothing about what the handler
            // did.
            result.success();
            handler(call.method, text ? *text : QString());
        });
}

void MessengerDocumentChannel::invoke(const QString &method)
{
    m_channel->invokeMethod(method);
}

} // namespace tl::ui
