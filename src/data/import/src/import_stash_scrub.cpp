#include "tl_data_import/import_stash_scrub.h"

#include "compact_file.h"
#include "tl_sql/statement.h"
#include "tl_store/app_database.h"

#include <string>

namespace tl {

namespace {

class DatabaseStashDocument final : public StashDocument {
public:
    explicit DatabaseStashDocument(db::AppDatabase &db)
        : m_db(db)
    {
    }
    std::optional<QString> setting(const QString &key) override { return m_db.getSetting(key); }
    std::optional<QString> stashHead() override
    {
        // Reads 64 characters at most, so a large payload is not loaded just to look at its start.
        // No row gives nullopt, while a row holding NULL gives an empty string.
        db::Statement statement
            = m_db.connection().prepare("SELECT substr(value, 1, 64) AS head FROM settings WHERE key = ?");
        statement.bind(1, QStringLiteral("legacy_import_payload_v1"));
        if (!statement.step())
            return std::nullopt;
        return statement.columnOptionalText(0).value_or(QString());
    }
    int secureDelete() override
    {
        db::Statement statement = m_db.connection().prepare("PRAGMA secure_delete");
        return statement.step() ? int(statement.columnInt64(0)) : 0;
    }
    void setSecureDelete(int value) override
    {
        m_db.connection().exec("PRAGMA secure_delete = " + std::to_string(value));
    }
    void rewrite(const QString &payload) override
    {
        // Payload and marker change in one transaction, so the marker cannot say "rewritten"
        // beside the old payload.
        m_db.transaction([&] {
            m_db.setSetting(QStringLiteral("legacy_import_payload_v1"), payload);
            m_db.setSetting(QString::fromLatin1(kStashScrubbedKey), QStringLiteral("rewritten"));
        });
    }
    void setMarker(const QString &marker) override
    {
        m_db.setSetting(QString::fromLatin1(kStashScrubbedKey), marker);
    }
    void compact() override { detail::compactDocumentFile(m_db.connection()); }

private:
    db::AppDatabase &m_db;
};

} // namespace

ImportStashScrub::ImportStashScrub(
    db::AppDatabase &db, std::function<void(db::AppDatabase &)> compact, StashCleanup::Convert convert)
    : m_document(std::make_unique<DatabaseStashDocument>(db))
{
    StashCleanup::Compact compactStep;
    // An empty function stays an empty step instead of being wrapped in a lambda that would throw
    // when called. The lambda holds db by reference, so db must outlive this object.
    if (compact)
        compactStep = [&db, compact = std::move(compact)] { compact(db); };
    m_cleanup = std::make_unique<StashCleanup>(*m_document, std::move(compactStep), std::move(convert));
}

ImportStashScrub::~ImportStashScrub() = default;

StashScrubResult ImportStashScrub::run()
{
    return m_cleanup->run();
}

bool importCopyIsKept(db::AppDatabase &db)
{
    DatabaseStashDocument document(db);
    return stashCleanupDue(document.stashHead(), document.setting(QString::fromLatin1(kStashScrubbedKey)));
}

} // namespace tl
