#include "tl_core/swallowed.h"

#include "tl_core/failure.h"

#include <QLoggingCategory>

#include <typeinfo>

namespace tl {

QString describeException(const std::exception_ptr &error)
{
    if (!error)
        return QStringLiteral("nothing");
    try {
        std::rethrow_exception(error);
    } catch (const Failure &f) {
        const QString named = QString::fromLatin1(typeid(f).name()) + QStringLiteral(" (")
            + QString::fromLatin1(messageKey(f.message().id())) + QLatin1Char(')');
        return f.detail().isEmpty() ? named : named + QStringLiteral(": ") + f.detail();
    } catch (const std::exception &e) {
        return QString::fromLatin1(typeid(e).name());
    } catch (...) {
        return QStringLiteral("a value that is no exception");
    }
}

void logSwallowed(const QLoggingCategory &category, const char *where) noexcept
{
    try {
        qCWarning(category).noquote() << where << "went on past" << describeException(std::current_exception());
    } catch (...) {
        // A log line that cannot be written leaves nothing more to do.
    }
}

} // namespace tl
