#pragma once

#include "tl_engine/encodable_value.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tl::engine {

// The standard message codec: one type byte per value, sizes in one byte
// below 254, else 254 + uint16 or 255 + uint32 (little-endian), integers as
// int32 when they fit and int64 otherwise, doubles aligned to 8 bytes from the
// start of the message. Decoding never trusts the bytes: a truncated or
// unknown value, trailing bytes, nesting deeper than kMaxDepth, an element
// count that the bytes left cannot hold or a message above kMaxMessageSize
// give nothing, so what a message makes the decoder hold stays in proportion
// to its size.
class StandardMessageCodec {
public:
    static constexpr int kMaxDepth = 64;
    // Far above anything the channels carry (a path, a list of arguments).
    static constexpr qsizetype kMaxMessageSize = 1 << 20;

    [[nodiscard]] QByteArray encode(const EncodableValue &value) const;
    [[nodiscard]] std::optional<EncodableValue> decode(const QByteArray &message) const;
};

struct MethodCall {
    QString method;
    EncodableValue arguments;

    bool operator==(const MethodCall &) const = default;
};

struct MethodError {
    QString code;
    std::optional<QString> message;
    EncodableValue details;

    bool operator==(const MethodError &) const = default;
};

// What came back for a method call: a value, an error, or nothing at all
// (no handler on the other side).
struct MethodReply {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::notImplemented;
    EncodableValue value;
    MethodError error;

    bool operator==(const MethodReply &) const = default;
};

// Method calls and their reply envelopes over the standard message codec: a
// call is the method name followed by the arguments; a success envelope is 0
// followed by the value, an error envelope 1 followed by code, message and
// details; an empty reply means not implemented.
class StandardMethodCodec {
public:
    [[nodiscard]] QByteArray encodeMethodCall(const MethodCall &call) const;
    [[nodiscard]] std::optional<MethodCall> decodeMethodCall(const QByteArray &message) const;
    [[nodiscard]] QByteArray encodeSuccessEnvelope(const EncodableValue &value = {}) const;
    [[nodiscard]] QByteArray encodeErrorEnvelope(const MethodError &error) const;
    // nullopt when the bytes are not a valid envelope.
    [[nodiscard]] std::optional<MethodReply> decodeEnvelope(const QByteArray &reply) const;
};

} // namespace tl::engine
