// Enrolment QR texts: what this desktop writes, and every form and refusal
// of what it may scan.
#include "tl_cloud/enrollment_qr_codec.h"

#include <gtest/gtest.h>

using namespace tl::cloud;
using namespace Qt::StringLiterals;

namespace qr_test {

// A text that decodes gives the marker, which matches none of the expected reasons, so a wrongly
// accepted text fails its case.
QString reasonOf(const QString &text)
{
    const auto result = decodeEnrollmentQr(text);
    const auto *m = std::get_if<EnrollmentQrMalformed>(&result);
    return m ? m->reason : u"<decoded>"_s;
}

// ADD_FAILURE is used because the fatal gtest assertions cannot return from a function with a
// result. After a failure the caller gets a default payload and the test runs on.
EnrollmentQrPayload payloadOf(const QString &text)
{
    const auto result = decodeEnrollmentQr(text);
    const auto *d = std::get_if<EnrollmentQrDecoded>(&result);
    if (!d)
        ADD_FAILURE() << text.toStdString() << ": "
                      << std::get<EnrollmentQrMalformed>(result).reason.toStdString();
    return d ? d->payload : EnrollmentQrPayload {};
}

// Exactly 32 lowercase hex digits; the table of refusals breaks this form by upper-casing it and
// by adding a stray percent sign.
const QString aId = u"0123456789abcdef0123456789abcdef"_s;
// 22 characters, ending in an underscore that base64url allows and plain base64 does not. Cutting
// it to 21 gives the refusal for S.
const QString secret = u"abcdefghijklmnopqrstu_"_s;

TEST(EnrollmentQrCodecTest, EncodersWriteTheirFieldsEncoded)
{
    // The text does not follow the argument order: the last argument, "w1 w2", is written second,
    // and the number closes the text.
    EXPECT_EQ(encodeDeviceEnrollmentQr(u"dev 1"_s, u"e1 e2"_s, 7, u"w1 w2"_s),
        u"tillora-enroll-v1:dev%201:w1%20w2:e1%20e2:7"_s);
    // Absent values leave empty fields and keep their colons, because the decoder refuses this
    // form with fewer than four fields.
    EXPECT_EQ(encodeDeviceEnrollmentQr(u"dev"_s, std::nullopt, std::nullopt, u"w"_s),
        u"tillora-enroll-v1:dev:w::"_s);
    // The colon inside "h:1" is written as %3A, since a bare one would read as a field separator.
    EXPECT_EQ(encodeCaptureInviteQr(std::nullopt, u"h:1"_s, std::nullopt, u"owner"_s),
        u"tillora-capinvite-v1:owner::h%3A1:"_s);
    // A floor of 0 is written as "0" and stays distinct from an absent floor, which is an empty
    // field.
    EXPECT_EQ(encodeCaptureInviteQr(0, u"h"_s, u"inv"_s, u"o"_s), u"tillora-capinvite-v1:o:0:h:inv"_s);
    // This form holds a single value, so it is written without percent-encoding, and the space
    // stays a space.
    EXPECT_EQ(encodeDeviceFingerprintQr(u"a b"_s), u"tillora-fp-v1:a b"_s);
    EXPECT_THROW(
        (void)encodeDeviceEnrollmentQr({}, std::nullopt, std::nullopt, u"w"_s), std::invalid_argument);
    EXPECT_THROW(
        (void)encodeDeviceEnrollmentQr(u"d"_s, std::nullopt, std::nullopt, {}), std::invalid_argument);
    EXPECT_THROW((void)encodeCaptureInviteQr(std::nullopt, {}, std::nullopt, u"o"_s), std::invalid_argument);
    EXPECT_THROW((void)encodeCaptureInviteQr(std::nullopt, u"h"_s, std::nullopt, {}), std::invalid_argument);
}

TEST(EnrollmentQrCodecTest, UriEncodingLeavesOnlyTheUnreservedSet)
{
    // The same set that JavaScript's encodeURIComponent leaves unescaped.
    const QString unreserved = u"AZaz09-_.!~*'()"_s;
    EXPECT_EQ(encodeUriComponent(unreserved), unreserved);
    // The accented letter is U+00E9, two bytes in UTF-8, so it becomes two escapes; hex digits are
    // written in upper case.
    EXPECT_EQ(encodeUriComponent(u" :/?#[]@$&+,;=%\u00e9"_s),
        u"%20%3A%2F%3F%23%5B%5D%40%24%26%2B%2C%3B%3D%25%C3%A9"_s);
    // Reading accepts hex digits in either case, and a plus sign stays a plus sign instead of
    // becoming a space.
    EXPECT_EQ(decodeUriComponent(u"%C3%a9+x"_s), u"\u00e9+x"_s);
    // Two cut-off escapes, one that is not hex, and two that are well formed but do not decode to
    // valid UTF-8: C3 lacks its second byte and FF never occurs.
    for (const QString &bad : {u"%"_s, u"%4"_s, u"%zz"_s, u"%C3"_s, u"%FF"_s})
        EXPECT_FALSE(decodeUriComponent(bad)) << bad.toStdString();
}

TEST(EnrollmentQrCodecTest, DecodesEachFormIntoItsPayload)
{
    // The first field, "d", is required but does not appear in the payload; the two empty fields
    // come back as nullopt.
    EXPECT_EQ(payloadOf(u"tillora-enroll-v1:d:w1%20w2::"_s),
        EnrollmentQrPayload(DeviceEnrollmentPayload {u"w1 w2"_s, std::nullopt, std::nullopt}));
    // More lenient than the second version of the form: a plus sign before the number is accepted
    // and a fifth field is ignored.
    EXPECT_EQ(payloadOf(u"tillora-enroll-v1:d:w:e%20f:+12:extra"_s),
        EnrollmentQrPayload(DeviceEnrollmentPayload {u"w"_s, u"e f"_s, 12}));
    // What follows the first colon is one value, so a later colon belongs to the fingerprint.
    EXPECT_EQ(payloadOf(u"tillora-fp-v1:a:b"_s), EnrollmentQrPayload(DeviceFingerprintPayload {u"a:b"_s}));
    // The expected payload is a default one: the text is checked field by field, but its values do
    // not show in the result.
    EXPECT_EQ(payloadOf(u"tillora-enroll-v2:"_s + aId + u":f:e:0:1:"_s + secret),
        EnrollmentQrPayload(DeviceEnrollmentV2Payload {}));
    // The floor may be empty and the fourth field may be missing altogether, although the encoder
    // writes its colon.
    EXPECT_EQ(payloadOf(u"tillora-capinvite-v1:o::h"_s), EnrollmentQrPayload(CaptureInvitePayload {}));
    EXPECT_EQ(payloadOf(u"tillora-capinvite-v1:o:3:h:i%20d"_s), EnrollmentQrPayload(CaptureInvitePayload {}));
    // The payload lists its members in the opposite order to the text: "code" is the second field
    // and "w 1" the first.
    EXPECT_EQ(payloadOf(u"tillora-capdevice-v1:w%201:code"_s),
        EnrollmentQrPayload(CaptureDevicePayload {u"code"_s, u"w 1"_s}));
    // Pasted with a line break around it.
    EXPECT_EQ(
        payloadOf(u"\n tillora-fp-v1:a b\r\n"_s), EnrollmentQrPayload(DeviceFingerprintPayload {u"a b"_s}));
}

TEST(EnrollmentQrCodecTest, MalformedTextsGiveTheirReasons)
{
    const QString v2 = u"tillora-enroll-v2:"_s;
    // Each text has one defect, or one missing value, to tie it to its reason. Prefixes are
    // matched with their case. Version 0 is out of range while version 2 is valid but unsupported,
    // so their reasons differ. The id followed by a bare percent sign gives the decoding error,
    // not the one about A_id, so escapes are decoded before the id's form is checked.
    const std::pair<QString, QString> cases[] = {
        {u"hello"_s, u"no \"<prefix>:\" found in \"hello\""_s},
        {u"Tillora-fp-v1:x"_s, u"unknown prefix \"Tillora-fp-v1\""_s},
        {u"tillora-fp-v1:"_s, u"tillora-fp-v1: empty fp"_s},
        {u"tillora-enroll-v1:d:w:e"_s, u"tillora-enroll-v1: expected 4 fields, got a different shape"_s},
        {u"tillora-enroll-v1::w::"_s, u"tillora-enroll-v1: deviceId and fp are required"_s},
        {u"tillora-enroll-v1:d:::"_s, u"tillora-enroll-v1: deviceId and fp are required"_s},
        {u"tillora-enroll-v1:d:w::-1"_s, u"tillora-enroll-v1: floor \"-1\" is not a non-negative integer"_s},
        {u"tillora-enroll-v1:d:w::1.5"_s,
            u"tillora-enroll-v1: floor \"1.5\" is not a non-negative integer"_s},
        {u"tillora-enroll-v1:d%zz:w::"_s, u"could not decode: "_s},
        {v2 + aId + u":f:e:0:1"_s, u"tillora-enroll-v2: expected exactly 6 fields"_s},
        {v2 + aId + u":f:e:0:1:"_s + secret + u":x"_s, u"tillora-enroll-v2: expected exactly 6 fields"_s},
        {v2 + aId.toUpper() + u":f:e:0:1:"_s + secret, u"tillora-enroll-v2: A_id is not 32 lowercase hex"_s},
        {v2 + aId + u"::e:0:1:"_s + secret, u"tillora-enroll-v2: fp is required"_s},
        {v2 + aId + u":f::0:1:"_s + secret, u"tillora-enroll-v2: efp is required"_s},
        {v2 + aId + u":f:e:01:1:"_s + secret, u"tillora-enroll-v2: floor is not a non-negative integer"_s},
        {v2 + aId + u":f:e:+1:1:"_s + secret, u"tillora-enroll-v2: floor is not a non-negative integer"_s},
        {v2 + aId + u":f:e:0:0:"_s + secret, u"tillora-enroll-v2: version is not an integer of at least 1"_s},
        {v2 + aId + u":f:e:0:2:"_s + secret, u"tillora-enroll-v2: unsupported version"_s},
        {v2 + aId + u":f:e:0:1:"_s + secret.left(21),
            u"tillora-enroll-v2: S is not 22 base64url characters"_s},
        {v2 + aId + u"%:f:e:0:1:"_s + secret, u"could not decode: "_s},
        {u"tillora-capinvite-v1:o:1"_s,
            u"tillora-capinvite-v1: expected at least 3 fields, got a different shape"_s},
        {u"tillora-capinvite-v1:o:1:"_s, u"tillora-capinvite-v1: ownerUid and handoff are required"_s},
        {u"tillora-capinvite-v1:o:x:h"_s,
            u"tillora-capinvite-v1: floor \"x\" is not a non-negative integer"_s},
        {u"tillora-capinvite-v1:o::h:%E0"_s, u"could not decode: "_s},
        {u"tillora-capdevice-v1:w"_s, u"tillora-capdevice-v1: expected 2 fields, got a different shape"_s},
        {u"tillora-capdevice-v1:w:"_s, u"tillora-capdevice-v1: fp and deviceCode are required"_s},
    };
    // Compared by prefix because the "could not decode: " reasons go on with a detail that the
    // table leaves out.
    for (const auto &[text, reason] : cases)
        EXPECT_TRUE(reasonOf(text).startsWith(reason))
            << text.toStdString() << " gave " << reasonOf(text).toStdString();
}

} // namespace qr_test
