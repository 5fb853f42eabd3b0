#pragma once

#include "tl_core/async/async_value.h"
#include "tl_core/async/cells.h"
#include "tl_document/shown_document.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QProperty>

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>

namespace tl {

namespace db {
class AppDatabase;
class DatabaseThread;
class WatchedTable;
struct PendingChanges;
} // namespace db

// The open document's database as the app-wide state reaches it: reads and
// writes run where the database lives and come back by value; a watch runs
// its read now and again after every commit that touched one of its tables.
// Results and errors arrive on the thread that owns this object (the UI
// thread), never after the watch's handle has gone.
class DocumentDatabase {
public:
    virtual ~DocumentDatabase() = default;

    // Defined in document_database_calls.h, which the state and the document
    // layer include and a screen never does: they name the store's types. The
    // return types are deduced there, so a caller without that header does
    // not compile.
    template<class T>
    [[nodiscard]] auto watch(QList<db::WatchedTable> tables, std::function<T(db::AppDatabase &)> read,
        std::function<void(AsyncValue<T>)> deliver);

    // The same watch, its read also told what changed since its last run
    // (everything on the first), so it can patch its last result.
    template<class T>
    [[nodiscard]] auto watchChanges(QList<db::WatchedTable> tables,
        std::function<T(db::AppDatabase &, const db::PendingChanges &)> read,
        std::function<void(AsyncValue<T>)> deliver);

    // Runs fn(AppDatabase &) on the database's thread; its result or its
    // failure comes back to the caller as a QCoro::Task.
    template<class F> [[nodiscard]] auto run(F fn);

    // The thread the database lives on, for a service that runs its own work
    // there (sync); none behind a stand-in.
    [[nodiscard]] virtual db::DatabaseThread *databaseThread() noexcept { return nullptr; }

protected:
    using ErasedRead = std::function<std::any(db::AppDatabase &)>;
    using ErasedDeliver = std::function<void(std::any, std::exception_ptr)>;
    virtual std::unique_ptr<Subscription> watchErased(
        QList<db::WatchedTable> tables, ErasedRead read, ErasedDeliver deliver)
        = 0;
    virtual QCoro::Task<std::any> runErased(ErasedRead fn) = 0;
    template<class R> QCoro::Task<R> runAs(ErasedRead fn);
    using ErasedChangesRead = std::function<std::any(db::AppDatabase &, const db::PendingChanges &)>;
    // Without change sets every run reads as a first one.
    virtual std::unique_ptr<Subscription> watchChangesErased(
        QList<db::WatchedTable> tables, ErasedChangesRead read, ErasedDeliver deliver);
};

// The open document's database over its DatabaseThread, which must outlive it.
class ThreadDocumentDatabase final : public DocumentDatabase {
public:
    explicit ThreadDocumentDatabase(db::DatabaseThread &thread)
        : m_thread(thread)
    {
    }
    [[nodiscard]] db::DatabaseThread *databaseThread() noexcept override { return &m_thread; }

protected:
    std::unique_ptr<Subscription> watchErased(
        QList<db::WatchedTable> tables, ErasedRead read, ErasedDeliver deliver) override;
    QCoro::Task<std::any> runErased(ErasedRead fn) override;
    std::unique_ptr<Subscription> watchChangesErased(
        QList<db::WatchedTable> tables, ErasedChangesRead read, ErasedDeliver deliver) override;

private:
    db::DatabaseThread &m_thread;
    // Receives the watches' results on the thread that made this object.
    QObject m_receiver;
};

// What the state needs of the document manager: the database of the open
// document and what it is called, both observable. The database is null
// while no document is open (the placeholder the manager holds while it
// switches documents). The name is held here: a source publishes it with
// publishDocument(); until then it is the home document's.
class DocumentSessionSource {
public:
    virtual ~DocumentSessionSource() = default;
    [[nodiscard]] virtual QBindable<DocumentDatabase *> openDatabase() = 0;
    [[nodiscard]] QBindable<ShownDocument> openDocument() { return QBindable<ShownDocument>(&m_document); }

protected:
    void publishDocument(const ShownDocument &document) { m_document = document; }

private:
    QProperty<ShownDocument> m_document;
};

// A session source whose document is set by hand: for tests, and for the
// entry point until the document manager takes over.
class FixedSessionSource final : public DocumentSessionSource {
public:
    explicit FixedSessionSource(DocumentDatabase *database = nullptr)
        : m_database(database)
    {
    }
    [[nodiscard]] QBindable<DocumentDatabase *> openDatabase() override
    {
        return QBindable<DocumentDatabase *>(&m_database);
    }
    void setDatabase(DocumentDatabase *database) { m_database = database; }
    void setDocument(const ShownDocument &document) { publishDocument(document); }

private:
    QProperty<DocumentDatabase *> m_database;
};

} // namespace tl
