/*
 * Turns colon-separated text with a leading prefix into typed payloads, and builds such text for
 * three of the prefixes. decodeEnrollmentQr trims its input and hands it to decodeUnsafe, which
 * picks a branch by the text before the first colon. Fields are split before they are
 * percent-decoded, so a colon written as %3A stays inside its field. Refusals come back as
 * EnrollmentQrMalformed; a field with broken escapes travels up as an UndecodableField exception
 * and becomes the same kind of result at the entry point.
 */
#include "tl_cloud/enrollment_qr_codec.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>
#include <QUrl>

#include <stdexcept>
#include <string>

namespace tl::cloud {

namespace {

constexpr QLatin1StringView fpPrefix {"tillora-fp-v1"};
constexpr QLatin1StringView enrollV1Prefix {"tillora-enroll-v1"};
constexpr QLatin1StringView enrollV2Prefix {"tillora-enroll-v2"};
constexpr QLatin1StringView capInvitePrefix {"tillora-capinvite-v1"};
constexpr QLatin1StringView capDevicePrefix {"tillora-capdevice-v1"};

// A field that does not decode makes the whole text unreadable.
struct UndecodableField {
    QString text;
};

// Throws rather than returning an optional, so a branch can read several fields in a row without
// testing each one. Callers must run under the catch in decodeEnrollmentQr.
QString decoded(const QString &field)
{
    auto text = decodeUriComponent(field);
    if (!text)
        throw UndecodableField {QStringLiteral("URIError: malformed percent-encoding in \"%1\"").arg(field)};
    return *text;
}

// Needs at least n fields and drops the rest: with n = 4, "a:b::7:x" gives a, b, an empty field
// and 7. Empty fields count, which lets an absent optional value keep its place.
std::optional<QStringList> splitExact(const QString &rest, qsizetype n)
{
    QStringList parts = rest.split(QLatin1Char(':'));
    if (parts.size() < n)
        return std::nullopt;
    return parts.mid(0, n);
}

// A whole number written in the form the pattern allows; none otherwise or
// past 64 bits.
std::optional<qint64> integerOfForm(const QRegularExpression &form, const QString &text)
{
    // The pattern is tested first because toLongLong alone also takes surrounding white space. A
    // match can still be too large: 9223372036854775808 passes the pattern and then fails the
    // conversion.
    if (!form.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

// With an optional sign, as the first enrolment form and the capture invite
// have always been read.
std::optional<qint64> parseLenientInt(const QString &text)
{
    static const QRegularExpression form(QStringLiteral("^[+-]?[0-9]+$"));
    return integerOfForm(form, text);
}

// Accepted: empty (no floor) or a whole number of at least 0.
std::optional<std::optional<qint64>> tryParseOptionalFloor(const QString &field)
{
    // The outer optional tells whether the field was acceptable, the inner one whether it holds a
    // floor. An empty field gives a filled outer and an empty inner, "-1" empties the outer, and
    // "-0" reads as 0 and passes.
    if (field.isEmpty())
        return std::optional<qint64>();
    const auto value = parseLenientInt(field);
    if (!value || *value < 0)
        return std::nullopt;
    return std::optional<qint64>(*value);
}

// Takes no sign and no leading zeros: "0" and "12" pass, while "+12" and "012" are refused, though
// parseLenientInt reads both as 12.
std::optional<qint64> strictInt(const QString &field)
{
    static const QRegularExpression form(QStringLiteral("^(0|[1-9][0-9]*)$"));
    return integerOfForm(form, field);
}

EnrollmentQrMalformed qrMalformed(QString reason)
{
    return {std::move(reason)};
}

QString floorReason(QLatin1StringView prefix, const QString &field)
{
    return prefix + QStringLiteral(": floor \"%1\" is not a non-negative integer").arg(field);
}

EnrollmentQrDecodeResult decodeV2(const QString &rest)
{
    static const QRegularExpression deviceId(QStringLiteral("^[0-9a-f]{32}$"));
    static const QRegularExpression sessionSecret(QStringLiteral("^[A-Za-z0-9_-]{22}$"));
    const QStringList parts = rest.split(QLatin1Char(':'));
    // The count must match exactly here, whereas the branches that use splitExact let extra fields
    // pass.
    if (parts.size() != 6)
        return qrMalformed(QStringLiteral("tillora-enroll-v2: expected exactly 6 fields"));
    // All three are decoded before the first check, so a broken escape in any of them is reported
    // ahead of a bad A_id.
    const QString aId = decoded(parts[0]);
    const QString fp = decoded(parts[1]);
    const QString efp = decoded(parts[2]);
    if (!deviceId.match(aId).hasMatch())
        return qrMalformed(QStringLiteral("tillora-enroll-v2: A_id is not 32 lowercase hex"));
    if (fp.isEmpty())
        return qrMalformed(QStringLiteral("tillora-enroll-v2: fp is required"));
    if (efp.isEmpty())
        return qrMalformed(QStringLiteral("tillora-enroll-v2: efp is required"));
    const auto floor = strictInt(parts[3]);
    if (!floor || *floor < 0)
        return qrMalformed(QStringLiteral("tillora-enroll-v2: floor is not a non-negative integer"));
    const auto version = strictInt(parts[4]);
    // Zero is refused here as out of range; 2 is a valid number and gets the separate "unsupported
    // version" reason below.
    if (!version || *version < 1)
        return qrMalformed(QStringLiteral("tillora-enroll-v2: version is not an integer of at least 1"));
    if (*version != 1)
        return qrMalformed(QStringLiteral("tillora-enroll-v2: unsupported version"));
    // Matched as it stands on the wire, without decoding, so an escaped character fails because %
    // is not in the allowed set.
    if (!sessionSecret.match(parts[5]).hasMatch())
        return qrMalformed(QStringLiteral("tillora-enroll-v2: S is not 22 base64url characters"));
    return EnrollmentQrDecoded {DeviceEnrollmentV2Payload {}};
}

EnrollmentQrDecodeResult decodeUnsafe(const QString &text)
{
    // Only the first colon separates the prefix; later ones stay in rest for the branch to deal
    // with.
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return qrMalformed(QStringLiteral("no \"<prefix>:\" found in \"%1\"").arg(text));
    const QString prefix = text.first(colon);
    const QString rest = text.mid(colon + 1);
    if (prefix == fpPrefix) {
        if (rest.isEmpty())
            return qrMalformed(QStringLiteral("tillora-fp-v1: empty fp"));
        // The fingerprint is neither split nor decoded, so "tillora-fp-v1:AB:CD" yields "AB:CD".
        // This mirrors encodeDeviceFingerprintQr, which writes it unescaped.
        return EnrollmentQrDecoded {DeviceFingerprintPayload {rest}};
    }
    if (prefix == enrollV1Prefix) {
        const auto parts = splitExact(rest, 4);
        if (!parts)
            return qrMalformed(QStringLiteral("tillora-enroll-v1: expected 4 fields, got a different shape"));
        const QString deviceId = decoded((*parts)[0]);
        const QString fp = decoded((*parts)[1]);
        const QString efp = decoded((*parts)[2]);
        const QString floorField = decoded((*parts)[3]);
        if (deviceId.isEmpty() || fp.isEmpty())
            return qrMalformed(QStringLiteral("tillora-enroll-v1: deviceId and fp are required"));
        const auto floor = tryParseOptionalFloor(floorField);
        if (!floor)
            return qrMalformed(floorReason(enrollV1Prefix, floorField));
        // An empty efp becomes no value, the reverse of what encodeDeviceEnrollmentQr writes for
        // an absent one.
        return EnrollmentQrDecoded {
            DeviceEnrollmentPayload {fp, efp.isEmpty() ? std::nullopt : std::optional(efp), *floor}};
    }
    if (prefix == enrollV2Prefix)
        return decodeV2(rest);
    if (prefix == capInvitePrefix) {
        const auto parts = splitExact(rest, 3);
        if (!parts)
            return qrMalformed(
                QStringLiteral("tillora-capinvite-v1: expected at least 3 fields, got a different shape"));
        const QString ownerUid = decoded((*parts)[0]);
        const QString floorField = decoded((*parts)[1]);
        const QString handoff = decoded((*parts)[2]);
        if (ownerUid.isEmpty() || handoff.isEmpty())
            return qrMalformed(QStringLiteral("tillora-capinvite-v1: ownerUid and handoff are required"));
        // Only the outer optional is tested, so an empty floor is accepted.
        if (!tryParseOptionalFloor(floorField))
            return qrMalformed(floorReason(capInvitePrefix, floorField));
        // splitExact has cut the list to three, so the text is split again to reach an optional
        // fourth field. It is decoded only for its failure: a broken escape there still refuses
        // the whole text.
        const QStringList all = rest.split(QLatin1Char(':'));
        if (all.size() >= 4)
            (void)decoded(all[3]);
        return EnrollmentQrDecoded {CaptureInvitePayload {}};
    }
    if (prefix == capDevicePrefix) {
        const auto parts = splitExact(rest, 2);
        if (!parts)
            return qrMalformed(
                QStringLiteral("tillora-capdevice-v1: expected 2 fields, got a different shape"));
        const QString fp = decoded((*parts)[0]);
        const QString deviceCode = decoded((*parts)[1]);
        if (fp.isEmpty() || deviceCode.isEmpty())
            return qrMalformed(QStringLiteral("tillora-capdevice-v1: fp and deviceCode are required"));
        // The wire carries fp first, but the payload is filled with deviceCode first.
        return EnrollmentQrDecoded {CaptureDevicePayload {deviceCode, fp}};
    }
    return qrMalformed(QStringLiteral("unknown prefix \"%1\"").arg(prefix));
}

void requireNonEmpty(const QString &value, const char *name)
{
    if (value.isEmpty())
        throw std::invalid_argument(std::string(name) + ": must not be empty");
}

QString floorField(std::optional<qint64> floor)
{
    return floor ? QString::number(*floor) : QString();
}

} // namespace

// The extra characters are left unescaped to match JavaScript's encodeURIComponent. A colon is
// escaped, "a:b" becoming "a%3Ab", which keeps it from being taken for a separator.
QString encodeUriComponent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text, QByteArrayLiteral("!~*'()")));
}

