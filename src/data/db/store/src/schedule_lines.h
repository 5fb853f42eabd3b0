#pragma once

// The stored lines of a schedule (its `children` JSON: split lines under
// "s", tag uids under "t"), as far as the tag and category stores rewrite
// them. Internal to tl_store.

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tl::db::entity {

struct ScheduleLine {
    // The line's JSON object as stored; fields this code does not change
    // travel through untouched.
    QJsonObject fields;

    [[nodiscard]] std::optional<QString> text(const QString &key) const;
    void setText(const QString &key, const QString &value) { fields.insert(key, value); }
};

struct ScheduleChildren {
    QList<ScheduleLine> lines;
    QStringList tags;
};

// Null or empty text gives empty children; text that is not well-formed
// children gives std::nullopt.
[[nodiscard]] std::optional<ScheduleChildren> decodeScheduleChildren(const std::optional<QString> &text);
// std::nullopt when both lists are empty; an empty list is left out.
[[nodiscard]] std::optional<QString> encodeScheduleChildren(const ScheduleChildren &children);

} // namespace tl::db::entity
