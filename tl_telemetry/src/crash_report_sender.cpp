/*
 * Turns reported errors and anomalies into crash events and posts them to the service. The
 * reporter stamps each event with an id, a time and a level and hands it to the sink; the sender
 * checks consent, redacts, wraps the event in an envelope and starts the request. Redaction works
 * on the event's fields, so it has to run before they are serialised. Parsing the service address
 * supplies the endpoint and the key that the sender uses.
 */
#include "tl_telemetry/crash_report_sender.h"

#include "tl_core/time/clock.h"
#include "tl_telemetry/telemetry.h"

#include "tl_net/http_client.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QUuid>

#include <utility>

namespace tl {
namespace {

constexpr int kSendTimeoutMs = 30'000;

// Runs on by itself once started; its failure is dropped with it.
QCoro::Task<void> sendAndForget(net::HttpClient &http, net::HttpRequest request)
{
    // The request is a by-value parameter, so it lives in the coroutine's frame after capture has
    // returned; the client is only referenced. Nobody awaits this task, so an exception has to end
    // here.
    try {
        co_await http.send(std::move(request));
    } catch (const std::exception &) {
    }
}

QString isoTime(const QDateTime &t)
{
    // The conversion to UTC makes times from different zones comparable: 14:00 at +02:00 is
    // written as 12:00:00.000Z.
    return t.toUTC().toString(Qt::ISODateWithMs);
}

QJsonObject eventJson(const CrashEvent &event)
{
    // These five fields are written for every event; the sections below are left out when they
    // hold nothing.
    QJsonObject json {
        {QStringLiteral("event_id"), event.eventId},
        {QStringLiteral("timestamp"), isoTime(event.timestamp)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), event.level},
        {QStringLiteral("environment"), event.environment},
    };
    if (event.message)
        json.insert(QStringLiteral("message"), QJsonObject {{QStringLiteral("formatted"), *event.message}});
    if (!event.exceptions.isEmpty()) {
        QJsonArray values;
        for (const CrashException &e : event.exceptions) {
            QJsonObject exception {{QStringLiteral("type"), e.type}, {QStringLiteral("value"), e.value}};
            if (!e.stackTrace.isEmpty()) {
                QJsonArray frames;
                // One frame per non-empty line. A trace "inner\nouter" is walked backwards and
                // gives the frames "outer", "inner".
                const QStringList lines = e.stackTrace.split(u'\n', Qt::SkipEmptyParts);
                // The service lists frames oldest first.
                for (auto it = lines.crbegin(); it != lines.crend(); ++it)
                    frames.append(QJsonObject {{QStringLiteral("function"), it->trimmed()}});
                exception.insert(
                    QStringLiteral("stacktrace"), QJsonObject {{QStringLiteral("frames"), frames}});
            }
            values.append(exception);
        }
        json.insert(QStringLiteral("exception"), QJsonObject {{QStringLiteral("values"), values}});
    }
    if (!event.tags.isEmpty())
        json.insert(QStringLiteral("tags"), QJsonObject::fromVariantMap(event.tags));
    if (!event.contexts.isEmpty())
        json.insert(QStringLiteral("contexts"), QJsonObject::fromVariantMap(event.contexts));
    if (!event.breadcrumbs.isEmpty()) {
        QJsonArray values;
        for (const CrashBreadcrumb &b : event.breadcrumbs) {
            // The data map is written even when empty; the message only when there is one.
            QJsonObject crumb {{QStringLiteral("data"), QJsonObject::fromVariantMap(b.data)}};
            if (b.message)
                crumb.insert(QStringLiteral("message"), *b.message);
            values.append(crumb);
        }
        json.insert(QStringLiteral("breadcrumbs"), QJsonObject {{QStringLiteral("values"), values}});
    }
    return json;
}

} // namespace

SentryCrashReporter::SentryCrashReporter(CrashEventSink &sink, Clock &clock)
    : m_sink(sink)
    , m_clock(clock)
{
}

CrashEvent SentryCrashReporter::newEvent(const QString &level) const
{
    CrashEvent event;
    // Id128 prints the UUID as bare hex digits, without the braces and dashes of the default
    // format.
    event.eventId = QUuid::createUuid().toString(QUuid::Id128);
    event.timestamp = m_clock.now();
    event.level = level;
    return event;
}

void SentryCrashReporter::recordError(
    const CrashError &error, const std::optional<QString> &stackTrace, const CrashRecordOptions &options)
{
    CrashEvent event = newEvent(options.fatal ? QStringLiteral("fatal") : QStringLiteral("error"));
    // A missing trace becomes an empty string, for which eventJson writes no "stacktrace" at all.
    event.exceptions.append({error.type, error.text, stackTrace.value_or(QString())});
    if (options.context)
        event.tags.insert(QStringLiteral("context"), *options.context);
    m_sink.capture(std::move(event));
}

