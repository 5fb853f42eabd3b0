#pragma once

// The cloud benches' stand-in: the in-process stand-in on a thread of its
// own, as a real cloud answers apart, so its work stays out of the measuring
// thread's time; and a fresh document key.

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_secrets/secret_bytes.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QThread>

#include <sodium.h>

#include <memory>

namespace tl::bench {

class StandinThread {
public:
    // Keeps its data under dataDir (made when missing), with a token for uid
    // when one is given; origin() is empty when it did not start.
    StandinThread(const QString &dataDir, const QString &project, const QString &uid = {})
    {
        QDir().mkpath(dataDir);
        m_thread.start();
        m_home.moveToThread(&m_thread);
        onThread([&] {
            m_cloud = std::make_unique<standin::CloudStandin>(
                standin::StandinOptions {.dataDir = dataDir, .project = project});
            if (m_cloud->start()) {
                m_origin = m_cloud->origin();
                if (!uid.isEmpty())
                    m_token = m_cloud->mintToken(uid);
            }
        });
    }
    ~StandinThread()
    {
        onThread([&] { m_cloud.reset(); });
        m_thread.quit();
        m_thread.wait();
    }
    StandinThread(const StandinThread &) = delete;
    StandinThread &operator=(const StandinThread &) = delete;

    [[nodiscard]] const QString &origin() const noexcept { return m_origin; }
    // The token minted for the constructor's uid.
    [[nodiscard]] const QString &token() const noexcept { return m_token; }
    [[nodiscard]] QString mintToken(const QString &uid)
    {
        QString token;
        onThread([&] { token = m_cloud->mintToken(uid); });
        return token;
    }

private:
    template<class F> void onThread(F work)
    {
        QMetaObject::invokeMethod(&m_home, work, Qt::BlockingQueuedConnection);
    }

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
