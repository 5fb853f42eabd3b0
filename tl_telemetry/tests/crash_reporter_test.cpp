/*
 * Checks the way of a crash report from the call that records it to the bytes that reach the
 * network. Recording test types take the place of the reporter arms and of the event sink, so
 * consent, fan-out, redaction and event building are each checked alone; the last two tests join
 * the real pieces against a loopback HTTP server. Consent is passed as a callable that reads a
 * local variable, so a test changes the answer by assigning to that variable between calls.
 * Redaction is compared with exact strings, which pins what must stay readable as well as what
 * must go.
 */
#include "tl_telemetry/application_crash_reporting.h"
#include "tl_telemetry/crash_event.h"
#include "tl_telemetry/crash_report_sender.h"
#include "tl_telemetry/crash_reporter.h"

#include "tl_core/time/clock.h"
#include "tl_testing/spin_until.h"

#include "tl_net/http_client.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// Sets the decision for the crash purpose alone; the rest of the state stays as a default
// ConsentState has it.
ConsentState consentWithCrash(ConsentDecision d)
{
    ConsentState s;
    s.decisions[TelemetryPurpose::crash] = d;
    return s;
}

// Records every call as one line.
struct RecordingReporter final : CrashReporter {
    // Not owned. Several recorders write to one list, so the order of its lines shows the order in
    // which the arms were called. recorder() must set it before the first call, since each method
    // writes through it.
    QStringList *log;
    QString name;
    void recordError(
        const CrashError &e, const std::optional<QString> &, const CrashRecordOptions &o) override
    {
        // Gives for example "a:error:boom:fatal"; without the fatal option the line ends after the
        // text. The second argument is ignored, so this log cannot show whether a stack trace was
        // passed on.
        log->append(name + u":error:"_s + e.text + (o.fatal ? u":fatal"_s : QString()));
    }
    void recordFrameworkError(const FrameworkErrorDetails &d) override
    {
        log->append(name + u":framework:"_s + d.error.text);
    }
    void recordAnomaly(const QString &code, const QVariantMap &) override
    {
        log->append(name + u":anomaly:"_s + code);
    }
};

// Borrows the list by address, so the list must outlive the reporter. A test keeps to this by
// declaring its log before the reporter that ends up owning the arms.
std::unique_ptr<RecordingReporter> recorder(QStringList &log, const char *name)
{
    auto r = std::make_unique<RecordingReporter>();
    r->log = &log;
    r->name = QString::fromLatin1(name);
    return r;
}

TEST(ConsentGatedCrashReporter, PassesCallsToEveryArmInOrderOnlyWhileCrashIsGranted)
{
    QStringList log;
    std::vector<std::unique_ptr<CrashReporter>> arms;
    arms.push_back(recorder(log, "a"));
    arms.push_back(recorder(log, "b"));
    ConsentState consent = consentWithCrash(ConsentDecision::denied);
    // The lambda captures by reference, so assigning to consent changes the answer for the next
    // call without building a new reporter.
    ConsentGatedCrashReporter reporter(
        std::make_unique<MultiCrashReporter>(std::move(arms)), [&] { return consent; });

    reporter.recordError({QStringLiteral("E"), QStringLiteral("boom")}, std::nullopt, {.fatal = true});
    reporter.recordAnomaly(QStringLiteral("document.x"), {});
    // Neither arm saw the error, though it was marked fatal: severity does not get a report past
    // the gate.
    EXPECT_TRUE(log.isEmpty());

    consent = consentWithCrash(ConsentDecision::granted); // asked at every call
    reporter.recordError({QStringLiteral("E"), QStringLiteral("boom")}, std::nullopt, {.fatal = true});
    reporter.recordFrameworkError({{QStringLiteral("F"), QStringLiteral("layout")}, QString()});
    reporter.recordAnomaly(QStringLiteral("document.x"), {});
    // Three calls to two arms make six lines, and each call reaches a and then b before the next
    // one starts. The two calls made while consent was denied are not replayed after the grant.
    EXPECT_EQ(log,
        (QStringList {u"a:error:boom:fatal"_s, u"b:error:boom:fatal"_s, u"a:framework:layout"_s,
            u"b:framework:layout"_s, u"a:anomaly:document.x"_s, u"b:anomaly:document.x"_s}));

    consent = consentWithCrash(ConsentDecision::unknown);
    reporter.recordAnomaly(QStringLiteral("document.y"), {});
    // An unknown decision counts as no consent, so the size stays at the six lines logged before.
    EXPECT_EQ(log.size(), 6);
}

