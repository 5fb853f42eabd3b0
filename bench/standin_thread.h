#pragma once

// The cloud benches' stand-in: the in-process stand-in on a thread of its
// own, as a real cloud answers, so its work stays out of the measured
// thread's time, with a token for one user; and a fresh document key.

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_secrets/secret_bytes.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <sodium.h>

#include <memory>

namespace tl::bench {

class StandinThread {
public:
    StandinThread(const QString &dataDir, const QString &project, const QString &uid)
    {
        m_thread.start();
        m_home.moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            &m_home,
            [&] {
                m_cloud = std::make_unique<standin::CloudStandin>(
                    standin::StandinOptions {.dataDir = dataDir, .project = project});
                if (m_cloud->start()) {
                    m_origin = m_cloud->origin();
                    m_token = m_cloud->mintToken(uid);
                }
            },
            Qt::BlockingQueuedConnection);
    }
    ~StandinThread()
    {
        QMetaObject::invokeMethod(
            &m_home, [this] { m_cloud.reset(); }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    StandinThread(const StandinThread &) = delete;
    StandinThread &operator=(const StandinThread &) = delete;

    // Empty when it could not listen.
    [[nodiscard]] const QString &origin() const { return m_origin; }
    [[nodiscard]] const QString &token() const { return m_token; }

private:
    QThread m_thread;
    QObject m_home;
    std::unique_ptr<standin::CloudStandin> m_cloud;
    QString m_origin;
    QString m_token;
};

inline std::shared_ptr<const SecretBytes> randomDocumentKey()
{
    SecretBytes key = SecretBytes::zeroed(32);
    randombytes_buf(key.writableData(), key.size());
    return std::make_shared<const SecretBytes>(std::move(key));
}

} // namespace tl::bench
