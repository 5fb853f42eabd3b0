#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace tl {

// Only web pages and mail links are opened; anything else (a file, a
// program, a custom scheme) is refused. The address is fully encoded, so no
// blank, quote or line break reaches a command line.
[[nodiscard]] std::optional<QUrl> openableLink(const QString &address);

// The arguments for `cmd` that open an openable link through the shell's
// "start": "/c", "start", "" and the encoded address with a caret before
// each of & | < > ^ %, so cmd reads them literally. Nothing when refused.
[[nodiscard]] std::optional<QStringList> windowsStartArguments(const QString &address);

// A file inside the attachments folder that may be handed to the platform's
// open action: it exists, lies inside the folder after links are resolved,
// and is neither a program nor a script. Nothing otherwise.
[[nodiscard]] std::optional<QString> openableAttachment(
    const QString &attachmentsFolder, const QString &file);

// The platform's open action for links and documents.
class LinkOpener {
public:
    virtual ~LinkOpener() = default;
    // True when the platform took the request.
    [[nodiscard]] virtual QCoro::Task<bool> open(QUrl url) = 0;
};

// This system's desktop opener (QDesktopServices); on Windows, cmd's start.
class DesktopLinkOpener final : public LinkOpener {
public:
    [[nodiscard]] QCoro::Task<bool> open(QUrl url) override;
};

// Opens a link where failing does not matter; never fails.
QCoro::Task<void> launchUrl(LinkOpener &opener, QString address);
// Opens a link and says whether it opened; false for a refused address.
[[nodiscard]] QCoro::Task<bool> launchUrlReportingFailure(LinkOpener &opener, QString address);
// Opens an attachment; false when it is refused or did not open.
[[nodiscard]] QCoro::Task<bool> openAttachment(LinkOpener &opener, QString attachmentsFolder, QString file);

} // namespace tl
