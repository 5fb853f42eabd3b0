// The strict JSON reader of outside bytes and the value it gives: what it
// refuses, how its texts and numbers come out, and that where Qt's reader
// and it both accept a document they read the same value.
#include "tl_core/json/json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace tl;
using namespace tl::json;

namespace json_test {

// A refusal is recorded as a test failure and a default Value is returned, so the caller runs on.
// Callers that index into the result therefore assert its size first.
Value readOk(QByteArrayView text)
{
    auto read = json::read(text);
    if (const auto *failure = std::get_if<ReadFailure>(&read)) {
        ADD_FAILURE() << text.toByteArray().toStdString() << ": " << failure->description.toStdString();
        return {};
    }
    return std::get<Value>(read);
}

TEST(JsonReaderTest, RefusesWhatIsNotStrictJson)
{
    // One level more than the reader accepts; the same shape with 128 brackets is read below,
    // which pins the limit from both sides.
    const QByteArray deep = QByteArray(129, '[') + QByteArray(129, ']');
    // A document must be an object or an array, so bare scalars are refused, as are a byte order
    // mark and anything but whitespace after the end. The case with a trailing NUL gives its
    // length explicitly, since a view made from the literal alone would stop before that byte.
    const QByteArrayView cases[] = {"", "5", "\"x\"", "null", "{} x", "\xef\xbb\xbf{}", "[1,]", "{\"a\":1,}",
        "{1:2}", "{\"a\" 1}", "[01]", "[1.]", "[.5]", "[-]", "[+1]", "[1e]", "[1e400]", "[-1e400]", "[tru]",
        "[nul]", "[True]", "[\"\\x\"]", "[\"\\U0041\"]", "[\"\\u12G4\"]", "[\"\\u12\"]", "[\"\\ud800\\u12\"]",
        "[\"a", "[\"a\\", "[\"\x01\"]", "[\"\t\"]",
        // UTF-8: a lone continuation, an overlong form, a surrogate, past U+10FFFF, cut short, FF.
        "[\"\x80\"]", "[\"\xc0\x80\"]", "[\"\xe0\x80\xaf\"]", "[\"\xed\xa0\x80\"]", "[\"\xf4\x90\x80\x80\"]",
        "[\"\xe2\x82\"]", "[\"\xe2\x82\"x]", "[\"\xff\"]", "{\"\xc3\":1}", QByteArrayView("[1]\0", 4), deep};
    // The case is printed as hex because many of these bytes are not printable or not valid UTF-8.
    for (const QByteArrayView text : cases)
        EXPECT_TRUE(std::holds_alternative<ReadFailure>(json::read(text)))
            << text.toByteArray().toHex().toStdString();

    EXPECT_TRUE(std::holds_alternative<Value>(json::read(QByteArray(128, '[') + QByteArray(128, ']'))));
    // The document is six bytes long, one over the limit given, though its syntax is fine.
    EXPECT_TRUE(std::holds_alternative<ReadFailure>(json::read("[1, 2]", {.maxBytes = 5})));
    // The offset counts bytes from zero and points at the offending one: the x follows a bracket,
    // a digit, a comma and a space.
    const auto failure = std::get<ReadFailure>(json::read("[1, x]"));
    EXPECT_EQ(failure.offset, 4);
}

TEST(JsonReaderTest, TextsComeOutAsValidUtf8WithLoneSurrogatesReplaced)
{
    // A high and a low surrogate in that order join into one character, so d83d and de00 give the
    // four bytes of U+1F600. In the reverse order each is alone and becomes its own U+FFFD, ef bf
    // bd. An escape after a lone high surrogate is still read for itself, as the A and the newline
    // show. The literal before that A is split because A would otherwise be taken as another hex
    // digit of the byte.
    const std::pair<QByteArrayView, QByteArrayView> cases[] = {
        {R"(["plain"])", "plain"},
        {R"(["\u00e9\u00E9"])", "\xc3\xa9\xc3\xa9"},
        {R"(["\ud83d\ude00"])", "\xf0\x9f\x98\x80"},
        {R"(["\ud800"])", "\xef\xbf\xbd"},
        {R"(["\udc00\ud800"])", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"(["\ud800\u0041"])",
            "\xef\xbf\xbd"
            "A"},
        {R"(["\ud800\n"])", "\xef\xbf\xbd\n"},
        {R"(["\"\\\/\b\f\n\r\t"])", "\"\\/\b\f\n\r\t"},
        {R"(["\u0000"])", QByteArrayView("\0", 1)},
        {"[\"caf\xc3\xa9 \xf0\x9f\x98\x80 a long text past eight bytes\"]",
            "caf\xc3\xa9 \xf0\x9f\x98\x80 a long text past eight bytes"},
    };
    for (const auto &[text, utf8] : cases) {
        const Value v = readOk(text);
        ASSERT_EQ(v.array().size(), 1u) << text.toByteArray().toStdString();
        EXPECT_EQ(v.array()[0].utf8(), utf8) << text.toByteArray().toStdString();
    }
}

