#pragma once

#include "tl_update/manifest.h"
#include "tl_update/update_check.h"
#include "tl_update/update_service.h"

#include "update_test_support.h"

#include "tl_cloud_standin/cloud_standin.h"
#include "tl_core/io/atomic_write.h"
#include "tl_net/http_client.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include <gtest/gtest.h>

namespace tl::update::test {

// The stand-in's feed on loopback with a key pair and tag of this test, and
// a client to read it.
class StandinFeed : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_standin.start()); }

    [[nodiscard]] UpdateFeed feed() const
    {
        return {.endpoint = {.scheme = QStringLiteral("http"),
                    .host = QStringLiteral("127.0.0.1"),
                    .port = m_standin.port()},
            .basePath = QStringLiteral("/updates"),
            .trust = {m_tag, {m_keys.publicKey}}};
    }

    // A service over this feed with its state files under support.
    [[nodiscard]] std::unique_ptr<UpdateService> serviceOver(net::HttpClient &http, const QString &support,
        const QString &version = QStringLiteral("2.0.0"), qint64 sequence = 3)
    {
        return std::make_unique<UpdateService>(UpdateServiceOptions {.supportDirectory = support,
                                                   .feed = feed(),
                                                   .runningVersion = version,
                                                   .runningSequence = sequence},
            http, m_writer);
    }

    // Publishes the archive at archivePath (512 bytes of filler made there
    // when it does not exist) as one release; version, platform and the
    // archive's base URL take the feed's own unless given.
    void publish(
        qint64 sequence, const SigningKeyPair &keys, FeedRelease release = {}, QString archivePath = {})
    {
        if (archivePath.isEmpty())
            archivePath = QDir(m_work.path()).filePath(QStringLiteral("atelio-%1.tar.gz").arg(sequence));
        if (!QFile::exists(archivePath)) {
            QFile archive(archivePath);
            ASSERT_TRUE(archive.open(QIODevice::WriteOnly));
            archive.write(QByteArray(512, char(sequence)));
        }
        release.sequence = sequence;
        if (release.version.isEmpty())
            release.version = QStringLiteral("2.%1.0").arg(sequence);
        if (release.platform.isEmpty())
            release.platform = currentPlatformName();
        if (release.baseUrl.isEmpty())
            release.baseUrl = m_standin.origin() + QStringLiteral("/updates");
        release.archivePath = archivePath;
        (void)publishRelease(QDir(m_data.path()).filePath(QStringLiteral("updates")), release, keys, m_tag);
    }

    QTemporaryDir m_data;
    QTemporaryDir m_work;
    standin::CloudStandin m_standin {{.dataDir = m_data.path()}};
    SigningKeyPair m_keys = SigningKeyPair::generate();
    QByteArray m_tag = randomDomainTag();
    AtomicFileWriter m_writer;
    net::QtHttpClient m_http;
};

} // namespace tl::update::test
