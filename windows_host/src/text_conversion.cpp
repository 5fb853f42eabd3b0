/*
 * Converts between UTF-16 and UTF-8 without replacing bad characters: invalid text gives no value
 * or an empty string as a whole. wideToUtf8Exact does the encoding and tells failure from empty
 * text; the two wideToUtf8 forms cut at kMaxConvertedUnits first and turn failure into an empty
 * string. utf8ToWide decodes by hand and has no length limit.
 */
#include "tl_host/text_conversion.h"

namespace tl::host {

std::string wideToUtf8(const char16_t *text)
{
    if (!text)
        return {};
    std::size_t n = 0;
    // The limit is tested first, so nothing beyond it is read when no terminator comes.
    while (n < kMaxConvertedUnits && text[n] != 0)
        ++n;
    return wideToUtf8(std::u16string_view(text, n));
}

std::string wideToUtf8(std::u16string_view text)
{
    // If the cut splits a surrogate pair, the whole result is empty.
    return wideToUtf8Exact(text.substr(0, kMaxConvertedUnits)).value_or(std::string());
}

std::optional<std::string> wideToUtf8Exact(std::u16string_view text)
{
    if (text.size() > kMaxConvertedUnits)
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF)
                return std::nullopt;
            // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; ++i also skips the second
            // half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // The euro sign, 20AC, becomes E2 82 AC.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string utf8ToWide(std::string_view text)
{
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra;
        char32_t c;
        if (b < 0x80) {
            extra = 0;
            c = b;
        } else if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
        } else {
            // Bytes 80 to C1 and those above F4 cannot start a valid sequence.
            return {};
        }
        if (i + extra >= text.size()) // a sequence cut by the end of the text
            return {};
        for (int k = 1; k <= extra; ++k) {
            const auto cont = static_cast<unsigned char>(text[i + k]);
            if ((cont & 0xC0) != 0x80)
                return {};
            c = (c << 6) | (cont & 0x3F);
        }
        // Indexed by the number of continuation bytes: E0 80 AF decodes to 2F, below 800, so the
        // overlong form is refused.
        static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (c < kSmallest[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return {};
        if (c >= 0x10000) {
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
        i += extra + 1;
    }
    return out;
}

} // namespace tl::host
