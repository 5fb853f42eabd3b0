#pragma once

#include "tl_update/update_engine.h"
#include "tl_update/update_install.h"

#include "archive_maker.h"
#include "standin_feed.h"

#include "tl_core/time/clock.h"
#include "tl_testing/await.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tl::update::test {

// Keeps what would have been started instead of starting it.
class RecordingLauncher final : public ProcessLauncher {
public:
    bool startDetached(const QString &program, const QStringList &arguments) override
    {
        programs.append(program);
        arguments_.append(arguments);
        return true;
    }
    QStringList programs;
    QList<QStringList> arguments_;
};

inline QString sha256Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

inline void writeFile(const QString &path, const QByteArray &bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner | QFileDevice::ExeUser);
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An installation at <work>/opt/tillora with its updates root beside it, a
// service over the stand-in's feed and an engine over the service.
class InstallFixture : public StandinFeed {
protected:
    void SetUp() override
    {
        StandinFeed::SetUp();
        m_setup = {.installDirectory = m_work.path() + QStringLiteral("/opt/tillora"),
            .executableName = QStringLiteral("tillora"),
            .recoveryDirectory = m_work.path() + QStringLiteral("/recovery"),
            .pid = 4242};
        m_roots = {m_setup.installDirectory + QStringLiteral(".updates")};
        QDir().mkpath(m_setup.installDirectory);
        makeService(QStringLiteral("2.0.0"), 3);
    }
    void TearDown() override { test_support::await(m_service->whenWritten()); }

    void makeService(const QString &version, qint64 sequence, std::optional<qint64> launchPid = std::nullopt)
    {
        m_engine.reset();
        m_service = std::make_unique<UpdateService>(
            UpdateServiceOptions {.supportDirectory = m_work.path() + QStringLiteral("/support"),
                .feed = feed(),
                .runningVersion = version,
                .runningSequence = sequence,
                .launchPid = launchPid},
            m_http, m_writer);
        m_engine
            = std::make_unique<UpdateEngine>(*m_service, m_clock, UpdateEngineOptions {.roots = m_roots});
    }
    // Publishes a launchable tree as the sequence and stages it with a cycle.
    void stage(qint64 sequence, std::vector<MadeEntry> extra = {})
    {
        std::vector<MadeEntry> entries {program("tillora", "#!/bin/sh\n"),
            file("data/libtillora_app.so", "module"), program("tl_update_helper", "helper")};
        entries.insert(entries.end(), extra.begin(), extra.end());
        const QString archive = m_work.path() + QStringLiteral("/atelio-2.%1.0.tar.gz").arg(sequence);
        makeArchive(archive, entries);
        publish(sequence, m_keys, {}, archive);
        ASSERT_EQ(test_support::await(m_engine->runOneCycle()), UpdateEngineResult::staged);
    }
    // A stand-in helper and its digest companion in the installation.
    void installHelper(const QByteArray &bytes = "helper program", QString companion = {})
    {
        writeFile(QDir(m_setup.installDirectory).filePath(swapHelperName()), bytes, true);
        if (companion.isNull())
            companion = sha256Hex(bytes);
        writeFile(QDir(m_setup.installDirectory).filePath(swapHelperCompanionName()), companion.toLatin1());
    }
    [[nodiscard]] QString recoveryHelper() const
    {
        return QDir(m_setup.recoveryDirectory).filePath(swapHelperName());
    }

    ManualClock m_clock {QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
    SwapSetup m_setup;
    UpdateRoots m_roots;
    std::unique_ptr<UpdateService> m_service;
    std::unique_ptr<UpdateEngine> m_engine;
    RecordingLauncher m_launcher;
};

} // namespace tl::update::test
