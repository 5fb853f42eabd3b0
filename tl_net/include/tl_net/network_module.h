#pragma once

#include "tl_net/http_client.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

namespace tl::net {

// An HTTP listener on 127.0.0.1 at a port the system chooses, for a
// browser's redirect. UI thread.
class LoopbackListener {
public:
    // What goes back on a connection once its request head is in.
    struct Reply {
        QByteArray bytes;
        // The listener closes once these bytes are out.
        bool last = false;
        // Called once the reply is on its way.
        std::function<void()> sent = {};
    };
    // Gets each connection's request head, up to its blank line, or its
    // first maxHead bytes when the head is longer.
    using Serve = std::function<Reply(const QByteArray &head)>;

    virtual ~LoopbackListener() = default;
    [[nodiscard]] virtual quint16 port() const = 0;
    // Stops listening and drops the connections still open.
    virtual void close() = 0;
};

// The work that needs the network library, in a module of its own beside the
// binary that holds this code: the library is mapped with the first request
// or listener of a run, never at start.
class NetworkModule {
public:
    virtual ~NetworkModule() = default;
    [[nodiscard]] virtual std::unique_ptr<HttpClient> httpClient(HttpClientOptions options) = 0;
    // Null when nothing can listen there.
    [[nodiscard]] virtual std::unique_ptr<LoopbackListener> listenOnLoopback(
        qsizetype maxHead, LoopbackListener::Serve serve)
        = 0;
};

// The module, loaded on the first call of the run and kept; a module that
// cannot be loaded throws a ClientFailure each time.
[[nodiscard]] NetworkModule &networkModule();

// Where the module is looked for: the folder of the running application
// module, or of the executable when the code is linked into one.
[[nodiscard]] QString networkModulePath();

} // namespace tl::net
