#pragma once

#include "tl_engine/standard_codec.h"

#include <QString>

#include <functional>
#include <memory>

namespace tl::engine {

class BinaryMessenger;

// The answer to one incoming method call. Answering is optional and at most
// once counts; a result dropped unanswered replies "not implemented".
class MethodResult {
public:
    MethodResult(std::function<void(const QByteArray &)> reply, StandardMethodCodec codec);
    MethodResult(MethodResult &&other) noexcept;
    MethodResult &operator=(MethodResult &&) = delete;
    ~MethodResult();

    void success(const EncodableValue &value = {});
    void error(const MethodError &error);
    void notImplemented();

private:
    void send(const QByteArray &bytes);

    std::function<void(const QByteArray &)> m_reply;
    StandardMethodCodec m_codec;
};

using MethodCallHandler = std::function<void(const MethodCall &call, MethodResult result)>;
using MethodReplyHandler = std::function<void(const MethodReply &reply)>;

// A named channel of method calls over one messenger end. The handler stays
// installed while the channel object lives; it is removed by the destructor.
// A message that does not decode as a call is answered "not implemented"; a
// reply that does not decode reaches the reply handler as an error "malformed".
class MethodChannel {
public:
    MethodChannel(BinaryMessenger &messenger, QString name, StandardMethodCodec codec = {});
    ~MethodChannel();
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    [[nodiscard]] const QString &name() const { return m_name; }

    void setMethodCallHandler(MethodCallHandler handler);
    // Sends the call; `onReply` (optional) gets the answer from the event loop.
    void invokeMethod(
        const QString &method, const EncodableValue &arguments = {}, MethodReplyHandler onReply = {});

private:
    BinaryMessenger &m_messenger;
    QString m_name;
    StandardMethodCodec m_codec;
    bool m_hasHandler = false;
};

} // namespace tl::engine
