/*
 * Defines this namespace's logging category and an integer parse that reports failure as no value
 * instead of zero.
 */
#include "store_support.h"


namespace tl::db::store_detail {

Q_LOGGING_CATEGORY(lcAppDatabase, "AppDatabase")

std::optional<qint64> parseInteger(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    bool ok = false;
    const qint64 value = text->toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

} // namespace tl::db::store_detail
