// Turning encryption on for the 100,000-transaction document and changing
// its password, through the path the dialogs take (the document passwords'
// jobs over the document manager, at the real key-derivation cost), against
// what the work cannot go below: a raw sqlcipher_export of the same file
// plus one key derivation, and one derivation plus the re-key of both slots.
//
//   build-rel/bench/encryption_bench --benchmark_repetitions=5 \
//       --benchmark_enable_random_interleaving=true
#include "bench_document.h"

#include "tl_crypto_local/document_encryption_service.h"
#include "tl_crypto_local/sodium_handle.h"
#include "tl_crypto_local/tl_keys_container.h"
#include "tl_document/backup_service.h"
#include "tl_document/document_lock.h"
#include "tl_document/document_manager.h"
#include "tl_document/process_probe.h"
#include "tl_document/recent_documents.h"
#include "tl_core/io/atomic_write.h"
#include "tl_state/document_passwords.h"
#include "tl_testing/task_result.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <sqlite3.h>

#include <functional>
#include <map>
#include <string>
#include <memory>

namespace {

// The five benchmarks time password work on an encrypted document, two through the application's
// own jobs and three through bare SQLite and key-derivation calls that serve as their floors. One
// seed file is built once per process, and the document benchmarks work on copies of it. The two
// job benchmarks share one manager that outlives them, so a document opened by one is still
// current when the other, or a repetition, begins. Jobs advance while spinUntil pumps the event
// loop, so waiting any other way on the main thread would stall them.
constexpr int kTransactions = 100000;

// Created on the first call. Documents calls it while being constructed, so the directory is
// destroyed after the manager whose files lie in it.
QTemporaryDir &benchDir()
{
    // On tmpfs: the disk's speed is not what is measured.
    static QTemporaryDir dir(QStringLiteral("/dev/shm/tl-encryption-bench-XXXXXX"));
    return dir;
}

// Seeding happens on the first call. main makes that call before any benchmark runs, which keeps
// the cost out of the timings.
const QString &seedPath()
{
    static const QString path
        = seedDocument(benchDir().filePath(QStringLiteral("seed.tldb")), kTransactions, kTransactions / 10);
    return path;
}

// Polls without sleeping: processEvents returns once nothing is pending, so a finished job is
// noticed promptly at the price of a busy core.
void spinUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(std::chrono::minutes(5));
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    // The loop ends on success or on the deadline, so the condition is asked again to tell them
    // apart. A stuck job aborts the run instead of yielding a number.
    if (!done())
        qFatal("the benchmark's work did not finish");
}

// Takes the task by value, so it stays alive here until its result has been read.
template<class T> T wait(QCoro::Task<T> task)
{
    spinUntil([&] { return task.isReady(); });
    return tl::test_support::resultOf(task);
}

class LiveProbe final : public tl::document::ProcessProbe {
public:
    tl::document::Liveness isAlive(qint64, const std::optional<QString> &) const override
    {
        // The same answer for whichever process is asked about, so the machine's real processes
        // have no influence through this probe.
        return tl::document::Liveness::dead;
    }
    qint64 ownPid() const override { return 1; }
    std::optional<QString> hostName() const override { return QStringLiteral("bench"); }
    QString ownImage() const override { return QStringLiteral("tillora"); }
    QString osName() const override { return QStringLiteral("linux"); }
};

// A view, not a copy: the array must outlive the span and stay unmodified. The passwords and code
// below live as long as the process, so a running job can still read them.
std::span<const unsigned char> bytesOf(const QByteArray &b)
{
    return {reinterpret_cast<const unsigned char *>(b.constData()), std::size_t(b.size())};
}

const QByteArray kPassword("correct horse battery");
const QByteArray kOtherPassword("staple battery horse");
const QByteArray kCode(15, '\x21');

