/*
 * Builds the texts that tie the program to its link scheme, as registry values for Windows and as
 * a desktop entry, and writes nothing itself.
 */
#include "tl_host/url_scheme.h"

namespace tl::host {

QString urlSchemeCommandLine(const QString &executablePath)
{
    // C:\My Apps\a.exe gives "C:\My Apps\a.exe" "%1"; Windows puts the link in place of %1, and
    // the quotes keep spaces from splitting the path.
    return QLatin1Char('"') + executablePath + QStringLiteral("\" \"%1\"");
}

std::vector<RegistryValue> urlSchemeRegistryValues(const QString &executablePath)
{
    if (executablePath.isEmpty())
        return {};
    const QString key = QStringLiteral("Software\\Classes\\tillora-atelio");
    // An empty name stands for the key's default value. Values of one key stand together, because
    // the registry writer opens a key once for each run of equal keys.
    return {
        {key, {}, QStringLiteral("URL:Tillora Atelio Split Invite")},
        {key, QStringLiteral("URL Protocol"), {}},
        {key + QStringLiteral("\\shell\\open\\command"), {}, urlSchemeCommandLine(executablePath)},
    };
}

namespace {

// An Exec argument in double quotes: the quoting rule escapes " ` $ and \,
// the string rule then escapes every backslash again, and % is doubled.
QString quotedExecArgument(const QString &text)
{
    QString quoted;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    QString out = QStringLiteral("\"");
    // A dollar sign is \$ after the first loop and \\$ after this one; a backslash ends as four.
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            out += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            out += QStringLiteral("%%");
        else if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else
            out += c;
    }
    return out + QLatin1Char('"');
}

} // namespace

QString desktopEntryText(const QString &executablePath)
{
    // arg fills %1 alone, as its place markers need digits; %u stays for the launcher, which puts
    // the link there.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=Tillora Atelio\n"
                          "Comment=Tillora Atelio Split Invite\n"
                          "Exec=%1 %u\n"
                          "Terminal=false\n"
                          "NoDisplay=true\n"
                          "MimeType=x-scheme-handler/tillora-atelio;\n")
        .arg(quotedExecArgument(executablePath));
}

} // namespace tl::host
