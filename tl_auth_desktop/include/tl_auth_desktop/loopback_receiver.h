#pragma once

#include "tl_secrets/secret_bytes.h"

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace tl::net {
class LoopbackListener;
}

namespace tl::auth {

// A valid redirect with its authorization code, in guarded memory.
struct CallbackCode {
    SecretBytes code;
};
// A valid redirect that carries the provider's error.
struct CallbackDenied { };
// Not the redirect: "not a GET", "wrong host", "wrong port", "wrong path",
// "missing state", "state mismatch" or "missing code".
struct CallbackRejected {
    QString reason;
};
using CallbackResult = std::variant<CallbackCode, CallbackDenied, CallbackRejected>;

// Judges a request's full URI (scheme, host and port as the request named
// them) against the bound port, the path and the expected state, in this
// order: host, port, path, state present, state equal (in constant time),
// error, code. So an error with a wrong state is rejected, not a denial.
[[nodiscard]] CallbackResult parseCallback(
    const QUrl &requested, quint16 port, const QString &path, const QString &expectedState);

// The one-shot HTTP listener on 127.0.0.1 that catches the browser's
// redirect. Every request that is not the valid redirect, and every one
// after it, is answered 400 and changes nothing; the valid one gets a fixed
// page (it echoes nothing of the request), and the server closes once the
// page has gone out. UI thread.
class LoopbackReceiver final : public QObject {
public:
    using Deliver = std::function<void(CallbackResult)>;

    // Binds 127.0.0.1 on a port the system chooses. Throws a state error
    // when it cannot listen or gets a privileged port (1023 or lower).
    // `deliver` gets the valid redirect's result, once.
    LoopbackReceiver(QString path, QString expectedState, Deliver deliver);
    ~LoopbackReceiver() override;

    [[nodiscard]] quint16 port() const noexcept { return m_port; }
    // "http://127.0.0.1:" + port + path.
    [[nodiscard]] QString redirectUri() const;
    // Stops listening and drops the connections still open.
    void close();

private:
    // The answer to a request head; `valid` gets the valid redirect's result.
    [[nodiscard]] QByteArray serve(const QByteArray &head, std::optional<CallbackResult> &valid);

    std::unique_ptr<net::LoopbackListener> m_listener;
    QString m_path;
    QString m_state;
    Deliver m_deliver;
    quint16 m_port = 0;
    bool m_answered = false;
};

// Thrown when the listener cannot start.
class ListenerFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace tl::auth
