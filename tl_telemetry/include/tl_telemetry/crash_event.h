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

// Every text that leaves the machine goes through this: one-time-password
// enrolment links, file URLs, bearer tokens, JSON web tokens,
// named tokens, secrets and passwords ("access_token=..."), e-mail
// addresses, absolute paths (C:\..., \\server\share\..., /home/..., ~/...),
// IPv6 and IPv4 addresses and dotted host names become the mark. Codes
// with underscores ("document.quick_check_failed") stay readable.
[[nodiscard]] QString redactText(const QString &text);

// Values under keys naming a machine id, a secret, a token, a password or an
// e-mail address become the mark whatever they hold; every other text, in
// nested maps and lists too, goes through redactText.
void redactMapInPlace(QVariantMap *map);
void redactBreadcrumbInPlace(CrashBreadcrumb &breadcrumb);
// The message, the exceptions' types, texts and stack traces, the tags, the
// contexts and the breadcrumbs.
void redactEventInPlace(CrashEvent &event);

} // namespace tl
