#pragma once

// The in-process stand-in of the cloud benches on a thread of its own, as a
// real cloud answers apart: its work stays out of the measuring thread's.

#include "tl_cloud_standin/cloud_standin.h"

#include <QDir>
#include <QObject>
#include <QString>
#include <QThread>

#include <memory>

namespace tl::bench {

class StandinThread {
public:
    // Keeps its data under dataDir (made when missing); origin() is empty
    // when it did not start.
    StandinThread(const QString &dataDir, const QString &project)
    {
        QDir().mkpath(dataDir);
        m_thread.start();
        m_home.moveToThread(&m_thread);
        onThread([&] {
            m_cloud = std::make_unique<standin::CloudStandin>(
                standin::StandinOptions {.dataDir = dataDir, .project = project});
            if (m_cloud->start())
                m_origin = m_cloud->origin();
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
};

} // namespace tl::bench
