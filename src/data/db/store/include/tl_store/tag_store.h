#pragma once

#include "tl_schema/rows.h"

#include <QString>

#include <cstdint>

namespace tl::db {

class AppDatabase;

// Tags of one open document. Tags have no trash: deleting one removes it
// with its links. Runs on the database's thread.
class TagStore {
public:
    static constexpr std::int64_t defaultColor = 0xFF888888;

    explicit TagStore(AppDatabase &db)
        : m_db(db)
    {
    }

    // Every tag by name.
    // Every tag, by name.
    [[nodiscard]] QList<Tag> tags();
    // The tag of the trimmed name (exact comparison), else a new one.
    std::int64_t getOrCreateTag(const QString &name);
    // A new tag with the name as given; no check for another of that name.
    std::int64_t addTag(const QString &name, std::int64_t color = defaultColor);
    void updateTag(std::int64_t tagId, const QString &name, std::int64_t color);
    // In one transaction: drops the tag's uid from schedule lines, removes
    // its links and the tag, stamps the transactions that carried it, and
    // marks those left without any tag as children-cleared.
    void deleteTag(std::int64_t tagId);

private:
    AppDatabase &m_db;
};

} // namespace tl::db