TEST(Redaction, KeysShapesPathsAndHosts)
{
    const QString mark = redactionMark();
    // Redaction works in two ways. The number under totp has no telling shape, so it can go only
    // because of its key, and it is replaced whole. The key failure is harmless, so its text is
    // searched and only the match goes, ending at the space.
    QVariantMap tags {{u"totp"_s, 123456}, {u"failure"_s, u"bad otpauth://totp/x?secret=ABC then more"_s},
        {u"shared_secret_key"_s, u"k"_s}, {u"note"_s, QVariantList {u"otpauth://x"_s}}};
    redactMapInPlace(&tags);
    EXPECT_EQ(tags[u"totp"_s], mark);
    EXPECT_EQ(tags[u"failure"_s], u"bad [redacted] then more"_s);
    EXPECT_EQ(tags[u"shared_secret_key"_s], mark);
    EXPECT_EQ(tags[u"note"_s], (QVariantList {mark})); // lists too

    CrashEvent event;
    // Both spellings, Machine_Id here and machineId in the breadcrumb below, must match as keys,
    // and both lie inside a nested map. The neighbouring model shows that a match does not take
    // the whole map with it.
    event.contexts = {{u"device"_s, QVariantMap {{u"Machine_Id"_s, 42}, {u"model"_s, u"x"_s}}}};
    // The scheme in capitals must match as well, and the match stops at the space, which leaves "
    // b".
    event.breadcrumbs = {{u"OTPAUTH://TOTP/a b"_s, {{u"deep"_s, QVariantMap {{u"machineId"_s, u"m"_s}}}}}};
    // One text mixes paths of two systems, a host name, an address and a home path. The brackets
    // and the comma round the address are not part of a match, so they reappear in the expected
    // text.
    event.exceptions = {{u"IoFailure"_s,
        u"cannot open /home/ana/Finance/house.tldb or C:\\Users\\Ana\\x.tldb on "
        u"files.example.org (10.0.0.7), see ~/notes"_s,
        u"#0 read at /build/src/io.cpp:12"_s}};
    event.message = u"document.quick_check_failed"_s;
    redactEventInPlace(event);
    EXPECT_EQ(event.contexts[u"device"_s].toMap()[u"Machine_Id"_s], mark);
    EXPECT_EQ(event.contexts[u"device"_s].toMap()[u"model"_s], u"x"_s);
    EXPECT_EQ(event.breadcrumbs[0].message, u"[redacted] b"_s);
    EXPECT_EQ(event.breadcrumbs[0].data[u"deep"_s].toMap()[u"machineId"_s], mark);
    EXPECT_EQ(event.exceptions[0].value,
        u"cannot open [redacted] or [redacted] on [redacted] ([redacted]), see [redacted]"_s);
    // The line number goes with the path: ":12" is not kept after the mark.
    EXPECT_EQ(event.exceptions[0].stackTrace, u"#0 read at [redacted]"_s);
    EXPECT_EQ(event.message, u"document.quick_check_failed"_s); // anomaly codes stay readable
}

