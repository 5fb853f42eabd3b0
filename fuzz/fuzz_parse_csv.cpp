/*
 * Runs one input through the CSV reader, then through the date and decimal detectors with the same
 * columns and delimiter. Results are dropped, so only a crash or an escaping exception fails.
 */
#include "fuzz_inputs.h"
#include "tl_models/bankfeed_import/format_detection.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Under 11 bytes, csvInput gives default settings and empty text, which still run.
    const tl::fuzz::CsvInput input = tl::fuzz::csvInput(
        QByteArray::fromRawData(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size)));
    (void)tl::parseCsv(
        input.text, input.delimiter, input.columns, [](const QString &) {}, input.options);
    (void)tl::firstAmbiguousDate(tl::csvDateSamples(input.text, input.columns, input.delimiter));
    (void)tl::detectDateFormat(tl::csvDateSamples(input.text, input.columns, input.delimiter));
    (void)tl::detectDecimalSeparator(tl::csvAmountSamples(input.text, input.columns, input.delimiter));
    return 0;
}