std::optional<QString> decodeUriComponent(const QString &text)
{
    if (!text.contains(QLatin1Char('%')))
        return text;
    // Qt's decoder lets a bad sequence through as it stands; refuse it first.
    static const QRegularExpression badSequence(QStringLiteral("%(?![0-9A-Fa-f]{2})"));
    if (badSequence.match(text).hasMatch())
        return std::nullopt;
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    // Stateless makes a sequence cut off at the end, such as "%C3" alone, count as an error
    // instead of waiting for more bytes.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder, so hasError has a meaningful answer only
    // after this line.
    QString out = strict.decode(bytes);
    if (strict.hasError())
        return std::nullopt;
    return out;
}

EnrollmentQrDecodeResult decodeEnrollmentQr(const QString &text)
{
    try {
        return decodeUnsafe(text.trimmed());
    } catch (const UndecodableField &failure) {
        return qrMalformed(QStringLiteral("could not decode: ") + failure.text);
    }
}

QString encodeDeviceEnrollmentQr(const QString &deviceId, const std::optional<QString> &efp,
    std::optional<qint64> floor, const QString &fp)
{
    requireNonEmpty(deviceId, "deviceId");
    requireNonEmpty(fp, "fp");
    // The wire order differs from the parameter order. With deviceId d1, fp f, no efp and floor 3
    // the text is "tillora-enroll-v1:d1:f::3".
    return QStringList {enrollV1Prefix, encodeUriComponent(deviceId), encodeUriComponent(fp),
        encodeUriComponent(efp.value_or(QString())), encodeUriComponent(floorField(floor))}
        .join(QLatin1Char(':'));
}

QString encodeCaptureInviteQr(std::optional<qint64> floor, const QString &handoff,
    const std::optional<QString> &invite, const QString &ownerUid)
{
    requireNonEmpty(ownerUid, "ownerUid");
    requireNonEmpty(handoff, "handoff");
    // An absent floor or invite still takes up its field: owner u1 and handoff h alone give
    // "tillora-capinvite-v1:u1::h:".
    return QStringList {capInvitePrefix, encodeUriComponent(ownerUid), encodeUriComponent(floorField(floor)),
        encodeUriComponent(handoff), encodeUriComponent(invite.value_or(QString()))}
        .join(QLatin1Char(':'));
}

QString encodeDeviceFingerprintQr(const QString &fp)
{
    return fpPrefix + QLatin1Char(':') + fp;
}

} // namespace tl::cloud