// Texts are scanned many bytes at a time: a byte that needs a look of its
// own is found at every place within and across those runs, and every length
// of a plain text ends where it should, up to the document's last bytes.
TEST(JsonReaderTest, TextsReadAlikeWhereverTheirSpecialBytesFall)
{
    // Length zero covers the empty text, where the closing quote follows the opening one at once.
    for (int length = 0; length <= 70; ++length) {
        const QByteArray plain(length, 'a');
        const Value v = readOk("[\"" + plain + "\"]");
        ASSERT_EQ(v.array().size(), 1u) << length;
        EXPECT_EQ(v.array()[0].utf8(), plain) << length;
    }
    struct Special {
        QByteArray written;
        QByteArray read; // empty where the text is refused
    };
    // The lone c3 starts a two-byte character, but the next byte is a c or the closing quote,
    // neither of which can continue it, so the text is refused at every position.
    const Special specials[]
        = {{"\xc3\xa9", "\xc3\xa9"}, {"\\n", "\n"}, {"\\\"", "\""}, {"\x01", ""}, {"\xff", ""}, {"\xc3", ""}};
    for (int at = 0; at <= 70; ++at)
        for (const Special &special : specials) {
            // The plain bytes before and after always add up to 70, so the special one moves
            // through the text while the rest keeps its length. At 70 it stands directly before
            // the closing quote.
            const QByteArray before(at, 'b');
            const QByteArray after(70 - at, 'c');
            const QByteArray text = "[\"" + before + special.written + after + "\"]";
            const auto read = json::read(text);
            if (special.read.isEmpty()) {
                EXPECT_TRUE(std::holds_alternative<ReadFailure>(read))
                    << at << " " << text.toHex().constData();
                continue;
            }
            const Value v = readOk(text);
            ASSERT_EQ(v.array().size(), 1u) << at;
            EXPECT_EQ(v.array()[0].utf8(), before + special.read + after) << at;
        }
}

TEST(JsonReaderTest, NumbersAreExactIntegersWhenWholeElseDoubles)
{
    // The first number is 2^53 + 1, which a double cannot hold, so it comes out right only if it
    // never passes through one. 1.5e3 is whole despite its form and counts as 1500. The fifth lies
    // above the qint64 range and is left as a double, with no integer to give.
    const Array n
        = readOk("[9007199254740993, 1.5e3, -0, 0.1, 12345678901234567890, -9007199254740993]").array();
    ASSERT_EQ(n.size(), 6u);
    EXPECT_EQ(n[0].integer(), 9007199254740993LL);
    EXPECT_EQ(n[1].integer(), 1500);
    EXPECT_EQ(n[2].integer(), 0);
    EXPECT_FALSE(n[3].integer());
    EXPECT_EQ(n[3].toDouble(), 0.1);
    EXPECT_FALSE(n[4].integer());
    EXPECT_EQ(n[4].toDouble(), 12345678901234567890.0);
    EXPECT_EQ(n[5].integer(), -9007199254740993LL);
    // A whole double is the integer; one past the doubles' whole range stays a double.
    EXPECT_EQ(Value(3.0), Value(3));
    // The nearest double to this value is 2^63, one more than a qint64 can hold.
    EXPECT_FALSE(Value(qint64(9223372036854775807LL)).integer());
}

