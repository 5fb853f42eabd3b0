#pragma once

#include "tl_core/async/cells.h"
#include "tl_core/async/life_guard.h"
#include "tl_state/statement_imports.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

namespace tl {

class BankFeedProvider;
class CredentialStore;
class DocumentDatabase;
class SecretBytes;
struct BankFeedFetchResult;

// Where the open document stands with its bank feed.
enum class BankFeedLink {
    reading, // the credential store has not answered yet
    notConnected,
    connected,
    storeUnavailable, // the credential store could not be reached: nothing connects
};

// A feed account the document has no account for yet.
struct FeedAccount {
    QString id;
    QString name;
    QString orgName;
    friend bool operator==(const FeedAccount &, const FeedAccount &) = default;
};

struct FeedFetch {
    QList<FeedAccount> unmapped; // feed order
    QStringList errors; // the feed's own
    bool hasAccounts = false;
    int skippedTransactions = 0;
};

struct FeedImportTotals {
    int added = 0;
    int duplicates = 0;
    int markedImported = 0;
    friend bool operator==(const FeedImportTotals &, const FeedImportTotals &) = default;
};

// Each unmapped feed account's choice, in feed order: a document account, or none for a new one.
using FeedAccountChoices = QList<std::pair<QString, std::optional<std::int64_t>>>;

// The open document's SimpleFIN connection and the import of what it brings.
// The access URL is held only in guarded memory here and in the credential
// store, under the document's uid; an older version's plain document setting
// moves into the store the first time it is read, and leaves the document
// once the store has it. Follows the open document. The store is asked only
// once the link is wanted, or at once for a document that still holds a plain
// setting: reaching the store loads its client libraries, which nothing at
// rest needs. UI thread; the database cell, the store and the provider
// outlive it.
class BankFeedCells {
public:
    struct Parts {
        Cell<DocumentDatabase *> &database;
        CredentialStore &credentials;
        BankFeedProvider &provider;
        // The bridge's page that makes a setup token; empty: none is configured.
        QUrl tokenPage = {};
    };
    explicit BankFeedCells(Parts parts);
    ~BankFeedCells();
    BankFeedCells(const BankFeedCells &) = delete;
    BankFeedCells &operator=(const BankFeedCells &) = delete;

    [[nodiscard]] Cell<BankFeedLink> &link();
    [[nodiscard]] const QUrl &tokenPage() const { return m_parts.tokenPage; }
    // The document's accounts, which feed accounts are matched to.
    [[nodiscard]] SequenceCell<QList<ImportAccount>, DocumentDatabase *> &accounts()
    {
        return m_imports->accounts();
    }

    // Exchanges the setup token and keeps the access URL; stores nothing when any step fails.
    [[nodiscard]] QCoro::Task<void> connect(QString setupToken);
    // Reads the feed and keeps its answer for importFetched.
    [[nodiscard]] QCoro::Task<FeedFetch> fetch();
    // Makes the new accounts chosen, saves the matching, and writes each
    // matched account's lines one account after the other.
    [[nodiscard]] QCoro::Task<FeedImportTotals> importFetched(FeedAccountChoices choices);
    // Forgets the access URL and the matching; imported rows stay.
    [[nodiscard]] QCoro::Task<void> disconnect();

    // Tests put in their own to make the imports fail.
    void setImports(std::shared_ptr<StatementImports> imports) { m_imports = std::move(imports); }

private:
    void follow();
    // A new round over the open document, its connection unknown again.
    DocumentDatabase *restart();
    QCoro::Task<void> load();
    QCoro::Task<void> loadIfPlain();
    [[nodiscard]] DocumentDatabase &open() const;
    QCoro::Task<QString> uidOf(DocumentDatabase &db);

    Parts m_parts;
    SettableCell<BankFeedLink> m_link {BankFeedLink::reading};
    std::shared_ptr<StatementImports> m_imports;
    std::unique_ptr<SecretBytes> m_accessUrl;
    std::unique_ptr<BankFeedFetchResult> m_fetched;
    CellWatch m_documentWatch;
    bool m_wanted = false; // the link has been asked for
    bool m_loading = false; // this document's connection is being or has been read
    LifeGuard m_life;
};

} // namespace tl
