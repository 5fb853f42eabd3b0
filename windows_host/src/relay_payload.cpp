#include "tl_host/relay_payload.h"

#include "tl_host/text_conversion.h"

#include <QtEndian>

namespace tl::host {

QByteArray buildRelayPayload(const ArgumentList &arguments)
{
    QByteArray out;
    for (const auto &a : arguments) {
        for (const char16_t u : utf8ToWide(a)) {
            char raw[2];
            qToLittleEndian(quint16(u), raw);
            out.append(raw, 2);
        }
        out.append(2, '\0');
    }
    return out;
}

std::optional<ArgumentList> parseRelayedArguments(quint64 tag, const QByteArray &payload)
{
    if (tag != kRelayTag || payload.size() % 2 != 0 || payload.size() > kMaxRelayPayload)
        return std::nullopt;
    std::u16string units(std::size_t(payload.size() / 2), u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
        units[i] = char16_t(qFromLittleEndian<quint16>(payload.constData() + 2 * i));

    ArgumentList out;
    std::u16string_view rest(units);
    while (!rest.empty()) {
        const auto nul = rest.find(u'\0');
        const auto piece = rest.substr(0, nul);
        // A piece that UTF-8 cannot carry as it is (an unpaired surrogate,
        // legal in a Windows file name, or a cut text) is refused: passed on
        // changed it would name another file.
        if (!piece.empty())
            if (auto argument = wideToUtf8Exact(piece))
                out.push_back(std::move(*argument));
        if (nul == std::u16string_view::npos)
            break;
        rest.remove_prefix(nul + 1);
    }
    return out;
}

} // namespace tl::host
