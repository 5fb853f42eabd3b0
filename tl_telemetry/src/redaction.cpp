#include "tl_telemetry/crash_event.h"

#include <QRegularExpression>

namespace tl {
namespace {

const QRegularExpression &keyRule()
{
    static const QRegularExpression re(
        QStringLiteral("machine_?id|secret_?key|totp"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &enrolmentLink()
{
    static const QRegularExpression re(
        QStringLiteral("otpauth://\\S+"), QRegularExpression::CaseInsensitiveOption);
    return re;
}

// Absolute paths of every platform and home-relative paths, up to a blank
// or a quote.
const QRegularExpression &pathShape()
{
    static const QRegularExpression re(
        QStringLiteral(R"((?:\b[A-Za-z]:[\\/]|\\\\|(?<![\w.:/\\])/(?=[^\s/])|~[\\/])[^\s"'<>|]*)"));
    return re;
}

// Dotted names ending in letters (host.example.org) and IPv4 addresses.
const QRegularExpression &hostShape()
{
    static const QRegularExpression re(QStringLiteral(
        R"((?<![\w.-])(?:(?:[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?\.)+[A-Za-z]{2,63}|\d{1,3}(?:\.\d{1,3}){3})(?![\w-]|\.\w))"));
    return re;
}

QString replaceAll(QString text, const QRegularExpression &re)
{
    return text.replace(re, redactionMark());
}

} // namespace

QString redactionMark()
{
    return QStringLiteral("[redacted]");
}

QString redactShapes(const QString &text)
{
    return replaceAll(text, enrolmentLink());
}

QString redactErrorText(const QString &text)
{
    return replaceAll(replaceAll(redactShapes(text), pathShape()), hostShape());
}

void redactMapInPlace(QVariantMap *map)
{
    if (!map)
        return;
    const QStringList keys = map->keys();
    for (const QString &key : keys) {
        QVariant &value = (*map)[key];
        if (keyRule().match(key).hasMatch()) {
            value = redactionMark();
        } else if (value.metaType().id() == QMetaType::QString) {
            value = redactShapes(value.toString());
        } else if (value.metaType().id() == QMetaType::QVariantMap) {
            QVariantMap inner = value.toMap();
            redactMapInPlace(&inner);
            value = inner;
        }
    }
}

void redactBreadcrumbInPlace(CrashBreadcrumb &breadcrumb)
{
    if (breadcrumb.message)
        breadcrumb.message = redactErrorText(*breadcrumb.message);
    redactMapInPlace(&breadcrumb.data);
}

void redactEventInPlace(CrashEvent &event)
{
    if (event.message)
        event.message = redactShapes(*event.message);
    for (CrashException &e : event.exceptions) {
        e.value = redactErrorText(e.value);
        e.stackTrace = redactErrorText(e.stackTrace);
    }
    redactMapInPlace(&event.tags);
    for (auto it = event.contexts.begin(); it != event.contexts.end(); ++it) {
        if (it.value().metaType().id() == QMetaType::QVariantMap) {
            QVariantMap inner = it.value().toMap();
            redactMapInPlace(&inner);
            it.value() = inner;
        }
    }
    for (CrashBreadcrumb &b : event.breadcrumbs)
        redactBreadcrumbInPlace(b);
}

} // namespace tl