// Runs each text through redactText() alone and then through redactEventInPlace() in the event's
// text places, expecting the same result from both.
TEST(Redaction, EveryFormOfPersonalDataInAnyTextValue)
{
    struct Case {
        QString text;
        QString redacted;
    };
    // The outputs are exact, so a match one character too long or too short fails. A port after an
    // IPv4 address, the square brackets round an IPv6 address and a closing full stop stay.
    // "/cb?access_token=abc123&state=7" goes whole because it starts like a path, while
    // "?code=1&access_token=abc123&state=7" loses only the token's value. The readable rows are
    // near misses: a code with a dot like a host name, and "::" and "10:20:30" with colons like an
    // IPv6 address.
    const Case cases[] = {
        {u"open C:\\Users\\Ana\\Budget.tldb failed"_s, u"open [redacted] failed"_s},
        {u"open /home/ana/Finance/house.tldb"_s, u"open [redacted]"_s},
        {u"see ~/notes and ~\\notes"_s, u"see [redacted] and [redacted]"_s},
        {u"share \\\\nas01\\family\\Budget.tldb is gone"_s, u"share [redacted] is gone"_s},
        {u"cannot reach files.example.org"_s, u"cannot reach [redacted]"_s},
        {u"from 192.168.1.20:8080"_s, u"from [redacted]:8080"_s},
        {u"peer 2001:0db8:85a3:0000:0000:8a2e:0370:7334 left"_s, u"peer [redacted] left"_s},
        {u"peer [fe80::1%eth0]:443, ::1 and ::ffff:192.0.2.1."_s,
            u"peer [[redacted]]:443, [redacted] and [redacted]."_s},
        {u"mail ana.berg+x@example.co.uk bounced"_s, u"mail [redacted] bounced"_s},
        {u"load file:///home/ana/x.tldb now"_s, u"load [redacted] now"_s},
        {u"load FILE://C:/Users/Ana/x.tldb"_s, u"load [redacted]"_s},
        {u"Authorization: Bearer abc.DEF-123_~+/=="_s, u"Authorization: Bearer [redacted]"_s},
        {u"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-_x here"_s, u"jwt [redacted] here"_s},
        {u"GET /cb?access_token=abc123&state=7"_s, u"GET [redacted]"_s},
        {u"?code=1&access_token=abc123&state=7"_s, u"?code=1&access_token=[redacted]&state=7"_s},
        {u"{\"refresh_token\": \"r-1\", \"password\":\"hunter2\"}"_s,
            u"{\"refresh_token\": \"[redacted]\", \"password\":\"[redacted]\"}"_s},
        {u"token ya29.a0AfH6SM and ghp_0123456789abcdefghijABCD"_s, u"token [redacted] and [redacted]"_s},
        {u"otpauth://totp/x?secret=ABC b"_s, u"[redacted] b"_s},
        // What must stay readable.
        {u"document.quick_check_failed"_s, u"document.quick_check_failed"_s},
        {u"tl::db::StoreStateFailure at 10:20:30"_s, u"tl::db::StoreStateFailure at 10:20:30"_s},
        {u"3 of 4 rows, 2.5 MB"_s, u"3 of 4 rows, 2.5 MB"_s},
    };
    for (const auto &c : cases) {
        // The text is streamed out because each row fails on the same line, and only this tells
        // which row it was.
        EXPECT_EQ(redactText(c.text), c.redacted) << c.text.toStdString();
        // Every text value of a report goes through the same rules.
        CrashEvent event;
        event.message = c.text;
        // The same text serves as type, value and stack trace, so none of the three may be left
        // out of the redaction.
        event.exceptions = {{c.text, c.text, c.text}};
        event.tags = {{u"t"_s, c.text}};
        // Covers a string list inside a map as well as a plain string directly under a context's
        // name.
        event.contexts
            = {{u"anomaly_data"_s, QVariantMap {{u"l"_s, QStringList {c.text}}}}, {u"plain"_s, c.text}};
        // The text lies in a map within a list within a map, so the redaction has to descend
        // through both kinds of container.
        event.breadcrumbs = {{c.text, {{u"d"_s, QVariantList {QVariantMap {{u"x"_s, c.text}}}}}}};
        redactEventInPlace(event);
        EXPECT_EQ(event.message, c.redacted);
        EXPECT_EQ(event.exceptions[0].type, c.redacted);
        EXPECT_EQ(event.exceptions[0].value, c.redacted);
        EXPECT_EQ(event.exceptions[0].stackTrace, c.redacted);
        EXPECT_EQ(event.tags[u"t"_s], c.redacted);
        EXPECT_EQ(event.contexts[u"anomaly_data"_s].toMap()[u"l"_s], QStringList {c.redacted});
        EXPECT_EQ(event.contexts[u"plain"_s], c.redacted);
        EXPECT_EQ(event.breadcrumbs[0].message, c.redacted);
        EXPECT_EQ(event.breadcrumbs[0].data[u"d"_s].toList()[0].toMap()[u"x"_s], c.redacted);
    }
    // The values "x", 5 and "p" have no shape to recognise, so each mark can come only from the
    // key. The number 5 turns into the text mark, which means a value's type may change.
    QVariantMap keyed {{u"email"_s, u"x"_s}, {u"accessToken"_s, 5}, {u"password"_s, u"p"_s}};
    redactMapInPlace(&keyed);
    EXPECT_EQ(keyed,
        (QVariantMap {{u"email"_s, redactionMark()}, {u"accessToken"_s, redactionMark()},
            {u"password"_s, redactionMark()}}));
}

// Takes over each event and keeps it unchanged in order of arrival, so a test can look at what the
// arm built without a network.
struct RecordingCrashSink final : CrashEventSink {
    std::vector<CrashEvent> events;
    void capture(CrashEvent e) override { events.push_back(std::move(e)); }
};

