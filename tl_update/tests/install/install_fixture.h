#pragma once

#include "tl_update/update_engine.h"
#include "tl_update/update_install.h"

#include "archive_maker.h"
#include "install_support.h"
#include "standin_feed.h"

#include "tl_core/time/clock.h"
#include "tl_testing/await.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tl::update::test {

// An installation at <work>/opt/tillora with its updates root beside it, a
// service over the stand-in's feed and an engine over the service.
class InstallFixture : public StandinFeed {
protected:
    void SetUp() override
    {
        StandinFeed::SetUp();
        // The pid goes as text to a launcher that only records it, so no such process has to
        // exist. A test that starts the real helper through the lifecycle sets its own.
        m_setup = {.installDirectory = m_work.path() + QStringLiteral("/opt/tillora"),
            .executableName = QStringLiteral("tillora"),
            .recoveryDirectory = m_work.path() + QStringLiteral("/recovery"),
            .pid = 4242};
        // A sibling of the installation in the same temporary directory, so both trees lie on one
        // volume.
        m_roots = {m_setup.installDirectory + QStringLiteral(".updates")};
        QDir().mkpath(m_setup.installDirectory);
        makeService(QStringLiteral("2.0.0"), 3);
    }
    // Pending writes have to land before the service and its directory go.
    void TearDown() override { test_support::await(m_service->whenWritten()); }

    void makeService(const QString &version, qint64 sequence)
    {
        // Assigning m_service destroys the old service, so the engine built on it has to go first.
        m_engine.reset();
        m_service = serviceOver(m_http, m_work.path() + QStringLiteral("/support"), version, sequence);
        m_engine
            = std::make_unique<UpdateEngine>(*m_service, m_clock, UpdateEngineOptions {.roots = m_roots});
    }
    // Publishes a launchable tree as the sequence and stages it with a cycle.
    void stage(qint64 sequence, std::vector<MadeEntry> extra = {})
    {
        std::vector<MadeEntry> entries {program("tillora", "#!/bin/sh\n"),
            file("data/libtillora_app.so", "module"), program("tl_update_helper", "helper")};
        entries.insert(entries.end(), extra.begin(), extra.end());
        // Sequence 7 gives atelio-2.7.0.tar.gz, in line with the 2.7.0 ready tree the tests look
        // up.
        const QString archive = m_work.path() + QStringLiteral("/atelio-2.%1.0.tar.gz").arg(sequence);
        makeArchive(archive, entries);
        publish(sequence, m_keys, {}, archive);
        ASSERT_EQ(test_support::await(m_engine->runOneCycle()), UpdateEngineResult::staged);
    }
    // A stand-in helper and its digest companion in the installation.
    void installHelper(const QByteArray &bytes = "helper program", QString companion = {})
    {
        // Qualified, because this member hides the free function of the same name.
        test::installHelper(m_setup.installDirectory, bytes, std::move(companion));
    }
    [[nodiscard]] QString recoveryHelper() const
    {
        return QDir(m_setup.recoveryDirectory).filePath(swapHelperName());
    }

    ManualClock m_clock {QDateTime(QDate(2026, 12, 1), QTime(9, 0), Qt::UTC)};
    SwapSetup m_setup;
    UpdateRoots m_roots;
    // Declared before the engine, so it is destroyed after it.
    std::unique_ptr<UpdateService> m_service;
    std::unique_ptr<UpdateEngine> m_engine;
    RecordingLauncher m_launcher;
};

} // namespace tl::update::test
