#pragma once

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_testing/spin_until.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace tl::standin::test {

struct RawReply {
    int status = 0; // 0: the connection closed unanswered
    QByteArray body;
    [[nodiscard]] QJsonObject object() const { return QJsonDocument::fromJson(body).object(); }
    [[nodiscard]] QJsonArray array() const { return QJsonDocument::fromJson(body).array(); }
    [[nodiscard]] QString errorStatus() const
    {
        return object().value(QLatin1String("error")).toObject().value(QLatin1String("status")).toString();
    }
};

// One HTTP exchange written by hand, so the stand-in is tested on the wire
// form itself and not on what the client happens to send.
class RawExchange {
public:
    // The path goes out exactly as given, neither encoded nor normalised, so a test can send
    // "/x/../y". The socket queues the request until it is connected.
    RawExchange(quint16 port, const QByteArray &method, const QByteArray &path, const QByteArray &body,
        const QByteArray &token)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        QByteArray request = method + ' ' + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        if (!token.isEmpty())
            request += "Authorization: Bearer " + token + "\r\n";
        if (method != "GET")
            request += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size())
                + "\r\n";
        request += "\r\n" + body;
        m_socket.write(request);
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { m_received += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::disconnected, [this] { m_closed = true; });
        // A refused connection reports an error but no disconnect, so without this done() would
        // stay false.
        QObject::connect(&m_socket, &QTcpSocket::errorOccurred, [this] { m_closed = true; });
    }

    [[nodiscard]] bool done() const { return m_closed || complete(); }

    [[nodiscard]] RawReply reply() const
    {
        if (!complete())
            return {};
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        // In "HTTP/1.1 404 Not Found" the code starts after nine characters, so mid(9, 3) gives
        // 404.
        return {m_received.mid(9, 3).toInt(), m_received.mid(end + 4)};
    }

private:
    [[nodiscard]] bool complete() const
    {
        const qsizetype end = m_received.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        const QByteArray head = m_received.left(end).toLower();
        const qsizetype at = head.indexOf("content-length:");
        // The head is lower-cased, so the header is found in any case; 15 is the length of
        // "content-length:". Without that header the reply is complete at the blank line.
        const qsizetype length
            = at < 0 ? 0 : head.mid(at + 15, head.indexOf("\r\n", at) - at - 15).trimmed().toLongLong();
        return m_received.size() >= end + 4 + length;
    }

    QTcpSocket m_socket;
    QByteArray m_received;
    bool m_closed = false;
};

inline const QByteArray kUid = "0123456789abcdef0123456789abcdef";
inline const QByteArray kOtherUid = "fedcba9876543210fedcba9876543210";

class StandinTest : public ::testing::Test {
protected:
    void SetUp() override { restart(); }

    void restart()
    {
        // The old instance must go first: assignment alone would build the new one while the old
        // still held the same folder.
        standin.reset();
        standin = std::make_unique<CloudStandin>(
            StandinOptions {.dataDir = dir.path(), .project = QStringLiteral("p1")});
        ASSERT_TRUE(standin->start());
        token = standin->mintToken(QString::fromLatin1(kUid)).toLatin1();
    }

    static QByteArray base(const QByteArray &rest = {})
    {
        return "/v1/projects/p1/databases/(default)/documents" + rest;
    }
    static QByteArray name(const QByteArray &path)
    {
        return "projects/p1/databases/(default)/documents/" + path;
    }

    // Leaving out withToken sends the fixture's own token, while an empty one sends no
    // Authorization header at all.
    RawReply send(const QByteArray &method, const QByteArray &path, const QByteArray &body = {},
        std::optional<QByteArray> withToken = std::nullopt)
    {
        RawExchange exchange(standin->port(), method, path, body, withToken.value_or(token));
        EXPECT_TRUE(test_support::spinUntil([&] { return exchange.done(); }));
        return exchange.reply();
    }
    RawReply post(const QByteArray &verbPath, const QByteArray &body,
        std::optional<QByteArray> withToken = std::nullopt)
    {
        return send("POST", base(verbPath), body, std::move(withToken));
    }
    RawReply commit(const QByteArray &writes) { return post(":commit", R"({"writes":)" + writes + "}"); }
    RawReply get(const QByteArray &path) { return send("GET", base("/" + path)); }

    QTemporaryDir dir;
    std::unique_ptr<CloudStandin> standin;
    QByteArray token;
};

} // namespace tl::standin::test
