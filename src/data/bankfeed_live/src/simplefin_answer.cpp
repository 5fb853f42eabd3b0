// The feed's accounts answer read in one walk over its bytes, each line
// filled as its object ends: a whole tree of thousands of lines cost more
// than importing them. The walk takes exactly the documents Qt's JSON reader
// takes (its leniencies included: a byte order mark, control characters and
// unknown escapes inside strings, numbers as its number reader takes them,
// the last of duplicate keys, 1,024 levels), so an answer reads as it always
// did, and every other one fails with the same sentence.
#include "tl_bankfeed_live/simplefin.h"

#include "tl_core/ascii.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/local_day.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <bitset>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace tl {

namespace {

using namespace std::string_view_literals;

// Years 1 to 9999, the days a QDate and the store hold.
constexpr qint64 kEarliestPosted = -62'135'596'800;
constexpr qint64 kLatestPosted = 253'402'300'799;
// Qt's bound, the root counting as the first level.
constexpr int kDeepest = 1024;

[[noreturn]] void answerUnreadable(const char *why)
{
    throw FormatFailure(msg::bankfeedAnswerUnreadable(), QString::fromLatin1(why));
}

[[noreturn]] void notJson()
{
    answerUnreadable("the answer is not a JSON object");
}

constexpr const char *kNotAList = "a list of the answer is not a list";

// Many lines of one answer share a posting moment, and each zone look-up costs
// more than the rest of the line.
class PostedDays {
public:
    QDate dayOf(qint64 posted)
    {
        const auto found = m_days.constFind(posted);
        if (found != m_days.constEnd())
            return *found;
        // From UTC: a moment built in local time asks the C library for the zone.
        const QDate day = localDay(QDateTime::fromSecsSinceEpoch(posted, QTimeZone::utc()));
        m_days.insert(posted, day);
        return day;
    }

private:
    QHash<qint64, QDate> m_days;
};

// A string as the answer writes it between its quotes, already checked.
struct Written {
    const char *begin = nullptr;
    const char *end = nullptr;
    bool plain = true; // ASCII without escapes: its bytes are its text

    [[nodiscard]] qsizetype size() const { return end - begin; }
};

// The end of the well-formed UTF-8 sequence at p, or null for none.
const char *afterUtf8(const char *p, const char *end, char32_t *point)
{
    const auto lead = static_cast<unsigned char>(*p);
    int more;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    char32_t value;
    if (lead >= 0xc2 && lead <= 0xdf) {
        more = 1;
        value = lead & 0x1f;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        more = 2;
        value = lead & 0x0f;
        if (lead == 0xe0)
            low = 0xa0;
        else if (lead == 0xed)
            high = 0x9f; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        more = 3;
        value = lead & 0x07;
        if (lead == 0xf0)
            low = 0x90;
        else if (lead == 0xf4)
            high = 0x8f; // nothing past U+10FFFF
    } else {
        return nullptr;
    }
    if (end - p <= more)
        return nullptr;
    for (int i = 1; i <= more; ++i) {
        const auto c = static_cast<unsigned char>(p[i]);
        if (c < low || c > high)
            return nullptr;
        low = 0x80;
        high = 0xbf;
        value = (value << 6) | (c & 0x3f);
    }
    *point = value;
    return p + more + 1;
}

char16_t escaped(unsigned char c)
{
    switch (c) {
    case 'b':
        return 0x8;
    case 'f':
        return 0xc;
    case 'n':
        return 0xa;
    case 'r':
        return 0xd;
    case 't':
        return 0x9;
    default:
        return c; // Qt keeps the character of an unknown escape, whatever byte it is
    }
}

QString textOf(const Written &written)
{
    if (written.plain)
        return QString::fromLatin1(written.begin, written.size());
    // No escape or sequence decodes to more units than it has bytes.
    QString text(written.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    char16_t *const first = out;
    for (const char *p = written.begin; p < written.end;) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\') {
            const auto kind = static_cast<unsigned char>(p[1]);
            if (kind == 'u') {
                const auto digit = [p](int i) { return asciiHexValue(static_cast<unsigned char>(p[i])); };
                *out++ = char16_t((digit(2) << 12) | (digit(3) << 8) | (digit(4) << 4) | digit(5));
                p += 6;
            } else {
                *out++ = escaped(kind);
                p += 2;
            }
        } else if (c < 0x80) {
            *out++ = c;
            ++p;
        } else {
            char32_t point = 0;
            p = afterUtf8(p, written.end, &point);
            if (point >= 0x10000) {
                *out++ = QChar::highSurrogate(point);
                *out++ = QChar::lowSurrogate(point);
            } else {
                *out++ = char16_t(point);
            }
        }
    }
    text.truncate(out - first);
    return text;
}

