// The control port's record faults (tamper, replay, move), as C++ calls and
// as `tillora-cloud-standin ctl` commands against this process's stand-in.

#include "standin_fixture.h"

#include "tl_core/time/utc_micros.h"

#include <QProcess>

namespace tl::standin::test {
namespace {

// Two document folders of the same user: records are written to d1, and d2 is where the move test
// sends them.
const QString kFolder
    = QStringLiteral("sync_docs/") + QString::fromLatin1(kUid) + QStringLiteral("/documents/d1");
const QString kOtherFolder
    = QStringLiteral("sync_docs/") + QString::fromLatin1(kUid) + QStringLiteral("/documents/d2");

QString recordPath(const QString &id, const QString &folder = kFolder)
{
    return folder + QStringLiteral("/records/") + id;
}

class RecordControlsTest : public StandinTest {
protected:
    void SetUp() override
    {
        StandinTest::SetUp();
        // A fatal failure here keeps the test body from running, so no test goes on without the
        // control port.
        ASSERT_TRUE(standin->startControl());
    }

    // A record as the record transport writes it: the server stamps its time.
    void write(const QString &id, int seq, const QByteArray &ct)
    {
        // One write without a precondition, so writing an id again replaces the record, which the
        // replay test needs. The 1970 time is only a filler that the transform overwrites with the
        // request's time in the same commit.
        const QByteArray body = R"([{"update":{"name":")" + name(recordPath(id).toUtf8())
            + R"(","fields":{"seq":{"integerValue":")" + QByteArray::number(seq)
            + R"("},"ct":{"bytesValue":")" + ct.toBase64()
            + R"("},"serverUpdatedAt":{"timestampValue":"1970-01-01T00:00:00Z"}}},)"
            + R"("updateTransforms":[{"fieldPath":"serverUpdatedAt","setToServerValue":"REQUEST_TIME"}]}])";
        // The assertion leaves only this helper: the calling test is marked as failed but runs on.
        ASSERT_EQ(commit(body).status, 200);
    }
    QJsonObject fieldsAt(const QString &path)
    {
        // A missing document reads as an empty object, which gives an empty ciphertext and a seq
        // of 0 in the helpers below.
        return standin->dump(path).value_or(QJsonObject()).value(QLatin1String("fields")).toObject();
    }
    static QByteArray ctOf(const QJsonObject &fields)
    {
        return QByteArray::fromBase64(fields.value(QLatin1String("ct"))
                                          .toObject()
                                          .value(QLatin1String("bytesValue"))
                                          .toString()
                                          .toLatin1());
    }
    static qint64 seqOf(const QJsonObject &fields)
    {
        return fields.value(QLatin1String("seq"))
            .toObject()
            .value(QLatin1String("integerValue"))
            .toString()
            .toLongLong();
    }
    static qint64 serverTimeOf(const QJsonObject &fields)
    {
        // An unreadable time becomes -1, below the time of any record written here, so a "later
        // than" check on it fails.
        return parseUtcMicros(fields.value(QLatin1String("serverUpdatedAt"))
                                  .toObject()
                                  .value(QLatin1String("timestampValue"))
                                  .toString())
            .value_or(-1);
    }

    struct Ran {
        int exitCode = -1;
        QString out;
    };
    // The program's control client, run against this stand-in.
    Ran ctl(const QStringList &arguments)
    {
        QProcess process;
        process.start(QStringLiteral(TL_STANDIN_PROGRAM),
            QStringList {QStringLiteral("ctl"), QStringLiteral("--data"), dir.path()} + arguments);
        const bool ended = test_support::spinUntil([&] { return process.state() == QProcess::NotRunning; },
            QDeadlineTimer(std::chrono::seconds(60)));
        EXPECT_TRUE(ended) << "ctl did not end";
        if (!ended)
            return {};
        // A crash gives -1, as does a run that did not end, so neither can pass for exit code 0.
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput())};
    }

    const QByteArray ct = QByteArray("sealed bytes of a record");
};

