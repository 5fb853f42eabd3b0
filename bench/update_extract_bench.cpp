// Verifying and unpacking an update: a 200 MiB tar.gz of 5,000 files through
// verifyAndExtractArtifact against `sha256sum` plus `tar xzf` of the same
// archive on the same disk; and the longest the UI thread's event loop went
// without turning meanwhile.
//   build-rel/bench/update_extract_bench [rounds] [folder on the disk to use]
#include "paired_rounds.h"
#include "tl_update/archive_extract.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdlib>

using namespace tl;
using namespace tl::bench;

namespace {

// Packs random files into an archive, then alternates between the updater's own verify-and-extract
// and the two command line tools on that archive. A 1 ms timer runs during the updater's part and
// records the longest gap between two turns of the event loop. Both outputs are deleted between
// rounds, outside the timed sections, so each round unpacks into a fresh folder.
constexpr int kFiles = 5'000;
constexpr int kFileBytes = 40 * 1024; // 5,000 of them: about 200 MiB, which gzip cannot shrink

void run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // Waits without a limit, because the default of 30 seconds could end the wait while a slow
    // disk is still working.
    if (!process.waitForFinished(-1) || process.exitCode() != 0)
        std::abort();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    QTemporaryDir work(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/extract-bench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/extract-bench-XXXXXX"));
    const QString source = work.path() + QStringLiteral("/source");
    QByteArray bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
        // 100 files to a folder, so file 4999 lands in d49.
        const QString folder = source + QStringLiteral("/d%1").arg(i / 100);
        QDir().mkpath(folder);
        // Fills the buffer as 10,240 words of 4 bytes, which needs kFileBytes to stay a multiple
        // of 4.
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), kFileBytes / 4);
        QFile file(folder + QStringLiteral("/f%1.bin").arg(i));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != kFileBytes)
            return 1;
    }
    const QString archive = work.path() + QStringLiteral("/update.tar.gz");
    // Packing "." from inside the source keeps the temporary folder's path out of the entry names.
    run(QStringLiteral("tar"),
        {QStringLiteral("czf"), archive, QStringLiteral("-C"), source, QStringLiteral(".")});
    QDir(source).removeRecursively();
    QFile file(archive);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    const QString digest = QString::fromLatin1(hash.result().toHex());
    std::printf("archive: %.1f MiB, %d files\n", double(file.size()) / (1 << 20), kFiles);

    std::vector<double> ours;
    std::vector<double> tools;
    qint64 longestStall = 0;
    for (int round = 0; round < rounds; ++round) {
        const QString ready = work.path() + QStringLiteral("/ready");
        QElapsedTimer sinceTurn;
        QTimer ticker;
        // Each tick reads the milliseconds since the last one and starts the count again. If
        // something holds the loop for 30 ms, the next tick reads about 30. The maximum is kept
        // over all rounds.
        QObject::connect(
            &ticker, &QTimer::timeout, [&] { longestStall = std::max(longestStall, sinceTurn.restart()); });
        ours.push_back(millisOf([&] {
            // Has to run before the ticker, whose first tick already reads the elapsed time.
            sinceTurn.start();
            ticker.start(1);
            awaited([&]() -> QCoro::Task<bool> {
                auto done = update::verifyAndExtractArtifact(archive, ready, digest);
                co_await done;
                co_return true;
            }());
            ticker.stop();
        }));
        QDir(ready).removeRecursively();
        const QString target = work.path() + QStringLiteral("/tar");
        // tar's -C needs a folder that exists.
        QDir().mkpath(target);
        tools.push_back(millisOf([&] {
            run(QStringLiteral("sha256sum"), {archive});
            run(QStringLiteral("tar"), {QStringLiteral("xzf"), archive, QStringLiteral("-C"), target});
        }));
        QDir(target).removeRecursively();
    }
    printHeader();
    printRow("verify + extract 200 MiB tar.gz, 5,000 files vs sha256sum + tar xzf", figuresOf(ours),
        figuresOf(tools), 1.3);
    std::printf("longest UI-thread stall meanwhile: %lld ms (limit 50 ms) %s\n",
        static_cast<long long>(longestStall), longestStall <= 50 ? "met" : "MISSED");
    return 0;
}
