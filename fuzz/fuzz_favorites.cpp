// A document's report favourites and the periods in them: what is read is
// written in a form that reads back to the same list, and a period or day
// written reads back to itself.
#include "fuzz_bytes.h"
#include "tl_reports/favorites.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using namespace tl;
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));

    const reports::FavoriteReportList list = reports::FavoriteReportList::decode(text);
    const QString written = list.encode();
    const reports::FavoriteReportList back = reports::FavoriteReportList::decode(written);
    if (back.names() != list.names() || back.unreadableItems().size() != list.unreadableItems().size()
        || back.encode() != written)
        std::abort();

    const Period period = Period::parse(text);
    if (Period::parse(period.serialize()) != period)
        std::abort();
    if (const std::optional<QDate> day = parseIsoDay(text); day && parseIsoDay(isoDayText(*day)) != day)
        std::abort();
    return 0;
}