// The manager and the passwords the dialogs use, at the real costs.
struct Documents {
    Documents()
        : support(benchDir().filePath(QStringLiteral("support")))
    {
        QDir().mkpath(support);
        manager = std::make_unique<tl::document::DocumentManager>(tl::document::DocumentManagerOptions {
            .clock = &benchClock(),
            .backups = &backups,
            .homePath = QDir(support).filePath(QStringLiteral("tillora.db")),
            .lock = &lock,
            .recents = &recents,
            .sodium = &sodium});
        // Boot runs as a task, so it is waited for here; the benchmarks may then open documents
        // straight away.
        manager->start();
        wait(manager->bootFinished());
    }
    // Members are built in this order and destroyed in reverse. The manager holds pointers to the
    // clock, backups, lock, recents and sodium, so it must stay declared after those members.
    QString support;
    const tl::crypto::Sodium sodium = tl::crypto::loadSodium();
    tl::document::BackupService backups {support, benchDir().path(), benchClock()};
    LiveProbe probe;
    tl::document::MachineIdentity machine {benchDir().path()};
    tl::document::DocumentLock lock {probe, machine, benchClock()};
    tl::AtomicFileWriter writer;
    tl::document::RecentDocuments recents {tl::document::recentsFilePath(benchDir().path()), writer};
    std::unique_ptr<tl::document::DocumentManager> manager;
    // Built while manager is still null, since the constructor body fills it later. The lambda
    // therefore looks the manager up at each call, and its captured this means the object must not
    // move.
    tl::DocumentPasswords passwords {{.manager = [this] { return manager.get(); }}};
};

Documents &documents()
{
    static Documents d;
    return d;
}

// Removes the old keys file as well as the old document, because keys from an earlier round would
// otherwise sit beside a plain copy. QFile::copy refuses to overwrite, so the removal must come
// first.
QString freshCopy(const QString &name)
{
    const QString path = benchDir().filePath(name);
    for (const QString &left : {path, tl::crypto::DocumentEncryptionService::tlKeysPath(path)})
        QFile::remove(left);
    if (!QFile::copy(seedPath(), path))
        qFatal("the seed document could not be copied");
    return path;
}

void BM_EnableEncryption(benchmark::State &state)
{
    Documents &d = documents();
    int round = 0;
    std::int64_t lastTotal = 0;
    // Where the time goes, from the moments the line is told of each step.
    std::map<std::int64_t, double> stageMs;
    for (auto _ : state) {
        state.PauseTiming();
        // Makes the home document current first, so the file replaced next is not the open one.
        // With one iteration per repetition, round restarts at 0 and the same name comes back each
        // time.
        wait(d.manager->openDocument(d.manager->homePath()));
        const QString path = freshCopy(QStringLiteral("enable-%1.tldb").arg(round++ % 2));
        wait(d.manager->openDocument(path));
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        const tl::Job<QStringList> job = d.passwords.startEnableEncryption(bytesOf(kPassword), bytesOf(kCode));
        // Maps steps done to the nanoseconds when that count was reported. A count reported twice
        // keeps its later time.
        std::map<std::int64_t, qint64> reached {{0, 0}};
        const auto watch = job.progress().subscribe([&] { reached[job.progress().value().done] = clock.nsecsElapsed(); });
        auto waiting = job.result();
        spinUntil([&] { return waiting.isReady(); });
        state.PauseTiming();
        // A key meant to sort after the real step counts, so the last stage ends when the job
        // does.
        reached[1000000] = clock.nsecsElapsed();
        qint64 previous = 0;
        // Each gap is credited to the count that opened it. Reports of 1 at 40 ms and 2 at 100 ms
        // with the end at 130 ms give stage 0 40, stage 1 60 and stage 2 30.
        for (auto it = reached.begin(); it != reached.end(); ++it) {
            if (it == reached.begin())
                continue;
            stageMs[std::prev(it)->first] += double(it->second - previous) / 1e6;
            previous = it->second;
        }
        if (!tl::test_support::resultOf(waiting))
            qFatal("encryption failed");
        lastTotal = job.progress().value().total;
        state.ResumeTiming();
    }
    state.counters["steps"] = double(lastTotal);
    // Stage n runs from the report of n steps done to the next report.
    for (const auto &[done, ms] : stageMs)
        state.counters["stage" + std::to_string(done) + "_ms"]
            = benchmark::Counter(ms / double(state.iterations()));
}

