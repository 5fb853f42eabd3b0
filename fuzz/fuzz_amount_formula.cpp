// A schedule's stored amount formula and a typed one: a formula that parses
// prints to text that parses to the same print, and evaluates without fault
// beyond its own.
#include "fuzz_bytes.h"
#include "tl_core/formula/amount_expression.h"
#include "tl_core/money/amount_text.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    // One byte of options: the reader, the marks, commas and ambiguity.
    const std::optional<fuzz::OptionedText> input = fuzz::optionedText(data, size);
    if (!input)
        return 0;
    const std::uint8_t options = input->options;
    const QString &text = input->text;
    const bool commaSeparates = options & 1;
    const bool refuseAmbiguity = options & 2;
    const NumberMarks marks
        = options & 4 ? NumberMarks {QStringLiteral(","), QStringLiteral(".")} : NumberMarks {};
    const FieldTokenReader field(marks, options & 8 ? std::optional<int>(2) : std::nullopt);
    const AmountTokenReader &reader
        = options & 16 ? static_cast<const AmountTokenReader &>(field) : CanonicalAmountReader::instance();

    const AmountFormulaParse parsed = parseAmountFormula(text, reader, commaSeparates, refuseAmbiguity);
    if (parsed.ok() == parsed.fault.has_value())
        std::abort();
    if (!parsed.ok())
        return 0;
    const QString printed = printAmountNode(*parsed.node);
    // A typed formula may print longer (",5" as "0.5"), and the writer refuses
    // a print beyond the reader's limit, so only the shorter ones read back.
    if (printed.size() > kMaxAmountExpressionLength)
        return 0;
    const AmountFormulaParse again
        = parseAmountFormula(printed, CanonicalAmountReader::instance(), true, false);
    if (!again.ok() || printAmountNode(*again.node) != printed)
        std::abort();
    const AmountExpressionResult result
        = evaluateAmountNode(*parsed.node, kDefaultAmountExpressionScale, nullptr);
    if (result.value.has_value() == result.fault.has_value())
        std::abort();
    return 0;
}