// Five calls must leave three events: the plain error, the framework error and the first anomaly.
TEST(SentryCrashReporter, BuildsReportsAndDropsAnomaliesThatBreakTheRules)
{
    RecordingCrashSink sink;
    ManualClock clock;
    SentryCrashReporter arm(sink, clock);

    arm.recordError(
        CrashError::from(std::runtime_error("disk")), u"#0 f"_s, {.fatal = false, .context = u"liveSync"_s});
    arm.recordFrameworkError({{u"F"_s, u"layout"_s}, u"#0 g"_s});
    arm.recordAnomaly(u"document.quick_check_failed"_s, {{u"failure"_s, u"text"_s}});
    // This call and the next leave no event at all: one carries "/a" under the key path, the other
    // the fraction 0.5. An anomaly that breaks the rules is dropped whole, not sent without the
    // offending value.
    arm.recordAnomaly(u"document.x"_s, {{u"path"_s, u"/a"_s}});
    arm.recordAnomaly(u"document.y"_s, {{u"ratio"_s, 0.5}});

    ASSERT_EQ(sink.events.size(), 3u);
    EXPECT_EQ(sink.events[0].level, u"error"_s);
    // from() gives the readable C++ type name, and the text of what() becomes the value.
    EXPECT_EQ(sink.events[0].exceptions[0].type, u"std::runtime_error"_s);
    EXPECT_EQ(sink.events[0].exceptions[0].value, u"disk"_s);
    EXPECT_EQ(sink.events[0].tags[u"context"_s], u"liveSync"_s);
    // 32 characters is the length of a UUID in hex without its dashes.
    EXPECT_EQ(sink.events[0].eventId.size(), 32);
    // A framework error takes no options, yet its level is fatal.
    EXPECT_EQ(sink.events[1].level, u"fatal"_s);
    EXPECT_EQ(sink.events[2].message, u"document.quick_check_failed"_s);
    // The code is stored both as the message and as a tag, while the data goes into a context of
    // its own.
    EXPECT_EQ(sink.events[2].tags[u"anomaly"_s], u"document.quick_check_failed"_s);
    EXPECT_EQ(sink.events[2].contexts[u"anomaly_data"_s].toMap()[u"failure"_s], u"text"_s);
}

TEST(CrashServiceAddress, ParsesTheProjectAddress)
{
    const auto a = CrashServiceAddress::parse(u"https://abc123@o1.ingest.example.io/4506"_s);
    ASSERT_TRUE(a);
    // The last path segment, 4506, moves between "/api/" and "/envelope/", and the key before the
    // @ is taken out of the URL and kept apart.
    EXPECT_EQ(a->envelopeUrl.toString(), u"https://o1.ingest.example.io/api/4506/envelope/"_s);
    EXPECT_EQ(a->publicKey, u"abc123"_s);
    // The last three lack a key, use a scheme other than http or https, and lack a project. Plain
    // http is accepted, which the loopback tests below depend on.
    for (const QString &bad : {u""_s, u"https://host/1"_s, u"ftp://k@host/1"_s, u"https://k@host/"_s})
        EXPECT_FALSE(CrashServiceAddress::parse(bad)) << bad.toStdString();
}

