// The walking reader of the accounts answer against the tree it replaced:
// the same accounts, lines, counts and error texts for every answer the tree
// took, the same failure for every other.
#include "tl_bankfeed_live/simplefin.h"
#include "tl_bankfeed_live_testing/answer_by_tree.h"

#include "tl_core/failure.h"
#include "tl_core/message_ids.h"

#include <QFile>

#include <gtest/gtest.h>

#include <variant>

using namespace Qt::StringLiterals;

namespace tl {
namespace {

// What a failed read is compared by. The detail matters as much as the message: a wrongly typed
// list and a wrongly typed account name share the message for an unreadable answer, and the detail
// alone tells them apart.
struct ReadRefusal {
    Message message;
    QString detail;
    friend bool operator==(const ReadRefusal &, const ReadRefusal &) = default;
};
using ReadOutcome = std::variant<BankFeedFetchResult, ReadRefusal>;

// Turns a thrown Failure into a value, so that two reads can be set side by side. Any other
// exception passes through and fails the running test, which is intended for a reader that should
// refuse bad input with a Failure and nothing else.
template<class Read> ReadOutcome readOutcomeOf(Read read, const QByteArray &body)
{
    try {
        return read(body);
    } catch (const Failure &failure) {
        return ReadRefusal {failure.message(), failure.detail()};
    }
}

// Both readers' outcomes, held equal; whether the answer was taken.
bool readsAlike(const QByteArray &body)
{
    // Both readers get the same bytes, and neither sees the other's outcome. In the variant, index
    // 0 is an answer that was taken and index 1 a refusal.
    const ReadOutcome walked = readOutcomeOf(readAccountsAnswer, body);
    const ReadOutcome tree = readOutcomeOf(test_support::readAccountsAnswerByTree, body);
    EXPECT_EQ(walked.index(), tree.index());
    // Leaving here keeps std::get below from throwing on the alternative that is not held; the
    // mismatch is already recorded by the expectation above.
    if (walked.index() != tree.index())
        return false;
    if (const auto *refusal = std::get_if<ReadRefusal>(&walked)) {
        const ReadRefusal &expected = std::get<ReadRefusal>(tree);
        EXPECT_EQ(refusal->message, expected.message);
        EXPECT_EQ(refusal->detail, expected.detail);
        // False means either a refusal both share or a disagreement. The two are told apart by the
        // recorded expectations, not by this value, so a caller may ignore the return value and
        // still have the comparison made.
        return false;
    }
    EXPECT_EQ(std::get<BankFeedFetchResult>(walked), std::get<BankFeedFetchResult>(tree));
    return true;
}

QByteArray answerFile(const char *name)
{
    QFile file(QStringLiteral(TL_TEST_DATA_DIR "/") + QLatin1String(name));
    // Not fatal: if the file does not open, the body comes back empty. Both tests that use the
    // fixture also expect it to be taken, and an empty body is refused, so a missing file cannot
    // pass unnoticed.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << name;
    return file.readAll();
}

// Sets the text inside the transactions list of one account. It is inserted as it stands, so it
// may hold several entries joined by commas, or bytes that break the document, as the refusal
// cases need.
QByteArray answerWithLine(const QByteArray &line)
{
    return R"({"accounts": [{"id": "A", "name": "N", "transactions": [)" + line + "]}]}";
}

// Holds the readers equal on documents the tree accepts, including those where single lines are
// skipped. Accepting is part of the expectation: a case that both readers refused alike would
// still fail. Duplicate keys show why this is delicate. In {"accounts": "no", "accounts": [...]}
// the last value counts, so failing on the first one would differ from the tree. When a whole list
// is repeated, the accounts, lines and skipped counts of the earlier one must vanish too: the case
// ending in account B yields one account, no lines and a skipped count of 0.
TEST(SimpleFinAnswerWalk, ReadsEveryShapeTheTreeTookAsTheTreeDid)
{
    // In the number case, a, b, c, d, f, g, i, l and m are taken: l because its tiny fraction is
    // lost when rounded to a double, g and i because they sit exactly on the bounds. The other
    // seven are skipped, h and j for being one second outside, n for being a tiny fraction above
    // zero. The deepest nesting taken is 1024 levels, the root object and 1023 lists. Raw literals
    // keep JSON escapes for the reader; a literal is split after \xbf where a D follows, since the
    // hex escape would swallow it.
    const struct {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"the fixture", answerFile("accounts_answer.json")},
        {"members in any order, connections after the accounts",
            R"({"errlist": [], "accounts": [{"transactions": [{"amount": "-1.50", "description": "D",
                "posted": 1700049600, "id": "T1"}], "conn_id": "C", "name": "Checking", "id": "A"}],
                "connections": [{"org_name": "Bank", "conn_id": "C"}]})"},
        {"unknown members of every type, nested",
            R"({"x-meta": {"a": [1, {"b": [[], {}, null]}], "c": true}, "accounts": [{"id": "A",
                "balance": "1.00", "extra": {"holdings": [{"id": "H", "shares": 1.5e3}]},
                "transactions": [{"id": "T", "posted": 1700049600, "amount": "2", "pending": false,
                "extra": {"category": ["food", {"x": -0.0}]}, "transacted_at": 1.7e9}]}], "z": null})"},
        {"escapes of every kind and a key written with them",
            answerWithLine(R"({"\u0069d": "T\/1", "posted": 1700049600, "amount": "1",
                "payee": "Caf\u00e9 \"Bar\" \\ \b\f\n\r\t \ud83d\ude00 \q\' \u00E9",
                "memo": "lone \ud800 and \udc00x", "description": "\u0000nul"})")},
        {"text beyond ASCII as written, a character Unicode keeps for itself",
            answerWithLine("{\"id\": \"\xc3\xa9\", \"posted\": 1700049600, \"amount\": \"1\","
                           " \"payee\": \"Caf\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbe\","
                           " \"memo\": \"tab\tand\x01raw\"}")},
        {"a key beyond ASCII names nothing",
            answerWithLine(
                "{\"id\": \"T\", \"posted\": 1700049600, \"amount\": \"1\", \"p\xc3\xa4yee\": \"x\"}")},
        {"numbers in every form Qt takes",
            answerWithLine(R"({"id": "a", "posted": 1.7000496e9, "amount": "1"},
                {"id": "b", "posted": 1700049600.0, "amount": "1"},
                {"id": "c", "posted": -0, "amount": "1"}, {"id": "d", "posted": 17000496E2, "amount": "1"},
                {"id": "e", "posted": 1700049600.5, "amount": "1"}, {"id": "f", "posted": 1., "amount": "1"},
                {"id": "g", "posted": -62135596800, "amount": "1"},
                {"id": "h", "posted": -62135596801, "amount": "1"},
                {"id": "i", "posted": 253402300799, "amount": "1"},
                {"id": "j", "posted": 253402300800, "amount": "1"},
                {"id": "k", "posted": 99999999999999999999, "amount": "1"},
                {"id": "l", "posted": 1700049600.00000000000001, "amount": "1"},
                {"id": "m", "posted": .5e1, "amount": "1"}, {"id": "n", "posted": 2.5e-324, "amount": "1"},
                {"id": "o", "posted": 123456789012345678, "amount": "1"},
                {"id": "p", "posted": 1234567890123456789, "amount": "1"})")},
        {"fields of the wrong type or missing",
            answerWithLine(R"({"id": "a", "posted": "1700049600", "amount": "1"}, {"id": "b", "posted": 1,
                "amount": 1.5}, {"posted": 1, "amount": "1"}, {"id": "", "posted": 1, "amount": "1"},
                {"id": 5, "posted": 1, "amount": "1"}, {"id": "c", "posted": 1, "amount": "1", "memo": 3},
                {"id": "d", "posted": 1, "amount": "1", "payee": {}},
                {"id": "e", "posted": 1, "amount": "1", "description": []},
                {"id": "f", "posted": true, "amount": "1"}, {"id": "g", "posted": null, "amount": "1"},
                {"id": "h", "posted": 1, "amount": "one"}, "text", 7, null, [], {})")},
        {"amounts with blanks around, inside and beyond ASCII",
            answerWithLine(R"({"id": "a", "posted": 1, "amount": " -1.00\n"}, {"id": "b", "posted": 1,
                "amount": "\u00a0+2.5\u2003"}, {"id": "c", "posted": 1, "amount": "1 000"},
                {"id": "d", "posted": 1, "amount": "\t\r\u000b3e2\f"},
                {"id": "e", "posted": 1, "amount": "12345678901234567890.5"})")},
        {"nulls and empty texts for optional fields",
            answerWithLine(R"({"id": "a", "posted": 1, "amount": "1", "payee": null, "description": null,
                "memo": null}, {"id": "b", "posted": 1, "amount": "1", "payee": "", "memo": "",
                "description": "D"}, {"id": "c", "posted": 1, "amount": "1", "payee": "P"})")},
        {"nulls and empty lists at every level",
            R"({"connections": null, "accounts": [{"id": null, "name": null, "conn_id": null,
                "transactions": null}, {"transactions": []}, {}, [], 3], "errlist": null})"},
        {"empty", "{}"},
        {"duplicate keys: the last one counts",
            R"({"accounts": "no", "accounts": [{"id": "A", "id": "B", "transactions": "no",
                "transactions": [{"id": "T", "posted": "x", "posted": 1, "amount": "1", "amount": "2",
                "payee": 5, "payee": "P"}], "name": 3, "name": "N"}],
                "connections": [{"conn_id": "C", "org_name": 3, "org_name": "Bank", "conn_id": 7}]})"},
        {"duplicate lists drop what the first one read",
            R"({"accounts": [{"id": "A", "transactions": [{"id": "x"}, {"id": "T", "posted": 1,
                "amount": "1"}], "transactions": [{"id": "U", "posted": 2, "amount": "1"}]}],
                "accounts": [{"id": "B", "transactions": [3], "transactions": []}]})"},
        {"connections: the last of one id, and those that are skipped",
            R"({"connections": [{"conn_id": "C", "org_name": "First"}, {"conn_id": "C", "org_name":
                "Second\u202e"}, {"conn_id": 5, "org_name": 9}, "x", {"org_name": "no id"},
                {"conn_id": "D"}], "accounts": [{"id": "A", "conn_id": "C"}, {"id": "B", "conn_id":
                "D"}, {"id": "C", "conn_id": 3}, {"id": "D", "conn_id": "E"}]})"},
        {"error entries of every type",
            R"({"errlist": ["plain", " padded\t", "", {"code": "a", "msg": "Short"},
                {"message": "Long"}, {"msg": "  ", "message": "Second"}, {"code": "x", "n": [1, 2.5]},
                [1, "two", null], 42, 1.5, true, null, {"msg": 7}, "\u202econtrol\u0007"]})"},
        {"blanks and line breaks everywhere, and a byte order mark",
            "\xef\xbb\xbf \r\n\t{ \"accounts\" :\r\n [ {\n\t\"id\" : \"A\" ,\r\n \"transactions\" : [ \n"
            "{ \"id\" : \"T\" , \"posted\" : 1700049600 , \"amount\" : \"1\" }\n ] }\n ] \n}\r\n\t "},
        {"byte order marks inside texts: dropped at a value's start, a key opened by one names nothing",
            "{\"accounts\": [{\"\xef\xbb\xbfid\": \"B\", \"id\": \"A\", \"\xef\xbb\xbfid\": \"C\", "
            "\"transactions\": [{\"id\": \"T\", \"posted\": 1, \"amount\": \"1\", "
            "\"payee\": \"\xef\xbb\xbf\xef\xbb\xbfP\", \"description\": \"\xef\xbb\xbf"
            "D\", \"memo\": \"M\xef\xbb\xbf\"}, {\"id\": \"\xef\xbb\xbf\", \"posted\": 1, "
            "\"amount\": \"1\"}]}]}"},
        {"nesting as deep as Qt takes",
            R"({"x": )" + QByteArray(1023, '[') + QByteArray(1023, ']') + R"(, "accounts": [{"id": "A"}]})"},
    };
    for (const auto &c : cases) {
        // Names the case in failures raised inside readsAlike, whose own lines are the same for
        // all cases.
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(readsAlike(c.body)) << "refused";
    }
}

