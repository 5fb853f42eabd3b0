/*
 * Decides which analytics events may be logged and whom they are about. Logging checks the
 * consent, then the event's parameters, and only then reads the envelope and passes both to the
 * sink. The parameter check reports violations as texts; logging uses only whether there are any,
 * and crash anomalies are held to the same check.
 */
#include "tl_telemetry/telemetry.h"

#include <QMetaType>
#include <QSet>

#include <utility>

namespace tl {
namespace {

const QSet<QString> &forbiddenKeys()
{
    // Built once, on first use. Entries must be lower case, because keys are lowered before the
    // lookup and an entry with a capital would never match.
    static const QSet<QString> keys = [] {
        QSet<QString> s;
        for (const char *k : {"account", "account_name", "payee", "payee_name", "category", "category_name",
                 "amount", "balance", "number", "comment", "memo", "note", "description", "file", "file_name",
                 "path", "file_path", "document", "document_name", "portfolio", "portfolio_name", "search",
                 "search_text", "query", "question", "question_text", "email", "name", "lat", "lng",
                 "latitude", "longitude", "geo", "address", "serial", "idfa", "ad_id", "advertising_id",
                 "device_id", "license", "license_id", "machine_id", "token", "seat_token", "digest",
                 "device_digest"})
            s.insert(QString::fromLatin1(k));
        return s;
    }();
    return keys;
}

bool isInteger(const QVariant &v)
{
    // Bool and the floating-point types are not integers here; isAllowedValue admits Bool by
    // itself and refuses double.
    switch (v.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

bool isText(const QVariant &v)
{
    return v.metaType().id() == QMetaType::QString;
}

bool isAllowedValue(const QVariant &v)
{
    // Has to come first: an invalid QVariant has no type that the later tests accept.
    if (!v.isValid() || v.isNull())
        return true;
    if (isInteger(v) || isText(v) || v.metaType().id() == QMetaType::Bool)
        return true;
    if (v.metaType().id() == QMetaType::QStringList)
        return true;
    if (v.metaType().id() == QMetaType::QVariantList) {
        const QVariantList list = v.toList();
        // Elements are tested more strictly than single values: a boolean, an absent value or a
        // nested list makes the whole list disallowed. An empty list passes.
        for (const QVariant &element : list) {
            if (!isInteger(element) && !isText(element))
                return false;
        }
        return true;
    }
    return false;
}

} // namespace

TelemetryEnvelope telemetryEnvelopeFor(
    const ConsentState &consent, const std::optional<QString> &signedInUserId)
{
    // An empty id counts as nobody signed in, so the envelope holds either no id or a non-empty
    // one.
    if (!consent.isGranted(TelemetryPurpose::analytics) || !signedInUserId || signedInUserId->isEmpty())
        return {};
    return {signedInUserId};
}

QStringList telemetryViolations(const TelemetryEvent &event)
{
    QStringList violations;
    // The map runs in key order, so the texts come in a fixed order. The two tests are
    // independent: {"PATH": 1.5} yields two texts, the key's first.
    for (auto it = event.params.cbegin(); it != event.params.cend(); ++it) {
        if (forbiddenKeys().contains(it.key().toLower()))
            violations.append(QStringLiteral("forbidden key \"%1\"").arg(it.key()));
        if (!isAllowedValue(it.value())) {
            // Both arguments go into one arg call, which fills the places in a single pass; a key
            // that itself contains "%2" is left as it is.
            violations.append(
                QStringLiteral("disallowed value type for \"%1\": %2 (params must be int/bool/enum/bucket)")
                    .arg(it.key(), QString::fromLatin1(it.value().typeName())));
        }
    }
    return violations;
}

Telemetry::Telemetry(std::unique_ptr<TelemetrySink> sink, ConsentSource consent, EnvelopeSource envelope)
    : m_sink(std::move(sink))
    , m_consent(std::move(consent))
    , m_envelope(std::move(envelope))
{
}

void Telemetry::log(const TelemetryEvent &event)
{
    if (!m_consent().isGranted(TelemetryPurpose::analytics))
        return;
    if (!telemetryViolations(event).isEmpty())
        return;
    // The envelope source is called only for events that are really sent.
    m_sink->send(event, m_envelope());
}

namespace events {
TelemetryEvent screenView(const QString &screenKey)
{
    return {QStringLiteral("screen_view"), {{QStringLiteral("screen"), screenKey}}};
}
} // namespace events

} // namespace tl
