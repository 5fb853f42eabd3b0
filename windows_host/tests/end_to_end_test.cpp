/*
 * Runs the built host program as real child processes and judges it by exit codes, by the probe
 * file it writes and by what it leaves on disk. The fixture points every process of a test at the
 * same runtime, data and cache folders inside one temporary folder, so a later start finds what an
 * earlier one set up, while the user's own folders stay out of it. One test overlaps two processes
 * to follow a document from the second to the first. The other runs two starts one after the other
 * and reads the time marks each writes.
 */
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>

#include <gtest/gtest.h>

namespace {

// The real program, started twice as a user would: the second start hands
// its document to the first and ends.
class TwoStarts : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString probe = dir.filePath("probe.txt");

    void SetUp() override
    {
        QDir(dir.path()).mkpath("runtime");
        // The XDG rules want the runtime folder open to its owner alone, so group and others get
        // no rights here.
        QFile::setPermissions(
            dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Starts from the system environment and overrides only what ties the process to this test.
    // Without marks the variable is not set here at all, rather than set to an empty name. Errors
    // go through to the test's own output, and the call does not wait for the process to come up.
    void start(QProcess &p, const QStringList &arguments, const QString &marks = {})
    {
        auto env = QProcessEnvironment::systemEnvironment();
        if (!marks.isEmpty())
            env.insert("TL_SCREEN_MARKS", marks);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CACHE_HOME", dir.filePath("cache"));
        env.insert("TL_APP_PROBE_FILE", probe);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(TL_HOST_EXECUTABLE, arguments);
    }

    void marksOfOneStart(const QString &marks, const QString &picture);

    QStringList lines() const
    {
        QFile f(probe);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
};

TEST_F(TwoStarts, SecondStartRelaysItsDocumentToTheFirstAndExitsZero)
{
    QProcess first;
    start(first, {});
    ASSERT_TRUE(first.waitForStarted(5000));
    // The second start must come after this line is there, otherwise the order of the probe lines
    // checked below would not be fixed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().contains("ready answered"); }, 20000)) << "first start";
    EXPECT_TRUE(QFile::exists(dir.filePath("data/applications/tillora-atelio.desktop")));

    const QString document = dir.filePath("Budget 2026.tldb");
    // The file only has to exist, since the relay drops paths that name no file; "not-a-file" is
    // there to be dropped.
    QFile(document).open(QIODevice::WriteOnly);
    QProcess second;
    start(second, {document, "not-a-file"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    // The second process may end before the first has written its line, so the probe file is
    // polled rather than read once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 2; }, 10000));
    EXPECT_EQ(lines(), (QStringList {"ready answered", "openFile " + document}));
    EXPECT_EQ(first.state(), QProcess::Running);
    // The first instance would go on running; it is ended and waited for before the temporary
    // folder is removed.
    first.kill();
    first.waitForFinished(5000);
}

// The time marks a benchmark asks for: the root screen's first frame, then
// the settled start, each once, on the clock the benchmark reads; the same
// on the next start, whose first frame is the picture the first one kept.
TEST_F(TwoStarts, TheStartMarksItsFirstFrameAndThenReady)
{
    const QString picture = dir.filePath("cache/tillora-atelio/start-picture");
    marksOfOneStart(dir.filePath("marks.txt"), picture);
    ASSERT_TRUE(QFile::exists(picture));
    SCOPED_TRACE("the next start");
    marksOfOneStart(dir.filePath("marks-next.txt"), picture);
}

// A failed ASSERT leaves only this helper, not the test that called it, so the caller goes on to
// its next check.
void TwoStarts::marksOfOneStart(const QString &marks, const QString &picture)
{
    // Taken before the process exists, so it is a lower bound for both marks. The comparison needs
    // the program to write nanoseconds of the same steady clock.
    const qint64 before = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    QProcess program;
    start(program, {}, marks);
    ASSERT_TRUE(program.waitForStarted(5000));
    const auto read = [&] {
        QFile f(marks);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)
                                           : QStringList();
    };
    // The start's own marks; the screens' marks (the first page's paint) come between them.
    const auto startMarks = [&] {
        QStringList kept;
        for (const QString &line : read())
            if (line.startsWith("first-frame ") || line.startsWith("ready "))
                kept << line;
        return kept;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return startMarks().size() >= 2; }, 20000))
        << read().join('|').toStdString();
    QTest::qWait(200); // nothing more comes
    // Copied after the pause, so a mark repeated within those 200 ms makes the count 3 and fails
    // the size check below.
    const QStringList lines = startMarks();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFile::exists(picture); }, 20000)) << "the first frame was kept";
    program.kill();
    program.waitForFinished(5000);

    ASSERT_EQ(lines.size(), 2);
    // A mark is a name and a number with one space between: "ready 1500" splits into "ready" and
    // "1500".
    const QStringList frame = lines[0].split(' '), ready = lines[1].split(' ');
    ASSERT_EQ(frame.size(), 2);
    ASSERT_EQ(ready.size(), 2);
    EXPECT_EQ(frame[0], "first-frame");
    EXPECT_EQ(ready[0], "ready");
    EXPECT_LT(before, frame[1].toLongLong());
    EXPECT_LE(frame[1].toLongLong(), ready[1].toLongLong());
}

} // namespace
