/*
 * Runs a document's bank feed connection from setup token to imported statements. connect trades
 * the token for an access URL and keeps it in the credential store under the document's uid; fetch
 * uses that URL and parks its result, which importFetched then turns into statements. load
 * restores the connection for the open document, and disconnect removes it. Coroutines that change
 * the state hold a guard on the current round, and restart begins a new one, so work started for
 * an earlier document does not touch the state of the next.
 */
#include "tl_state/areas/bankfeed/bank_feed_cells.h"

#include "tl_bankfeed_live/bank_feed_settings.h"
#include "tl_bankfeed_live/simplefin.h"
#include "tl_core/message_ids.h"
#include "tl_document/document_database.h"
#include "tl_document/document_database_calls.h"
#include "tl_secrets/credential_store.h"
#include "tl_store/app_database.h"
#include "tl_store/store_failure.h"

#include <QLoggingCategory>

#include <exception>

namespace tl {

Q_LOGGING_CATEGORY(lcBankFeed, "BankFeedCells")

namespace {

SecretBytes secretOf(const QString &text)
{
    QByteArray bytes = text.toUtf8();
    SecretBytes secret(
        {reinterpret_cast<const unsigned char *>(bytes.constData()), std::size_t(bytes.size())});
    // Overwrites the temporary UTF-8 buffer before it is freed.
    bytes.fill('\0');
    return secret;
}

// Copying is spelled out here so that fetch can hand one secret to the provider and keep
// m_accessUrl for the next call.
SecretBytes copyOf(const SecretBytes &secret)
{
    return SecretBytes(secret.bytes());
}

QString textOf(const SecretBytes &secret)
{
    // The length is passed along, since the bytes need not end in a zero.
    return QString::fromUtf8(reinterpret_cast<const char *>(secret.data()), qsizetype(secret.size()));
}

// A new account for a feed account: its name, else its institution's, else its id.
ImportTarget newAccountFor(const BankFeedFetchResult &fetched, const QString &feedId)
{
    for (const BankFeedAccount &account : fetched.accounts) {
        if (account.id != feedId)
            continue;
        const QString name = !account.name.isEmpty() ? account.name
            : !account.orgName.isEmpty()             ? account.orgName
                                                     : feedId;
        return {.name = name};
    }
    // The feed id was not among the fetched accounts, so it has to serve as the name.
    return {.name = feedId};
}

// Lists the accounts that have no entry in the map: with a, b and c fetched and only b mapped,
// unmapped holds a and c. hasAccounts tells an empty feed from one whose accounts are all mapped,
// as unmapped is empty in both cases.
FeedFetch fetchOf(const BankFeedFetchResult &result, const QHash<QString, std::int64_t> &map)
{
    FeedFetch fetch {.unmapped = {},
        .errors = result.errors,
        .hasAccounts = !result.accounts.isEmpty(),
        .skippedTransactions = result.skippedTransactions};
    for (const BankFeedAccount &account : result.accounts) {
        if (!map.contains(account.id))
            fetch.unmapped.push_back({account.id, account.name, account.orgName});
    }
    return fetch;
}

// Turns a failure of the credential store into a Failure that carries the original text as detail.
// Rethrowing is the way to reach the message inside an exception_ptr; for a type not derived from
// std::exception the detail stays empty.
[[noreturn]] void storeUnavailable(const std::exception_ptr &cause)
{
    QString detail;
    try {
        std::rethrow_exception(cause);
    } catch (const std::exception &e) {
        detail = QString::fromUtf8(e.what());
    } catch (...) {
        qCWarning(lcBankFeed) << "the credential store failed with an unknown exception";
    }
    throw Failure(FailureReason::io, msg::bankfeedCredentialStoreUnavailable(), detail);
}

} // namespace

BankFeedCells::BankFeedCells(Parts parts)
    : m_parts(parts)
    , m_imports(std::make_shared<StatementImports>(parts.database))
{
    m_documentWatch = m_parts.database.subscribe([this] { follow(); });
    // Covers a document that is already open when the cells are built.
    follow();
}

Cell<BankFeedLink> &BankFeedCells::link()
{
    // Remembered across documents: once the link has been asked for, follow does a full load for
    // each later document too.
    m_wanted = true;
    // m_loading means that a load was started for this document, not that one is running. It stays
    // set afterwards, so repeated calls do not read the credential store again.
    if (!m_loading)
        (void)load();
    return m_link;
}

void BankFeedCells::follow()
{
    m_loading = false;
    // Until someone asks for the link, only the document's own setting is read and the credential
    // store is left alone.
    if (m_wanted)
        (void)load();
    else
        (void)loadIfPlain();
}

// Begins a new round, which makes the guards of the earlier one lapse, and drops the URL and the
// parked fetch because they belong to the previous state. Callers must take their own guard after
// this call, not before.
DocumentDatabase *BankFeedCells::restart()
{
    (void)m_life.newRound();
    m_accessUrl.reset();
    m_fetched.reset();
    m_link.set(BankFeedLink::reading);
    return m_parts.database.value();
}

// Looks for an access URL still kept in the document and starts a full load if there is one, so
// that it is moved even if nobody asks for the link. Otherwise the link stays at reading until
// link() starts a load.
QCoro::Task<void> BankFeedCells::loadIfPlain()
{
    DocumentDatabase *db = restart();
    const auto self = m_life.guardRound(this);
    if (!db)
        co_return;
    try {
        auto reading = db->run([](db::AppDatabase &d) { return plainAccessUrl(d); });
        const std::optional<QString> plain = co_await std::move(reading);
        // link() may have started a load while this read waited, and a second one would throw away
        // its round.
        if (self && plain && !m_loading)
            (void)load();
    } catch (const std::exception &e) {
        qCWarning(lcBankFeed) << "reading the document's setting failed:" << e.what();
    }
}

BankFeedCells::~BankFeedCells() = default;

// For the actions that cannot go on without a document: they get an exception, while load and
// loadIfPlain treat a missing document as a normal state.
DocumentDatabase &BankFeedCells::open() const
{
    DocumentDatabase *db = m_parts.database.value();
    if (!db)
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("no document is open"));
    return *db;
}

