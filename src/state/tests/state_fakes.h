#pragma once

#include "tl_document/document_database.h"

#include "tl_core/time/clock.h"
#include "tl_store/app_database.h"

#include <QDir>

#include <memory>
#include <vector>

namespace tl::test_support {

// A document database on the test thread: run() works on a real document
// file at once; watches deliver only what the test pushes.
class FakeDocumentDatabase final : public DocumentDatabase {
public:
    explicit FakeDocumentDatabase(const QString &path)
        : m_db(db::AppDatabase::forFile(path, m_clock))
    {
    }

    db::AppDatabase &db() { return *m_db; }
    [[nodiscard]] int liveWatches() const { return int(m_watches.size()); }
    int runs = 0;
    bool failRuns = false;

    // Hands item to every live watch of its type, as if its read had given it.
    template<class T> void push(T item)
    {
        for (auto *w : std::vector(m_watches)) {
            try {
                w->deliver(std::any(item), nullptr);
            } catch (const std::bad_any_cast &) {
                // a watch of another list
            }
        }
    }
    void fail(std::exception_ptr error)
    {
        for (auto *w : std::vector(m_watches))
            w->deliver({}, error);
    }

protected:
    struct FakeWatch final : Subscription {
        FakeDocumentDatabase *owner;
        ErasedDeliver deliver;
        FakeWatch(FakeDocumentDatabase *o, ErasedDeliver d)
            : owner(o)
            , deliver(std::move(d))
        {
            owner->m_watches.push_back(this);
        }
        ~FakeWatch() override { std::erase(owner->m_watches, this); }
    };
    std::unique_ptr<Subscription> watchErased(
        QList<db::WatchedTable>, ErasedRead, ErasedDeliver deliver) override
    {
        return std::make_unique<FakeWatch>(this, std::move(deliver));
    }
    QCoro::Task<std::any> runErased(ErasedRead fn) override
    {
        ++runs;
        if (failRuns)
            throw std::runtime_error("the database is gone");
        co_return fn(*m_db);
    }

private:
    ManualClock m_clock; // before the document, which reads it
    std::unique_ptr<db::AppDatabase> m_db;
    std::vector<FakeWatch *> m_watches;
};

} // namespace tl::test_support
