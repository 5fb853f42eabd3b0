/*
 * Turns EncodableValue trees into bytes and back, and frames them as method calls and reply
 * envelopes. Writer and Reader mirror each other: both handle one value at a time and recurse into
 * lists and maps, so a change to one needs its match in the other. The decoders run through
 * decodeBounded, which caps the size and turns memory failures into nullopt, and they accept a
 * message only if it is used up to its last byte.
 */
#include "tl_engine/standard_codec.h"

#include <QtEndian>

#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace tl::engine {
namespace {

// These numbers are the wire format, so both sides must agree on them. A byte not listed, such as
// 5 or 9, ends decoding with nullopt.
enum Type : quint8 {
    kNull = 0,
    kTrue = 1,
    kFalse = 2,
    kInt32 = 3,
    kInt64 = 4,
    kFloat64 = 6,
    kString = 7,
    kUint8List = 8,
    kList = 12,
    kMap = 13,
};

// Appends to the caller's buffer, which may already hold bytes; several values can be written one
// after another.
class Writer {
public:
    explicit Writer(QByteArray &out)
        : m_out(out)
    {
    }

    void value(const EncodableValue &v)
    {
        std::visit([this](const auto &x) { write(x); }, v.variant());
    }

private:
    void byte(quint8 b) { m_out.append(char(b)); }
    template<typename T> void little(T x)
    {
        char raw[sizeof(T)];
        qToLittleEndian(x, raw);
        m_out.append(raw, sizeof(T));
    }
    void size(qsizetype n)
    {
        // 253 takes one byte; 300 becomes 254, 0x2C, 0x01; 70000 becomes 255, 0x70, 0x11, 0x01,
        // 0x00.
        if (n < 254) {
            byte(quint8(n));
        } else if (n <= 0xffff) {
            byte(254);
            little(quint16(n));
        } else {
            byte(255);
            little(quint32(n));
        }
    }
    void align(int to)
    {
        // Counts from the start of the buffer, not of the value, so an envelope's flag byte shifts
        // the padding just as the reader expects.
        while (m_out.size() % to != 0)
            byte(0);
    }

    void write(std::monostate) { byte(kNull); }
    void write(bool b) { byte(b ? kTrue : kFalse); }
    void write(qint64 i)
    {
        // 2147483647 still goes out as int32 in five bytes with its type; 2147483648 needs int64
        // and nine.
        if (i >= std::numeric_limits<qint32>::min() && i <= std::numeric_limits<qint32>::max()) {
            byte(kInt32);
            little(qint32(i));
        } else {
            byte(kInt64);
            little(i);
        }
    }
    void write(double d)
    {
        byte(kFloat64);
        // The padding sits between type byte and number: with the type at offset 0, seven zeros
        // follow and the number starts at 8. After an envelope flag the type is at offset 1 and
        // six zeros are enough.
        align(8);
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        little(bits);
    }
    void write(const QString &s)
    {
        const QByteArray utf8 = s.toUtf8();
        byte(kString);
        // The size counts UTF-8 bytes, not characters: "é" is written with size 2.
        size(utf8.size());
        m_out.append(utf8);
    }
    void write(const QByteArray &b)
    {
        byte(kUint8List);
        size(b.size());
        m_out.append(b);
    }
    void write(const EncodableList &l)
    {
        byte(kList);
        size(qsizetype(l.size()));
        for (const auto &e : l)
            value(e);
    }
    void write(const EncodableMap &m)
    {
        byte(kMap);
        size(qsizetype(m.size()));
        for (const auto &[k, v] : m) {
            value(k);
            value(v);
        }
    }

    QByteArray &m_out;
};

// Reads values one after another from one message; alignment counts from the
// message's first byte. Every read checks the bytes that are left.
class Reader {
public:
    explicit Reader(const QByteArray &in)
        : m_in(in)
    {
    }

    [[nodiscard]] bool atEnd() const { return m_pos == m_in.size(); }

