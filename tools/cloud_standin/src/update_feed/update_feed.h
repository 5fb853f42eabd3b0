#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

class QSettings;

namespace tl::standin {

struct FeedReply {
    int status = 200;
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers = {};
};

// The static update feed: GET /updates/<channel>/<file> from DIR/updates/,
// with an entity tag (If-None-Match answers 304) and single byte ranges
// (206; 416 past the end). None for a path outside the route.
[[nodiscard]] std::optional<FeedReply> serveUpdateFeed(const QString &dataDir, const QString &method,
    const QString &encodedPath, const QByteArray &ifNoneMatch, const QByteArray &range);

// cloud.ini's [feeds] updates and updatesKey, when DIR/updates/public.key
// holds the feed's key.
void writeUpdateFeedConfig(QSettings &ini, const QString &dataDir, const QString &origin);

} // namespace tl::standin
