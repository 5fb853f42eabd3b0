/*
 * Offers payee lists as live values and runs payee edits as jobs on the open document. Reading
 * goes through watches: the stored show-inactive flag is resolved first, and together with the
 * open document it decides which list a portfolio's cell subscribes to. Writing goes through
 * open() and run(), and the watches on the affected tables are what bring the new rows to readers.
 * Merging also hands back an undo that can be called later.
 */
#include "tl_state/payee_lists.h"

#include "entity_lists_common.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_store/category_store.h"
#include "tl_store/payee_merge.h"
#include "tl_store/payee_store.h"

#include <QSet>

namespace tl {
namespace {

using db::TableRegistry;
using entity_lists::deletedOf;

const QString kShowInactiveKey = QStringLiteral("payees.showInactive");

// The caller passes in the set of used ids so that one query serves the whole listing instead of
// one per row. Optional texts that are absent become empty strings, so the item can't tell a
// missing street from a blank one.
PayeeItem payeeItemOf(const db::Payee &row, const QSet<std::int64_t> &inUse)
{
    PayeeItem item;
    item.id = row.id;
    item.name = row.name;
    item.portfolioId = row.portfolioId;
    item.active = row.isActive;
    item.defaultCategoryId = row.defaultCategoryId;
    item.usedByTransactions = inUse.contains(row.id);
    const auto text = [](const std::optional<QString> &v) { return v.value_or(QString()); };
    item.details = {.street = text(row.street),
        .city = text(row.city),
        .state = text(row.state),
        .zip = text(row.zip),
        .country = text(row.country),
        .homePhone = text(row.homePhone),
        .workPhone = text(row.workPhone),
        .mobilePhone = text(row.mobilePhone),
        .email = text(row.email),
        .website = text(row.website),
        .notes = row.comment};
    return item;
}

std::unique_ptr<Subscription> watchPayees(DocumentDatabase &db, std::int64_t portfolioId, bool showInactive,
    std::function<void(AsyncValue<PayeeListing>)> deliver)
{
    // Transactions are watched because usedByTransactions depends on them, and categories because
    // their names travel in the same listing.
    return db.watch<PayeeListing>(
        {&TableRegistry::payees, &TableRegistry::categories, &TableRegistry::transactions},
        [portfolioId, showInactive](db::AppDatabase &d) {
            db::PayeeStore store(d);
            const QSet<std::int64_t> inUse = store.payeeIdsInUse();
            PayeeListing listing;
            const auto rows = showInactive ? store.allPayeesInPortfolio(portfolioId)
                                           : store.payeesInPortfolio(portfolioId);
            for (const auto &row : rows)
                listing.payees.push_back(payeeItemOf(row, inUse));
            for (const auto &c : db::CategoryStore(d).categoriesInPortfolio(portfolioId))
                listing.categories.push_back({c.id, c.name});
            return listing;
        },
        std::move(deliver));
}

std::unique_ptr<Subscription> watchDeletedPayees(
    DocumentDatabase &db, std::function<void(AsyncValue<QList<DeletedItem>>)> deliver)
{
    return db.watch<QList<DeletedItem>>(
        {&TableRegistry::payees},
        [](db::AppDatabase &d) { return deletedOf(db::PayeeStore(d).deletedPayees()); }, std::move(deliver));
}

std::unique_ptr<Subscription> watchShowInactive(
    DocumentDatabase &db, std::function<void(AsyncValue<bool>)> deliver)
{
    // A missing setting is not equal to "true", so inactive payees stay hidden until the flag is
    // switched on.
    return db.watch<bool>(
        {&TableRegistry::settings},
        [](db::AppDatabase &d) { return d.getSetting(kShowInactiveKey) == QStringLiteral("true"); },
        std::move(deliver));
}

} // namespace

PayeeLists::PayeeLists(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_showInactiveRead([db = &database] { return db->value(); },
          [](DocumentDatabase *const &db, auto deliver) -> std::unique_ptr<Subscription> {
              return db ? watchShowInactive(*db, std::move(deliver)) : nullptr;
          })
    , m_showInactive([this]() -> std::optional<bool> {
        // Empty means the flag is not known yet, which keeps the payee cells from first loading a
        // list under a guessed flag. Once loading is over, a read without data counts as false.
        const AsyncValue<bool> flag = m_showInactiveRead.value();
        if (flag.isLoading())
            return std::nullopt;
        return flag.dataOrNull() && *flag.dataOrNull();
    })
    , m_payees(
          [this](const std::int64_t &portfolio) {
              return std::make_unique<PayeesCell>(
                  [this] {
                      return std::pair {m_database.value(), m_showInactive.value()};
                  },
                  [portfolio](const std::pair<DocumentDatabase *, std::optional<bool>> &source,
                      auto deliver) -> std::unique_ptr<Subscription> {
                      // Without a document there is nothing to watch, and without a known flag the
                      // choice between all and active payees can't be made. A flag of false is
                      // still a value, so only the empty optional stops here.
                      if (!source.first || !source.second)
                          return nullptr;
                      return watchPayees(*source.first, portfolio, *source.second, std::move(deliver));
                  },
                  Disposal::whenUnread);
          },
          Disposal::whenUnread)
    , m_deletedPayees(database,
          [](DocumentDatabase &db, const std::monostate &, auto deliver) {
              return watchDeletedPayees(db, std::move(deliver));
          })
{
}

PayeeLists::~PayeeLists() = default;

DocumentDatabase &PayeeLists::open() const
{
    return entity_lists::openDocument(m_database);
}

CellFamily<std::int64_t, PayeeLists::PayeesCell>::Handle PayeeLists::payees(std::int64_t portfolioId)
{
    return m_payees.get(portfolioId);
}

QCoro::Task<void> PayeeLists::setShowInactive(bool on)
{
    auto task = open().run([on](db::AppDatabase &d) {
        d.setSetting(kShowInactiveKey, on ? QStringLiteral("true") : QStringLiteral("false"));
    });
    co_await task;
}

QCoro::Task<void> PayeeLists::addPayee(QString name)
{
    // A name of only spaces trims to nothing and ends here, before open(), so it raises no error
    // even when no document is open.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty())
        co_return;
    auto task
        = open().run([trimmed](db::AppDatabase &d) { (void)db::PayeeStore(d).getOrCreatePayee(trimmed); });
    co_await task;
}

QCoro::Task<void> PayeeLists::renamePayee(std::int64_t id, QString name)
{
    auto task = open().run([id, name](db::AppDatabase &d) { db::PayeeStore(d).renamePayee(id, name); });
    co_await task;
}

QCoro::Task<void> PayeeLists::deletePayee(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::PayeeStore(d).deletePayee(id); });
    co_await task;
}