    [[nodiscard]] std::optional<EncodableValue> value(int depth = 0)
    {
        // The outermost value has depth 0, so values at depth 64 are still read and one at 65 is
        // refused. This limits the recursion a message can cause.
        if (depth > StandardMessageCodec::kMaxDepth)
            return std::nullopt;
        quint8 type;
        if (!byte(type))
            return std::nullopt;
        switch (type) {
        case kNull:
            return EncodableValue();
        case kTrue:
            return EncodableValue(true);
        case kFalse:
            return EncodableValue(false);
        case kInt32: {
            qint32 i;
            if (!little(i))
                return std::nullopt;
            return EncodableValue(qint64(i));
        }
        case kInt64: {
            qint64 i;
            if (!little(i))
                return std::nullopt;
            return EncodableValue(i);
        }
        case kFloat64: {
            quint64 bits;
            if (!align(8) || !little(bits))
                return std::nullopt;
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return EncodableValue(d);
        }
        case kString:
        case kUint8List: {
            qsizetype n;
            // Checked before the copy, because mid() would quietly return a shorter array when the
            // bytes run out.
            if (!size(n) || n > left())
                return std::nullopt;
            const QByteArray bytes = m_in.mid(m_pos, n);
            m_pos += n;
            if (type == kUint8List)
                return EncodableValue(bytes);
            // Invalid UTF-8 does not fail the decoding; Qt puts replacement characters in its
            // place.
            return EncodableValue(QString::fromUtf8(bytes));
        }
        case kList: {
            qsizetype n;
            // promise() must come before the reserve below, which would otherwise allocate for
            // whatever count the message claims.
            if (!size(n) || !promise(n))
                return std::nullopt;
            EncodableList list;
            list.reserve(size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                // The element stops being owed just before it is read, since its own bytes are now
                // being used. For a list holding one empty list (12, 1, 12, 0), nothing is left
                // after the inner size; if the element were still owed, even the inner count of 0
                // would be refused.
                --m_promised;
                auto e = value(depth + 1);
                if (!e)
                    return std::nullopt;
                list.push_back(std::move(*e));
            }
            return EncodableValue(std::move(list));
        }
        case kMap: {
            qsizetype n;
            // A key and a value take at least one byte each, so a map of 3 entries needs 6 bytes
            // left.
            if (!size(n) || !promise(2 * n))
                return std::nullopt;
            EncodableMap map;
            map.reserve(size_t(n));
            for (qsizetype i = 0; i < n; ++i) {
                --m_promised;
                auto k = value(depth + 1);
                if (!k)
                    return std::nullopt;
                --m_promised;
                auto v = value(depth + 1);
                if (!v)
                    return std::nullopt;
                // Entries are appended as they come, so order is kept and a repeated key stays as
                // a second entry.
                map.emplace_back(std::move(*k), std::move(*v));
            }
            return EncodableValue(std::move(map));
        }
        default:
            return std::nullopt;
        }
    }

    [[nodiscard]] bool byte(quint8 &b)
    {
        if (left() < 1)
            return false;
        b = quint8(m_in[m_pos++]);
        return true;
    }

private:
    [[nodiscard]] qsizetype left() const { return m_in.size() - m_pos; }
    // Every value takes at least one byte, so the elements a container
    // claims, with those its enclosing containers still owe, must fit in the
    // bytes left. That bounds what all open containers reserve together by
    // the message's size, however deep they nest.
    [[nodiscard]] bool promise(qsizetype elements)
    {
        // Say a list claims 10 elements with 12 bytes left. While its first element is read, 9 are
        // still owed; if that element is a list too, its type and size leave 10 bytes, so it may
        // claim 1 element at most.
        if (elements > left() - m_promised)
            return false;
        m_promised += elements;
        return true;
    }
    template<typename T> [[nodiscard]] bool little(T &x)
    {
        if (left() < qsizetype(sizeof(T)))
            return false;
        // The position need not suit T's alignment; qFromLittleEndian reads from an unaligned
        // address as well.
        x = qFromLittleEndian<T>(m_in.constData() + m_pos);
        m_pos += sizeof(T);
        return true;
    }
    [[nodiscard]] bool size(qsizetype &n)
    {
        quint8 first;
        if (!byte(first))
            return false;
        if (first < 254) {
            n = first;
            return true;
        }
        if (first == 254) {
            quint16 s;
            if (!little(s))
                return false;
            n = s;
            return true;
        }
        quint32 s;
        if (!little(s))
            return false;
        n = qsizetype(s);
        return true;
    }
    [[nodiscard]] bool align(int to)
    {
        // At position 9 the pad is 7, leading to 16; at 8 the outer remainder turns 8 into 0. The
        // skipped bytes may have any content.
        const qsizetype pad = (to - m_pos % to) % to;
        if (left() < pad)
            return false;
        m_pos += pad;
        return true;
    }

