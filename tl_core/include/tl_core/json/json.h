#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

class QJsonObject;
class QJsonValue;

namespace tl::json {

class Object;
class Value;
using Array = std::vector<Value>;

enum class Type : std::uint8_t { null, boolean, number, text, array, object };

// A JSON value whose texts are held as valid UTF-8, for bytes that are read,
// sealed or hashed without Qt's JSON in between. A number is kept as an
// exact integer when it is one within qint64, else as a double. Copies share
// their arrays and objects; short texts need no allocation.
class Value {
public:
    Value() noexcept = default;
    Value(std::nullptr_t) noexcept { }
    Value(bool b) noexcept
        : m_data(b)
    {
    }
    Value(int n) noexcept
        : m_data(qint64(n))
    {
    }
    // Past the doubles' exact range of whole numbers (beyond ±2^63 as a
    // double) kept as the double, the form it is written in.
    Value(qint64 n) noexcept;
    Value(double d) noexcept;
    // Stored as UTF-8; a lone surrogate becomes U+FFFD.
    Value(QStringView text);
    Value(const QString &text)
        : Value(QStringView(text))
    {
    }
    Value(QLatin1StringView text);
    Value(const char *) = delete; // would be a boolean
    Value(Array elements);
    Value(Object members);
    // Bytes already known to be valid UTF-8 (as the reader gives them).
    [[nodiscard]] static Value fromUtf8(QByteArrayView utf8);
    // Qt's form, as the rest of the program builds rows.
    [[nodiscard]] static Value fromQt(const QJsonValue &value);

    [[nodiscard]] Type type() const noexcept;
    [[nodiscard]] bool isNull() const noexcept { return type() == Type::null; }
    [[nodiscard]] bool isBool() const noexcept { return type() == Type::boolean; }
    [[nodiscard]] bool isNumber() const noexcept { return type() == Type::number; }
    [[nodiscard]] bool isText() const noexcept { return type() == Type::text; }
    [[nodiscard]] bool isArray() const noexcept { return type() == Type::array; }
    [[nodiscard]] bool isObject() const noexcept { return type() == Type::object; }

    [[nodiscard]] bool toBool() const noexcept;
    [[nodiscard]] double toDouble() const noexcept;
    // The exact integer, when the number is one within qint64.
    [[nodiscard]] std::optional<qint64> integer() const noexcept;
    [[nodiscard]] QByteArrayView utf8() const noexcept;
    [[nodiscard]] QString toString() const;
    // Empty when the value is not one.
    [[nodiscard]] const Array &array() const noexcept;
    [[nodiscard]] const Object &object() const noexcept;
    [[nodiscard]] QJsonValue toQt() const;

    friend bool operator==(const Value &a, const Value &b) noexcept;

private:
    // The alternatives in Type's order, the number split in two.
    std::variant<std::monostate, bool, qint64, double, std::string, std::shared_ptr<const Array>,
        std::shared_ptr<const Object>>
        m_data;
};

// An object's members in the order of their keys as UTF-16 code units, each
// key once. Keys are held as UTF-8, the short ones without an allocation.
// Copies share the members until one of them changes (a batch of rows is
// copied to the sealing worker whole).
class Object {
public:
    struct Member {
        std::string key;
        Value value;
        friend bool operator==(const Member &, const Member &) = default;
    };

    Object() = default;
    Object(std::initializer_list<std::pair<QStringView, Value>> members);
    // Qt's form, as the rest of the program builds rows.
    Object(const QJsonObject &object);

    // Replaces a member of the same key.
    void insert(QStringView key, Value value);
    void insertUtf8(QByteArrayView key, Value value);
    // Nothing when there is no such member.
    [[nodiscard]] const Value *find(QByteArrayView utf8Key) const noexcept;
    [[nodiscard]] Value value(QByteArrayView utf8Key) const;
    [[nodiscard]] qsizetype size() const noexcept { return qsizetype(members().size()); }
    [[nodiscard]] bool isEmpty() const noexcept { return members().empty(); }
    [[nodiscard]] auto begin() const noexcept { return members().begin(); }
    [[nodiscard]] auto end() const noexcept { return members().end(); }
    [[nodiscard]] QJsonObject toQt() const;

