// The document channel's messages from the engine: a message that decodes
// encodes to bytes that decode and encode to the same bytes again.
#include "fuzz_bytes.h"
#include "tl_engine/standard_codec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The same bytes go to all three decoders in turn, since input refused as a value may still be a
// method call or an envelope. A refusal is no fault.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::engine;
    const QByteArray bytes = tl::fuzz::bytesOf(data, size);
    const StandardMessageCodec values;
    if (const std::optional<EncodableValue> value = values.decode(bytes)) {
        const QByteArray once = values.encode(*value);
        const std::optional<EncodableValue> again = values.decode(once);
        // Encodings are compared, not values, because a NaN would differ from itself. The input is
        // not compared either, as its first encoding may differ from it.
        if (!again || values.encode(*again) != once)
            std::abort();
    }
    const StandardMethodCodec methods;
    if (const std::optional<MethodCall> call = methods.decodeMethodCall(bytes)) {
        const QByteArray once = methods.encodeMethodCall(*call);
        const std::optional<MethodCall> again = methods.decodeMethodCall(once);
        if (!again || methods.encodeMethodCall(*again) != once)
            std::abort();
    }
    if (const std::optional<MethodReply> reply = methods.decodeEnvelope(bytes)) {
        // Envelopes only have to decode again; their bytes are not compared, and a reply of
        // neither kind is not encoded.
        if (reply->kind == MethodReply::Kind::success
            && !methods.decodeEnvelope(methods.encodeSuccessEnvelope(reply->value)))
            std::abort();
        if (reply->kind == MethodReply::Kind::error
            && !methods.decodeEnvelope(methods.encodeErrorEnvelope(reply->error)))
            std::abort();
    }
    return 0;
}
