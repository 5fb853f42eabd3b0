/*
 * Carries method calls over one named messenger channel. An incoming message is paired with its
 * reply in a MethodResult, decoded and passed to the handler, which may move the result away and
 * answer later. An outgoing call is encoded, and its answer is decoded before the reply handler
 * sees it.
 */
#include "tl_engine/method_channel.h"

#include "tl_engine/binary_messenger.h"

namespace tl::engine {

MethodResult::MethodResult(std::function<void(const QByteArray &)> reply, StandardMethodCodec codec)
    : m_reply(std::move(reply))
    , m_codec(codec)
{
}

// The exchange leaves the source surely empty, so its destructor does not answer in place of the
// new owner.
MethodResult::MethodResult(MethodResult &&other) noexcept
    : m_reply(std::exchange(other.m_reply, nullptr))
    , m_codec(other.m_codec)
{
}

MethodResult::~MethodResult()
{
    send({});
}

void MethodResult::success(const EncodableValue &value)
{
    send(m_codec.encodeSuccessEnvelope(value));
}

void MethodResult::error(const MethodError &error)
{
    send(m_codec.encodeErrorEnvelope(error));
}

void MethodResult::notImplemented()
{
    send({});
}

void MethodResult::send(const QByteArray &bytes)
{
    if (!m_reply)
        return;
    // The reply is taken out before it runs, so a second answer, or the destructor's, finds
    // nothing to send.
    auto reply = std::move(m_reply);
    m_reply = nullptr;
    reply(bytes);
}

MethodChannel::MethodChannel(BinaryMessenger &messenger, QString name, StandardMethodCodec codec)
    : m_messenger(messenger)
    , m_name(std::move(name))
    , m_codec(codec)
{
}

MethodChannel::~MethodChannel()
{
    // A channel that only invokes methods leaves alone a handler that another channel installed
    // under the same name.
    if (m_hasHandler)
        m_messenger.setMessageHandler(m_name, {});
}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler)
{
    m_hasHandler = bool(handler);
    if (!handler) {
        m_messenger.setMessageHandler(m_name, {});
        return;
    }
    // The lambda holds its own codec and handler and does not refer to the channel object.
    m_messenger.setMessageHandler(m_name,
        [codec = m_codec, handler = std::move(handler)](const QByteArray &message, BinaryReply reply) {
            MethodResult result(std::move(reply), codec);
            auto call = codec.decodeMethodCall(message);
            if (!call)
                return; // the result's destructor answers "not implemented"
            handler(*call, std::move(result));
        });
}

void MethodChannel::invokeMethod(
    const QString &method, const EncodableValue &arguments, MethodReplyHandler onReply)
{
    BinaryReply reply;
    if (onReply) {
        reply = [codec = m_codec, onReply = std::move(onReply)](const QByteArray &bytes) {
            auto decoded = codec.decodeEnvelope(bytes);
            // An empty answer does not land here: it decodes as "not implemented".
            if (!decoded) {
                decoded = MethodReply {.kind = MethodReply::Kind::error,
                    .value = {},
                    .error = {QStringLiteral("malformed"), std::nullopt, {}}};
            }
            onReply(*decoded);
        };
    }
    m_messenger.send(m_name, m_codec.encodeMethodCall({method, arguments}), std::move(reply));
}

} // namespace tl::engine
