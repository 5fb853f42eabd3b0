#pragma once

// A feed for the tests and pictures of what drives one: claims accept the
// token "good" only, fetches answer what the caller set.
#include "tl_bankfeed_live/simplefin.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/decimal.h"

#include <QDate>

#include <string_view>

namespace tl::test_support {

// A line of 9 December 2026 whose memo is its payee.
inline TransactionInfo feedLine(const char *id, const char *amount, const char *payee)
{
    TransactionInfo info;
    info.date = QDate(2026, 12, 9);
    info.payee = QString::fromLatin1(payee);
    info.memo = info.payee;
    info.amount = Decimal::parse(std::string_view(amount));
    info.fitId = QString::fromLatin1(id);
    return info;
}

inline SecretBytes secretText(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return SecretBytes(
        {reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size())});
}

class ScriptedFeed final : public BankFeedProvider {
public:
    [[nodiscard]] QString id() const override { return QStringLiteral("scripted"); }
    QCoro::Task<SecretBytes> claim(QString token) override
    {
        ++claims;
        if (token != QLatin1String("good"))
            throw FormatFailure(msg::bankfeedTokenUsed());
        co_return secretText(accessUrl);
    }
    QCoro::Task<BankFeedFetchResult> fetchTransactions(SecretBytes url) override
    {
        ++fetches;
        seenUrl = QString::fromUtf8(reinterpret_cast<const char *>(url.data()), qsizetype(url.size()));
        co_return BankFeedFetchResult(answer); // a copy: GCC 12 would move a member named here
    }

    QString accessUrl = QStringLiteral("https://user:pw@bridge.example/simplefin");
    BankFeedFetchResult answer;
    QString seenUrl;
    int claims = 0;
    int fetches = 0;
};

} // namespace tl::test_support
