// A day typed in the user's date order: a day read is written in the same
// order and reads back to itself.
#include "fuzz_bytes.h"
#include "tl_state/prefs/formats.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    const std::optional<fuzz::OptionedText> input = fuzz::optionedText(data, size);
    if (!input)
        return 0;
    const AtelioDateFormat format(static_cast<DateOrder>(input->options % 3));
    const QString &text = input->text;
    if (const std::optional<QDate> day = format.tryParse(text);
        day && format.tryParse(format.shortText(*day)) != day)
        std::abort();
    return 0;
}
