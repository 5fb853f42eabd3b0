/*
 * Tests give the opener an outcome per path, run a hand-off made from the fixture's own members,
 * then read which paths were asked for, how many opens finished and which anomaly codes came in.
 * The files and the store share one temporary directory, new for each test because GoogleTest
 * builds a fixture per test.
 */
#pragma once

// The start-up hand-offs over a fake open command: the covers, the prompts,
// the last active document's store and a crash reporter that keeps the
// anomalies. For the test binaries that link the document lifecycle.
#include "tl_document/document_commands.h"
#include "tl_document/last_active_document.h"
#include "tl_document/launch_covers.h"
#include "tl_document/launch_document.h"

#include "tl_core/io/atomic_write.h"
#include "tl_core/message_ids.h"
#include "tl_telemetry/crash_reporter.h"
#include "tl_testing/spin_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace tl::test_support {

enum class Outcome { opened, error, lockUncertain, needsPassword };

// Opens nothing: records the path and reacts as `outcomes` says, once the
// gate (when there is one) opens.
class FakeOpener final : public document::DocumentOpener {
public:
    QCoro::Task<void> openExistingDocument(const QString &path, document::OpenReactions reactions) override
    {
        // Noted before the gate, so a test can see an open that has begun but not ended: while one
        // is held, `opened` has one entry and `finished` is still 0.
        opened << path;
        if (gate)
            co_await gate->wait();
        // A path without an entry counts as opened. The lookup comes after the gate, so a test can
        // still choose the outcome while the open is held.
        switch (outcomes.contains(path) ? outcomes[path] : Outcome::opened) {
        case Outcome::opened:
            break;
        case Outcome::error:
            reactions.onError(msg::documentCouldNotOpen(msg::documentMissing()));
            break;
        case Outcome::lockUncertain:
            reactions.onLockUncertain(path);
            break;
        case Outcome::needsPassword:
            reactions.onNeedsPassword(path);
            break;
        }
        // Reached for each outcome, errors included, since the cases only leave the switch.
        ++finished;
    }
    QStringList opened;
    int finished = 0;
    std::map<QString, Outcome> outcomes;
    std::shared_ptr<OneShot<void>> gate;
};

class RecordingCrashReporter final : public CrashReporter {
public:
    void recordError(const CrashError &, const std::optional<QString> &, const CrashRecordOptions &) override
    {
    }
    void recordFrameworkError(const FrameworkErrorDetails &) override { }
    void recordAnomaly(const QString &code, const QVariantMap &) override { anomalies << code; }
    QStringList anomalies;
};

class LaunchFixture : public ::testing::Test {
protected:
    QString file(const QString &name) const { return QDir(dir.path()).filePath(name); }
    void touch(const QString &path, const QByteArray &bytes = {})
    {
        // Truncating makes a second touch replace the old bytes; the destructor closes the file,
        // so they are written out on return.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    void storeValue(const QString &value)
    {
        auto save = store.save(value);
        ASSERT_TRUE(spinUntil([&] { return save.isReady(); }));
    }
    document::LaunchHandoff handoff()
    {
        // The lambda reads `session` when it is called, so a test can change it after building the
        // hand-off, which must not outlive the fixture.
        return {covers, prompts, opener, crash, [this] { return session; }};
    }

    QTemporaryDir dir;
    AtomicFileWriter writer;
    // Declared after `dir` and `writer` because members are initialised in that order and the
    // store is built from both.
    document::LastActiveDocumentStore store {dir.path(), writer};
    document::LaunchCovers covers;
    document::DocumentPromptCells prompts;
    FakeOpener opener;
    RecordingCrashReporter crash;
    document::OpenDocumentView session;
};

} // namespace tl::test_support