QCoro::Task<QString> BankFeedCells::uidOf(DocumentDatabase &db)
{
    auto reading = db.run([](db::AppDatabase &d) { return d.documentUid(); });
    const std::optional<QString> uid = co_await std::move(reading);
    // The uid is the key in the credential store. An empty one counts as missing, as documents
    // without a uid would otherwise share one entry.
    if (!uid || uid->isEmpty())
        throw db::StoreStateFailure(msg::storeDocumentClosed(), QStringLiteral("the document has no uid"));
    co_return *uid;
}

QCoro::Task<void> BankFeedCells::load()
{
    // Set before the first wait, so that a call to link() in the meantime does not start a second
    // load.
    m_loading = true;
    DocumentDatabase *db = restart();
    const auto self = m_life.guardRound(this);
    if (!db) {
        m_link.set(BankFeedLink::notConnected);
        co_return;
    }
    try {
        const QString uid = co_await uidOf(*db);
        if (!self)
            co_return;
        std::optional<QString> stored;
        // Has its own handler so that a failing store shows as storeUnavailable, whereas a
        // std::exception from the document ends in notConnected below.
        try {
            auto asking = m_parts.credentials.read(bankFeedCredentialService(), uid);
            stored = co_await std::move(asking);
        } catch (...) {
            if (self)
                m_link.set(BankFeedLink::storeUnavailable);
            co_return;
        }
        if (!self)
            co_return;
        if (!stored) {
            // An older version kept the URL in the document: it moves into
            // the store, and the document lets go of it once the store has it.
            auto readingPlain = db->run([](db::AppDatabase &d) { return plainAccessUrl(d); });
            const std::optional<QString> plain = co_await std::move(readingPlain);
            if (!self)
                co_return;
            if (plain) {
                try {
                    // Awaited before the clearing: if the write fails, the document still has its
                    // URL and a later load can try the move again.
                    auto keeping
                        = m_parts.credentials.write(bankFeedCredentialService(), uid, plain->trimmed());
                    co_await std::move(keeping);
                } catch (...) {
                    if (self)
                        m_link.set(BankFeedLink::storeUnavailable);
                    co_return;
                }
                auto clearing = db->run([](db::AppDatabase &d) { clearPlainAccessUrl(d); });
                co_await std::move(clearing);
                if (!self)
                    co_return;
                // Trimmed as it was written, so memory and store hold the same text.
                stored = plain->trimmed();
            }
        }
        if (stored)
            m_accessUrl = std::make_unique<SecretBytes>(secretOf(*stored));
        m_link.set(stored ? BankFeedLink::connected : BankFeedLink::notConnected);
    } catch (const std::exception &e) {
        qCWarning(lcBankFeed) << "reading the connection failed:" << e.what();
        if (self)
            m_link.set(BankFeedLink::notConnected);
    }
}

