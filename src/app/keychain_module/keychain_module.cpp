// The credential store's module: the operating system's store through
// QtKeychain, loaded with the store's first call (keychain_module.h).
// Exports one C entry.
#include "keychain_module.h"

#include "tl_core/io_failure.h"

#include <QCoro/QCoroSignal>
#include <QVariant>
#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>

namespace tl {

namespace {

constexpr char kFinished[] = "tlFinished";

// A job the store has not answered yet (its caller gave up waiting) is
// answered later into the job itself: it goes only once it has finished.
struct JobDeleter {
    void operator()(QKeychain::Job *job) const
    {
        if (job->property(kFinished).toBool())
            job->deleteLater();
        else
            job->setAutoDelete(true);
    }
};
template<class J> using JobHandle = std::unique_ptr<J, JobDeleter>;

template<class J> JobHandle<J> jobFor(const QString &service, const QString &key)
{
    JobHandle<J> job(new J(service));
    job->setAutoDelete(false);
    // A store that does not answer means no store: never a file in its stead.
    job->setInsecureFallback(false);
    job->setKey(key);
    return job;
}

// Runs the job to its end; throws when the store failed or did not answer.
// A missing entry is the caller's to judge.
QCoro::Task<void> finish(QKeychain::Job &job, std::chrono::milliseconds patience)
{
    // A job may finish inside start(): seen through a flag the job shares.
    const auto done = std::make_shared<bool>(false);
    QObject::connect(&job, &QKeychain::Job::finished, &job, [done, &job] {
        *done = true;
        job.setProperty(kFinished, true);
    });
    job.start();
    if (!*done) {
        auto finishing = qCoro(&job, &QKeychain::Job::finished, patience);
        const auto finished = co_await std::move(finishing);
        if (!finished && !*done)
            throw TimeoutFailure(QStringLiteral("the credential store did not answer in time"));
    }
    const QKeychain::Error error = job.error();
    if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
        throw ClientFailure(QStringLiteral("the credential store refused (%1): %2")
                                .arg(int(error))
                                .arg(job.errorString()));
}

class QtKeychainStore final : public CredentialStore {
public:
    explicit QtKeychainStore(std::chrono::milliseconds patience)
        : m_patience(patience)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString secret) override;
    QCoro::Task<void> remove(QString service, QString key) override;

private:
    std::chrono::milliseconds m_patience;
};

QCoro::Task<std::optional<QString>> QtKeychainStore::read(QString service, QString key)
{
    const auto job = jobFor<QKeychain::ReadPasswordJob>(service, key);
    auto finishing = finish(*job, m_patience);
    co_await std::move(finishing);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    co_return job->textData();
}

QCoro::Task<void> QtKeychainStore::write(QString service, QString key, QString secret)
{
    const auto job = jobFor<QKeychain::WritePasswordJob>(service, key);
    job->setTextData(secret);
    auto finishing = finish(*job, m_patience);
    co_await std::move(finishing);
    if (job->error() == QKeychain::EntryNotFound)
        throw ClientFailure(QStringLiteral("the credential store lost the entry it was given"));
}

QCoro::Task<void> QtKeychainStore::remove(QString service, QString key)
{
    const auto job = jobFor<QKeychain::DeletePasswordJob>(service, key);
    auto finishing = finish(*job, m_patience);
    co_await std::move(finishing);
}

} // namespace

} // namespace tl

// The one entry the loader looks up.
extern "C" __attribute__((visibility("default"))) tl::CredentialStore *tl_keychain_module(long long patienceMs)
{
    return new tl::QtKeychainStore(std::chrono::milliseconds(patienceMs));
}
