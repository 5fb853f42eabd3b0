#include "tl_document/recent_documents.h"

#include "tl_core/failure.h"
#include "tl_l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace tl::document {
namespace {

QDateTime zeroTime()
{
    return QDateTime::fromMSecsSinceEpoch(0, Qt::LocalTime);
}

QString nameOf(const QString &path)
{
    // The older form was written on Windows: both separators end a folder.
    QString file = path;
    const qsizetype cut = std::max(file.lastIndexOf(QLatin1Char('/')), file.lastIndexOf(QLatin1Char('\\')));
    file = file.mid(cut + 1);
    const qsizetype dot = file.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? file.left(dot) : file;
}

// A field that is present with the wrong type spoils the whole file.
FormatFailure wrongType()
{
    return FormatFailure(AppLocalizationsEn().documentRecentsUnreadable());
}

} // namespace

QJsonObject DocumentMeta::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("lastOpened"), lastOpened.toString(Qt::ISODateWithMs));
    if (accounts)
        o.insert(QStringLiteral("accounts"), *accounts);
    if (transactions)
        o.insert(QStringLiteral("transactions"), *transactions);
    if (documentUid)
        o.insert(QStringLiteral("documentUid"), *documentUid);
    return o;
}

std::optional<DocumentMeta> DocumentMeta::fromEntry(const QJsonValue &value)
{
    if (value.isString()) {
        const QString path = value.toString();
        if (path.isEmpty())
            return std::nullopt;
        return DocumentMeta {path, nameOf(path), zeroTime(), std::nullopt, std::nullopt, std::nullopt};
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const QJsonValue path = o.value(QStringLiteral("path"));
    if (!path.isString() || path.toString().isEmpty())
        return std::nullopt;
    const auto text = [&](const char *key) -> std::optional<QString> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return std::nullopt;
        if (!v.isString())
            throw wrongType();
        return v.toString();
    };
    const auto count = [&](const char *key) -> std::optional<qint64> {
        const QJsonValue v = o.value(QLatin1String(key));
        if (v.isUndefined())
            return std::nullopt;
        if (!v.isDouble())
            throw wrongType();
        return qint64(v.toDouble());
    };
    DocumentMeta meta;
    meta.path = path.toString();
    meta.name = text("name").value_or(nameOf(meta.path));
    meta.lastOpened = zeroTime();
    if (const auto opened = text("lastOpened")) {
        const QDateTime parsed = QDateTime::fromString(*opened, Qt::ISODateWithMs);
        if (parsed.isValid())
            meta.lastOpened = parsed;
    }
    meta.accounts = count("accounts");
    meta.transactions = count("transactions");
    meta.documentUid = text("documentUid");
    return meta;
}

QString recentsFilePath(const QString &applicationSupport)
{
    return QDir(QDir(applicationSupport).filePath(QStringLiteral("Tillora")))
        .filePath(QStringLiteral("recent_documents.json"));
}

QList<DocumentMeta> decodeRecents(const QByteArray &text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text);
    if (!document.isArray())
        return {};
    QList<DocumentMeta> entries;
    try {
        for (const QJsonValue &element : document.array())
            if (auto meta = DocumentMeta::fromEntry(element))
                entries.append(*meta);
    } catch (const FormatFailure &) {
        return {};
    }
    return entries;
}

QList<DocumentMeta> readRecentDocuments(const QString &filePath)
{
    QFile file(filePath);
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(FailureReason::io, AppLocalizationsEn().documentRecentsUnreadable());
    return decodeRecents(file.readAll());
}

} // namespace tl::document