QCoro::Task<void> PayeeLists::restorePayee(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::PayeeStore(d).restorePayee(id); });
    co_await task;
}

QCoro::Task<void> PayeeLists::purgePayee(std::int64_t id)
{
    auto task = open().run([id](db::AppDatabase &d) { db::PayeeStore(d).purgePayee(id); });
    co_await task;
}

QCoro::Task<void> PayeeLists::setPayeeActive(std::int64_t id, bool active)
{
    auto task
        = open().run([id, active](db::AppDatabase &d) { db::PayeeStore(d).setPayeeActive(id, active); });
    co_await task;
}

QCoro::Task<void> PayeeLists::setPayeePortfolio(std::int64_t id, std::optional<std::int64_t> portfolioId)
{
    auto task = open().run(
        [id, portfolioId](db::AppDatabase &d) { db::PayeeStore(d).setPayeePortfolio(id, portfolioId); });
    co_await task;
}

QCoro::Task<void> PayeeLists::setPayeeDefaultCategory(std::int64_t id, QString categoryName)
{
    // Blank text clears the default: "  " trims to empty, category stays unset and that is what
    // the store receives. " Fuel " becomes "Fuel", which is found or created.
    const QString name = categoryName.trimmed();
    auto task = open().run([id, name](db::AppDatabase &d) {
        // One transaction covers both steps, so a failed payee update does not leave a newly
        // created category behind.
        d.transaction([&] {
            std::optional<std::int64_t> category;
            if (!name.isEmpty())
                category = db::CategoryStore(d).getOrCreateCategory(name);
            db::PayeeStore(d).setPayeeDefaultCategory(id, category);
        });
    });
    co_await task;
}

