/*
 * Keeps one notice document per user and moves it between states. A request writes it as requested
 * or, when given a time, as waiting; a cancel reads it back and turns it to paused only while that
 * request is open. Both work on the same typed field wrappers, so a change to how the request
 * writes a field must be matched in the cancel.
 */
#include "two_step_reset.h"

#include "document_store.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tl::standin {

namespace {

QString noticePath(const QString &uid)
{
    return QStringLiteral("users/") + uid + QStringLiteral("/account_notices/two_step_reset");
}

QJsonObject stringValue(const QString &text)
{
    return {{QStringLiteral("stringValue"), text}};
}

QJsonObject timestampValue(qint64 micros)
{
    return {{QStringLiteral("timestampValue"), timeText(micros)}};
}

QByteArray result(const char *text)
{
    return QJsonDocument(QJsonObject {{QStringLiteral("result"), QLatin1String(text)}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

void writeTwoStepResetRequest(
    DocumentStore &store, const QString &uid, const std::optional<QDateTime> &notBefore)
{
    QJsonObject fields {{QStringLiteral("state"),
                            stringValue(notBefore ? QStringLiteral("waiting") : QStringLiteral("requested"))},
        {QStringLiteral("updatedAt"), timestampValue(store.now())},
        {QStringLiteral("resumed"), QJsonObject {{QStringLiteral("booleanValue"), false}}}};
    // The store's clock counts microseconds and QDateTime milliseconds, hence the factor: 5000 ms
    // is written as the time text of 5000000.
    if (notBefore)
        fields.insert(QStringLiteral("notBefore"), timestampValue(notBefore->toMSecsSinceEpoch() * 1000));
    store.put(noticePath(uid), fields);
}

QByteArray cancelTwoStepReset(DocumentStore &store, const QString &uid)
{
    const std::optional<StoredDocument> notice = store.get(noticePath(uid));
    if (!notice)
        return result("none");
    // Starting from the stored fields carries those the cancel does not touch, such as resumed,
    // into the write.
    QJsonObject fields = notice->fields;
    const QString state
        = fields.value(QLatin1String("state")).toObject().value(QLatin1String("stringValue")).toString();
    if (state == QLatin1String("done"))
        return result("too_late");
    if (state != QLatin1String("requested") && state != QLatin1String("waiting"))
        return result("none");
    // One reading of the clock serves both the deadline test and updatedAt.
    const qint64 now = store.now();
    if (state == QLatin1String("waiting")) {
        const QDateTime notBefore = QDateTime::fromString(fields.value(QLatin1String("notBefore"))
                                                              .toObject()
                                                              .value(QLatin1String("timestampValue"))
                                                              .toString(),
            Qt::ISODateWithMs);
        // The deadline itself already counts as passed: with notBefore at 5000 ms, a now of
        // 5000000 is too late and 4999999 is not. A missing or unreadable notBefore does not stop
        // the cancel.
        if (notBefore.isValid() && notBefore.toMSecsSinceEpoch() * 1000 <= now)
            return result("too_late");
    }
    fields.insert(QStringLiteral("state"), stringValue(QStringLiteral("paused")));
    fields.insert(QStringLiteral("updatedAt"), timestampValue(now));
    // A paused notice waits for nothing, so its deadline goes. A second cancel then finds paused
    // and answers "none".
    fields.remove(QStringLiteral("notBefore"));
    store.put(noticePath(uid), fields);
    return result("paused");
}

} // namespace tl::standin
