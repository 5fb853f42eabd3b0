#pragma once

#include "tl_core/io_failure.h"
#include "tl_secrets/credential_store.h"

#include <QCoro/QCoroTimer>
#include <QSet>
#include <QTimer>

namespace tl::test_support {

// Answers each call a moment later, as a store over D-Bus does, so that
// calls made together interleave at their awaits.
class SlowCredentialStore final : public CredentialStore {
public:
    explicit SlowCredentialStore(CredentialStore &inner)
        : m_inner(inner)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        auto later = pause();
        co_await std::move(later);
        auto reading = m_inner.read(service, key);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> write(QString service, QString key, QString secret) override
    {
        auto later = pause();
        co_await std::move(later);
        auto writing = m_inner.write(service, key, secret);
        co_await std::move(writing);
    }
    QCoro::Task<void> remove(QString service, QString key) override
    {
        auto later = pause();
        co_await std::move(later);
        auto removing = m_inner.remove(service, key);
        co_await std::move(removing);
    }

private:
    static QCoro::Task<void> pause()
    {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(5);
        co_await timer;
    }
    CredentialStore &m_inner;
};

// Passes calls to the store it wraps and counts them. `callsBeforeCut`
// stands in for the process ending: once that many calls went through,
// every later one fails, and what reached the inner store stays there for
// the next "process". Removals of the keys in `refusedRemovals` fail.
class ScriptedCredentialStore final : public CredentialStore {
public:
    explicit ScriptedCredentialStore(CredentialStore &inner, int callsBeforeCut = -1)
        : callsBeforeCut(callsBeforeCut)
        , m_inner(inner)
    {
    }
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override
    {
        pass();
        ++reads;
        auto reading = m_inner.read(service, key);
        co_return co_await std::move(reading);
    }
    QCoro::Task<void> write(QString service, QString key, QString secret) override
    {
        pass();
        auto writing = m_inner.write(service, key, secret);
        co_await std::move(writing);
    }
    QCoro::Task<void> remove(QString service, QString key) override
    {
        pass();
        if (refusedRemovals.contains(key))
            throw ClientFailure(QStringLiteral("the credential store refused the removal"));
        auto removing = m_inner.remove(service, key);
        co_await std::move(removing);
    }

    int callsBeforeCut;
    int calls = 0;
    int reads = 0;
    QSet<QString> refusedRemovals;

private:
    void pass()
    {
        if (callsBeforeCut >= 0 && calls >= callsBeforeCut)
            throw ClientFailure(QStringLiteral("the process ended here"));
        ++calls;
    }
    CredentialStore &m_inner;
};

} // namespace tl::test_support