QCoro::Task<void> PayeeLists::savePayeeDetails(std::int64_t id, PayeeDetailsText details)
{
    // All these fields are handed over together, so the caller must pass the unchanged ones too.
    // What the item calls notes is the comment in the store.
    auto task = open().run([id, details](db::AppDatabase &d) {
        db::PayeeStore(d).updatePayeeDetails(id,
            {.street = details.street,
                .city = details.city,
                .state = details.state,
                .zip = details.zip,
                .country = details.country,
                .homePhone = details.homePhone,
                .workPhone = details.workPhone,
                .mobilePhone = details.mobilePhone,
                .email = details.email,
                .website = details.website,
                .comment = details.notes});
    });
    co_await task;
}

QCoro::Task<MergeAnswer> PayeeLists::mergePayees(QList<std::int64_t> sourceIds, std::int64_t targetId)
{
    struct Outcome {
        std::optional<db::MergeResult> result;
        QString sourceName, targetName;
    };
    auto task = open().run([sourceIds, targetId](db::AppDatabase &d) {
        Outcome o;
        // Names are read before the merge, since the merge may take the sources out of the list. A
        // source name is kept only for a single source: ids {4} give that payee's name, while {4,
        // 7} leave it empty and the caller has sourceCount to go by.
        for (const auto &p : db::PayeeStore(d).payees()) {
            if (sourceIds.size() == 1 && p.id == sourceIds.front())
                o.sourceName = p.name;
            if (p.id == targetId)
                o.targetName = p.name;
        }
        auto merged = db::PayeeMerge(d).mergePayees(sourceIds, targetId);
        if (merged)
            o.result = *merged;
        return o;
    });
    const Outcome outcome = co_await task;
    if (!outcome.result)
        co_return MergeRefusalCode::notDistinct;
    // The undo keeps a pointer to the cell and its own copy of the result, so it does not need
    // this PayeeLists to exist any more, but the cell must. This object itself must last until the
    // merge task ends, because m_database is used after the wait.
    auto *database = &m_database;
    const db::MergeResult result = *outcome.result;
    co_return MergeDone {.sourceName = outcome.sourceName,
        .sourceCount = int(sourceIds.size()),
        .targetName = outcome.targetName,
        .replacements = result.replacements(),
        .undo = [database, result]() -> QCoro::Task<void> {
            // The document is looked up when undo is called, not when the merge was made. If none
            // is open, the undo ends without doing anything and without an error.
            if (DocumentDatabase *d = database->value()) {
                auto undoing = d->run(
                    [result](db::AppDatabase &a) { (void)db::PayeeMerge(a).undoMergePayees(result); });
                co_await undoing;
            }
        }};
}

QCoro::Task<QList<std::int64_t>> PayeeLists::unusedPayeeIds()
{
    auto task = open().run([](db::AppDatabase &d) { return db::PayeeStore(d).unusedPayeeIds(); });
    co_return co_await task;
}

QCoro::Task<QList<std::int64_t>> PayeeLists::deleteUnusedPayees()
{
    auto task = open().run([](db::AppDatabase &d) { return db::PayeeStore(d).deleteUnusedPayees(); });
    co_return co_await task;
}

QCoro::Task<void> PayeeLists::restorePayees(QList<std::int64_t> ids)
{
    // The whole list goes into one job, so the payees are not restored in a separate job per id.
    auto task = open().run([ids](db::AppDatabase &d) { db::PayeeStore(d).restorePayees(ids); });
    co_await task;
}

} // namespace tl