TEST_F(RecordControlsTest, TamperFlipsOneByteOfTheCiphertextUnderANewServerTime)
{
    write(QStringLiteral("a"), 1, ct);
    // Holds the same bytes as "a", so the result of the ctl command can be compared with that of
    // the C++ call.
    write(QStringLiteral("b"), 1, ct);
    const QJsonObject before = fieldsAt(recordPath(QStringLiteral("a")));

    ASSERT_TRUE(standin->tamper(recordPath(QStringLiteral("a"))));
    const QJsonObject after = fieldsAt(recordPath(QStringLiteral("a")));
    const QByteArray changed = ctOf(after);
    // Has to stop the test on failure, as the loop indexes both arrays by the size of ct.
    ASSERT_EQ(changed.size(), ct.size());
    int differing = 0;
    for (qsizetype i = 0; i < ct.size(); ++i)
        differing += changed[i] != ct[i] ? 1 : 0;
    EXPECT_EQ(differing, 1);
    // A reader that asks for records after the last time it saw would miss a tampered record that
    // kept its old time.
    EXPECT_GT(serverTimeOf(after), serverTimeOf(before));
    EXPECT_EQ(seqOf(after), 1) << "nothing else changes";

    EXPECT_EQ(ctl({QStringLiteral("tamper"), recordPath(QStringLiteral("b"))}).exitCode, 0);
    // Equal bytes show that both routes change the same byte in the same way.
    EXPECT_EQ(ctOf(fieldsAt(recordPath(QStringLiteral("b")))), changed);

    EXPECT_FALSE(standin->tamper(recordPath(QStringLiteral("missing"))));
    EXPECT_FALSE(standin->tamper(kFolder)) << "a document folder is no record";
    EXPECT_NE(ctl({QStringLiteral("tamper"), recordPath(QStringLiteral("missing"))}).exitCode, 0);
}

TEST_F(RecordControlsTest, ReplayWritesBackTheVersionTheLastCommitReplaced)
{
    write(QStringLiteral("a"), 1, ct);
    write(QStringLiteral("a"), 2, ct);
    write(QStringLiteral("b"), 1, ct);
    write(QStringLiteral("b"), 2, ct);
    write(QStringLiteral("c"), 1, ct);
    // "c" is written last, so its time is the newest in the folder. The replayed "a" has to come
    // after it, not just after its own earlier time. With a single version, "c" also serves as the
    // record that cannot be replayed.
    const qint64 latest = serverTimeOf(fieldsAt(recordPath(QStringLiteral("c"))));

    ASSERT_TRUE(standin->replay(recordPath(QStringLiteral("a"))));
    const QJsonObject replayed = fieldsAt(recordPath(QStringLiteral("a")));
    // Seq 2 replaced seq 1, so the replay brings back 1.
    EXPECT_EQ(seqOf(replayed), 1);
    EXPECT_GT(serverTimeOf(replayed), latest) << "seen after any cursor";
    // A replay is no commit: the same earlier version can be served again.
    ASSERT_TRUE(standin->replay(recordPath(QStringLiteral("a"))));
    EXPECT_EQ(seqOf(fieldsAt(recordPath(QStringLiteral("a")))), 1);

    // "b" has its own two versions, so this result does not depend on the replays of "a".
    EXPECT_EQ(ctl({QStringLiteral("replay"), recordPath(QStringLiteral("b"))}).exitCode, 0);
    EXPECT_EQ(seqOf(fieldsAt(recordPath(QStringLiteral("b")))), 1);

    EXPECT_FALSE(standin->replay(recordPath(QStringLiteral("c")))) << "no earlier version";
    EXPECT_NE(ctl({QStringLiteral("replay"), recordPath(QStringLiteral("c"))}).exitCode, 0);
}

TEST_F(RecordControlsTest, MoveCopiesTheRecordIntoAnotherDocumentsFolder)
{
    write(QStringLiteral("a"), 1, ct);
    write(QStringLiteral("b"), 1, ct);
    const QJsonObject original = fieldsAt(recordPath(QStringLiteral("a")));

    // The copy keeps its record id under the new folder, and the call returns its full path.
    EXPECT_EQ(standin->move(recordPath(QStringLiteral("a")), kOtherFolder),
        recordPath(QStringLiteral("a"), kOtherFolder));
    const QJsonObject copy = fieldsAt(recordPath(QStringLiteral("a"), kOtherFolder));
    EXPECT_EQ(ctOf(copy), ct);
    // The copy gets a time of its own, later than the original's, so it too comes as news to a
    // reader of the other folder.
    EXPECT_GT(serverTimeOf(copy), serverTimeOf(original));
    EXPECT_EQ(fieldsAt(recordPath(QStringLiteral("a"))), original) << "the original stays";

    const Ran moved = ctl({QStringLiteral("move"), recordPath(QStringLiteral("b")), kOtherFolder});
    EXPECT_EQ(moved.exitCode, 0);
    // The command prints the new path; trimming drops the line end.
    EXPECT_EQ(moved.out.trimmed(), recordPath(QStringLiteral("b"), kOtherFolder));
    EXPECT_EQ(ctOf(fieldsAt(recordPath(QStringLiteral("b"), kOtherFolder))), ct);

    EXPECT_FALSE(standin->move(recordPath(QStringLiteral("a")), QStringLiteral("sync_docs/x/documents")))
        << "not a document's folder";
    // A target with ".." in it is refused, not resolved to the folder d3.
    EXPECT_FALSE(standin->move(recordPath(QStringLiteral("a")), kOtherFolder + QStringLiteral("/../d3")));
    EXPECT_FALSE(standin->move(recordPath(QStringLiteral("missing")), kOtherFolder));
}

} // namespace
} // namespace tl::standin::test
