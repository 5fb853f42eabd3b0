/*
 * Parses the complete body first and then picks the result out of the tree in a fixed order:
 * connections, accounts with their transactions, error list. That order, not the order in the
 * text, decides which failure is thrown when several parts are wrong. A broken document or a
 * wrongly typed list, organisation name, account id or account name fails the whole answer,
 * whereas an unusable transaction is just counted as skipped. Organisation names are gathered by
 * connection id so that accounts can look theirs up, and one day cache serves the whole answer.
 */
#pragma once

// The accounts answer read through a whole QJsonDocument tree, as the reader
// once did: the reference the walking reader is held equal to, in the tests
// and under the fuzzer.
#include "tl_bankfeed_live/simplefin.h"
#include "tl_core/failure.h"
#include "tl_core/message_ids.h"
#include "tl_core/money/decimal.h"
#include "tl_core/time/local_day.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>
#include <optional>

namespace tl::test_support {

namespace tree_answer {

// Years 1 to 9999, the days a QDate and the store hold.
constexpr qint64 kEarliestPosted = -62'135'596'800;
// Both bounds are inclusive: 253402300799 is taken and 253402300800 is not.
constexpr qint64 kLatestPosted = 253'402'300'799;

[[noreturn]] inline void unreadableAnswer(const char *why)
{
    throw FormatFailure(msg::bankfeedAnswerUnreadable(), QString::fromLatin1(why));
}

// Remembers the day worked out for a posted second, so lines that share a timestamp pay for the
// time conversion once. It lives for one answer and is never trimmed.
class PostedDays {
public:
    QDate dayOf(qint64 posted)
    {
        const auto found = m_days.constFind(posted);
        if (found != m_days.constEnd())
            return *found;
        const QDate day = localDay(QDateTime::fromSecsSinceEpoch(posted, QTimeZone::utc()));
        m_days.insert(posted, day);
        return day;
    }

private:
    QHash<qint64, QDate> m_days;
};

// A text field that may be absent or null; nothing for any other type.
inline std::optional<QString> optionalText(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return QString();
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// A list that may be absent or null; the whole answer fails on any other type.
inline QJsonArray listOf(const QJsonObject &object, QLatin1String key)
{
    const QJsonValue value = object.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isArray())
        unreadableAnswer("a list of the answer is not a list");
    return value.toArray();
}

// Accepts a JSON number by its value, not its spelling: 1.7000496e9 gives 1700049600, while
// 1700049600.5 differs from its floor and gives nothing.
inline std::optional<qint64> wholeSeconds(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // The range test must come before the cast, since converting a double that qint64 cannot hold
    // is undefined. Both bounds are far below 2^53, so they are exact as doubles.
    if (!std::isfinite(number) || number != std::floor(number) || number < double(kEarliestPosted)
        || number > double(kLatestPosted))
        return std::nullopt;
    return qint64(number);
}

// Returns nothing for a line that cannot be used, and the caller counts it. An id, a posted time
// and an amount are required; the id must not be empty because it becomes the line's fitId.
inline std::optional<TransactionInfo> transactionOf(const QJsonValue &entry, PostedDays &days)
{
    if (!entry.isObject())
        return std::nullopt;
    const QJsonObject object = entry.toObject();
    const QJsonValue idValue = object.value(QLatin1String("id"));
    const std::optional<qint64> posted = wholeSeconds(object.value(QLatin1String("posted")));
    const QJsonValue amountText = object.value(QLatin1String("amount"));
    if (!idValue.isString() || !posted || !amountText.isString())
        return std::nullopt;
    QString id = idValue.toString();
    if (id.isEmpty())
        return std::nullopt;
    const std::optional<Decimal> amount = Decimal::tryParse(amountText.toString().trimmed());
    const std::optional<QString> description = optionalText(object, QLatin1String("description"));
    const std::optional<QString> payee = optionalText(object, QLatin1String("payee"));
    const std::optional<QString> memo = optionalText(object, QLatin1String("memo"));
    // An optional field of a wrong type costs the whole line, even where its text would not be
    // needed: a memo of 3 is enough. Absent and null fields arrive here as empty texts and pass.
    if (!amount || !description || !payee || !memo)
        return std::nullopt;
    TransactionInfo line;
    line.date = days.dayOf(*posted);
    // Description stands in for an empty payee and, separately, for an empty memo. With payee "P"
    // and nothing else, the memo stays empty.
    line.payee = payee->isEmpty() ? *description : *payee;
    line.memo = memo->isEmpty() ? *description : *memo;
    line.amount = *amount;
    line.fitId = std::move(id);
    return withCleanTexts(std::move(line));
}

inline QString errorText(const QJsonValue &entry)
{
    if (entry.isString())
        return entry.toString();
    if (entry.isObject()) {
        const QJsonObject object = entry.toObject();
        // "msg" goes before "message", and a blank one is passed over: {"msg": "  ", "message":
        // "Second"} gives "Second". Where neither holds text, as in {"msg": 7}, the object itself
        // is shown as compact JSON.
        for (const char *key : {"msg", "message"}) {
            const QJsonValue text = object.value(QLatin1String(key));
            if (text.isString() && !text.toString().trimmed().isEmpty())
                return text.toString();
        }
        return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
    }
    if (entry.isArray())
        return QString::fromUtf8(QJsonDocument(entry.toArray()).toJson(QJsonDocument::Compact));
    // Numbers and booleans become their text, such as "42" or "true"; null becomes an empty text,
    // which the caller drops.
    return entry.toVariant().toString();
}

} // namespace tree_answer

inline BankFeedFetchResult readAccountsAnswerByTree(const QByteArray &body)
{
    using namespace tree_answer;
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        unreadableAnswer("the answer is not a JSON object");
    const QJsonObject root = document.object();

    // Filled before the accounts are read, so a document that writes its connections last still
    // gets its names.
    QHash<QString, QString> organisations;
    for (const QJsonValue &entry : listOf(root, QLatin1String("connections"))) {
        const QJsonObject connection = entry.toObject();
        const QJsonValue connId = connection.value(QLatin1String("conn_id"));
        // toObject() gave an empty object for a non-object, so the lookup above was harmless.
        // Skipping comes before the name check: {"conn_id": 5, "org_name": 9} is ignored and does
        // not fail the answer.
        if (!entry.isObject() || !connId.isString())
            continue;
        const std::optional<QString> name = optionalText(connection, QLatin1String("org_name"));
        if (!name)
            unreadableAnswer("an organisation name is not text");
        // A repeated conn_id overwrites, so the last name given for it counts.
        organisations.insert(connId.toString(), cleanStatementText(*name));
    }

    BankFeedFetchResult result;
    PostedDays days;
    for (const QJsonValue &entry : listOf(root, QLatin1String("accounts"))) {
        if (!entry.isObject())
            continue;
        const QJsonObject object = entry.toObject();
        const std::optional<QString> id = optionalText(object, QLatin1String("id"));
        const std::optional<QString> name = optionalText(object, QLatin1String("name"));
        if (!id || !name)
            unreadableAnswer("an account's id or name is not text");
        BankFeedAccount account {
            .id = *id, .name = cleanStatementText(*name), .orgName = {}, .transactions = {}};
        // A missing, non-text or unknown conn_id leaves the organisation name empty and is no
        // failure.
        const QJsonValue connId = object.value(QLatin1String("conn_id"));
        if (connId.isString())
            account.orgName = organisations.value(connId.toString());
        // Read after id and name, so an account with both a bad name and a bad list fails for its
        // name.
        const QJsonArray lines = listOf(object, QLatin1String("transactions"));
        account.transactions.reserve(lines.size());
        for (const QJsonValue &line : lines) {
            if (std::optional<TransactionInfo> info = transactionOf(line, days))
                account.transactions.push_back(std::move(*info));
            else
                ++result.skippedTransactions;
        }
        result.accounts.push_back(std::move(account));
    }
    for (const QJsonValue &entry : listOf(root, QLatin1String("errlist"))) {
        // Trimmed after cleaning, so an entry left with nothing but blanks adds no error.
        const QString text = cleanStatementText(errorText(entry)).trimmed();
        if (!text.isEmpty())
            result.errors.push_back(text);
    }
    return result;
}

} // namespace tl::test_support
