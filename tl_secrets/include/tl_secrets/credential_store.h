#pragma once

#include "tl_secrets/secure_key_value_store.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QString>

#include <coroutine>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tl {

// The operating system's store of secrets; an entry is named by a service
// and a key. Each call completes once the store has answered: a store that
// cannot be reached, is locked or refuses throws, a missing entry reads as
// none and its removal completes normally. Secrets never reach a log or a
// failure's detail.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> read(QString service, QString key) = 0;
    [[nodiscard]] virtual QCoro::Task<void> write(QString service, QString key, QString secret) = 0;
    [[nodiscard]] virtual QCoro::Task<void> remove(QString service, QString key) = 0;
};

// For the tests: entries held in the process.
class MemoryCredentialStore final : public CredentialStore {
public:
    QCoro::Task<std::optional<QString>> read(QString service, QString key) override;
    QCoro::Task<void> write(QString service, QString key, QString secret) override;
    QCoro::Task<void> remove(QString service, QString key) override;

    [[nodiscard]] std::optional<QString> entry(const QString &service, const QString &key) const;
    [[nodiscard]] qsizetype size() const { return m_entries.size(); }
    // Every call fails, as an unreachable or locked store does.
    bool failing = false;
    // After this many more writes succeed every call fails; negative: never.
    int writesBeforeFailure = -1;
    int writes = 0;

private:
    QHash<std::pair<QString, QString>, QString> m_entries;
};

// The market-data keys' store: one service of the credential store. Keys
// an older version kept in the owner-only key file move in before the first
// call is answered; the file goes once the store has confirmed every write
// and stays when one failed, which `moveFailed` hears once. Nothing is ever
// kept in a plain file in the store's stead.
class CredentialKeyValueStore final : public SecureKeyValueStore {
public:
    struct Options {
        CredentialStore &store;
        QString service;
        QString keyFile = {}; // empty: nothing to move
        std::function<void()> moveFailed = {};
    };
    explicit CredentialKeyValueStore(Options options);
    ~CredentialKeyValueStore() override;
    CredentialKeyValueStore(const CredentialKeyValueStore &) = delete;
    CredentialKeyValueStore &operator=(const CredentialKeyValueStore &) = delete;

    [[nodiscard]] Kind kind() const override { return Kind::systemStore; }
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<void> write(QString key, QString value) override;
    QCoro::Task<void> remove(QString key) override;

private:
    struct Moved {
        CredentialKeyValueStore *self;
        [[nodiscard]] bool await_ready() const noexcept { return self->m_moved; }
        void await_suspend(std::coroutine_handle<> waiter) { self->m_waiting.push_back(waiter); }
        void await_resume() const noexcept { }
    };
    QCoro::Task<void> moveKeyFile();
    QCoro::Task<void> untilMoved();

    Options m_options;
    bool m_moveStarted = false;
    bool m_moved = false;
    std::vector<std::coroutine_handle<>> m_waiting;
};

} // namespace tl
