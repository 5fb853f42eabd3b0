/*
 * Reads one input as a single QIF list and again as accounts with their transfers linked, then
 * runs the detectors on its samples. No result is checked, only that each call returns.
 */
#include "fuzz_inputs.h"
#include "tl_models/bankfeed_import/format_detection.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // The array borrows the fuzzer's buffer without copying it.
    const tl::fuzz::QifInput input = tl::fuzz::qifInput(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    (void)tl::parseQif(
        input.text, [](const QString &) {}, input.options);
    (void)tl::withTransfersLinked(tl::parseQifAccounts(
        input.text, [](const QString &) {}, input.options));
    (void)tl::firstAmbiguousDate(tl::qifDateSamples(input.text));
    (void)tl::detectDateFormat(tl::qifDateSamples(input.text));
    (void)tl::detectDecimalSeparator(tl::qifAmountSamples(input.text));
    return 0;
}
