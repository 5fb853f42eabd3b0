/*
 * Keeps the display preferences of the accounts view in two cells, the whole record and its sort
 * order, backed by one settings row of the open document. A change of document puts both back to
 * their defaults and starts an asynchronous read. A setter copies the current record, alters its
 * one part and passes the copy to change, which publishes it before the write is started. The
 * alive flag, the generation and the touched flag decide whether a finished read may still be
 * applied.
 */
#include "tl_state/accounts_view_prefs.h"

#include "account_lists_common.h"

#include "tl_core/swallowed.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_store/app_database.h"

namespace tl {

AccountsViewPrefsController::AccountsViewPrefsController(Cell<DocumentDatabase *> &database)
    : m_database(database)
{
    // The direct call after this covers a document that is already open; the subscription covers
    // later changes.
    m_watch = m_database.subscribe([this] { rebuild(); });
    rebuild();
}

AccountsViewPrefsController::~AccountsViewPrefsController()
{
    *m_alive = false;
}

void AccountsViewPrefsController::rebuild()
{
    m_touched = false;
    // A read that still waits for an earlier document holds a smaller number and is dropped in
    // load: a row asked for under 1 is ignored once this has reached 2.
    ++m_generation;
    m_prefs.set({});
    m_sortBy.set(AccountSortBy::myOrder);
    if (DocumentDatabase *db = m_database.value())
        (void)load(db, m_generation);
}

QCoro::Task<void> AccountsViewPrefsController::load(DocumentDatabase *database, int generation)
{
    // The coroutine can outlive the controller, so it holds its own share of the flag.
    const std::shared_ptr<bool> alive = m_alive;
    std::optional<QString> text;
    try {
        auto reading = database->run([](db::AppDatabase &d) { return d.getSetting(kAccountsViewSetting); });
        text = co_await reading;
    } catch (...) {
        // The defaults stay; a document without a readable row is no failure.
        logSwallowed(lcAccountLists(), "the accounts view preferences could not be read");
        co_return;
    }
    // The flag has to be tested first, because the other tests read members. A choice made while
    // the read waited wins over the stored row.
    if (!*alive || generation != m_generation || m_touched || m_database.value() != database)
        co_return;
    const AccountsViewPrefs prefs = AccountsViewPrefs::fromJson(text);
    m_prefs.set(prefs);
    m_sortBy.set(prefs.sortBy);
}

void AccountsViewPrefsController::change(AccountsViewPrefs next)
{
    m_touched = true;
    m_prefs.set(next);
    m_sortBy.set(next.sortBy);
    DocumentDatabase *database = m_database.value();
    if (!database)
        return;
    // Not awaited: a failed write keeps the choice in memory.
    [](DocumentDatabase *db, QString json) -> QCoro::Task<void> {
        // The lambda captures nothing: the pointer and the text are parameters, so they live in
        // the coroutine frame after the lambda itself is gone.
        try {
            auto writing = db->run([json](db::AppDatabase &d) { d.setSetting(kAccountsViewSetting, json); });
            co_await writing;
        } catch (...) {
            logSwallowed(lcAccountLists(), "the accounts view preferences could not be written");
        }
    }(database, next.toJson());
}

void AccountsViewPrefsController::setGroupBy(AccountGroupBy groupBy)
{
    AccountsViewPrefs next = m_prefs.value();
    next.groupBy = groupBy;
    change(next);
}

void AccountsViewPrefsController::setSortBy(AccountSortBy sortBy)
{
    AccountsViewPrefs next = m_prefs.value();
    next.sortBy = sortBy;
    change(next);
}

void AccountsViewPrefsController::setShowClosed(bool on)
{
    AccountsViewPrefs next = m_prefs.value();
    next.showClosed = on;
    change(next);
}

void AccountsViewPrefsController::setHideZero(bool on)
{
    AccountsViewPrefs next = m_prefs.value();
    next.hideZero = on;
    change(next);
}

void AccountsViewPrefsController::setShowAvailable(bool on)
{
    AccountsViewPrefs next = m_prefs.value();
    next.showAvailable = on;
    change(next);
}

void AccountsViewPrefsController::setCollapsed(const QString &key, bool collapsed, bool home)
{
    AccountsViewPrefs next = m_prefs.value();
    // Bound to a set inside the copy, so the published record stays as it was until change runs.
    std::set<QString> &keys = home ? next.homeCollapsed : next.collapsed;
    if (collapsed)
        keys.insert(key);
    else
        keys.erase(key);
    change(next);
}

} // namespace tl
