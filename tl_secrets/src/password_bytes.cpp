/*
 * Turns a password into the bytes a key is made from, and answers questions about a password's
 * length and characters. passwordBytes refuses bad input, normalises, counts, encodes as UTF-8 and
 * hands the result over in a SecretBytes, wiping its own working copies on the way.
 * normalizedPasswordLength shares the normalising and counting steps, so its number matches the
 * one the limit is tested against. The two remaining checks look at the text as given and throw no
 * failure of their own.
 */
#include "tl_secrets/password_bytes.h"

#include "tl_core/message_ids.h"

#include "crypto/unicode_tables.h"

#include <sodium.h>

#include <algorithm>
#include <span>

namespace tl {

namespace unicode_tables {

bool inRanges(std::span<const CodePointRange> ranges, char32_t cp)
{
    // Finds the first range starting after cp, so just the one before it can hold cp; this needs
    // sorted, disjoint ranges. With 10-20 and 30-40, 25 lands on 30-40 and fails against 20, while
    // 5 lands on the first range and has none before it.
    const auto it = std::upper_bound(
        ranges.begin(), ranges.end(), cp, [](char32_t c, const CodePointRange &r) { return c < r.first; });
    return it != ranges.begin() && cp <= std::prev(it)->last;
}

} // namespace unicode_tables

namespace {

// Clears a working copy of the password before it is released. A copy that
// still shares the caller's buffer is detached first, so only our copy is wiped.
void wipe(QString &s)
{
    // size() counts UTF-16 units, so 5 units clear 10 bytes. Unlike a plain memset, sodium_memzero
    // is not optimised away.
    if (!s.isEmpty())
        sodium_memzero(s.data(), static_cast<std::size_t>(s.size()) * sizeof(QChar));
    s.clear();
}

void wipe(QByteArray &b)
{
    if (!b.isEmpty())
        sodium_memzero(b.data(), static_cast<std::size_t>(b.size()));
    b.clear();
}

// Calls `visit` with each code point; a lone surrogate is one of its own value.
template<typename Visit> bool anyCodePoint(QStringView s, Visit visit)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t cp = s[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            // D83D DE00 becomes 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600; the extra step of i
            // keeps the low half from being visited again.
            cp = QChar::surrogateToUcs4(s[i], s[i + 1]);
            ++i;
        }
        if (visit(cp))
            return true;
    }
    return false;
}

int countCodePoints(QStringView s)
{
    int n = 0;
    anyCodePoint(s, [&n](char32_t) {
        ++n;
        return false;
    });
    return n;
}

bool hasLoneSurrogate(QStringView s)
{
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i].isHighSurrogate()) {
            if (i + 1 >= s.size() || !s[i + 1].isLowSurrogate())
                return true;
            // Steps over the low half, which the branch below would otherwise report as lone.
            ++i;
        } else if (s[i].isLowSurrogate()) {
            return true;
        }
    }
    return false;
}

// Every space separator other than U+0020.
bool isSpecialSpace(char32_t cp)
{
    return cp == 0x00A0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

bool isOuterWhiteSpace(char16_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000 || c == 0xFEFF;
}

bool isControl(char32_t cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

QString normalize(const QString &password)
{
    QString spaced = password;
    // Iterating by reference detaches the copy, so the caller's text stays as it is. Single units
    // suffice, as no special space lies above U+FFFF.
    for (auto &c : spaced) {
        if (isSpecialSpace(c.unicode()))
            c = QLatin1Char(' ');
    }
    QString normal = spaced.normalized(QString::NormalizationForm_C);
    wipe(spaced);
    return normal;
}

} // namespace

EmptyPasswordFailure::EmptyPasswordFailure()
    : Failure(
        FailureReason::format, msg::failurePasswordEmpty(), QStringLiteral("password must not be empty"))
{
}

QString EmptyPasswordFailure::toString() const
{
    return QStringLiteral("EmptyPasswordFailure: ") + detail();
}

UnpairedSurrogatePasswordFailure::UnpairedSurrogatePasswordFailure()
    : Failure(FailureReason::format, msg::failurePasswordLoneSurrogate(),
        QStringLiteral("password holds a lone UTF-16 surrogate (it has no UTF-8 encoding)"))
{
}

QString UnpairedSurrogatePasswordFailure::toString() const
{
    return QStringLiteral("UnpairedSurrogatePasswordFailure: ") + detail();
}

PasswordTooLongFailure::PasswordTooLongFailure(int codePoints)
    : Failure(FailureReason::format, msg::failurePasswordTooLong(maxPasswordCodePoints),
        QStringLiteral("%1 code points (max %2)").arg(codePoints).arg(maxPasswordCodePoints))
    , m_codePoints(codePoints)
{
}

QString PasswordTooLongFailure::toString() const
{
    return QStringLiteral("PasswordTooLongFailure: ") + detail();
}

SecretBytes passwordBytes(const QString &password)
{
    if (password.isEmpty())
        throw EmptyPasswordFailure();
    // Must come before the encoding: toUtf8 would put a replacement in place of a lone surrogate,
    // and different passwords could give the same bytes.
    if (hasLoneSurrogate(password))
        throw UnpairedSurrogatePasswordFailure();
    QString normal = normalize(password);
    // Counted after normalisation: e followed by U+0301 counts as one, and so does a surrogate
    // pair. 1024 passes, 1025 throws.
    const int count = countCodePoints(normal);
    if (count > maxPasswordCodePoints) {
        wipe(normal);
        throw PasswordTooLongFailure(count);
    }
    QByteArray utf8 = normal.toUtf8();
    wipe(normal);
    // The span merely borrows utf8, so the guarded copy has to exist before the wipe.
    SecretBytes bytes(std::span(
        reinterpret_cast<const unsigned char *>(utf8.constData()), static_cast<std::size_t>(utf8.size())));
    wipe(utf8);
    return bytes;
}

int normalizedPasswordLength(const QString &password)
{
    QString normal = normalize(password);
    const int count = countCodePoints(normal);
    wipe(normal);
    return count;
}

std::optional<PasswordSetTimeRefusal> passwordSetTimeRefusal(const QString &password)
{
    const auto assigned = unicode_tables::assignedCodePoints();
    if (anyCodePoint(password, [&](char32_t cp) { return !unicode_tables::inRanges(assigned, cp); }))
        return PasswordSetTimeRefusal::unassignedCodePoint;
    return std::nullopt;
}

bool passwordMightRoundTripDifferently(const QString &password)
{
    // e followed by U+0301 differs from its NFC form; the ligature U+FB01 survives NFC but becomes
    // fi under NFKC. Either difference counts as changed.
    QString nfc = password.normalized(QString::NormalizationForm_C);
    QString nfkc = nfc.normalized(QString::NormalizationForm_KC);
    const bool changed = nfc != password || nfkc != nfc;
    wipe(nfc);
    wipe(nfkc);
    if (changed)
        return true;
    // front() and back() need a non-empty text.
    if (!password.isEmpty()
        && (isOuterWhiteSpace(password.front().unicode()) || isOuterWhiteSpace(password.back().unicode())))
        return true;
    const auto format = unicode_tables::formatCharacters();
    return anyCodePoint(password, [&](char32_t cp) {
        // U+1680 survives both normal forms, so inside the text it is caught here.
        if (isSpecialSpace(cp) || isControl(cp))
            return true;
        // U+200C and U+200D are format characters too, but are let through.
        return cp != 0x200C && cp != 0x200D && unicode_tables::inRanges(format, cp);
    });
}

} // namespace tl
