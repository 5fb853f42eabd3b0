// Amounts as people type them and as the search box reads them, with either
// set of marks; a typed amount read back from its plain text is the same.
#include "fuzz_bytes.h"
#include "tl_core/calculators/calc_input.h"
#include "tl_core/money/amount_text.h"
#include "tl_core/money/typed_number.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    const std::optional<fuzz::OptionedText> input = fuzz::optionedText(data, size);
    if (!input)
        return 0;
    const std::uint8_t options = input->options;
    const QString &text = input->text;
    const NumberMarks marks = options & 1 ? NumberMarks {QStringLiteral(","), QStringLiteral(".")}
        : options & 2                     ? NumberMarks {QStringLiteral("."), QString()}
                                          : NumberMarks {};
    const std::optional<int> places = options & 4 ? std::optional<int>((options >> 3) % 12) : std::nullopt;

    if (const std::optional<Decimal> typed = parseTypedNumber(text, marks)) {
        const std::optional<Decimal> plain
            = parseTypedNumber(typed->toString(), NumberMarks {QStringLiteral("."), QString()});
        if (plain != typed)
            std::abort();
    }
    (void)parseAmountQuery(text, marks);
    (void)understoodAmount(text, marks, places);
    (void)amountAmbiguity(text, marks, places);
    (void)parseCalcNumber(text, marks);
    (void)parseCalcInt(text);
    return 0;
}
