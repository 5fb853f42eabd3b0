// The telemetry consent file: it reads to decisions or is refused whole, and
// the decisions read are written in a form that reads back the same.
#include "fuzz_bytes.h"
#include "tl_core/failure.h"
#include "tl_telemetry/consent.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    const QJsonDocument doc = QJsonDocument::fromJson(fuzz::bytesOf(data, size));
    if (!doc.isObject())
        return 0;
    try {
        const ConsentState state = ConsentState::fromJson(doc.object());
        if (ConsentState::fromJson(state.toJson()) != state)
            std::abort();
    } catch (const FormatFailure &) {
    }
    return 0;
}
