#pragma once

#include "tl_document/last_active_document.h"

#include <QCoro/QCoroTask>
#include <QString>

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

// True for a path that may be opened as a document when it comes from
// outside (the host's relay): it ends in ".tldb" and, when it already holds
// an SQLite database, that database is a document of ours (a schema
// version set) and not some other program's file. Never fails.
[[nodiscard]] bool isDocumentFileCandidate(const QString &path);

// Opens a document that came from outside (a launch argument, the host's
// relay) under a launch-file cover token of its own: a path that is no
// document of ours is refused with a sentence, a prompt that takes the path
// over also takes the token, otherwise the token goes when the open is done.
// A failure of the open passes on after the token went.
QCoro::Task<void> openLaunchDocument(const LaunchHandoff &handoff, QString path);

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
