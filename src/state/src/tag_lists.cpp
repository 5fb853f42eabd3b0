/*
 * Publishes the document's tags as a watched list and adds, changes and deletes them. Writes go
 * through the open database's run as closures over a TagStore, and the watch on the tags table is
 * what brings the new list to its readers; the write methods return nothing themselves. Names are
 * trimmed before they are stored.
 */
#include "tl_state/tag_lists.h"

#include "entity_lists_common.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/tag_store.h"

namespace tl {
namespace {

using db::TableRegistry;

// Reads the whole tag list afresh for a delivery, so the row ids, names and colours in it belong
// to one reading.
std::unique_ptr<Subscription> watchTags(
    DocumentDatabase &db, std::function<void(AsyncValue<QList<TagItem>>)> deliver)
{
    return db.watch<QList<TagItem>>(
        {&TableRegistry::tags},
        [](db::AppDatabase &d) {
            QList<TagItem> out;
            for (const auto &t : db::TagStore(d).tags())
                out.push_back({t.id, t.name, t.color});
            return out;
        },
        std::move(deliver));
}

} // namespace

TagLists::TagLists(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_tags(database,
          [](DocumentDatabase &db, const std::monostate &, auto deliver) {
              return watchTags(db, std::move(deliver));
          })
{
}

TagLists::~TagLists() = default;

DocumentDatabase &TagLists::open() const
{
    return entity_lists::openDocument(m_database);
}

QCoro::Task<void> TagLists::addTag(QString name, std::uint32_t color)
{
    const QString trimmed = name.trimmed();
    // The colour is widened from an unsigned value, so 0xFFFFFFFF is stored as 4294967295 and not
    // as -1.
    auto task = open().run(
        [trimmed, color](db::AppDatabase &d) { (void)db::TagStore(d).addTag(trimmed, std::int64_t(color)); });
    co_await task;
}

QCoro::Task<void> TagLists::updateTag(std::int64_t id, QString name, std::uint32_t color)
{
    const QString trimmed = name.trimmed();
    auto task = open().run([id, trimmed, color](db::AppDatabase &d) {
        db::TagStore(d).updateTag(id, trimmed, std::int64_t(color));
    });
    co_await task;
}

QCoro::Task<void> TagLists::deleteTag(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::TagStore(d).deleteTag(id); });
    co_await task;
}

} // namespace tl
