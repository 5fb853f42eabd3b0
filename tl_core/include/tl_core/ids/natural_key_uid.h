#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

class QDate;

namespace tl {

// Uids that are the same on every device of one document for the same real
// fact, keyed by the document's uid key so that they reveal nothing of the
// fact outside the document.

inline constexpr qsizetype kDocumentUidKeyBytes = 32;

// The bytes the uid is computed over: the version label, the kind and each
// part, every one as a 4-byte big-endian length and its UTF-8 bytes.
[[nodiscard]] QByteArray naturalKeyMessage(const QString &kind, const QStringList &parts);

// HMAC-SHA-512 of the message under the key, cut to 16 bytes. Throws
// std::invalid_argument unless the key is 32 bytes.
[[nodiscard]] QString naturalKeyUid(const QStringList &parts, const QString &kind, QByteArrayView key);

[[nodiscard]] QString reconciliationUid(
    QByteArrayView key, const QString &accountUid, QDate day, const QString &endingBalanceText);
[[nodiscard]] QString rateUid(QByteArrayView key, QDate day, const QString &fromCode, const QString &toCode);
[[nodiscard]] QString priceUid(QByteArrayView key, QDate day, const QString &investmentUid);
[[nodiscard]] QString budgetMonthUid(QByteArrayView key, const QString &categoryUid, QDate month);

// YYYY-MM-DD and YYYY-MM, the year padded to four digits.
[[nodiscard]] QString naturalKeyDay(QDate day);
[[nodiscard]] QString naturalKeyMonth(QDate month);

// 32 bytes from the secure random source.
[[nodiscard]] QByteArray mintDocumentUidKey();

// Byte-wise order, a shorter key first when it is a prefix: -1, 0 or 1.
[[nodiscard]] int compareDocumentUidKeys(QByteArrayView a, QByteArrayView b);

} // namespace tl