// A one-request HTTP server on 127.0.0.1 that keeps what it received.
class LoopbackServer {
public:
    // The handlers run from the event loop of the thread that made the server, so a test must keep
    // that loop turning while it waits for a request.
    LoopbackServer()
    {
        // No port is given, so the system picks a free one; port() has a meaning only after this
        // call.
        m_server.listen(QHostAddress::LocalHost);
        QObject::connect(&m_server, &QTcpServer::newConnection, [this] {
            QTcpSocket *socket = m_server.nextPendingConnection();
            // The socket is also the context object, so the handler is disconnected when the
            // socket is destroyed.
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                // TCP may split the request anywhere. The bytes are gathered and looked at afresh
                // on each arrival, until the headers and then the whole body are there.
                received += socket->readAll();
                const qsizetype end = received.indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const QByteArray head = received.left(end).toLower();
                const qsizetype at = head.indexOf("content-length:");
                // 15 is the length of "content-length:", and the value runs up to the next
                // carriage return. The head was put in lower case, so the client's spelling of the
                // name does not matter.
                const int length = head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toInt();
                // 4 is the length of the blank line's "\r\n\r\n". With end at 100 and a length of
                // 50 the request is whole at 154 bytes.
                if (received.size() - end - 4 < length)
                    return;
                // Set only once the whole body is in, so a test that sees it may read received.
                complete = true;
                socket->write("HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
                // Closes after the pending reply has been written, so the client still gets its
                // 200.
                socket->disconnectFromHost();
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

    QByteArray received;
    bool complete = false;

private:
    QTcpServer m_server;
};

TEST(CrashReportSender, PostsARedactedEnvelopeOnlyWithConsent)
{
    LoopbackServer server;
    tl::net::QtHttpClient network;
    // Counts how often the sender asks for a client, which shows whether consent is checked before
    // the network is touched.
    int asked = 0;
    ManualClock clock;
    ConsentState consent = consentWithCrash(ConsentDecision::denied);
    const auto address = CrashServiceAddress::parse(u"http://pubkey@127.0.0.1:%1/77"_s.arg(server.port()));
    ASSERT_TRUE(address);
    CrashReportSender sender(
        [&]() -> tl::net::HttpClient & {
            ++asked;
            return network;
        },
        *address, [&] { return consent; }, clock);
    SentryCrashReporter arm(sender, clock);

    arm.recordError({u"E"_s, u"no consent"_s}, std::nullopt, {});
    EXPECT_EQ(asked, 0) << "no client is asked for a report that is not sent";
    consent = consentWithCrash(ConsentDecision::granted);
    arm.recordError({u"E"_s, u"open /home/ana/x.tldb failed"_s}, std::nullopt, {.fatal = true});

    // The request goes out through the event loop, so the test has to wait. It asserts here
    // because what follows takes the received bytes apart.
    ASSERT_TRUE(test_support::spinUntil([&] { return server.complete; }));
    const QByteArray request = server.received;
    EXPECT_TRUE(request.startsWith("POST /api/77/envelope/ HTTP/1.1\r\n")) << request.toStdString();
    EXPECT_TRUE(request.contains("X-Sentry-Auth: Sentry sentry_version=7, sentry_client=tillora-atelio/1, "
                                 "sentry_key=pubkey\r\n"));
    // The body starts 4 bytes after the blank line was found. It is split into lines: the
    // envelope's header, the item's header and the event itself.
    const QList<QByteArray> lines = request.mid(request.indexOf("\r\n\r\n") + 4).split('\n');
    // At least three, because a newline at the end yields one more, empty piece.
    ASSERT_GE(lines.size(), 3);
    const QJsonObject header = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject item = QJsonDocument::fromJson(lines[1]).object();
    const QJsonObject event = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(item[u"type"_s].toString(), u"event"_s);
    // The length counts the bytes of the event's line without its newline; a wrong count would
    // misplace the item's end.
    EXPECT_EQ(item[u"length"_s].toInt(), lines[2].size());
    EXPECT_EQ(header[u"event_id"_s], event[u"event_id"_s]);
    EXPECT_EQ(event[u"level"_s].toString(), u"fatal"_s);
    EXPECT_EQ(event[u"environment"_s].toString(), u"prod"_s);
    const QString value = event[u"exception"_s][u"values"_s][0][u"value"_s].toString();
    EXPECT_EQ(value, u"open [redacted] failed"_s);
    // A report made without consent is lost, not held back and sent once consent is given.
    EXPECT_FALSE(request.contains("no consent"));
}

TEST(ApplicationCrashReporting, TheBuiltReporterIsGatedRedactedAndSent)
{
    LoopbackServer server;
    tl::net::QtHttpClient network;
    ManualClock clock;
    ConsentState consent = consentWithCrash(ConsentDecision::denied);
    ApplicationCrashReporting crash(
        u"http://pubkey@127.0.0.1:%1/9"_s.arg(server.port()), [&] { return consent; },
        [&]() -> tl::net::HttpClient & { return network; }, clock);
    ASSERT_TRUE(crash.sends());
    crash.reporter().recordError({u"E"_s, u"denied"_s}, std::nullopt, {.fatal = true});
    consent = consentWithCrash(ConsentDecision::granted);
    // The data passes the anomaly rules, since a secret's key is no reason to drop it, and the
    // value is then redacted by its key on the way out.
    crash.reporter().recordAnomaly(
        u"document.boot_chain_abandoned"_s, {{u"secret_key"_s, u"k"_s}, {u"step"_s, 3}});
    ASSERT_TRUE(test_support::spinUntil([&] { return server.complete; }));
    EXPECT_TRUE(server.received.startsWith("POST /api/9/envelope/ "));
    EXPECT_TRUE(server.received.contains("\"anomaly\":\"document.boot_chain_abandoned\""));
    EXPECT_TRUE(server.received.contains("\"secret_key\":\"[redacted]\""));
    EXPECT_FALSE(server.received.contains("denied"));

    // Consent is granted at this point, so the lack of an address alone is what stops the sending.
    // reporter() still gives a usable reporter, so callers need not ask sends() first.
    ApplicationCrashReporting unset(
        QString(), [&] { return consent; }, [&]() -> tl::net::HttpClient & { return network; }, clock);
    EXPECT_FALSE(unset.sends());
    unset.reporter().recordError({u"E"_s, u"x"_s}, std::nullopt, {}); // goes nowhere, throws nothing
}

} // namespace
} // namespace tl
