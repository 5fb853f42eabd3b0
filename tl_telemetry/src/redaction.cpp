#include "tl_telemetry/crash_event.h"

#include <QRegularExpression>
#include <QStringList>

#include <vector>

namespace tl {
namespace {

const QRegularExpression &keyRule()
{
    static const QRegularExpression re(
        QStringLiteral("machine_?id|secret|totp|token|password|passwd|authorization|api_?key|e_?mail"),
        QRegularExpression::CaseInsensitiveOption);
    return re;
}

QRegularExpression rule(const char *pattern, bool ignoreCase = false)
{
    return QRegularExpression(QString::fromLatin1(pattern),
        ignoreCase ? QRegularExpression::CaseInsensitiveOption : QRegularExpression::NoPatternOption);
}

// One shape of what may not leave the machine and what replaces it; "\1"
// and "\2" keep the parts of the match that name what was there.
struct Shape {
    QRegularExpression re;
    QString replacement;
};

// In order: the shapes that contain the later ones go first (a file URL
// holds a path, an e-mail address a host name, a token dots).
const std::vector<Shape> &shapes()
{
    static const QString mark = redactionMark();
    static const std::vector<Shape> all {
        // One-time-password enrolment links and file URLs, up to the next blank.
        {rule(R"(otpauth://\S+)", true), mark},
        {rule(R"(file:/\S*)", true), mark},
        // Bearer tokens, JSON web tokens and named tokens or secrets.
        {rule(R"(\b(Bearer)\s+[A-Za-z0-9\-._~+/]+=*)", true), QStringLiteral("\\1 ") + mark},
        {rule(R"(\beyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"), mark},
        {rule(
             R"(\b((?:access|refresh|id|auth|session)?_?token|api_?key|client_?secret|secret|password|passwd)(\s*["']?\s*[=:]\s*["']?)[^\s"'&,;<>)\]}]+)",
             true),
            QStringLiteral("\\1\\2") + mark},
        {rule(R"(\b(?:ya29\.[\w.-]+|gh[pousr]_[A-Za-z0-9]{20,}|xox[abpr]-[\w-]+))"), mark},
        // E-mail addresses.
        {rule(R"([A-Za-z0-9._%+-]+@(?:[A-Za-z0-9-]+\.)+[A-Za-z]{2,63})"), mark},
        // Absolute paths of every platform (drive letters, UNC shares, POSIX)
        // and home-relative paths, up to a blank or a quote.
        {rule(R"((?:\b[A-Za-z]:[\\/]|\\\\|(?<![\w.:/\\])/(?=[^\s/])|~[\\/])[^\s"'<>|]*)"), mark},
        // IPv6 addresses: eight groups, or fewer around one "::" (a C++
        // scope has a letter before it), with an IPv4 tail or a zone.
        {rule(
             R"((?<![\w:.])(?:(?:[0-9A-Fa-f]{1,4}:){7}[0-9A-Fa-f]{1,4}|(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?::(?:[0-9A-Fa-f]{1,4}(?::[0-9A-Fa-f]{1,4}){0,6})?(?:(?:(?<=:)|:)\d{1,3}(?:\.\d{1,3}){3})?)(?:%[\w.]+)?(?![\w:]|\.\d))"),
            mark},
        // Dotted names ending in letters (host.example.org) and IPv4 addresses.
        {rule(
             R"((?<![\w.-])(?:(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\.)+[A-Za-z]{2,63}|\d{1,3}(?:\.\d{1,3}){3})(?![\w-]|\.\w))"),
            mark},
    };
    return all;
}

QVariant redactValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return redactText(value.toString());
    case QMetaType::QStringList: {
        QStringList list = value.toStringList();
        for (QString &item : list)
            item = redactText(item);
        return list;
    }
    case QMetaType::QVariantList: {
        QVariantList list = value.toList();
        for (QVariant &item : list)
            item = redactValue(item);
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        redactMapInPlace(&map);
        return map;
    }
    default:
        return value;
    }
}

} // namespace

QString redactionMark()
{
    return QStringLiteral("[redacted]");
}

QString redactText(const QString &text)
{
    QString out = text;
    for (const Shape &shape : shapes())
        out.replace(shape.re, shape.replacement);
    return out;
}

void redactMapInPlace(QVariantMap *map)
{
    if (!map)
        return;
    for (auto it = map->begin(); it != map->end(); ++it) {
        if (keyRule().match(it.key()).hasMatch())
            it.value() = redactionMark();
        else
            it.value() = redactValue(it.value());
    }
}

void redactBreadcrumbInPlace(CrashBreadcrumb &breadcrumb)
{
    if (breadcrumb.message)
        breadcrumb.message = redactText(*breadcrumb.message);
    redactMapInPlace(&breadcrumb.data);
}

void redactEventInPlace(CrashEvent &event)
{
    if (event.message)
        event.message = redactText(*event.message);
    for (CrashException &e : event.exceptions) {
        e.type = redactText(e.type);
        e.value = redactText(e.value);
        e.stackTrace = redactText(e.stackTrace);
    }
    redactMapInPlace(&event.tags);
    redactMapInPlace(&event.contexts);
    for (CrashBreadcrumb &b : event.breadcrumbs)
        redactBreadcrumbInPlace(b);
}

} // namespace tl
