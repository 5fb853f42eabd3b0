// A recovery code as a person types it: a code that decodes is written as a
// code that decodes to the same bytes, and its check agrees.
#include "fuzz_bytes.h"
#include "tl_core/crypto/sodium.h"
#include "tl_cloud/recovery_code_codec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl::cloud;
    // A byte for how many bytes the code holds (0 to 63), then the text.
    const std::optional<tl::fuzz::OptionedText> input = tl::fuzz::optionedText(data, size);
    if (!input)
        return 0;
    const int byteCount = input->options % 64;
    // The decoded bytes live in guarded memory, as the program sets it up.
    tl::ensureSodium();
    const std::optional<tl::SecretBytes> bytes = decodeRecoveryCode(input->text, byteCount);
    if (bytes && !recoveryCodeChecksumValid(input->text, byteCount))
        std::abort();
    if (!bytes)
        return 0;
    const QString written = encodeRecoveryCode(bytes->bytes());
    const std::optional<tl::SecretBytes> back = decodeRecoveryCode(written, byteCount);
    if (!back || !std::ranges::equal(back->bytes(), bytes->bytes()))
        std::abort();
    return 0;
}
