#pragma once

#include "tl_core/failure.h"
#include "tl_core/secret_clipboard.h"
#include "tl_core/time/clock.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

namespace tl {

// A secret could not be put on the clipboard; the clipboard was emptied.
class SecretClipboardFailure : public Failure {
public:
    SecretClipboardFailure();
};

// ---- this system: the desktop clipboard -------------------------------------

// The desktop clipboard, one step per call.
class ClipboardPort {
public:
    using Formats = QList<QPair<QString, QByteArray>>; // MIME type, data
    virtual ~ClipboardPort() = default;
    // Replaces the whole content with these formats at once.
    virtual void setFormats(const Formats &formats) = 0;
    // Empty when the clipboard does not hold the format.
    [[nodiscard]] virtual QByteArray data(const QString &mimeType) const = 0;
    virtual void clear() = 0;
};

// The application's clipboard (QClipboard of the running GUI application).
class QtClipboardPort final : public ClipboardPort {
public:
    void setFormats(const Formats &formats) override;
    [[nodiscard]] QByteArray data(const QString &mimeType) const override;
    void clear() override;
};

// The text as UTF-8 plain text with the password-manager hint "secret" that
// desktop clipboard managers honour. Keeps only a hash of the secret, to
// tell whether the clipboard still holds it.
class DesktopSecretClipboard final : public SecretClipboard {
public:
    explicit DesktopSecretClipboard(ClipboardPort &port);

    [[nodiscard]] QCoro::Task<qint64> copy(QString text) override;
    QCoro::Task<void> clearIfUnchanged(qint64 copyNumber) override;

    [[nodiscard]] static ClipboardPort::Formats secretFormats(const QString &text);

private:
    ClipboardPort &m_port;
    qint64 m_copies = 0;
    QByteArray m_hash;
};

// ---- Windows: the clipboard API with its exclusion formats ---------------------

// The Windows clipboard functions the secret copy needs.
class WindowsClipboardApi {
public:
    virtual ~WindowsClipboardApi() = default;
    [[nodiscard]] virtual unsigned registerFormat(const QString &name) = 0;
    [[nodiscard]] virtual bool open() = 0;
    virtual void close() = 0;
    [[nodiscard]] virtual bool empty() = 0;
    // Copies the bytes into a block the clipboard then owns.
    [[nodiscard]] virtual bool setBytes(unsigned format, const QByteArray &bytes) = 0;
    [[nodiscard]] virtual qint64 sequenceNumber() const = 0;
};

// Unicode text plus "ExcludeClipboardContentFromMonitorProcessing",
// "CanIncludeInClipboardHistory" = 0 and "CanUploadToCloudClipboard" = 0,
// set in one open of the clipboard; opening is tried 5 times, 20 ms apart,
// without blocking the event loop.
class WindowsSecretClipboard final : public SecretClipboard {
public:
    WindowsSecretClipboard(
        WindowsClipboardApi &api, Clock &clock, Duration retryDelay = std::chrono::milliseconds(20));

    [[nodiscard]] QCoro::Task<qint64> copy(QString text) override;
    QCoro::Task<void> clearIfUnchanged(qint64 sequenceNumber) override;

private:
    [[nodiscard]] QCoro::Task<bool> openWithRetries();

    WindowsClipboardApi &m_api;
    Clock &m_clock;
    Duration m_retryDelay;
};

#ifdef Q_OS_WIN
// The real Windows clipboard.
class RealWindowsClipboardApi final : public WindowsClipboardApi {
public:
    unsigned registerFormat(const QString &name) override;
    bool open() override;
    void close() override;
    bool empty() override;
    bool setBytes(unsigned format, const QByteArray &bytes) override;
    qint64 sequenceNumber() const override;
};
#endif

} // namespace tl
