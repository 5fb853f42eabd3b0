/*
 * Cleans, shortens and composes device names and labels, and maps a reported system and model to a
 * device kind. Names and capture labels pass through one code point walker with different filters:
 * names lose controls and direction marks and tolerate lone surrogates, labels lose a wider set of
 * invisible characters and are refused when they hold one. Cleaning comes before length limits,
 * which count UTF-16 units, and cuts do not split a surrogate pair.
 */
#include "tl_cloud/ring_device_labels.h"

#include <QRegularExpression>

#include <array>
#include <utility>

namespace tl::cloud {

namespace {

constexpr char16_t firstStrongIsolate = 0x2068;
constexpr char16_t popDirectionalIsolate = 0x2069;

// The walker tests these before keep(), so they become spaces although isControl covers them too:
// "a\nb" turns into "a b", not "ab".
bool isLineSpace(char32_t c)
{
    return c == u'\t' || c == u'\n' || c == u'\r';
}

bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

// Besides controls this drops the marks, embeddings, overrides and isolates that steer text
// direction. The zero-width joiner U+200D is kept, so joined emoji stay whole.
bool droppedFromName(char32_t c)
{
    return isControl(c) || c == 0x061c || c == 0x200e || c == 0x200f || (c >= 0x202a && c <= 0x202e)
        || (c >= 0x2066 && c <= 0x2069);
}

bool droppedFromLabel(char32_t c)
{
    // Must come before the table, whose ranges 0x200b to 0x200f and 0xfe00 to 0xfe0f would drop
    // these joiners and variation selectors, which some scripts and emoji sequences need.
    if (c == 0x200c || c == 0x200d || c == 0xfe0e || c == 0xfe0f)
        return false;
    // Both ends of a range are included. The array size must match the rows: a larger one would
    // leave a {0, 0} pair, which matches U+0000.
    static constexpr std::array<std::pair<char32_t, char32_t>, 17> ranges {{
        {0x00ad, 0x00ad},
        {0x034f, 0x034f},
        {0x061c, 0x061c},
        {0x115f, 0x1160},
        {0x17b4, 0x17b5},
        {0x180b, 0x180f},
        {0x200b, 0x200f},
        {0x202a, 0x202e},
        {0x2060, 0x206f},
        {0x3164, 0x3164},
        {0xfe00, 0xfe0f},
        {0xfeff, 0xfeff},
        {0xffa0, 0xffa0},
        {0xfff0, 0xfff8},
        {0x1bca0, 0x1bca3},
        {0x1d173, 0x1d17a},
        {0xe0000, 0xe0fff},
    }};
    for (const auto &[from, to] : ranges)
        if (c >= from && c <= to)
            return true;
    return false;
}

// Walks the text a code point at a time (a lone surrogate is one of its own)
// and writes what keep() lets through, line spaces as spaces. False when
// refuseLoneSurrogates and one was met.
template<class Keep>
bool filterCodePoints(const QString &text, QString &out, bool refuseLoneSurrogates, Keep keep)
{
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text[i];
        char32_t c = unit.unicode();
        qsizetype width = 1;
        // A pair is judged as one code point: the units D83D DE00 reach keep() as U+1F600 and are
        // copied or dropped together.
        if (unit.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(unit, text[i + 1]);
            width = 2;
        } else if (unit.isSurrogate() && refuseLoneSurrogates) {
            return false;
        }
        if (isLineSpace(c))
            out.append(QLatin1Char(' '));
        else if (keep(c))
            out.append(text.constData() + i, width);
        // The loop's own ++i covers one unit, so this adds 1 for a pair and 0 otherwise.
        i += width - 1;
    }
    return true;
}

// Cut to max units, one fewer when the last kept unit would be the first
// half of a pair.
qsizetype cutPoint(const QString &text, qsizetype max)
{
    // Reads the unit at max - 1, so max must be at least 1 and the text at least max units long;
    // the callers compare lengths first.
    return text[max - 1].isHighSurrogate() ? max - 1 : max;
}

QString trimmedRight(QString text)
{
    qsizetype end = text.size();
    while (end > 0 && text[end - 1].isSpace())
        --end;
    text.truncate(end);
    return text;
}

QString cutAtLabelMax(const QString &text)
{
    return text.first(cutPoint(text, captureDeviceLabelMax));
}

QString cutAtWordBoundary(const QString &text)
{
    // text[cut] is read next, so the text must be longer than reportedNameMax. A space right there
    // means the last word ends at the cut and can be kept whole.
    const qsizetype cut = cutPoint(text, reportedNameMax);
    if (text[cut] == QLatin1Char(' '))
        return trimmedRight(text.first(cut));
    // With a limit of 8, "Living Room" would be cut inside "Room"; the last space before the cut
    // is at 6, which leaves "Living". Without such a space the word itself is cut.
    const qsizetype space = text.lastIndexOf(QLatin1Char(' '), cut - 1);
    return trimmedRight(text.first(space > 0 ? space : cut));
}

// Gives no value for a lone surrogate; text whose characters are all dropped comes back as an
// empty string instead.
std::optional<QString> dropFromLabel(const QString &text)
{
    QString out;
    if (!filterCodePoints(text, out, true, [](char32_t c) { return !isControl(c) && !droppedFromLabel(c); }))
        return std::nullopt;
    return out;
}

std::optional<QString> nonEmpty(QString text)
{
    return text.isEmpty() ? std::nullopt : std::optional(std::move(text));
}

} // namespace

