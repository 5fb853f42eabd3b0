// The view settings a document and the settings file keep as JSON text: the
// register's sort and columns, the home layout, the accounts view, the dates
// correction's marker. What reads is written in a form that reads back the same.
#include "fuzz_bytes.h"
#include "tl_data_services/dates_correction.h"
#include "tl_register/register_sort.h"
#include "tl_state/accounts_ledger.h"
#include "tl_state/home_dashboard.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

template<class T> void roundTrip(const QString &text)
{
    const T read = T::fromJson(text);
    if (T::fromJson(read.toJson()) != read)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    // A byte for the setting, then its text.
    const std::optional<fuzz::OptionedText> input = fuzz::optionedText(data, size);
    if (!input)
        return 0;
    const QString &text = input->text;
    switch (input->options % 6) {
    case 0:
        roundTrip<reg::RegisterSort>(text);
        break;
    case 1:
        roundTrip<reg::RegisterColumnPrefs>(text);
        break;
    case 2:
        roundTrip<home::HomeLayout>(text);
        break;
    case 3:
        roundTrip<AccountsViewPrefs>(text);
        break;
    case 4:
        if (const std::optional<db::DatesCorrectionMarker> marker = db::DatesCorrectionMarker::parse(text))
            if (db::DatesCorrectionMarker::parse(marker->toJson()) != marker)
                std::abort();
        break;
    default:
        (void)db::DatesCorrection::parseTrustedTimes(text);
        break;
    }
    return 0;
}