QCoro::Task<void> BankFeedCells::connect(QString setupToken)
{
    // Takes a guard on the current round without starting a new one. It lapses when the document
    // changes during one of the waits.
    const auto self = m_life.guardRound(this);
    DocumentDatabase &db = open();
    const QString uid = co_await uidOf(db);
    // The token is good for one exchange: it is not spent while its URL could not be kept.
    try {
        // The value read is thrown away; what counts is whether the store answers at all.
        auto probing = m_parts.credentials.read(bankFeedCredentialService(), uid);
        (void)co_await std::move(probing);
    } catch (...) {
        storeUnavailable(std::current_exception());
    }
    auto claiming = m_parts.provider.claim(std::move(setupToken));
    SecretBytes accessUrl = co_await std::move(claiming);
    try {
        auto keeping = m_parts.credentials.write(bankFeedCredentialService(), uid, textOf(accessUrl));
        co_await std::move(keeping);
    } catch (...) {
        storeUnavailable(std::current_exception());
    }
    // The URL is already stored under the uid of the document the token was entered for, so a
    // later load of that document finds it even if another one is open by now.
    if (!self)
        co_return;
    auto clearing = db.run([](db::AppDatabase &d) { clearPlainAccessUrl(d); });
    co_await std::move(clearing);
    if (!self)
        co_return;
    m_accessUrl = std::make_unique<SecretBytes>(std::move(accessUrl));
    m_link.set(BankFeedLink::connected);
}

QCoro::Task<FeedFetch> BankFeedCells::fetch()
{
    const auto self = m_life.guardRound(this);
    if (!m_accessUrl)
        co_return FeedFetch {};
    DocumentDatabase &db = open();
    // The request works on its own copy, because a change of document resets m_accessUrl while it
    // waits.
    auto fetching = m_parts.provider.fetchTransactions(copyOf(*m_accessUrl));
    BankFeedFetchResult result = co_await std::move(fetching);
    if (!self)
        co_return FeedFetch {};
    auto loading = db.run([](db::AppDatabase &d) { return loadBankFeedAccountMap(d); });
    const QHash<QString, std::int64_t> map = co_await std::move(loading);
    if (!self)
        co_return FeedFetch {};
    // Must come before the next line, which moves the result away.
    FeedFetch fetch = fetchOf(result, map);
    // Parked for importFetched. An earlier fetch that was not imported is replaced.
    m_fetched = std::make_unique<BankFeedFetchResult>(std::move(result));
    co_return fetch;
}

