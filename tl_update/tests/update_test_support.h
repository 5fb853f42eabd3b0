#pragma once

#include "tl_update/update_log.h"
#include "tl_update/update_trust.h"
#include "tl_update_publish/feed_publisher.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringList>

namespace tl::update::test {

// A tag of its own per test run, so nothing signed for another use passes.
inline QByteArray randomDomainTag()
{
    QByteArray tag(kDomainTagBytes, '\0');
    for (char &c : tag)
        c = char('a' + QRandomGenerator::global()->bounded(26));
    return tag;
}

// The manifest a feed would publish, with one field changed through `edit`.
inline QByteArray manifestJson(const QString &platform = QStringLiteral("linux-x64"), qint64 sequence = 7)
{
    return QStringLiteral(
        R"({"schema":1,"channel":"stable","version":"2.1.0","sequence":%1,)"
        R"("pubDate":"2026-11-02T10:00:00Z","notesUrl":"https://feed.example/notes",)"
        R"("artifacts":{"%2":{"url":"https://feed.example/atelio/stable/atelio-2.1.0.tar.gz",)"
        R"("sha256":"%3","size":1024}}})")
        .arg(sequence)
        .arg(platform, QString(64, QLatin1Char('a')))
        .toUtf8();
}

// Collects the updater's log lines while it lives.
class CapturedLog {
public:
    CapturedLog()
    {
        setUpdateLogSink([this](const QString &line) { m_lines.append(line); });
    }
    ~CapturedLog() { setUpdateLogSink({}); }
    CapturedLog(const CapturedLog &) = delete;
    CapturedLog &operator=(const CapturedLog &) = delete;

    [[nodiscard]] const QStringList &lines() const { return m_lines; }

private:
    QStringList m_lines;
};

} // namespace tl::update::test
