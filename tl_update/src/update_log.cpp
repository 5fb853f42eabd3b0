/*
 * Turns each message into one prefixed line and gives it to the installed sink, or to standard
 * error when there is none. For an exception it adds the type name and leaves out the what() text.
 */
#include "tl_update/update_log.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace tl::update {

namespace {

UpdateLogSink &sink()
{
    static UpdateLogSink current;
    return current;
}

QString typeName(const std::exception &error)
{
    // std::exception is polymorphic, so typeid gives the thrown object's actual type, not the base
    // class.
    const char *mangled = typeid(error).name();
    int status = 0;
    // The demangled name is allocated with malloc, hence std::free. If demangling fails, the raw
    // name is used.
    const std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return QString::fromLatin1(status == 0 && demangled ? demangled.get() : mangled);
}

} // namespace

void updateLog(const QString &message, const std::exception *error)
{
    QString line = QStringLiteral("tillora-update: ") + message;
    if (error)
        line += QStringLiteral(" (") + typeName(*error) + QLatin1Char(')');
    if (sink()) {
        sink()(line);
        return;
    }
    // A closed or full standard error loses the line and nothing else.
    const QByteArray bytes = line.toUtf8() + '\n';
    (void)std::fwrite(bytes.constData(), 1, std::size_t(bytes.size()), stderr);
}

void setUpdateLogSink(UpdateLogSink replacement)
{
    sink() = std::move(replacement);
}

} // namespace tl::update
