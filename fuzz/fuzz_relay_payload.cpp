// The arguments a second start of the program relays to the first: every
// payload reads or is refused, and the arguments read relay unchanged.
#include "fuzz_bytes.h"
#include "tl_host/relay_payload.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::host;
    const QByteArray payload = tl::fuzz::bytesOf(data, size);
    if (const std::optional<ArgumentList> arguments = parseRelayedArguments(kRelayTag, payload))
        if (parseRelayedArguments(kRelayTag, buildRelayPayload(*arguments)) != arguments)
            std::abort();
    return 0;
}