QCoro::Task<FeedImportTotals> BankFeedCells::importFetched(FeedAccountChoices choices)
{
    const auto self = m_life.guardRound(this);
    if (!m_fetched)
        co_return FeedImportTotals {};
    // Taken out before the first wait: a second call finds nothing and returns zero totals, so one
    // fetch is not imported twice. The frame now owns the result, which therefore survives a
    // restart. After a failure a new fetch is needed.
    const std::unique_ptr<BankFeedFetchResult> taken = std::move(m_fetched);
    const BankFeedFetchResult &fetched = *taken;
    // This share keeps the importer alive if the cells go while the write waits.
    const std::shared_ptr<StatementImports> imports = m_imports;
    DocumentDatabase &db = open();
    auto loading = db.run([](db::AppDatabase &d) { return loadBankFeedAccountMap(d); });
    QHash<QString, std::int64_t> map = co_await std::move(loading);
    // Index loops: GCC 12 miscompiles structured bindings across a suspension.
    QHash<QString, ImportTarget> chosen;
    // A choice with an account id goes to that account, one without becomes a new account: a1 with
    // 7 is imported into account 7, b2 with nothing into an account named by newAccountFor.
    for (qsizetype i = 0; i < choices.size(); ++i)
        chosen.insert(choices[i].first,
            choices[i].second ? ImportTarget {.accountId = *choices[i].second}
                              : newAccountFor(fetched, choices[i].first));
    // Every matched account's lines and every new account in one transaction,
    // as a file's statements go.
    QList<StatementInto> statements;
    QStringList feedIds;
    for (qsizetype i = 0; i < fetched.accounts.size(); ++i) {
        const QString &feedId = fetched.accounts[i].id;
        // A choice made now outranks the saved map, and an account found in neither is left out.
        // With a1 chosen, b2 mapped and c3 in neither, two statements are written.
        std::optional<ImportTarget> target;
        if (chosen.contains(feedId))
            target = chosen.value(feedId);
        else if (map.contains(feedId))
            target = ImportTarget {.accountId = map.value(feedId)};
        if (!target)
            continue;
        statements.append({.target = *target, .lines = fetched.accounts[i].transactions});
        // Grows in step with statements, because skipped accounts shift the positions: if the
        // first fetched account is skipped, the first report belongs to the second.
        feedIds.append(feedId);
    }
    FeedImportTotals totals;
    if (statements.isEmpty())
        co_return totals;
    auto writing = imports->runStatements(statements);
    const QList<BankFeedImportReport> reports = co_await std::move(writing);
    if (!self)
        co_return totals;
    // Relies on the reports coming back in the order of the statements.
    for (qsizetype i = 0; i < reports.size(); ++i) {
        totals.added += reports[i].added;
        totals.duplicates += reports[i].duplicates;
        totals.markedImported += reports[i].markedImported;
        // The id is taken from the report, since a new account has none until the import has
        // created it.
        map.insert(feedIds[i], reports[i].accountId);
    }
    // Without choices the targets all came from the saved map, so there is no new match to save.
    if (!choices.isEmpty()) {
        auto saving = db.run([map](db::AppDatabase &d) { saveBankFeedAccountMap(d, map); });
        co_await std::move(saving);
    }
    co_return totals;
}

QCoro::Task<void> BankFeedCells::disconnect()
{
    const auto self = m_life.guardRound(this);
    DocumentDatabase &db = open();
    const QString uid = co_await uidOf(db);
    // The stored URL goes first. If that fails, the exception leaves the document's settings and
    // the link as they were.
    try {
        auto removing = m_parts.credentials.remove(bankFeedCredentialService(), uid);
        co_await std::move(removing);
    } catch (...) {
        storeUnavailable(std::current_exception());
    }
    auto forgetting = db.run([](db::AppDatabase &d) { forgetBankFeedSettings(d); });
    co_await std::move(forgetting);
    if (!self)
        co_return;
    m_accessUrl.reset();
    m_fetched.reset();
    m_link.set(BankFeedLink::notConnected);
}

} // namespace tl
