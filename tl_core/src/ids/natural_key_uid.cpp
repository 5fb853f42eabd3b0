/*
 * Derives uids that come out equal wherever kind, parts and key are equal. The label, kind and
 * parts are packed into one message, the message goes through HMAC-SHA-512 under the given key,
 * and the first 16 bytes of the result become 32 lower-case hex digits. The functions for single
 * record types only fix a kind, a part order and a date format. Those choices are part of the id
 * just as the label is, so changing one gives existing records different uids.
 */
#include "tl_core/ids/natural_key_uid.h"

#include "tl_core/crypto/sodium.h"

#include <QDate>

#include <sodium.h>

#include <array>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace tl {

namespace {

// Two devices derive the same uid only under the same label.
constexpr char kLabel[] = "tillora/natural-key-uid/v1";

// The length goes first as four big-endian bytes, so field borders count: "ab", "c" and "a", "bc"
// give different messages. "rate" becomes 00 00 00 04 72 61 74 65.
void appendField(QByteArray &message, const QByteArray &utf8)
{
    if (static_cast<std::uint64_t>(utf8.size()) > std::numeric_limits<std::uint32_t>::max())
        throw std::invalid_argument("parts: each part must be shorter than 4 GiB");
    const auto length = static_cast<std::uint32_t>(utf8.size());
    message.append(static_cast<char>((length >> 24) & 0xff));
    message.append(static_cast<char>((length >> 16) & 0xff));
    message.append(static_cast<char>((length >> 8) & 0xff));
    message.append(static_cast<char>(length & 0xff));
    message.append(utf8);
}

QString fourDigitYear(QDate date)
{
    return QString::number(date.year()).rightJustified(4, QLatin1Char('0'));
}

QString uidTwoDigits(int n)
{
    return QString::number(n).rightJustified(2, QLatin1Char('0'));
}

} // namespace

QByteArray naturalKeyMessage(const QString &kind, const QStringList &parts)
{
    QByteArray message;
    appendField(message, QByteArray(kLabel));
    appendField(message, kind.toUtf8());
    for (const QString &part : parts)
        appendField(message, part.toUtf8());
    return message;
}

QString naturalKeyUid(const QStringList &parts, const QString &kind, QByteArrayView key)
{
    if (key.size() != kDocumentUidKeyBytes)
        throw std::invalid_argument("uidKey: must be 32 bytes (value: " + std::to_string(key.size()) + ')');
    const QByteArray message = naturalKeyMessage(kind, parts);

    // The state holds the key's pads: wiped before it goes.
    crypto_auth_hmacsha512_state state;
    std::array<unsigned char, crypto_auth_hmacsha512_BYTES> mac {};
    crypto_auth_hmacsha512_init(
        &state, reinterpret_cast<const unsigned char *>(key.data()), static_cast<std::size_t>(key.size()));
    crypto_auth_hmacsha512_update(&state, reinterpret_cast<const unsigned char *>(message.constData()),
        static_cast<unsigned long long>(message.size()));
    crypto_auth_hmacsha512_final(&state, mac.data());
    sodium_memzero(&state, sizeof state);

    const QString uid
        = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(mac.data()), 16).toHex());
    // Only 16 of the 64 bytes leave in the uid; the buffer with the rest is wiped.
    sodium_memzero(mac.data(), mac.size());
    return uid;
}

QString reconciliationUid(
    QByteArrayView key, const QString &accountUid, QDate day, const QString &endingBalanceText)
{
    // The balance enters as its exact text: "10.0" and "10.00" give different uids, so callers
    // must format it one way.
    return naturalKeyUid(
        {accountUid, naturalKeyDay(day), endingBalanceText}, QStringLiteral("reconciliation"), key);
}

QString rateUid(QByteArrayView key, QDate day, const QString &fromCode, const QString &toCode)
{
    // The pair is ordered: swapping the two codes gives another uid.
    return naturalKeyUid({fromCode, toCode, naturalKeyDay(day)}, QStringLiteral("rate"), key);
}

QString priceUid(QByteArrayView key, QDate day, const QString &investmentUid)
{
    return naturalKeyUid({investmentUid, naturalKeyDay(day)}, QStringLiteral("price"), key);
}

QString budgetMonthUid(QByteArrayView key, const QString &categoryUid, QDate month)
{
    // Only year and month enter the message, so any day of a month gives the same uid.
    return naturalKeyUid({categoryUid, naturalKeyMonth(month)}, QStringLiteral("budget"), key);
}

QString naturalKeyDay(QDate day)
{
    // Padding keeps the width fixed: 7 March 2024 is 2024-03-07, in any locale.
    return fourDigitYear(day) + QLatin1Char('-') + uidTwoDigits(day.month()) + QLatin1Char('-')
        + uidTwoDigits(day.day());
}

QString naturalKeyMonth(QDate month)
{
    return fourDigitYear(month) + QLatin1Char('-') + uidTwoDigits(month.month());
}

QByteArray mintDocumentUidKey()
{
    ensureSodium();
    QByteArray key(kDocumentUidKeyBytes, '\0');
    randombytes_buf(key.data(), static_cast<std::size_t>(key.size()));
    return key;
}

// Orders keys by their first differing byte, and a key that is a prefix of the other comes first.
// Bytes compare as unsigned, so 0x80 sorts after 0x7f even where char is signed.
int compareDocumentUidKeys(QByteArrayView a, QByteArrayView b)
{
    const qsizetype shorter = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < shorter; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (a.size() == b.size())
        return 0;
    return a.size() < b.size() ? -1 : 1;
}

} // namespace tl