// Covers two kinds of refusal: texts that are no JSON document, and documents whose shape is
// wrong. With several faults in one document, the one reported must be the one the tree meets
// first. Written as accounts then connections, both bad, the failure is still the organisation
// name, because connections are read first. An account with "transactions": 1 and "name": 2 fails
// for its name. Where "accounts" is 5 and the text later breaks off, the parse error wins, since
// the tree looks at no shape before the whole document has parsed.
TEST(SimpleFinAnswerWalk, RefusesWhatTheTreeRefusedWithTheSameFailure)
{
    const QByteArray good = answerFile("accounts_answer.json");
    // The body with a NUL passes its length of 3, as a plain literal would end at the NUL and
    // leave a valid "{}". The list nesting of 1024 plus the root makes 1025 levels, one more than
    // the deepest accepted case above. The two far deeper bodies also check that a reader stops at
    // the limit and does not recurse until the stack runs out.
    const struct {
        const char *what;
        QByteArray body;
    } cases[] = {
        {"nothing", ""},
        {"a byte order mark alone", "\xef\xbb\xbf"},
        {"a list at the root", R"([{"accounts": []}])"},
        {"a text at the root", R"("accounts")"},
        {"garbage after the root", "{} x"},
        {"a second root", "{}{}"},
        {"a NUL after the root", QByteArray("{}\0", 3)},
        {"a trailing comma in a list", R"({"accounts": [{"id": "A"},]})"},
        {"a trailing comma in an object", R"({"accounts": [], })"},
        {"a missing colon", R"({"accounts" []})"},
        {"a missing comma", R"({"accounts": [] "errlist": []})"},
        {"a key that is no text", R"({accounts: []})"},
        {"single quotes", R"({'accounts': []})"},
        {"a vertical tab as a blank", "{\v}"},
        {"an unterminated text", R"({"accounts": [{"id": "A})"},
        {"a short \\u escape", answerWithLine(R"({"id": "\u12"})")},
        {"a \\u escape with no hex digit", answerWithLine(R"({"id": "\u12g4"})")},
        {"an escape at the very end", "{\"a\": \"\\"},
        {"an escaped lead byte", answerWithLine("{\"id\": \"\\\xc3\xa9\"}")},
        {"an overlong sequence", answerWithLine("{\"id\": \"\xc0\xaf\"}")},
        {"an overlong three-byte sequence", answerWithLine("{\"id\": \"\xe0\x80\xaf\"}")},
        {"an encoded surrogate", answerWithLine("{\"id\": \"\xed\xa0\x80\"}")},
        {"a code point past U+10FFFF", answerWithLine("{\"id\": \"\xf4\x90\x80\x80\"}")},
        {"a cut sequence", answerWithLine("{\"id\": \"\xe2\x82\"}")},
        {"a bare continuation byte", answerWithLine("{\"id\": \"\x80\"}")},
        {"a Latin-1 byte in a key", "{\"\xe9\": 1}"},
        {"a number too large for a double", answerWithLine(R"({"posted": 1e400})")},
        {"a number too small for a double", R"({"x": -1e-400})"},
        {"an exponent without digits", R"({"x": 1e})"},
        {"a lone minus", R"({"x": -})"},
        {"a leading zero", R"({"x": 01})"},
        {"a plus sign", R"({"x": +1})"},
        {"hex", R"({"x": 0x10})"},
        {"not a number", R"({"x": NaN})"},
        {"a misspelt literal", R"({"x": nul})"},
        {"a literal with more after it", R"({"x": nullx})"},
        {"a capital literal", R"({"x": True})"},
        {"nesting one level deeper than Qt takes",
            R"({"x": )" + QByteArray(1024, '[') + QByteArray(1024, ']') + "}"},
        {"nesting far deeper, never closed", "{\"x\": " + QByteArray(200'000, '[')},
        {"objects nested far deeper", "{\"x\": " + QByteArray(100'000, '{').replace("{", "{\"a\":") + "1}"},
        // The shape failures, in the order the tree met them.
        {"a bad organisation before a bad account, whatever the order written",
            R"({"accounts": [{"id": 1}], "connections": [{"conn_id": "C", "org_name": 2}]})"},
        {"a bad account before a bad error list",
            R"({"errlist": "down", "accounts": [{"id": "A", "transactions": "none"}]})"},
        {"an account's name before its list", R"({"accounts": [{"transactions": 1, "name": 2}]})"},
        {"the first bad account", R"({"accounts": [{"transactions": 1}, {"name": 2}]})"},
        {"a broken document after a bad shape", R"({"accounts": 5, "x": [})"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A disagreement would return false as well and satisfy this line, but readsAlike has by
        // then recorded its own failure.
        EXPECT_FALSE(readsAlike(c.body)) << "taken";
    }
    // Cut anywhere, the answer fails alike; whole, it is taken.
    for (qsizetype size = 0; size < good.size(); ++size) {
        // Starts with the empty body and ends one byte short of the whole, so cuts fall inside
        // keys, texts, numbers and literals. The return value is ignored because a cut that drops
        // nothing but a final line break would leave a complete document, which both readers may
        // take.
        SCOPED_TRACE(size);
        (void)readsAlike(good.left(size));
    }
    // Shows that the cuts were made from an answer that is good when whole. It also fails if the
    // fixture was empty, in which case the loop above would not have run at all.
    EXPECT_TRUE(readsAlike(good));
}

} // namespace
} // namespace tl
