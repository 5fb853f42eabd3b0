/*
 * Passes each fuzzer input to checkKeyMessageOpen and lets its exceptions escape as faults.
 */
#include "cloud_fuzz_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    tl::fuzz::checkKeyMessageOpen(
        QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    return 0;
}
