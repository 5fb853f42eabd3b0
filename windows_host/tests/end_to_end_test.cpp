#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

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
        QFile::setPermissions(
            dir.filePath("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void start(QProcess &p, const QStringList &arguments)
    {
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", dir.filePath("runtime"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("TL_APP_PROBE_FILE", probe);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(TL_HOST_EXECUTABLE, arguments);
    }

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
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().contains("ready answered"); }, 20000)) << "first start";
    EXPECT_TRUE(QFile::exists(dir.filePath("data/applications/tillora-atelio.desktop")));

    const QString document = dir.filePath("Budget 2026.tldb");
    QFile(document).open(QIODevice::WriteOnly);
    QProcess second;
    start(second, {document, "not-a-file"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 2; }, 10000));
    EXPECT_EQ(lines(), (QStringList {"ready answered", "openFile " + document}));
    EXPECT_EQ(first.state(), QProcess::Running);
    first.kill();
    first.waitForFinished(5000);
}

} // namespace