QString cleanRingDeviceName(const QString &name)
{
    QString out;
    // The result can be ignored because false is returned solely when lone surrogates are refused.
    filterCodePoints(name, out, false, [](char32_t c) { return !droppedFromName(c); });
    // Runs after the dropping, so a mark removed from between two spaces does not leave a double
    // space.
    return out.simplified();
}

QString displayLabel(const QString &outsideName)
{
    const QString cleaned = cleanRingDeviceName(outsideName);
    if (cleaned.isEmpty())
        return {};
    // The isolates keep a right-to-left name from reordering the text around it. Cleaning has
    // already removed such characters from the name, so it cannot close the pair early.
    return QChar(firstStrongIsolate) + cleaned + QChar(popDirectionalIsolate);
}

QString shortRingDeviceId(const QString &deviceId)
{
    return deviceId.size() <= 6 ? deviceId : deviceId.last(6);
}

QString ringDeviceDisplayName(const QString &fallback, const std::optional<QString> &name)
{
    const QString cleaned = name ? cleanRingDeviceName(*name) : QString();
    return cleaned.isEmpty() ? fallback : cleaned;
}

QString ringDevicePickerLabel(
    const QString &deviceId, const QString &fallback, const std::optional<QString> &name)
{
    return ringDeviceDisplayName(fallback, name) + QStringLiteral(" (\u2026") + shortRingDeviceId(deviceId)
        + QLatin1Char(')');
}

QString ringDeviceTitle(const QString &model, const std::optional<QString> &name, const QString &os)
{
    const QString cleaned = name ? cleanRingDeviceName(*name) : QString();
    return cleaned.isEmpty() ? model + QStringLiteral(" (") + os + QLatin1Char(')') : cleaned;
}

QString clampRingDeviceName(const QString &text)
{
    if (text.size() <= ringDeviceNameMax)
        return text;
    // The cut can fall just after a space, hence the trim; the result may be shorter than the
    // limit.
    return trimmedRight(text.first(cutPoint(text, ringDeviceNameMax)));
}

std::optional<QString> ringDeviceNameFromInput(const QString &typed)
{
    // Cleaning comes first so that dropped characters and repeated spaces do not use up the length
    // limit. Input with nothing left gives no value.
    return nonEmpty(clampRingDeviceName(cleanRingDeviceName(typed)));
}

std::optional<QString> defaultRingDeviceName(const QString &first, const QString &second)
{
    if (auto name = ringDeviceNameFromInput(first))
        return name;
    return ringDeviceNameFromInput(second);
}

std::optional<QString> ringDeviceReportedName(const std::optional<QString> &name)
{
    if (!name)
        return std::nullopt;
    static const QRegularExpression longDigitRuns(QStringLiteral("[0-9]{5,}"));
    QString cleaned;
    // This second pass removes the format characters that cleaning keeps, joiners included. It
    // must precede the digit removal, or an invisible character inside a long number would split
    // it into runs too short to match.
    filterCodePoints(cleanRingDeviceName(*name), cleaned, false,
        [](char32_t c) { return QChar::category(c) != QChar::Other_Format; });
    // Runs of five or more digits go, shorter ones stay: "Galaxy S23 0123456" becomes "Galaxy
    // S23", with simplified() taking the space left at the end.
    cleaned = cleaned.remove(longDigitRuns).simplified();
    if (cleaned.size() > reportedNameMax)
        cleaned = cutAtWordBoundary(cleaned);
    return nonEmpty(cleaned);
}

std::optional<QString> cleanCaptureDeviceLabel(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    auto dropped = dropFromLabel(*text);
    if (!dropped)
        return std::nullopt;
    // Spaces are collapsed before the length is measured. The label may end up empty, which is
    // returned as an empty string and not as a missing value.
    QString label = dropped->simplified();
    if (label.size() > captureDeviceLabelMax)
        label = trimmedRight(cutAtLabelMax(label));
    return label;
}

std::optional<QString> filterCaptureDeviceLabelTyping(const QString &text)
{
    // Spaces are neither trimmed nor collapsed here: while someone types, the space after a word
    // must survive until the next letter arrives.
    auto dropped = dropFromLabel(text);
    if (dropped && dropped->size() > captureDeviceLabelMax)
        dropped = cutAtLabelMax(*dropped);
    return dropped;
}

QString captureDeviceLabelCompareKey(const QString &label)
{
    // Labels differing in case or spacing share a key: "Front  Door " and "front door" both give
    // "front door".
    return label.simplified().toLower();
}

RingDeviceKind ringDeviceKindFor(const std::optional<QString> &model, const QString &os)
{
    const QString system = os.trimmed().toLower();
    if (system == QLatin1String("windows"))
        return RingDeviceKind::windowsComputer;
    if (system == QLatin1String("macos"))
        return RingDeviceKind::mac;
    if (system == QLatin1String("linux"))
        return RingDeviceKind::linuxComputer;
    if (system == QLatin1String("android"))
        return RingDeviceKind::androidPhone;
    if (system == QLatin1String("ios")) {
        // The model matters for ios alone. A missing or unfamiliar one falls through to the
        // undecided kind, and an iPod counts as an iPhone.
        const QString lowered = model.value_or(QString()).toLower();
        if (lowered.contains(QLatin1String("ipad")))
            return RingDeviceKind::iPad;
        if (lowered.contains(QLatin1String("iphone")) || lowered.contains(QLatin1String("ipod")))
            return RingDeviceKind::iPhone;
        return RingDeviceKind::iPhoneOrIPad;
    }
    return RingDeviceKind::unknown;
}

} // namespace tl::cloud
