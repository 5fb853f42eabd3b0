#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace tl {

struct CrashBreadcrumb {
    std::optional<QString> message;
    QVariantMap data;
};

struct CrashException {
    QString type;
    QString value;
    QString stackTrace;
};

// One report as the crash-reporting service receives it.
struct CrashEvent {
    QString eventId; // 32 lower-case hex digits
    QDateTime timestamp;
    QString level; // "fatal", "error" or "info"
    std::optional<QString> message;
    QList<CrashException> exceptions;
    QVariantMap tags;
    QVariantMap contexts; // name -> map
    QList<CrashBreadcrumb> breadcrumbs;
    QString environment = QStringLiteral("prod");
};

// The mark that replaces what may not leave the machine.
[[nodiscard]] QString redactionMark();

// Replaces every one-time-password enrolment link ("otpauth://" up to the
// next blank, any letter case) by the mark.
[[nodiscard]] QString redactShapes(const QString &text);

// As redactShapes, and also absolute paths (C:\..., \\server\..., /home/...,
// ~/...) and host names, which error texts carry.
[[nodiscard]] QString redactErrorText(const QString &text);

// Values under keys naming a machine id, a secret key or a one-time-password
// secret become the mark whatever they hold; other texts lose their shapes;
// nested maps are redacted the same way. Lists are left as they are.
void redactMapInPlace(QVariantMap *map);
void redactBreadcrumbInPlace(CrashBreadcrumb &breadcrumb);
// The message, the exceptions' texts and stack traces, the tags, the
// contexts and the breadcrumbs.
void redactEventInPlace(CrashEvent &event);

} // namespace tl
