/*
 * Reads the accounts, their groups and banks, categories, payees, tags, portfolios and currencies
 * into one directory value, and lists the tables that value depends on. The two functions must
 * stay in step: a table read below but not listed could change without a watcher of the list
 * noticing.
 */
#include "tl_state/report_directory.h"

#include "tl_schema/table_registry.h"
#include "tl_store/account_group_store.h"
#include "tl_store/account_store.h"
#include "tl_store/app_database.h"
#include "tl_store/bank_store.h"
#include "tl_store/category_store.h"
#include "tl_store/currency_store.h"
#include "tl_store/database_thread.h"
#include "tl_store/payee_store.h"
#include "tl_store/portfolio_store.h"
#include "tl_store/tag_store.h"

namespace tl::report_directory {

QList<db::WatchedTable> tables()
{
    using db::TableRegistry;
    return {&TableRegistry::accounts, &TableRegistry::accountGroups, &TableRegistry::banks,
        &TableRegistry::categories, &TableRegistry::payees, &TableRegistry::tags, &TableRegistry::portfolios,
        &TableRegistry::currencies};
}

ReportDirectory read(db::AppDatabase &db)
{
    ReportDirectory out;
    // Accounts, categories, payees, tags and portfolios keep the order their stores give. Groups,
    // banks and currencies are only looked up by id, so they go into maps. Closed accounts are not
    // filtered out here but carry their flag.
    for (const db::Account &a : db::AccountStore(db).accounts())
        out.accounts.push_back({.id = a.id,
            .name = a.name,
            .currencyId = a.currencyId,
            .isClosed = a.isClosed,
            .portfolioId = a.portfolioId,
            .groupId = a.groupId,
            .bankId = a.bankId,
            .initialBalance = a.initialBalance});
    for (const db::AccountGroup &g : db::AccountGroupStore(db).accountGroups())
        out.groupNames.insert(g.id, g.name);
    for (const db::Bank &b : db::BankStore(db).banks())
        out.bankNames.insert(b.id, b.name);
    for (const db::Category &c : db::CategoryStore(db).categories())
        out.categories.push_back({.id = c.id, .name = c.name, .portfolioId = c.portfolioId});
    for (const db::Payee &p : db::PayeeStore(db).payees())
        out.payees.push_back({.id = p.id, .name = p.name, .portfolioId = p.portfolioId, .active = p.isActive});
    // A tag's active flag is worked out from its deletion time: one with deletedAt set is kept in
    // the list as inactive, whereas a payee's flag is copied as stored.
    for (const db::Tag &t : db::TagStore(db).tags())
        out.tags.push_back({.id = t.id, .name = t.name, .active = !t.deletedAt.has_value()});
    for (const db::Portfolio &p : db::PortfolioStore(db).portfolios())
        out.portfolios.push_back({.id = p.id, .name = p.name});
    for (const db::Currency &c : db::CurrencyStore(db).currencies())
        out.currencyCodes.insert(c.id, c.code);
    return out;
}

} // namespace tl::report_directory