    const QByteArray &m_in;
    qsizetype m_pos = 0;
    qsizetype m_promised = 0; // values open containers still owe
};

// Decodes with one reader; a message above the size cap, or one whose
// values cannot be held in memory, decodes to nothing.
template<class F>
auto decodeBounded(const QByteArray &message, F read) -> decltype(read(std::declval<Reader &>()))
{
    if (message.size() > StandardMessageCodec::kMaxMessageSize)
        return std::nullopt;
    try {
        Reader in(message);
        return read(in);
    } catch (const std::bad_alloc &) {
        return std::nullopt;
    } catch (const std::length_error &) {
        return std::nullopt;
    }
}

std::optional<MethodReply> decodeEnvelopeFrom(Reader &in)
{
    quint8 flag;
    if (!in.byte(flag))
        return std::nullopt;
    if (flag == 0) {
        auto value = in.value();
        if (!value || !in.atEnd())
            return std::nullopt;
        return MethodReply {.kind = MethodReply::Kind::success, .value = std::move(*value), .error = {}};
    }
    if (flag != 1)
        return std::nullopt;
    auto code = in.value();
    // Each read happens only if the one before succeeded, so testing `details` below covers all
    // three.
    auto message = code ? in.value() : std::nullopt;
    auto details = message ? in.value() : std::nullopt;
    if (!details || !code->is<QString>() || !(message->isNull() || message->is<QString>()))
        return std::nullopt;
    // Some senders add a stack trace (text or null) after the details.
    if (!in.atEnd()) {
        auto trace = in.value();
        if (!trace || !(trace->isNull() || trace->is<QString>()) || !in.atEnd())
            return std::nullopt;
    }
    MethodError error {*code->as<QString>(),
        message->isNull() ? std::nullopt : std::optional<QString>(*message->as<QString>()),
        std::move(*details)};
    return MethodReply {.kind = MethodReply::Kind::error, .value = {}, .error = std::move(error)};
}

} // namespace

QByteArray StandardMessageCodec::encode(const EncodableValue &value) const
{
    QByteArray out;
    Writer(out).value(value);
    return out;
}

std::optional<EncodableValue> StandardMessageCodec::decode(const QByteArray &message) const
{
    return decodeBounded(message, [](Reader &in) -> std::optional<EncodableValue> {
        auto v = in.value();
        if (!v || !in.atEnd())
            return std::nullopt;
        return v;
    });
}

QByteArray StandardMethodCodec::encodeMethodCall(const MethodCall &call) const
{
    QByteArray out;
    Writer w(out);
    w.value(call.method);
    w.value(call.arguments);
    return out;
}

std::optional<MethodCall> StandardMethodCodec::decodeMethodCall(const QByteArray &message) const
{
    return decodeBounded(message, [](Reader &in) -> std::optional<MethodCall> {
        auto method = in.value();
        // The name is checked before the arguments are read, so a message that starts with another
        // kind of value is refused early.
        if (!method || !method->is<QString>())
            return std::nullopt;
        auto arguments = in.value();
        if (!arguments || !in.atEnd())
            return std::nullopt;
        return MethodCall {*method->as<QString>(), std::move(*arguments)};
    });
}

QByteArray StandardMethodCodec::encodeSuccessEnvelope(const EncodableValue &value) const
{
    QByteArray out;
    // The flag is a bare byte without a type, and it goes into the same buffer as the value so
    // that doubles are aligned from the envelope's start.
    out.append(char(0));
    Writer(out).value(value);
    return out;
}

QByteArray StandardMethodCodec::encodeErrorEnvelope(const MethodError &error) const
{
    QByteArray out;
    out.append(char(1));
    Writer w(out);
    w.value(error.code);
    // A missing message is written as null rather than left out, because the decoder tells the
    // fields apart by position alone.
    w.value(error.message ? EncodableValue(*error.message) : EncodableValue());
    w.value(error.details);
    return out;
}

std::optional<MethodReply> StandardMethodCodec::decodeEnvelope(const QByteArray &reply) const
{
    // Must come before the reader, which would find no flag byte and report an invalid envelope. A
    // default MethodReply already has the kind notImplemented.
    if (reply.isEmpty())
        return MethodReply {};
    return decodeBounded(reply, [](Reader &in) { return decodeEnvelopeFrom(in); });
}

} // namespace tl::engine