// The same file exported raw into an encrypted copy, and one derivation at
// the parameters a slot is written with.
void BM_RawExportPlusKdf(benchmark::State &state)
{
    const tl::crypto::Sodium sodium = tl::crypto::loadSodium();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = freshCopy(QStringLiteral("raw-%1.tldb").arg(round++ % 2));
        const QString target = path + QStringLiteral(".enc");
        // The export creates the tables in the target, so a copy left from an earlier round would
        // make it fail.
        QFile::remove(target);
        state.ResumeTiming();
        sqlite3 *db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        sqlite3_stmt *attach = nullptr;
        const QByteArray file = target.toUtf8();
        // SQLCipher takes 64 hex digits in this form as the raw 32-byte key and skips its own
        // passphrase derivation. The only derivation timed is the Argon2id one below.
        const QByteArray keyText = "x'" + QByteArray(64, 'a') + "'";
        sqlite3_prepare_v2(db, "ATTACH DATABASE ?1 AS encrypted KEY ?2;", -1, &attach, nullptr);
        sqlite3_bind_text(attach, 1, file.constData(), int(file.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(attach, 2, keyText.constData(), int(keyText.size()), SQLITE_TRANSIENT);
        // ATTACH returns no rows, so success is SQLITE_DONE, not SQLITE_ROW.
        const int attached = sqlite3_step(attach);
        sqlite3_finalize(attach);
        if (attached != SQLITE_DONE
            || sqlite3_exec(db, "SELECT sqlcipher_export('encrypted');", nullptr, nullptr, nullptr) != SQLITE_OK
            || sqlite3_exec(db, "DETACH DATABASE encrypted;", nullptr, nullptr, nullptr) != SQLITE_OK)
            qFatal("the raw export failed: %s", sqlite3_errmsg(db));
        sqlite3_close(db);
        const QByteArray salt(16, '\x05');
        benchmark::DoNotOptimize(tl::crypto::deriveKeyArgon2id(
            sodium, tl::crypto::CryptoParams::currentVersion, bytesOf(kPassword), salt));
    }
}

void BM_ChangePassword(benchmark::State &state)
{
    Documents &d = documents();
    wait(d.manager->openDocument(d.manager->homePath()));
    const QString path = freshCopy(QStringLiteral("change.tldb"));
    wait(d.manager->openDocument(path));
    (void)wait(d.manager->enableEncryption(bytesOf(kPassword), bytesOf(kCode)));
    // Tracks which password the document has now. Each change must start from the one the last
    // change set, so the pair swaps only after a success.
    bool flipped = false;
    for (auto _ : state) {
        const QByteArray &from = flipped ? kOtherPassword : kPassword;
        const QByteArray &to = flipped ? kPassword : kOtherPassword;
        const tl::Job<void> job = d.passwords.startChangePassword(bytesOf(to), bytesOf(kCode), bytesOf(from));
        auto waiting = job.result();
        spinUntil([&] { return waiting.isReady(); });
        if (!tl::test_support::resultOf(waiting))
            qFatal("the password change failed");
        flipped = !flipped;
    }
}

// One derivation (the current password's) and the re-key of both slots as
// it is written: the container built and written once.
void BM_KdfPlusRekey(benchmark::State &state)
{
    const tl::crypto::Sodium sodium = tl::crypto::loadSodium();
    const QByteArray salt(16, '\x05');
    const QByteArray id(16, '\x07');
    const QByteArray key(32, '\x09');
    const QString target = benchDir().filePath(QStringLiteral("rekey.tlkeys"));
    for (auto _ : state) {
        benchmark::DoNotOptimize(tl::crypto::deriveKeyArgon2id(
            sodium, tl::crypto::CryptoParams::currentVersion, bytesOf(kPassword), salt));
        const QByteArray written
            = tl::crypto::buildTlKeysContainer(sodium, id, bytesOf(key), bytesOf(kOtherPassword), bytesOf(kCode))
                  .serialize();
        // Declared inside the loop so that its destructor flushes and closes the file within the
        // timed pass.
        QFile file(target);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(written);
    }
}

// One derivation alone: the floor of an unlock.
void BM_OneKdf(benchmark::State &state)
{
    const tl::crypto::Sodium sodium = tl::crypto::loadSodium();
    const QByteArray salt(16, '\x05');
    for (auto _ : state)
        benchmark::DoNotOptimize(tl::crypto::deriveKeyArgon2id(
            sodium, tl::crypto::CryptoParams::currentVersion, bytesOf(kPassword), salt));
}

} // namespace

// Wall time is used because CPU time of the main thread would miss work done on other threads. One
// iteration per run leaves the sample count to the repetitions flag.
BENCHMARK(BM_EnableEncryption)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_RawExportPlusKdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ChangePassword)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_KdfPlusRekey)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_OneKdf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char **argv)
{
    // Must exist before any benchmark waits, since spinUntil relies on its event loop.
    QCoreApplication app(argc, argv);
    (void)seedPath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
