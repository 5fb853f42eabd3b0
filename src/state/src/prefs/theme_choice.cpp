/*
 * Copies a theme choice with changes and turns it into one line of text and back. The text holds
 * preset, accent, mode and the colour-blind flag, parted by bars; decoding replaces missing or
 * unusable parts with defaults.
 */
#include "tl_state/prefs/theme_choice.h"

#include <algorithm>

namespace tl {

ThemeChoice ThemeChoice::copyWith(const ThemeChoiceChange &change) const
{
    ThemeChoice next = *this;
    if (change.presetId)
        next.presetId = *change.presetId;
    if (change.customAccent)
        next.customAccent = change.customAccent;
    // Comes after the accent is set, so clearing wins when a change asks for both.
    if (change.clearCustom)
        next.customAccent.reset();
    if (change.mode)
        next.mode = *change.mode;
    if (change.colorblind)
        next.colorblind = *change.colorblind;
    return next;
}

// With no accent its place stays empty, keeping later parts in position: "x||2|1". The preset id
// must not contain a bar.
QString ThemeChoice::encode() const
{
    return presetId + QLatin1Char('|') + (customAccent ? QString::number(*customAccent) : QString())
        + QLatin1Char('|') + QString::number(static_cast<int>(mode)) + QLatin1Char('|')
        + (colorblind ? QLatin1Char('1') : QLatin1Char('0'));
}

ThemeChoice ThemeChoice::decode(QStringView text)
{
    ThemeChoice choice;
    if (text.isEmpty())
        return choice;
    const auto parts = text.split(QLatin1Char('|'));
    if (!parts[0].isEmpty())
        choice.presetId = parts[0].toString();
    if (parts.size() > 1 && !parts[1].isEmpty()) {
        bool ok = false;
        const qlonglong accent = parts[1].toLongLong(&ok);
        // An accent must fit in 32 unsigned bits; otherwise it is left unset.
        if (ok && accent >= 0 && accent <= 0xFFFFFFFFLL)
            choice.customAccent = static_cast<std::uint32_t>(accent);
    }
    int mode = 0;
    if (parts.size() > 2) {
        bool ok = false;
        const qlonglong read = parts[2].toLongLong(&ok);
        // Clamped to the range 0 to 2 before the enum cast, so 7 is read as 2.
        mode = ok ? static_cast<int>(std::clamp<qlonglong>(read, 0, 2)) : 0;
    }
    choice.mode = static_cast<ThemeMode>(mode);
    choice.colorblind = parts.size() > 3 && parts[3] == QLatin1String("1");
    return choice;
}

} // namespace tl