// Keys are compared often enough for a call per comparison to show.
template<std::size_t N> bool named(std::string_view key, const char (&name)[N])
{
    return key.size() == N - 1 && std::memcmp(key.data(), name, N - 1) == 0;
}

enum class Type : unsigned char { absent, null, boolean, number, string, array, object };

// A member's value as far as the reading needs it.
struct Scalar {
    Type type = Type::absent;
    Written text;
    double number = 0;
};

// Text, nothing (absent or null), or not text.
bool isOptionalText(const Scalar &value)
{
    return value.type == Type::absent || value.type == Type::null || value.type == Type::string;
}

std::optional<qint64> wholeSeconds(const Scalar &value)
{
    if (value.type != Type::number)
        return std::nullopt;
    const double number = value.number;
    if (!std::isfinite(number) || number != std::floor(number) || number < double(kEarliestPosted)
        || number > double(kLatestPosted))
        return std::nullopt;
    return qint64(number);
}

bool isBlank(char c)
{
    // QChar::isSpace below U+0080.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

std::optional<Decimal> amountOf(const Written &written)
{
    if (!written.plain)
        return Decimal::tryParse(textOf(written).trimmed());
    const char *begin = written.begin;
    const char *end = written.end;
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    return Decimal::tryParse(std::string_view(begin, std::size_t(end - begin)));
}

QString errorText(const QJsonValue &entry)
{
    if (entry.isString())
        return entry.toString();
    if (entry.isObject()) {
        const QJsonObject object = entry.toObject();
        for (const char *key : {"msg", "message"}) {
            const QJsonValue text = object.value(QLatin1String(key));
            if (text.isString() && !text.toString().trimmed().isEmpty())
                return text.toString();
        }
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    if (entry.isArray())
        return QString::fromUtf8(QJsonDocument(entry.toArray()).toJson(QJsonDocument::Compact));
    return entry.toVariant().toString();
}

struct PendingAccount {
    BankFeedAccount account;
    std::optional<QString> connId;
};

// Each list of the root as its last occurrence gives it, with the first
// failure the whole answer would fail with.
struct Connections {
    QHash<QString, QString> organisations;
    const char *failure = nullptr;
};
struct Accounts {
    QList<PendingAccount> accounts;
    int skipped = 0;
    const char *failure = nullptr;
};
struct Errors {
    QStringList texts;
    const char *failure = nullptr;
};

class AnswerReader {
public:
    explicit AnswerReader(const QByteArray &body)
        : m_at(body.constData())
        , m_end(body.constData() + body.size())
    {
    }

    BankFeedFetchResult read()
    {
        if (m_end - m_at > 3 && std::memcmp(m_at, "\xef\xbb\xbf", 3) == 0)
            m_at += 3;
        space();
        if (m_at == m_end || *m_at != '{')
            notJson();
        Connections connections;
        Accounts accounts;
        Errors errors;
        if (beginObject()) {
            do {
                const std::string_view name = key();
                if (named(name, "connections")) {
                    connections = {};
                    readConnections(connections);
                } else if (named(name, "accounts")) {
                    accounts = {};
                    readAccounts(accounts);
                } else if (named(name, "errlist")) {
                    errors = {};
                    readErrors(errors);
                } else {
                    skip();
                }
            } while (nextMember());
        }
        space();
        if (m_at != m_end)
            notJson();

        for (const char *failure : {connections.failure, accounts.failure, errors.failure}) {
            if (failure)
                answerUnreadable(failure);
        }
        BankFeedFetchResult result;
        result.accounts.reserve(accounts.accounts.size());
        for (PendingAccount &pending : accounts.accounts) {
            if (pending.connId)
                pending.account.orgName = connections.organisations.value(*pending.connId);
            result.accounts.push_back(std::move(pending.account));
        }
        result.errors = std::move(errors.texts);
        result.skippedTransactions = accounts.skipped;
        return result;
    }

private:
    void space()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    // At a value: its first byte, after blanks.
    char valueStart()
    {
        space();
        if (m_at == m_end)
            notJson();
        return *m_at;
    }

    void open(bool isArray)
    {
        if (++m_depth > kDeepest)
            notJson();
        m_isArray[std::size_t(m_depth)] = isArray;
    }

    // At '{' or '[': whether a first member or element follows.
    bool begin(bool isArray)
    {
        const char close = isArray ? ']' : '}';
        ++m_at;
        open(isArray);
        space();
        if (m_at < m_end && *m_at == close) {
            ++m_at;
            --m_depth;
            return false;
        }
        return true;
    }

    // After a member's or an element's value: whether another follows.
    bool next(char close)
    {
        space();
        if (m_at < m_end) {
            if (*m_at == ',') {
                ++m_at;
                return true;
            }
            if (*m_at == close) {
                ++m_at;
                --m_depth;
                return false;
            }
        }
        notJson();
    }

    bool beginObject() { return begin(false); }
    bool nextMember() { return next('}'); }
    bool beginArray() { return begin(true); }
    bool nextElement() { return next(']'); }

    // A member's key and its colon. A key written with escapes or beyond
    // ASCII is compared as its text; one that is not ASCII names nothing read
    // here, and neither does one opened by a byte order mark, which Qt's
    // reader keeps where no look-up finds it.
    std::string_view key()
    {
        space();
        if (m_at == m_end || *m_at != '"')
            notJson();
        const char *opened = m_at;
        const Written written = string();
        space();
        if (m_at == m_end || *m_at != ':')
            notJson();
        ++m_at;
        if (written.begin != opened + 1)
            return "\x80"sv;
        if (written.plain)
            return {written.begin, std::size_t(written.size())};
        const QString text = textOf(written);
        m_key.clear();
        for (const QChar c : text) {
            if (c.unicode() >= 0x80)
                return "\x80"sv;
            m_key.push_back(char(c.unicode()));
        }
        return m_key;
    }

    // At '"': the string, checked as Qt checks it.
    Written string()
    {
        const char *p = ++m_at;
        // Qt's reader drops one byte order mark written at a string's start.
        if (m_end - p >= 3 && p[0] == '\xEF' && p[1] == '\xBB' && p[2] == '\xBF')
            p += 3;
        Written written {p, nullptr, true};
        for (;;) {
            if (p == m_end)
                notJson();
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"')
                break;
            if (c == '\\') {
                written.plain = false;
                if (m_end - p < 2)
                    notJson();
                if (p[1] == 'u') {
                    if (m_end - p < 6)
                        notJson();
                    for (int i = 2; i < 6; ++i) {
                        if (asciiHexValue(static_cast<unsigned char>(p[i])) < 0)
                            notJson();
                    }
                    p += 6;
                } else {
                    p += 2;
                }
            } else if (c < 0x80) {
                ++p;
            } else {
                written.plain = false;
                char32_t point;
                p = afterUtf8(p, m_end, &point);
                if (!p)
                    notJson();
            }
        }
        written.end = p;
        m_at = p + 1;
        return written;
    }

    // At a number, or at whatever else is no value: the number as Qt reads it.
    double number()
    {
        const char *const start = m_at;
        const char *p = m_at;
        const auto isDigit = [this](const char *at) { return at < m_end && *at >= '0' && *at <= '9'; };
        const bool negative = p < m_end && *p == '-';
        if (negative)
            ++p;
        const char *const digits = p;
        if (p < m_end && *p == '0') {
            ++p;
        } else {
            while (isDigit(p))
                ++p;
        }
        const char *const integerEnd = p;
        bool wholeDigits = true; // no fraction digit but zero, no exponent
        if (p < m_end && *p == '.') {
            ++p;
            for (; isDigit(p); ++p)
                wholeDigits = wholeDigits && *p == '0';
        }
        if (p < m_end && (*p == 'e' || *p == 'E')) {
            wholeDigits = false;
            ++p;
            if (p < m_end && (*p == '-' || *p == '+'))
                ++p;
            while (isDigit(p))
                ++p;
        }
        if (p >= m_end)
            notJson();
        m_at = p;
        if (p == integerEnd && p > digits && p - digits <= 18) {
            qint64 value = 0;
            for (const char *d = digits; d < p; ++d)
                value = value * 10 + (*d - '0');
            return double(negative ? -value : value);
        }
        if (p == start)
            notJson();
        // Anything else through Qt's own conversions, so that the same
        // numbers (one past the range of a double among them) are refused.
        const QByteArray lexeme = QByteArray::fromRawData(start, p - start);
        bool ok = false;
        if (wholeDigits) {
            const qlonglong value = lexeme.toLongLong(&ok);
            if (ok)
                return double(value);
        }
        const double value = lexeme.toDouble(&ok);
        if (!ok)
            notJson();
        return value;
    }

    void literal(std::string_view word)
    {
        if (std::size_t(m_end - m_at) < word.size() || std::memcmp(m_at, word.data(), word.size()) != 0)
            notJson();
        m_at += word.size();
    }

    // One value of any type; containers are skipped.
    Scalar scalar()
    {
        Scalar value;
        switch (valueStart()) {
        case '"':
            value.type = Type::string;
            value.text = string();
            break;
        case '{':
            value.type = Type::object;
            skip();
            break;
        case '[':
            value.type = Type::array;
            skip();
            break;
        case 'n':
            value.type = Type::null;
            literal("null"sv);
            break;
        case 't':
            value.type = Type::boolean;
            literal("true"sv);
            break;
        case 'f':
            value.type = Type::boolean;
            literal("false"sv);
            break;
        default:
            value.type = Type::number;
            value.number = number();
        }
        return value;
    }

    // One value of any type, checked and passed over, without recursion.
    void skip()
    {
        const int outer = m_depth;
        for (;;) {
            bool opened = false;
            switch (valueStart()) {
            case '{':
                opened = beginObject();
                if (opened)
                    (void)key();
                break;
            case '[':
                opened = beginArray();
                break;
            case '"':
                (void)string();
                break;
            case 'n':
                literal("null"sv);
                break;
            case 't':
                literal("true"sv);
                break;
            case 'f':
                literal("false"sv);
                break;
            default:
                (void)number();
            }
            if (opened)
                continue;
            // After a value: close what ends here, then on to the next value.
            while (m_depth > outer) {
                const bool inArray = m_isArray[std::size_t(m_depth)];
                if (inArray ? nextElement() : nextMember()) {
                    if (!inArray)
                        (void)key();
                    break;
                }
            }
            if (m_depth == outer)
                return;
        }
    }

    // At a list's value: whether it holds elements to read; records the
    // failure of a list of another type.
    bool listStart(const char *&failure)
    {
        switch (valueStart()) {
        case '[':
            return beginArray();
        case 'n':
            literal("null"sv);
            return false;
        default:
            if (!failure)
                failure = kNotAList;
            skip();
            return false;
        }
    }

    void readConnections(Connections &into)
    {
        if (!listStart(into.failure))
            return;
        do {
            if (valueStart() != '{') {
                skip();
                continue;
            }
            Scalar connId;
            Scalar orgName;
            if (beginObject()) {
                do {
                    const std::string_view name = key();
                    if (named(name, "conn_id"))
                        connId = scalar();
                    else if (named(name, "org_name"))
                        orgName = scalar();
                    else
                        skip();
                } while (nextMember());
            }
            if (connId.type != Type::string || into.failure)
                continue;
            if (!isOptionalText(orgName)) {
                into.failure = "an organisation name is not text";
                continue;
            }
            into.organisations.insert(textOf(connId.text), cleanStatementText(textOf(orgName.text)));
        } while (nextElement());
    }

    void readAccounts(Accounts &into)
    {
        if (!listStart(into.failure))
            return;
        do {
            if (valueStart() != '{')
                skip();
            else
                readAccount(into);
        } while (nextElement());
    }

    void readAccount(Accounts &into)
    {
        Scalar id;
        Scalar name;
        Scalar connId;
        QList<TransactionInfo> lines;
        int skipped = 0;
        const char *linesFailure = nullptr;
        if (beginObject()) {
            do {
                const std::string_view member = key();
                if (named(member, "id")) {
                    id = scalar();
                } else if (named(member, "name")) {
                    name = scalar();
                } else if (named(member, "conn_id")) {
                    connId = scalar();
                } else if (named(member, "transactions")) {
                    lines.clear();
                    skipped = 0;
                    linesFailure = nullptr;
                    if (listStart(linesFailure))
                        readLines(lines, skipped);
                } else {
                    skip();
                }
            } while (nextMember());
        }
        if (into.failure)
            return;
        if (!isOptionalText(id) || !isOptionalText(name)) {
            into.failure = "an account's id or name is not text";
            return;
        }
        if (linesFailure) {
            into.failure = linesFailure;
            return;
        }
        PendingAccount pending {.account = {.id = textOf(id.text),
                                    .name = cleanStatementText(textOf(name.text)),
                                    .orgName = {},
                                    .transactions = std::move(lines)},
            .connId = std::nullopt};
        if (connId.type == Type::string)
            pending.connId = textOf(connId.text);
        into.accounts.push_back(std::move(pending));
        into.skipped += skipped;
    }

    void readLines(QList<TransactionInfo> &lines, int &skipped)
    {
        do {
            if (valueStart() != '{') {
                skip();
                ++skipped;
            } else if (!readLine(lines)) {
                ++skipped;
            }
        } while (nextElement());
    }

    // A line added to the list, unless its id, date or amount is missing or
    // of another type.
    bool readLine(QList<TransactionInfo> &lines)
    {
        Scalar id;
        Scalar posted;
        Scalar amount;
        Scalar description;
        Scalar payee;
        Scalar memo;
        if (beginObject()) {
            do {
                const std::string_view member = key();
                if (named(member, "id"))
                    id = scalar();
                else if (named(member, "posted"))
                    posted = scalar();
                else if (named(member, "amount"))
                    amount = scalar();
                else if (named(member, "description"))
                    description = scalar();
                else if (named(member, "payee"))
                    payee = scalar();
                else if (named(member, "memo"))
                    memo = scalar();
                else
                    skip();
            } while (nextMember());
        }
        const std::optional<qint64> seconds = wholeSeconds(posted);
        if (id.type != Type::string || id.text.size() == 0 || !seconds || amount.type != Type::string
            || !isOptionalText(description) || !isOptionalText(payee) || !isOptionalText(memo))
            return false;
        std::optional<Decimal> value = amountOf(amount.text);
        if (!value)
            return false;
        TransactionInfo &line = lines.emplace_back();
        line.date = m_days.dayOf(*seconds);
        // A text decodes to nothing only when nothing is written.
        line.payee = textOf(payee.text.size() == 0 ? description.text : payee.text);
        line.memo = textOf(memo.text.size() == 0 ? description.text : memo.text);
        line.amount = std::move(*value);
        line.fitId = textOf(id.text);
        line = withCleanTexts(std::move(line));
        return true;
    }

    void readErrors(Errors &into)
    {
        if (!listStart(into.failure))
            return;
        do {
            const char *const start = m_at;
            skip();
            // Rare and small: each entry through Qt's reader, as it always was.
            const QByteArray entry = '[' + QByteArray::fromRawData(start, m_at - start) + ']';
            const QString text
                = cleanStatementText(errorText(QJsonDocument::fromJson(entry).array().at(0))).trimmed();
            if (!text.isEmpty())
                into.texts.push_back(text);
        } while (nextElement());
    }

    const char *m_at;
    const char *const m_end;
    int m_depth = 0;
    std::bitset<kDeepest + 1> m_isArray;
    std::string m_key;
    PostedDays m_days;
};

} // namespace

BankFeedFetchResult readAccountsAnswer(const QByteArray &body)
{
    return AnswerReader(body).read();
}

} // namespace tl