void SentryCrashReporter::recordFrameworkError(const FrameworkErrorDetails &details)
{
    CrashEvent event = newEvent(QStringLiteral("fatal"));
    event.exceptions.append({details.error.type, details.error.text, details.stackTrace});
    m_sink.capture(std::move(event));
}

void SentryCrashReporter::recordAnomaly(const QString &code, const QVariantMap &data)
{
    // Anomaly data obeys the analytics rules: one forbidden key, or one value such as a double,
    // drops the whole anomaly and not just that parameter.
    if (!telemetryViolations({code, data}).isEmpty())
        return;
    CrashEvent event = newEvent(QStringLiteral("info"));
    event.message = code;
    event.tags.insert(QStringLiteral("anomaly"), code);
    // A context is itself a map, so the data goes in whole under one name.
    if (!data.isEmpty())
        event.contexts.insert(QStringLiteral("anomaly_data"), data);
    m_sink.capture(std::move(event));
}

std::optional<CrashServiceAddress> CrashServiceAddress::parse(const QString &dsn)
{
    const QUrl url(dsn, QUrl::StrictMode);
    // The user-name part of the address carries the public key, so an address without it is
    // refused like one without a host.
    if (!url.isValid() || (url.scheme() != u"https" && url.scheme() != u"http") || url.userName().isEmpty()
        || url.host().isEmpty())
        return std::nullopt;
    // The project is what follows the last slash; a path that ends in a slash has none and is
    // refused.
    const QString project = url.path().section(u'/', -1);
    if (project.isEmpty())
        return std::nullopt;
    // Built up from an empty URL so that the key, and any query in the address, stay out of the
    // endpoint.
    QUrl endpoint;
    endpoint.setScheme(url.scheme());
    endpoint.setHost(url.host());
    // Without an explicit port, port() is -1, which setPort takes as "none".
    endpoint.setPort(url.port());
    // Keeps whatever stands before the project. The path "/team/42" gives the prefix "/team" and
    // the endpoint "/team/api/42/envelope/"; plain "/42" gives an empty prefix and
    // "/api/42/envelope/".
    const QString prefix = url.path().section(u'/', 0, -2);
    endpoint.setPath(prefix + QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    return CrashServiceAddress {endpoint, url.userName(), dsn};
}

QByteArray crashEnvelope(const CrashEvent &event, const QString &dsn, const QDateTime &sentAt)
{
    // Serialised first because the item header states its size. The size counts UTF-8 bytes, not
    // characters, and leaves out the closing line break. Compact JSON escapes line breaks inside
    // strings, so each part stays on one line and the breaks added below are the only separators.
    const QByteArray payload = QJsonDocument(eventJson(event)).toJson(QJsonDocument::Compact);
    const QJsonObject header {{QStringLiteral("event_id"), event.eventId},
        {QStringLiteral("sent_at"), isoTime(sentAt)}, {QStringLiteral("dsn"), dsn}};
    const QJsonObject item {{QStringLiteral("type"), QStringLiteral("event")},
        {QStringLiteral("length"), payload.size()},
        {QStringLiteral("content_type"), QStringLiteral("application/json")}};
    return QJsonDocument(header).toJson(QJsonDocument::Compact) + '\n'
        + QJsonDocument(item).toJson(QJsonDocument::Compact) + '\n' + payload + '\n';
}

CrashReportSender::CrashReportSender(
    NetworkAccess network, CrashServiceAddress address, ConsentSource consent, Clock &clock)
    : m_network(std::move(network))
    , m_address(std::move(address))
    , m_consent(std::move(consent))
    , m_clock(clock)
{
}

void CrashReportSender::capture(CrashEvent event)
{
    // Returning before m_network is called also means that a refused report never causes the HTTP
    // client to be made.
    if (!m_consent().isGranted(TelemetryPurpose::crash))
        return;
    // The event is this call's own copy, so redacting it in place changes nothing for the caller.
    // The envelope below is built from the redacted fields.
    redactEventInPlace(event);

    net::HttpRequest request {.url = m_address.envelopeUrl,
        .headers = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-sentry-envelope")},
            {QByteArrayLiteral("X-Sentry-Auth"),
                "Sentry sentry_version=7, sentry_client=tillora-atelio/1, sentry_key="
                    + m_address.publicKey.toUtf8()}},
        .method = net::HttpMethod::post,
        .body = crashEnvelope(event, m_address.dsn, m_clock.now()),
        .timeout = std::chrono::milliseconds(kSendTimeoutMs)};
    // Not waited for; a lost report is not retried: the next one follows its own path.
    sendAndForget(m_network(), std::move(request));
}

} // namespace tl
