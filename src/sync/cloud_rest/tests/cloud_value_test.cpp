/*
 * Checks the conversions between Qt values and the store's JSON, along with the pure helpers that
 * build commit bodies, queries, update masks and paths. No server or client is involved: each case
 * puts a function's result beside wire text written by hand or produced by Qt. Most comparisons
 * pass both sides through QJsonObject, which orders the keys, so the literals may list members in
 * any order. The tests of appended text and commit bodies compare exact bytes, where key order
 * does count.
 */
#include "tl_cloud_rest/cloud_store_client.h"
#include "tl_cloud_rest/cloud_value.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSize>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <cmath>

namespace tl::cloud {
namespace {

QByteArray text(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A literal that does not parse gives an empty object, so a typing slip in an expected text shows
// up as a comparison with {}.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

QVariantMap map(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    QVariantMap m;
    for (const auto &[k, v] : entries)
        m.insert(k, v);
    return m;
}

// The 6 ms at the end make lost or misplaced fractional digits visible in the timestamp cases.
const QDateTime kInstant(QDate(2024, 1, 2), QTime(3, 4, 5, 6), QTimeZone::utc());

TEST(CloudValue, EncodesEveryKindAsTheWireTablesSay)
{
    // Integers travel as decimal text: -9007199254740993 is one past 2^53 in size, so a double
    // could not hold it exactly. Bytes use the URL-safe base64 alphabet with padding, so fb ff fe
    // becomes -__- and a single a becomes YQ==. A QDateTime is written with three decimals, while
    // a CloudInstant that has 7 extra microseconds gets six, .006007.
    const struct {
        QVariant value;
        const char *wire; // written by hand from the value table
    } cases[] = {
        {QVariant(), R"({"nullValue":null})"},
        {QVariant(qint64(1)), R"({"integerValue":"1"})"},
        {QVariant(-9007199254740993LL), R"({"integerValue":"-9007199254740993"})"},
        {QVariant(1.5), R"({"doubleValue":1.5})"},
        {QVariant(true), R"({"booleanValue":true})"},
        {QVariant(QStringLiteral("1")), R"({"stringValue":"1"})"},
        {QVariant(QString()), R"({"stringValue":""})"},
        {QVariant(QByteArray("\xfb\xff\xfe", 3)), R"({"bytesValue":"-__-"})"},
        {QVariant(QByteArray("a")), R"({"bytesValue":"YQ=="})"},
        {QVariant(QByteArray("")), R"({"bytesValue":""})"},
        {QVariant(kInstant), R"({"timestampValue":"2024-01-02T03:04:05.006Z"})"},
        {QVariant::fromValue(CloudInstant {kInstant.toMSecsSinceEpoch() * 1000 + 7}),
            R"({"timestampValue":"2024-01-02T03:04:05.006007Z"})"},
        {QVariant(QVariantList {qint64(1), QStringLiteral("x")}),
            R"({"arrayValue":{"values":[{"integerValue":"1"},{"stringValue":"x"}]}})"},
        {QVariant(map({{QStringLiteral("a"), false}})),
            R"({"mapValue":{"fields":{"a":{"booleanValue":false}}}})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text(encodeValue(c.value)), text(object(c.wire))) << c.wire;
    // A real one is a JSON number, not the text of an integer.
    EXPECT_TRUE(encodeValue(1.0).value(QLatin1String("doubleValue")).isDouble());
    // A type with no wire form throws, so it cannot be written silently as null.
    EXPECT_THROW((void)encodeValue(QVariant(QSize(1, 2))), std::invalid_argument);
}

TEST(CloudValue, TheWireTextIsWhatQtWritesForTheSameObject)
{
    // Texts Qt escapes or writes as UTF-8, and keys it orders.
    const QString texts[] = {QStringLiteral("quote \" backslash \\ slash / tick `"),
        QString::fromUtf8("tab\tline\nbell\x01 del\x7f \xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"),
        QString(QChar(0xd800)), QString(), QStringLiteral("plain")};
    QJsonObject expected;
    QVariantMap fields;
    for (const QString &t : texts) {
        QByteArray ours;
        appendJsonString(ours, t);
        // A QJsonDocument holds only an array or an object, so the string is wrapped in an array
        // and the two brackets are cut off again.
        const QByteArray qt = QJsonDocument(QJsonArray {t}).toJson(QJsonDocument::Compact);
        EXPECT_EQ(ours, qt.sliced(1, qt.size() - 2)) << qt.constData();
        expected.insert(t, QJsonObject {{QStringLiteral("stringValue"), t}});
        fields.insert(t, t);
    }
    // U+FF21 and U+1F600 sort differently by code point and by UTF-16 unit: the second begins with
    // the unit D83D, which is below FF21. A writer that ordered its keys by another rule than Qt
    // would fail here.
    for (const char16_t *key : {u"b", u"a", u"Z", u"\uff21", u"\U0001f600", u"a.b"}) {
        const QString k = QString::fromUtf16(key);
        expected.insert(k, QJsonObject {{QStringLiteral("integerValue"), QStringLiteral("1")}});
        fields.insert(k, 1);
    }
    QByteArray ours;
    appendValueText(ours, fields);
    EXPECT_EQ(ours,
        text(QJsonObject {{QStringLiteral("mapValue"), QJsonObject {{QStringLiteral("fields"), expected}}}}));
    // Numbers as Qt shortens them, and what JSON cannot hold as null.
    for (const double d : {0.1, 1e21, -0.0, 1.0 / 3, 5e-324, std::nan(""), -HUGE_VAL}) {
        QByteArray number;
        appendValueText(number, d);
        EXPECT_EQ(number, text(QJsonObject {{QStringLiteral("doubleValue"), d}})) << d;
    }
}

TEST(CloudValue, ACommitBodyHoldsItsWritesInOrderAfterTheTransaction)
{
    const QString prefix = QStringLiteral("projects/p/databases/(default)/documents");
    // The delete of z/1 comes first although its path sorts last, which shows that writes keep the
    // order given. Within an object the keys are sorted: field a is written before b, and
    // currentDocument before update.
    const QList<CloudWrite> writes {DeleteWrite {QStringLiteral("z/1")},
        SetWrite {QStringLiteral("a/1"),
            map({{QStringLiteral("b"), QByteArray("a")}, {QStringLiteral("a"), QVariantList {}}})},
        UpdateWrite {QStringLiteral("a/2"), {}, false}};
    EXPECT_EQ(commitBody(writes, QStringLiteral("t+/="), prefix).value(),
        QByteArray(
            R"({"transaction":"t+/=","writes":[{"delete":"projects/p/databases/(default)/documents/z/1"},)"
            R"({"update":{"fields":{"a":{"arrayValue":{"values":[]}},"b":{"bytesValue":"YQ=="}},)"
            R"("name":"projects/p/databases/(default)/documents/a/1"}},)"
            R"({"currentDocument":{"exists":false},"update":{"fields":{},)"
            R"("name":"projects/p/databases/(default)/documents/a/2"},"updateMask":{"fieldPaths":[]}}]})"));
    // Without a transaction the member is left out altogether, while an empty list still gives a
    // writes array.
    EXPECT_EQ(commitBody({}, std::nullopt, prefix).value(), QByteArray(R"({"writes":[]})"));
    // One bad path means no body at all, so a commit is never built from only some of its writes.
    EXPECT_EQ(commitBody({DeleteWrite {QStringLiteral("a/../b")}}, std::nullopt, prefix), std::nullopt);
}

TEST(CloudValue, DecodesLeniently)
{
    // Integers are taken as text or as a number, but 12x and 1.5 give nothing. Bytes are read in
    // either base64 alphabet, padded or not, so +/8= and -_8 are both fb ff. The timestamp
    // 04:04:05 at +01:00 is 03:04:05 UTC, and its .006007999 is cut, not rounded, to 6007
    // microseconds.
    const struct {
        const char *wire;
        QVariant value; // invalid: nothing
    } cases[] = {
        {R"({"integerValue":"12"})", QVariant(qint64(12))},
        {R"({"integerValue":12})", QVariant(qint64(12))},
        {R"({"integerValue":"12x"})", QVariant()},
        {R"({"integerValue":"1.5"})", QVariant()},
        {R"({"doubleValue":3})", QVariant(3.0)},
        {R"({"booleanValue":true})", QVariant(true)},
        {R"({"stringValue":"s"})", QVariant(QStringLiteral("s"))},
        {R"({"bytesValue":"+/8="})", QVariant(QByteArray("\xfb\xff", 2))},
        {R"({"bytesValue":"-_8"})", QVariant(QByteArray("\xfb\xff", 2))},
        {R"({"bytesValue":""})", QVariant(QByteArray(""))},
        {R"({"bytesValue":"*"})", QVariant()},
        {R"({"timestampValue":"2024-01-02T03:04:05.006Z"})",
            QVariant::fromValue(CloudInstant {kInstant.toMSecsSinceEpoch() * 1000})},
        {R"({"timestampValue":"2024-01-02T04:04:05.006007999+01:00"})",
            QVariant::fromValue(CloudInstant {kInstant.toMSecsSinceEpoch() * 1000 + 7})},
        {R"({"timestampValue":"yesterday"})", QVariant()},
        {R"({"arrayValue":{}})", QVariant(QVariantList())},
        {R"({"mapValue":{}})", QVariant(QVariantMap())},
        {R"({"referenceValue":"projects/p/databases/(default)/documents/a/b"})", QVariant()},
        {R"({"doubleValue":"NaN"})", QVariant()},
        {R"({"nullValue":"anything"})", QVariant()},
    };
    for (const auto &c : cases) {
        const QVariant got = decodeValue(object(c.wire));
        // QVariant equality converts between number types, so qint64 3 and double 3.0 would
        // compare equal; the type is therefore checked on its own.
        EXPECT_EQ(got.metaType(), c.value.metaType()) << c.wire;
        if (c.value.metaType() == QMetaType::fromType<CloudInstant>())
            EXPECT_EQ(got.value<CloudInstant>(), c.value.value<CloudInstant>()) << c.wire;
        else
            EXPECT_EQ(got, c.value) << c.wire;
    }
    // A wire value has to be an object, so a bare number decodes to an invalid variant.
    EXPECT_FALSE(decodeValue(QJsonValue(3)).isValid());
    const QVariantList mixed
        = decodeValue(object(R"({"arrayValue":{"values":[{"nullValue":null},{"integerValue":"2"}]}})"))
              .toList();
    // The null element becomes an invalid variant but keeps its place, so later elements do not
    // shift.
    ASSERT_EQ(mixed.size(), 2);
    EXPECT_FALSE(mixed[0].isValid());
}

TEST(CloudValue, MaskPathsGoDepthFirstAndQuoteWhatIsNotAnIdentifier)
{
    // The nested map gives paths for its leaves and none for beta itself. An empty map such as
    // delta has no leaves and is named as a whole; otherwise the update would not touch it.
    const QVariantMap fields = map({{QStringLiteral("alpha"), 1},
        {QStringLiteral("beta"),
            map({{QStringLiteral("gamma"), 2}, {QStringLiteral("delta"), QVariantMap()}})}});
    EXPECT_EQ(updateMaskPaths(fields),
        (QStringList {QStringLiteral("alpha"), QStringLiteral("beta.delta"), QStringLiteral("beta.gamma")}));
    // A segment stays bare when it has only ASCII letters, digits and underscores and does not
    // start with a digit. Others go between backticks, with a backslash or backtick inside them
    // escaped; a.b has to be quoted because a bare dot would separate two segments.
    const struct {
        const char *name;
        const char *segment;
    } segments[] = {
        {"under_score", "under_score"},
        {"my-field", "`my-field`"},
        {"1st", "`1st`"},
        {"a.b", "`a.b`"},
        {"é", "`é`"},
        {R"(back\tick`)", R"(`back\\tick\``)"},
    };
    for (const auto &s : segments)
        EXPECT_EQ(fieldPathSegment(QString::fromUtf8(s.name)), QString::fromUtf8(s.segment)) << s.name;
}

TEST(CloudValue, TheThreeWritesHaveTheirWireForms)
{
    const QString prefix = QStringLiteral("projects/p/databases/(default)/documents");
    // A set carries no mask. An update lists its fields in one, where my-field is quoted, while
    // the key under fields stays plain. A field the server fills in is sent with its placeholder
    // and named again under updateTransforms.
    const struct {
        CloudWrite write;
        const char *wire;
    } cases[] = {
        {SetWrite {QStringLiteral("a/b"),
             map({{QStringLiteral("t"), QDateTime::fromMSecsSinceEpoch(0, QTimeZone::utc())}}),
             {QStringLiteral("t")}},
            R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{"t":{"timestampValue":"1970-01-01T00:00:00.000Z"}}},)"
            R"("updateTransforms":[{"fieldPath":"t","setToServerValue":"REQUEST_TIME"}]})"},
        {SetWrite {QStringLiteral("a/b"), {}},
            R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{}}})"},
        {UpdateWrite {QStringLiteral("a/b"), map({{QStringLiteral("my-field"), QVariant()}}), true},
            R"({"update":{"name":"projects/p/databases/(default)/documents/a/b","fields":{"my-field":{"nullValue":null}}},)"
            R"("updateMask":{"fieldPaths":["`my-field`"]},"currentDocument":{"exists":true}})"},
        {DeleteWrite {QStringLiteral("a/b")}, R"({"delete":"projects/p/databases/(default)/documents/a/b"})"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(text(writeWireForm(c.write, prefix)), text(object(c.wire))) << c.wire;
}

TEST(CloudStoreQuery, TheStructuredQueryHasTheFormTheClientSends)
{
    const QString prefix = QStringLiteral("projects/p/databases/(default)/documents");
    // One filter is sent bare, two as an AND; a document cursor as a reference.
    const CloudQuery query {.where = {{QStringLiteral("serverTime"), CloudFilterOp::greaterThanOrEqualTo,
                                QVariant::fromValue(CloudInstant {1'000'000})}},
        .orderBy = {{QStringLiteral("serverTime")}, {QStringLiteral("__name__")}},
        .startAfter = QVariantList {QVariant::fromValue(CloudInstant {1'000'000}),
            QVariant::fromValue(CloudDocumentRef {QStringLiteral("sync_docs/u/documents/d/records/r")})},
        .limit = 500};
    // startAfter is sent as startAt with before set to false, meaning just past the cursor. The
    // instant of 1'000'000 microseconds is one second after the epoch, and the relative document
    // path gets the prefix to become a full reference.
    EXPECT_EQ(text(structuredQuery(QStringLiteral("records"), query, prefix)),
        text(object(
            R"({"from":[{"collectionId":"records","allDescendants":false}],)"
            R"("where":{"fieldFilter":{"field":{"fieldPath":"serverTime"},"op":"GREATER_THAN_OR_EQUAL","value":{"timestampValue":"1970-01-01T00:00:01.000Z"}}},)"
            R"("orderBy":[{"field":{"fieldPath":"serverTime"},"direction":"ASCENDING"},{"field":{"fieldPath":"__name__"},"direction":"ASCENDING"}],)"
            R"("startAt":{"values":[{"timestampValue":"1970-01-01T00:00:01.000Z"},{"referenceValue":"projects/p/databases/(default)/documents/sync_docs/u/documents/d/records/r"}],"before":false},)"
            R"("limit":500})")));
    CloudQuery two {.where = {{QStringLiteral("a"), CloudFilterOp::greaterThanOrEqualTo, 1},
                        {QStringLiteral("a"), CloudFilterOp::lessThanOrEqualTo, 2}}};
    EXPECT_EQ(text(structuredQuery(QStringLiteral("c"), two, prefix)),
        text(object(
            R"({"from":[{"collectionId":"c","allDescendants":false}],"where":{"compositeFilter":{"op":"AND","filters":[)"
            R"({"fieldFilter":{"field":{"fieldPath":"a"},"op":"GREATER_THAN_OR_EQUAL","value":{"integerValue":"1"}}},)"
            R"({"fieldFilter":{"field":{"fieldPath":"a"},"op":"LESS_THAN_OR_EQUAL","value":{"integerValue":"2"}}}]}}})")));
    // A default query sends only the collection; where, orderBy, startAt and limit are left out
    // and not sent empty.
    EXPECT_EQ(text(structuredQuery(QStringLiteral("c"), {}, prefix)),
        text(object(R"({"from":[{"collectionId":"c","allDescendants":false}]})")));
}

TEST(CloudStorePaths, IdsJoinedIntoPathsAreChecked)
{
    EXPECT_TRUE(isUid(u"0123456789abcdef0123456789abcdef"));
    // Upper-case digits and wrong lengths are refused. The last one has the right 32 characters
    // but ends in a slash, which would add a segment to a path.
    for (const char16_t *bad :
        {u"0123456789ABCDEF0123456789abcdef", u"0123", u"", u"0123456789abcdef0123456789abcde/"})
        EXPECT_FALSE(isUid(bad));
    // A space is allowed at this stage, since the path is still plain text and encodedPath escapes
    // it later.
    EXPECT_EQ(documentPath({QStringLiteral("sync_docs"), QStringLiteral("u"), QStringLiteral("devices"),
                  QStringLiteral("d 1")}),
        QStringLiteral("sync_docs/u/devices/d 1"));
    // Each of these would change the shape of the path: a slash adds a level, the dots can be
    // resolved away, and an empty id leaves a double slash.
    for (const QString &bad : {QStringLiteral("a/b"), QStringLiteral(".."), QStringLiteral("."), QString()})
        EXPECT_EQ(documentPath({QStringLiteral("sync_docs"), bad}), std::nullopt) << bad.toStdString();
    // Slashes stay as separators, while the percent sign itself becomes %25, so decoding once
    // gives back the original text.
    EXPECT_EQ(encodedPath(QStringLiteral("a b/100%/x+y")), QStringLiteral("a%20b/100%25/x%2By"));
    EXPECT_FALSE(isRelativePath(QStringLiteral("a//b")));
    EXPECT_FALSE(isRelativePath(QStringLiteral("a/../b")));
}

} // namespace
} // namespace tl::cloud
