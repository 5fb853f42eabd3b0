/*
 * Decides which web links, mail addresses and attachments may be opened, and hands those to the
 * desktop. Addresses pass through openableLink and files through openableAttachment; a refusal is
 * an empty optional there and false to the callers of the opening functions. On Windows, links go
 * through the command shell, so they are checked again and escaped for it, while local files go to
 * QDesktopServices as on other systems.
 */
#include "tl_app_services/link_opening.h"

#include "tl_core/swallowed.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>

#ifdef Q_OS_WIN
#include <QCoro/QCoroProcess>
#include <QProcess>
#endif

namespace tl {

namespace {
Q_LOGGING_CATEGORY(lcLinks, "LinkOpening")
} // namespace
namespace {

bool isProgramOrScript(const QFileInfo &info)
{
    // Built once, on the first call, and then shared.
    static const QSet<QString> kinds = [] {
        QSet<QString> s;
        for (const char *k :
            {"exe", "com", "bat", "cmd", "msi", "msc", "scr", "pif", "cpl", "lnk", "url", "vbs", "vbe", "js",
                "jse", "wsf", "wsh", "ps1", "psm1", "hta", "jar", "reg", "inf", "sh", "bash", "zsh", "csh",
                "ksh", "py", "pl", "rb", "desktop", "appimage", "run", "bin", "command", "app", "deb", "rpm"})
            s.insert(QString::fromLatin1(k));
        return s;
    }();
    // suffix() is the part after the last dot, so "report.pdf.EXE" is judged as "exe".
    if (kinds.contains(info.suffix().toLower()))
        return true;
#ifndef Q_OS_WIN
    // Outside Windows a file can be runnable whatever its name, so one execute bit is enough to
    // refuse it.
    if (info.permissions() & (QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther))
        return true;
#endif
    return false;
}

} // namespace

std::optional<QUrl> openableLink(const QString &address)
{
    // Quotes and line breaks are what turn a link into a second command.
    if (address.contains(u'"') || address.contains(u'\r') || address.contains(u'\n'))
        return std::nullopt;
    const QUrl url(address.trimmed(), QUrl::TolerantMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        // Tolerant parsing can accept a web address without a host, which leads nowhere.
        if (url.host().isEmpty())
            return std::nullopt;
    } else if (scheme != u"mailto" || url.path().isEmpty()) {
        // A mailto link has no host; QUrl keeps the recipient in the path, so a bare "mailto:" is
        // refused, as is every other scheme.
        return std::nullopt;
    }
    return url;
}

std::optional<QStringList> windowsStartArguments(const QString &address)
{
    const auto url = openableLink(address);
    if (!url)
        return std::nullopt;
    const QString encoded = url->toString(QUrl::FullyEncoded);
    QString escaped;
    for (const QChar c : encoded) {
        // Encoding should leave none of these; if one remains, the address could split into
        // several arguments, so it is refused rather than repaired.
        if (c == u'"' || c == u'\r' || c == u'\n' || c == u' ' || c == u'\t')
            return std::nullopt;
        // The shell gives these characters a meaning of their own. "?a=1&b=2" becomes "?a=1^&b=2";
        // without the caret the command would end at the ampersand.
        if (c == u'&' || c == u'|' || c == u'<' || c == u'>' || c == u'^' || c == u'%')
            escaped.append(u'^');
        escaped.append(c);
    }
    // The empty argument fills the place of the window title, which "start" takes from a first
    // quoted argument.
    return QStringList {QStringLiteral("/c"), QStringLiteral("start"), QString(), escaped};
}

std::optional<QString> openableAttachment(const QString &attachmentsFolder, const QString &file)
{
    // The canonical path is empty when the folder does not exist. Links and ".." are resolved on
    // both sides, so the prefix test below compares real locations.
    const QString folder = QFileInfo(attachmentsFolder).canonicalFilePath();
    if (folder.isEmpty())
        return std::nullopt;
    const QFileInfo info(QDir(attachmentsFolder).filePath(file));
    const QString resolved = info.canonicalFilePath();
    if (resolved.isEmpty() || !info.isFile())
        return std::nullopt;
    // The slash matters: with the folder "/data/att", the file "/data/att2/x" would pass a plain
    // prefix test.
    if (!resolved.startsWith(folder + u'/'))
        return std::nullopt;
    // Judged by the link's target: "a.pdf" pointing to "run.sh" counts as a script.
    if (isProgramOrScript(QFileInfo(resolved)))
        return std::nullopt;
    return resolved;
}

QCoro::Task<bool> DesktopLinkOpener::open(QUrl url)
{
#ifdef Q_OS_WIN
    if (!url.isLocalFile()) {
        const auto args = windowsStartArguments(url.toString(QUrl::FullyEncoded));
        if (!args)
            co_return false;
        QProcess process;
        process.setProgram(QStringLiteral("cmd"));
        process.setArguments(*args);
        process.start();
        const bool started = co_await qCoro(process).waitForStarted();
        if (!started)
            co_return false;
        co_await qCoro(process).waitForFinished();
        // Success here is the shell's own: it ended normally with exit code 0.
        co_return process.exitStatus() == QProcess::NormalExit &&process.exitCode() == 0;
    }
#endif
    co_return QDesktopServices::openUrl(url);
}

// A refused address comes back as false and is dropped without a log entry; only exceptions are
// logged.
QCoro::Task<void> launchUrl(LinkOpener &opener, QString address)
{
    try {
        (void)co_await launchUrlReportingFailure(opener, std::move(address));
    } catch (...) {
        // Opening a help or policy page is a convenience; its failure is not.
        logSwallowed(lcLinks(), "opening a link");
    }
}

QCoro::Task<bool> launchUrlReportingFailure(LinkOpener &opener, QString address)
{
    const auto url = openableLink(address);
    if (!url)
        co_return false;
    co_return co_await opener.open(*url);
}

QCoro::Task<bool> openAttachment(LinkOpener &opener, QString attachmentsFolder, QString file)
{
    const auto path = openableAttachment(attachmentsFolder, file);
    if (!path)
        co_return false;
    co_return co_await opener.open(QUrl::fromLocalFile(*path));
}

} // namespace tl
