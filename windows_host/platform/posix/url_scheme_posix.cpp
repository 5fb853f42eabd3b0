/*
 * Registers the application's link scheme by keeping a desktop entry for the given executable in
 * the applications folder. The wanted text is built first and compared with the file in place, so
 * repeated starts with the same path write nothing. A failure is only logged, and the caller is
 * not told.
 */
#if !defined(_WIN32)
#include "tl_host/platform/native_platform.h"
#include "tl_host/platform/url_scheme_registry.h"

#include "tl_host/url_scheme.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>

namespace tl::host::platform {

Q_LOGGING_CATEGORY(lcUrlScheme, "UrlSchemeRegistry")

namespace {

// The desktop entry in the user's applications folder; rewritten (by rename,
// never half-written) only when its text differs.
class DesktopEntryScheme final : public UrlSchemeRegistry {
public:
    explicit DesktopEntryScheme(QString folder)
        : m_folder(std::move(folder))
    {
    }

    void registerScheme(const QString &executablePath) override
    {
        if (executablePath.isEmpty() || m_folder.isEmpty())
            return;
        const QByteArray text = desktopEntryText(executablePath).toUtf8();
        const QString path = QDir(m_folder).filePath(QString::fromLatin1(kDesktopEntryFileName));
        QFile current(path);
        // A missing or unreadable file fails to open and is treated like one with different text.
        if (current.open(QIODevice::ReadOnly) && current.readAll() == text)
            return;
        current.close();
        QSaveFile out(path);
        // The folder must exist before QSaveFile can create its temporary file there. A short
        // write skips commit(), which leaves the old entry in place.
        if (!QDir().mkpath(m_folder) || !out.open(QIODevice::WriteOnly) || out.write(text) != text.size()
            || !out.commit()) {
            qCWarning(lcUrlScheme) << "the link scheme could not be registered";
        }
    }

private:
    QString m_folder;
};

} // namespace

std::unique_ptr<UrlSchemeRegistry> makePosixUrlScheme(const QString &applicationsFolder)
{
    return std::make_unique<DesktopEntryScheme>(applicationsFolder);
}

} // namespace tl::host::platform
#endif
