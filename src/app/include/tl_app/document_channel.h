#pragma once

#include "tl_document/last_active_document.h"
#include "tl_ui_root/platform.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

class QUrl;

namespace tl::engine {
class BinaryMessenger;
class MethodChannel;
class MethodResult;
struct MethodCall;
} // namespace tl::engine

namespace tl::document {

class ChannelReadiness;

// What the channel needs of bill splitting: keeping the claim token of an
// invite link and telling the splits page to read it.
class SplitInviteCapture {
public:
    virtual ~SplitInviteCapture() = default;
    // True when the link carried a claim token, now stored.
    virtual QCoro::Task<bool> captureFromUri(const QUrl &uri) = 0;
    virtual void bumpCaptureEpoch() = 0;
};

// The application's end of "tillora/documents". The host's "openFile" opens
// a document under its own launch-cover token, "openUrl" captures a split
// invite; every call is answered with success. UI thread; the messenger and
// the hand-off's parts outlive it.
class DocumentOpenChannel {
public:
    DocumentOpenChannel(
        engine::BinaryMessenger &messenger, LaunchHandoff handoff, SplitInviteCapture *splits = nullptr);
    ~DocumentOpenChannel();
    DocumentOpenChannel(const DocumentOpenChannel &) = delete;
    DocumentOpenChannel &operator=(const DocumentOpenChannel &) = delete;

    // Installs the handler, holds the launch-file cover under the channel's
    // own token and says "ready"; the token goes when the host has answered.
    // A later wiring (a boot retry) starts over with a new readiness.
    std::shared_ptr<ChannelReadiness> wire();
    [[nodiscard]] const std::shared_ptr<ChannelReadiness> &readiness() const { return m_readiness; }

private:
    void handle(const engine::MethodCall &call, engine::MethodResult result);
    QCoro::Task<void> openFile(QString path, std::shared_ptr<engine::MethodResult> result);
    QCoro::Task<void> openUrl(QString link);

    std::unique_ptr<engine::MethodChannel> m_channel;
    LaunchHandoff m_handoff;
    SplitInviteCapture *m_splits;
    std::shared_ptr<ChannelReadiness> m_readiness;
};

} // namespace tl::document

namespace tl::ui {

// "tillora/documents" over the module's messenger end, for the screens
// that answer the host themselves (the boot failure screen). Setting a
// handler takes the channel over from whoever had it; the document open
// channel takes it back when a retried boot succeeds.
class MessengerDocumentChannel final : public DocumentChannel {
public:
    explicit MessengerDocumentChannel(engine::BinaryMessenger &messenger);
    ~MessengerDocumentChannel() override;
    void setMethodCallHandler(std::function<void(const QString &, const QString &)> handler) override;
    void invoke(const QString &method) override;

private:
    std::unique_ptr<engine::MethodChannel> m_channel;
};

} // namespace tl::ui
