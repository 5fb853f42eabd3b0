// The quit with a staged update: from the close handling's start until the
// swap helper is started, over a staged tree of 2,000 files (125 MiB), against
// 1 s plus 1.3x `sha256sum` of the tree's files; and the tree's re-check alone
// against that `sha256sum`. Rounds alternate, each on a warm page cache.
//   build-rel/bench/update_install_bench [rounds] [folder on the disk to use]
#include "paired_rounds.h"
#include "tl_core/io/atomic_write.h"
#include "tl_core/time/clock.h"
#include "tl_net/http_client.h"
#include "tl_update/artifact_download.h"
#include "tl_update/update_lifecycle.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <chrono>
#include <cstdlib>

using namespace tl;
using namespace tl::bench;

namespace {

// Lays out an installed folder and a staged update in a temporary directory, records the update as
// staged, and times the close handling up to the moment it asks for the helper to be started. The
// launcher only notes the time, so no process is swapped and the same staged tree serves every
// round. Each round then times the tree's digest alone and sha256sum over the same files. The tree
// has to be complete before its digest is taken, and the record written before the first close.
constexpr int kFiles = 2'000;
constexpr int kFileBytes = 64 * 1024;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        std::abort();
}

// Notes when the helper would have started.
class TimedLauncher final : public update::ProcessLauncher {
public:
    bool startDetached(const QString &, const QStringList &) override
    {
        startedAt = std::chrono::steady_clock::now();
        // Reports success although nothing was started, so the close handling goes on as after a
        // real start.
        return true;
    }
    // Stays at the clock's epoch until a start is asked for, which lets main tell that the
    // launcher was not reached.
    std::chrono::steady_clock::time_point startedAt;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    QTemporaryDir work(argc > 2 ? QString::fromLocal8Bit(argv[2]) + QStringLiteral("/install-bench-XXXXXX")
                                : QDir::tempPath() + QStringLiteral("/install-bench-XXXXXX"));
    const QString install = work.path() + QStringLiteral("/opt/tillora");
    // The staged tree lies beside the install folder, under tillora.updates, and not inside it.
    const QString ready = install + QStringLiteral(".updates/ready/2.7.0");
    writeFile(install + QStringLiteral("/tl_update_helper"), "helper");
    writeFile(install + QStringLiteral("/tl_update_helper.sha256"),
        QCryptographicHash::hash("helper", QCryptographicHash::Sha256).toHex());
    writeFile(ready + QStringLiteral("/tillora"), "host");
    writeFile(ready + QStringLiteral("/data/libtillora_app.so"), "module");
    writeFile(ready + QStringLiteral("/tl_update_helper"), "helper");
    QByteArray bytes(kFileBytes, '\0');
    for (int i = 0; i < kFiles; ++i) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(bytes.data()), kFileBytes / 4);
        // 100 files to a folder, so the 2,000 files fill d0 to d19.
        writeFile(ready + QStringLiteral("/data/d%1/f%2.bin").arg(i / 100).arg(i), bytes);
    }

    SystemClock clock;
    AtomicFileWriter writer;
    net::QtHttpClient http;
    update::UpdateService service({.supportDirectory = work.path() + QStringLiteral("/support"),
                                      .feed = std::nullopt,
                                      .runningVersion = QStringLiteral("2.0.0"),
                                      .runningSequence = 3},
        http, writer);
    // Taken once, after the last file is written; a file added or changed later would no longer
    // match the recorded digest. Reading the whole tree here also warms the page cache for the
    // first round.
    const QString tree = awaited(update::treeSha256(ready));
    awaited([&]() -> QCoro::Task<bool> {
        auto written = service.stagedRecord().write({QStringLiteral("2.7.0"), 7, QStringLiteral("u"),
            QString(64, QLatin1Char('a')), 1, ready, QStringLiteral("s"), tree});
        // The record has to be written before the first round, whose close handling looks for a
        // staged update.
        co_await written;
        co_return true;
    }());
    std::printf("staged tree: %d files, %.0f MiB\n", kFiles + 3, double(kFiles) * kFileBytes / (1 << 20));

    const auto sha256sum = [&] {
        QProcess process;
        process.setStandardOutputFile(QProcess::nullDevice());
        // The path goes in as the shell's $0, so it needs no quoting inside the script. The +
        // hands many files to one sha256sum instead of starting one process per file.
        process.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("find \"$0\" -type f -exec sha256sum {} +"), ready});
        if (!process.waitForFinished(-1) || process.exitCode() != 0)
            std::abort();
    };
    std::vector<double> quits;
    std::vector<double> checks;
    std::vector<double> tools;
    std::vector<double> allowed;
    for (int round = 0; round < rounds; ++round) {
        // A new launcher each round, so a start noted in an earlier round cannot stand in for this
        // one.
        TimedLauncher launcher;
        update::UpdateEngine engine(service, clock, {.roots = {install + QStringLiteral(".updates")}});
        update::UpdateLifecycle lifecycle(engine, launcher,
            {.installDirectory = install,
                .executableName = QStringLiteral("tillora"),
                .recoveryDirectory = work.path() + QStringLiteral("/recovery"),
                .pid = 1},
            clock);
        const auto start = std::chrono::steady_clock::now();
        awaited([&]() -> QCoro::Task<bool> {
            auto closed = lifecycle.handleClose();
            co_await closed;
            co_return true;
        }());
        if (launcher.startedAt < start)
            return 1; // the helper was never reached
        // Ends at the launcher's note, so whatever the close handling does after that is not
        // counted.
        quits.push_back(std::chrono::duration<double, std::milli>(launcher.startedAt - start).count());
        checks.push_back(millisOf([&] { (void)awaited(update::treeSha256(ready)); }));
        const double tool = millisOf(sha256sum);
        tools.push_back(tool);
        // The allowance follows this round's own sha256sum: 100 ms there allows 1000 + 130 = 1130
        // ms for the quit.
        allowed.push_back(1000.0 + 1.3 * tool);
    }
    printHeader();
    printRow("tree re-check at quit vs sha256sum of its files", figuresOf(checks), figuresOf(tools), 1.3);
    // The factor is 1.0 because the allowed times already include the extra second and the 1.3.
    printRow(
        "quit until the helper starts vs 1 s + 1.3x sha256sum", figuresOf(quits), figuresOf(allowed), 1.0);
    return 0;
}
