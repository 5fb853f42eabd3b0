#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/serial_queue.h"
#include "tl_reports/favorites.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tl {

class DocumentDatabase;

namespace favorite_keys {
// The favourites of a document, one JSON text.
inline const QString favorites = QStringLiteral("reports.favorites");
// Stored favourites text this version could not read, kept when a save
// replaces it; a later one takes the first free key with a number after it.
inline const QString unread = QStringLiteral("reports.favorites.unread");
} // namespace favorite_keys

// The favourites text of one open document.
class FavoriteReportsStore {
public:
    virtual ~FavoriteReportsStore() = default;
    // The text, or none when nothing is stored.
    virtual QCoro::Task<std::optional<QString>> read() = 0;
    // Stores the text, or deletes the row for none. `setAside`, when given,
    // is kept under a key of its own in the same transaction.
    virtual QCoro::Task<void> write(std::optional<QString> text, std::optional<QString> setAside) = 0;
};

// Over the document's settings table.
[[nodiscard]] std::unique_ptr<FavoriteReportsStore> documentFavoriteReportsStore(DocumentDatabase *database);

// The favourites of the open document, read once per document, and the
// one way they change. Loading until the first read ends, then always a
// list (a failed read gives the empty one). Changes are queued one after
// another, each on the list the one before left, and each is shown before
// its write ends. A failed write shows the stored list again and sets
// writeFailure(), which the screen shows once; the caller's task fails too,
// so it knows the change did not land. On the UI thread.
class FavoriteReportsController final : public SourcedCell<reports::FavoriteReportList, DocumentDatabase *> {
public:
    using MakeStore = std::function<std::unique_ptr<FavoriteReportsStore>(DocumentDatabase *)>;

    explicit FavoriteReportsController(
        Cell<DocumentDatabase *> &database, MakeStore makeStore = documentFavoriteReportsStore);
    ~FavoriteReportsController() override;

    QCoro::Task<reports::FavoriteAddOutcome> add(reports::FavoriteReport favorite, bool overwrite = false);
    QCoro::Task<reports::FavoriteRenameOutcome> rename(QString from, QString to, bool overwrite = false);
    QCoro::Task<void> remove(QString name);

    // The last failed write; none before the first.
    [[nodiscard]] Cell<std::exception_ptr> &writeFailure() { return m_writeFailure; }

protected:
    void start(DocumentDatabase *const &database) override;
    void stop() override;

private:
    struct Document;
    // Runs `change` on the current list after every earlier change; saves
    // what it gives unless that is the same list.
    template<class Outcome>
    QCoro::Task<Outcome> queued(
        std::function<std::pair<reports::FavoriteReportList, Outcome>(const reports::FavoriteReportList &)>
            change);

    MakeStore m_makeStore;
    std::shared_ptr<Document> m_document;
    SerialQueue<int> m_queue;
    SettableCell<std::exception_ptr> m_writeFailure {nullptr};
};

} // namespace tl