    // Members in any order, a repeated key's last value kept (as Qt's
    // reader keeps it).
    [[nodiscard]] static Object fromMembers(std::vector<Member> members);

    friend bool operator==(const Object &a, const Object &b) noexcept
    {
        return a.m_members == b.m_members || a.members() == b.members();
    }

private:
    [[nodiscard]] const std::vector<Member> &members() const noexcept;
    std::vector<Member> &writableMembers();

    std::shared_ptr<std::vector<Member>> m_members;
};

// Whether a sorts before b as UTF-16 code units; both valid UTF-8.
[[nodiscard]] bool utf16Less(QByteArrayView a, QByteArrayView b) noexcept;
// UTF-8 of the text, a lone surrogate as U+FFFD.
void appendUtf8(QByteArray &out, QStringView text);

// Whether a text (a key, as a rule) is the literal: inline, as readers of
// large replies ask it for every member.
template<std::size_t N> [[nodiscard]] bool sameText(QByteArrayView text, const char (&literal)[N]) noexcept
{
    return text.size() == qsizetype(N - 1) && std::memcmp(text.data(), literal, N - 1) == 0;
}

struct ReadLimits {
    int maxDepth = 128;
    qsizetype maxBytes = 16 * 1024 * 1024;
};

struct ReadFailure {
    QString description;
    qsizetype offset = 0;
};

enum class Token : std::uint8_t {
    beginObject,
    endObject,
    beginArray,
    endArray,
    key,
    text,
    number,
    boolean,
    null,
    end, // the document is over and nothing but white space follows
    error, // from the first fault on, for good
};

// A strict reader of one JSON document (RFC 8259, an object or an array at
// the top), token by token, for outside bytes: texts must be valid UTF-8
// (no overlong forms, no surrogates), escapes are the standard ones (a lone
// \u surrogate reads as U+FFFD), control characters must be escaped,
// numbers follow the grammar and fit a double, nesting and size are
// bounded. Never throws; a fault turns every later token into `error`.
// The bytes must outlive the reader.
class Reader {
public:
    explicit Reader(QByteArrayView utf8, ReadLimits limits = {});

    Token next();
    // Of the last key or text: valid UTF-8, escapes resolved; good until the next call.
    [[nodiscard]] QByteArrayView text() const noexcept { return m_text; }
    // Of the last number.
    [[nodiscard]] double number() const noexcept { return m_number; }
    [[nodiscard]] std::optional<qint64> integer() const noexcept { return m_integer; }
    // Of the last boolean.
    [[nodiscard]] bool boolean() const noexcept { return m_boolean; }
    // Reads past the value that `first` began (nothing more for a scalar).
    void skip(Token first);
    // Reads the value that `first` began.
    [[nodiscard]] Value value(Token first);
    // Reads the object that `first` began; empty for anything else.
    [[nodiscard]] Object object(Token first);

    [[nodiscard]] bool failed() const noexcept { return m_failure.has_value(); }
    [[nodiscard]] const std::optional<ReadFailure> &failure() const noexcept { return m_failure; }

private:
    enum class Expect : std::uint8_t { value, valueOrEnd, key, keyOrEnd, separator, done };
    Token fail(const char *description);
    Token close(Token token);
    Token readText(Token token);
    // What readText's run of plain bytes leaves, from `start` of the text.
    Token readTextRest(Token token, const char *start);
    Token readNumber();
    Token readLiteral(const char *word, Token token);

    const char *m_begin;
    const char *m_at;
    const char *m_end;
    ReadLimits m_limits;
    Expect m_expect = Expect::value;
    std::vector<char> m_inObject; // one per open container, true for an object
    QByteArrayView m_text;
    QByteArray m_scratch;
    double m_number = 0;
    std::optional<qint64> m_integer;
    bool m_boolean = false;
    std::optional<ReadFailure> m_failure;
};

// The whole document as a value, or why it does not read.
[[nodiscard]] std::variant<Value, ReadFailure> read(QByteArrayView utf8, ReadLimits limits = {});

} // namespace tl::json