TEST(JsonReaderTest, ObjectsKeepTheLastOfARepeatedKeyInUtf16Order)
{
    // The first UTF-16 unit of U+1F600 is d83d, below ff5e, while its first UTF-8 byte f0 is above
    // ef. Sorting the stored UTF-8 keys by bytes would therefore swap the last two.
    const Object o = readOk("{\"b\":1,\"a\":2,\"b\":3,\"\xef\xbd\x9e\":4,\"\xf0\x9f\x98\x80\":5}").object();
    QList<QByteArray> keys;
    for (const Object::Member &m : o)
        keys.append(QByteArray::fromStdString(m.key));
    // U+1F600 is a surrogate pair, below U+FF5E in UTF-16 though not in UTF-8.
    EXPECT_EQ(keys, (QList<QByteArray> {"a", "b", "\xf0\x9f\x98\x80", "\xef\xbd\x9e"}));
    EXPECT_EQ(o.value("b").integer(), 3);
    EXPECT_EQ(o.find("c"), nullptr);

    // An object built in code keeps the same order as one that was read, and inserting a present
    // key replaces its value without adding a member, so the size stays three.
    Object built {{u"\uff5e", 1}, {u"\U0001F600", 2}, {u"a", 3}};
    built.insert(u"a", 4);
    EXPECT_EQ(built.size(), 3);
    EXPECT_EQ(built.begin()->key, "a");
    EXPECT_EQ(built.value("a").integer(), 4);
}

TEST(JsonReaderTest, ReadsWhatQtsReaderReadsWhereBothAccept)
{
    const QByteArrayView cases[] = {
        R"({"a":[1,-2.5,1e-3,true,false,null,{}],"b":{"c":"d\u00e9"},"":""})",
        " [ 1 , { \"x\" : [ ] } ]\n",
        R"([9007199254740993,1E+2,1.5e3,0.30000000000000004])",
        "{\"\xf0\x9f\x98\x80\":1,\"\xef\xbd\x9e\":2,\"z\":3,\"Z\":4}",
        R"(["\ud83d\ude00","\"\\\/\b\f\n\r\t"])",
    };
    for (const QByteArrayView text : cases) {
        const QJsonDocument qt = QJsonDocument::fromJson(text.toByteArray());
        const Value mine = readOk(text);
        // Qt hands over an object or an array through different types, so the conversion depends
        // on which one the document holds.
        const Value fromQt = qt.isObject() ? Value(Object(qt.object())) : Value::fromQt(qt.array());
        EXPECT_EQ(mine, fromQt) << text.toByteArray().toStdString();
        // Going out to Qt's types and back must give an equal value, which checks the conversion
        // in both directions.
        EXPECT_EQ(mine.isObject() ? Value(Object(mine.object().toQt())) : Value::fromQt(mine.toQt()), mine)
            << text.toByteArray().toStdString();
    }
}

TEST(JsonReaderTest, TheTokenReaderSkipsWholeValuesAndStaysFailed)
{
    Reader in(R"({"skip":{"a":[1,{"b":2}]},"keep":"x"})");
    EXPECT_EQ(in.next(), Token::beginObject);
    EXPECT_EQ(in.next(), Token::key);
    // skip takes the token that was just read, here the start of an object, and consumes
    // everything to its matching end. The nested array and object go with it, so the next token is
    // the following key.
    in.skip(in.next());
    EXPECT_EQ(in.next(), Token::key);
    EXPECT_EQ(in.text(), QByteArrayView("keep"));
    EXPECT_EQ(in.next(), Token::text);
    EXPECT_EQ(in.text(), QByteArrayView("x"));
    EXPECT_EQ(in.next(), Token::endObject);
    EXPECT_EQ(in.next(), Token::end);

    // The missing comma shows when the second number is due. From then on the reader repeats the
    // error and does not resume behind it, so a loop over tokens can check for failure once at its
    // end.
    Reader broken("[1 2]");
    EXPECT_EQ(broken.next(), Token::beginArray);
    EXPECT_EQ(broken.next(), Token::number);
    EXPECT_EQ(broken.next(), Token::error);
    EXPECT_EQ(broken.next(), Token::error);
    EXPECT_TRUE(broken.failed());
}

} // namespace json_test
