#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QUrlQuery>

#include <functional>

namespace tl::test_support {

struct RecordedRequest {
    QByteArray method;
    QString path; // decoded
    QByteArray rawPath; // as sent
    QUrlQuery query;
    QByteArray rawQuery;
    QHash<QByteArray, QByteArray> headers; // names lower-cased
    QByteArray body;
};

struct CannedReply {
    enum class Mode { answer, stall, drop };
    int status = 200;
    QByteArray body;
    Mode mode = Mode::answer;
    QByteArray location = {}; // sent as the Location header when set

    [[nodiscard]] static CannedReply json(QByteArray body, int status = 200)
    {
        return {status, std::move(body)};
    }
    [[nodiscard]] static CannedReply stall() { return {0, {}, Mode::stall}; }
    [[nodiscard]] static CannedReply drop() { return {0, {}, Mode::drop}; }
    [[nodiscard]] static CannedReply redirect(QByteArray to)
    {
        return {302, {}, Mode::answer, std::move(to)};
    }
};

// An HTTP/1.1 responder on 127.0.0.1 with a port of its own: every request
// recorded, each answered by the handler (404 without one). For the
// tests of code that asks outside services; nothing leaves the machine.
class LoopbackHttpServer : public QObject {
public:
    using Handler = std::function<CannedReply(const RecordedRequest &)>;

    explicit LoopbackHttpServer(Handler handler = {});
    ~LoopbackHttpServer() override;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    [[nodiscard]] quint16 port() const { return m_server.serverPort(); }
    // "http://127.0.0.1:<port>"
    [[nodiscard]] QString address() const;
    [[nodiscard]] const QList<RecordedRequest> &requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    // A fixture file's bytes, from the folder the test binary was given.
    [[nodiscard]] static QByteArray fixture(const QString &folder, const QString &name);

private:
    void serve(class QTcpSocket *socket);

    QTcpServer m_server;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
};

} // namespace tl::test_support
