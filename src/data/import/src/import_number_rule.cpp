/*
 * Passes an amount through the nearest double and back by way of its shortest text, so digits
 * beyond double precision are lost.
 */
#include "tl_data_import/import_number_rule.h"

#include <charconv>
#include <string>
#include <system_error>

namespace tl {

Decimal byTheImportRule(const Decimal &amount)
{
    // from_chars and to_chars ignore the process locale and round correctly.
    const std::string text = amount.toStdString();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text not consumed to its end, or outside the range of double, leaves the amount unchanged.
    if (error != std::errc() || end != text.data() + text.size())
        return amount;
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (written.ec != std::errc())
        return amount;
    const auto back = Decimal::tryParse(std::string_view(buffer, std::size_t(written.ptr - buffer)));
    return back ? *back : amount;
}

} // namespace tl
