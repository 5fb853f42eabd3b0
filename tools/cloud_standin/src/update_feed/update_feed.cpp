/*
 * Answers GET requests for files two levels below the data folder's updates directory, and writes
 * the feed's address and key to a settings file. A request passes the route, method and name
 * checks before a file is opened; the file is then read whole, and its hash becomes the entity
 * tag. The tag is compared before the range is looked at, so a matching If-None-Match gets 304
 * even when a range was asked for.
 */
#include "update_feed.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QUrl>

namespace tl::standin {

namespace {

const QString kRoute = QStringLiteral("/updates/");

// A channel or file name: nothing that could leave the feed's folder.
bool isPlainName(const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._+-]+$"));
    return !name.contains(QLatin1String("..")) && plain.match(name).hasMatch();
}

// "bytes=first-" or "bytes=first-last"; none for anything else.
std::optional<std::pair<qint64, qint64>> parseRange(const QByteArray &range, qint64 size)
{
    // Eighteen digits at most keep both numbers within 64 bits. A suffix range such as "bytes=-5"
    // or a list of ranges does not match, and the caller then sends the whole file.
    static const QRegularExpression form(QStringLiteral("^bytes=(\\d{1,18})-(\\d{0,18})$"));
    const QRegularExpressionMatch match = form.match(QString::fromLatin1(range.trimmed()));
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 first = match.captured(1).toLongLong();
    qint64 last = match.captured(2).isEmpty() ? size - 1 : match.captured(2).toLongLong();
    // The last byte is clipped to the file. With 10 bytes, "bytes=4-" and "bytes=4-99" both give
    // {4, 9}, while "bytes=10-" gives {-1, -1}, the mark for 416.
    last = std::min(last, size - 1);
    if (first > last)
        return std::pair<qint64, qint64> {-1, -1};
    return std::pair {first, last};
}

} // namespace

std::optional<FeedReply> serveUpdateFeed(const QString &dataDir, const QString &method,
    const QString &encodedPath, const QByteArray &ifNoneMatch, const QByteArray &range)
{
    if (!encodedPath.startsWith(kRoute))
        return std::nullopt;
    // Decoding comes before the split, so an encoded slash separates too: "a%2Fb/c" makes three
    // parts and gets 404.
    const QStringList parts
        = QUrl::fromPercentEncoding(encodedPath.mid(kRoute.size()).toUtf8()).split(QLatin1Char('/'));
    if (method != QLatin1String("GET"))
        return FeedReply {405, "only GET reads the feed"};
    if (parts.size() != 2 || !isPlainName(parts[0]) || !isPlainName(parts[1]))
        return FeedReply {404, "no such file"};
    QFile file(QDir(dataDir).filePath(QStringLiteral("updates/%1/%2").arg(parts[0], parts[1])));
    if (!file.open(QIODevice::ReadOnly))
        return FeedReply {404, "no such file"};
    const QByteArray content = file.readAll();
    // The quotes belong to the tag, since the header's value is compared with them in place.
    const QByteArray etag
        = '"' + QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex().left(32) + '"';
    const QList<std::pair<QByteArray, QByteArray>> common {
        {"ETag", etag}, {"Accept-Ranges", "bytes"}, {"Content-Type", "application/octet-stream"}};
    if (!ifNoneMatch.isEmpty() && ifNoneMatch.trimmed() == etag)
        return FeedReply {304, {}, common};
    if (range.isEmpty())
        return FeedReply {200, content, common};
    const std::optional<std::pair<qint64, qint64>> span = parseRange(range, content.size());
    if (!span)
        return FeedReply {200, content, common};
    if (span->first < 0) {
        FeedReply refused {416, {}, common};
        refused.headers.append({"Content-Range", "bytes */" + QByteArray::number(content.size())});
        return refused;
    }
    // Both ends are inclusive, hence the + 1: {4, 9} sends 6 bytes.
    FeedReply partial {206, content.mid(span->first, span->second - span->first + 1), common};
    partial.headers.append({"Content-Range",
        "bytes " + QByteArray::number(span->first) + '-' + QByteArray::number(span->second) + '/'
            + QByteArray::number(content.size())});
    return partial;
}

void writeUpdateFeedConfig(QSettings &ini, const QString &dataDir, const QString &origin)
{
    // Without a readable key neither setting is written, so the feed's address is not announced
    // without the key that goes with it.
    QFile key(QDir(dataDir).filePath(QStringLiteral("updates/public.key")));
    if (!key.open(QIODevice::ReadOnly))
        return;
    ini.setValue(QStringLiteral("feeds/updates"), origin + QStringLiteral("/updates"));
    ini.setValue(QStringLiteral("feeds/updatesKey"), QString::fromLatin1(key.readAll().trimmed()));
}

} // namespace tl::standin
