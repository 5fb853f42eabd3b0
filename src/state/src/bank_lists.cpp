/*
 * Keeps the bank list of the open document and carries out changes to it. Reading goes from
 * database rows to BankItem through a watch on the banks table; writing goes from BankFields to
 * BankDetails and then to BankStore, inside a job run on the database. The write methods do not
 * touch the list themselves: it is refreshed through the watch.
 */
#include "tl_state/bank_lists.h"

#include "entity_lists_common.h"
#include "tl_document/document_database_calls.h"
#include "tl_schema/table_registry.h"
#include "tl_store/app_database.h"
#include "tl_data_services/catalog_source.h"
#include "tl_store/bank_store.h"

namespace tl {
namespace {

using db::TableRegistry;

BankItem bankItemOf(const db::Bank &row)
{
    // A missing optional column becomes an empty string, so null and empty look the same from here
    // on.
    const auto text = [](const std::optional<QString> &v) { return v.value_or(QString()); };
    return {.id = row.id,
        .fields = {.name = row.name,
            .country = row.country,
            .address = row.address,
            .phone = row.phone,
            .website = row.website,
            .comment = text(row.comment),
            .bankNumber = text(row.bankNumber),
            .swiftCode = text(row.swiftCode),
            .transferCode = text(row.transferCode)}};
}

// The first five fields lose outer spaces, so " Alpha " is stored as "Alpha"; the comment and the
// codes pass through as typed, and an empty one is passed on as an empty string, not as null.
db::BankDetails bankDetailsOf(const BankFields &f)
{
    return {.name = f.name.trimmed(),
        .country = f.country.trimmed(),
        .address = f.address.trimmed(),
        .phone = f.phone.trimmed(),
        .website = f.website.trimmed(),
        .comment = f.comment,
        .bankNumber = f.bankNumber,
        .swiftCode = f.swiftCode,
        .transferCode = f.transferCode};
}

std::unique_ptr<Subscription> watchBanks(
    DocumentDatabase &db, std::function<void(AsyncValue<QList<BankItem>>)> deliver)
{
    return db.watch<QList<BankItem>>(
        {&TableRegistry::banks},
        [](db::AppDatabase &d) {
            QList<BankItem> out;
            for (const auto &b : db::BankStore(d).banks())
                out.push_back(bankItemOf(b));
            return out;
        },
        std::move(deliver));
}

} // namespace

BankLists::BankLists(Cell<DocumentDatabase *> &database)
    : m_database(database)
    , m_banks(database, [](DocumentDatabase &db, const std::monostate &, auto deliver) {
        return watchBanks(db, std::move(deliver));
    })
{
}

BankLists::~BankLists() = default;

DocumentDatabase &BankLists::open() const
{
    // Looked up on each call, so a change goes to the document that is open at that moment.
    return entity_lists::openDocument(m_database);
}

QCoro::Task<void> BankLists::addBank(BankFields fields)
{
    // Converted before the job is made; the job captures its own copy and does not depend on the
    // fields.
    const db::BankDetails details = bankDetailsOf(fields);
    auto task = open().run([details](db::AppDatabase &d) { (void)db::BankStore(d).addBank(details); });
    co_await task;
}

QCoro::Task<void> BankLists::updateBank(std::int64_t id, BankFields fields)
{
    const db::BankDetails details = bankDetailsOf(fields);
    auto task = open().run([id, details](db::AppDatabase &d) { db::BankStore(d).updateBank(id, details); });
    co_await task;
}

QCoro::Task<std::optional<BankDeleteRefused>> BankLists::deleteBank(std::int64_t id)
{
    // A refusal comes back as a value, not an exception: nullopt means the bank was deleted,
    // otherwise the result holds the names of the accounts that stand in the way.
    auto task = open().run([id](db::AppDatabase &d) -> std::optional<BankDeleteRefused> {
        auto deleted = db::BankStore(d).deleteBank(id);
        if (deleted)
            return std::nullopt;
        return BankDeleteRefused {deleted.error().accountNames};
    });
    co_return co_await task;
}

QCoro::Task<QList<std::int64_t>> BankLists::unusedBankIds()
{
    auto task = open().run([](db::AppDatabase &d) { return db::BankStore(d).unusedBankIds(); });
    co_return co_await task;
}

QCoro::Task<QList<std::int64_t>> BankLists::deleteUnusedBanks()
{
    auto task = open().run([](db::AppDatabase &d) { return db::BankStore(d).deleteUnusedBanks(); });
    co_return co_await task;
}

QCoro::Task<void> BankLists::restoreBanks(QList<std::int64_t> ids)
{
    // The ids have the same form deleteUnusedBanks returns, so its result can be passed in
    // directly.
    auto task = open().run([ids](db::AppDatabase &d) { db::BankStore(d).restoreBanks(ids); });
    co_await task;
}

QCoro::Task<void> BankLists::seedBanks(const db::CatalogSource *catalog)
{
    // Without a catalog this ends before open is called, so no document is needed in that case.
    if (!catalog)
        co_return;
    // Read before the write: an unreadable catalog seeds nothing.
    const QList<db::CatalogBank> entries = catalog->searchBanks(QString(), 500);
    // The job holds its own copy of the entries, so the catalog pointer is not used after this
    // point.
    auto task = open().run([entries](db::AppDatabase &d) { db::BankStore(d).ensureSeededBanks(entries); });
    co_await task;
}

} // namespace tl
