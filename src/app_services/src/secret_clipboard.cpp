/*
 * Puts a secret text on the clipboard with marks that ask clipboard managers and histories to
 * leave it out, and later clears it if it is still there. Both variants follow one protocol:
 * copy() returns a number that the caller hands back to clearIfUnchanged(). The desktop variant
 * recognises its text by a stored SHA-256 hash, so no member holds the text itself; the Windows
 * variant relies on the system's clipboard sequence number. A copy that cannot be placed together
 * with its marks ends in SecretClipboardFailure.
 */
#include "tl_app_services/secret_clipboard.h"

#include "tl_core/message_ids.h"
#include "tl_core/swallowed.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QMimeData>

#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace tl {
namespace {

Q_LOGGING_CATEGORY(lcSecretClipboard, "SecretClipboard")

const QString kText = QStringLiteral("text/plain;charset=utf-8");
// Clipboard managers that know this KDE convention keep an entry out of their history when its
// value is "secret".
const QString kHint = QStringLiteral("x-kde-passwordManagerHint");

QByteArray hashOf(const QByteArray &bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Wipes a QByteArray that held a secret before it is released.
void wipe(QByteArray &bytes)
{
    if (!bytes.isEmpty())
        std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

} // namespace

SecretClipboardFailure::SecretClipboardFailure()
    : Failure(FailureReason::internal, msg::failureSecretClipboard(),
        QStringLiteral("the clipboard refused the secret text"))
{
}

// ---- desktop ------------------------------------------------------------------

void QtClipboardPort::setFormats(const Formats &formats)
{
    auto mime = std::make_unique<QMimeData>();
    for (const auto &[type, bytes] : formats)
        mime->setData(type, bytes);
    // The clipboard takes ownership.
    QGuiApplication::clipboard()->setMimeData(mime.release());
}

QByteArray QtClipboardPort::data(const QString &mimeType) const
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    return mime ? mime->data(mimeType) : QByteArray();
}

void QtClipboardPort::clear()
{
    QGuiApplication::clipboard()->clear();
}

DesktopSecretClipboard::DesktopSecretClipboard(ClipboardPort &port)
    : m_port(port)
{
}

ClipboardPort::Formats DesktopSecretClipboard::secretFormats(const QString &text)
{
    return {{kText, text.toUtf8()}, {kHint, QByteArrayLiteral("secret")}};
}

QCoro::Task<qint64> DesktopSecretClipboard::copy(QString text)
{
    ClipboardPort::Formats formats = secretFormats(text);
    // front() is the text because secretFormats() lists it first; changing that order would hash
    // the hint instead.
    const QByteArray hash = hashOf(formats.front().second);
    bool held = false;
    try {
        // setFormats() returns nothing, so the text and the hint are read back to learn whether
        // both arrived.
        m_port.setFormats(formats);
        QByteArray readBack = m_port.data(kText);
        held = hashOf(readBack) == hash && m_port.data(kHint) == "secret";
        wipe(readBack);
    } catch (...) {
        held = false;
    }
    wipe(formats.front().second);
    if (!held) {
        // Empties everything, so that text which arrived without its hint does not stay behind.
        m_port.clear();
        throw SecretClipboardFailure();
    }
    // The hash and the number change only here, after the copy has held; a failed copy leaves
    // those of the previous one in place.
    m_hash = hash;
    co_return ++m_copies;
}

QCoro::Task<void> DesktopSecretClipboard::clearIfUnchanged(qint64 copyNumber)
{
    // Only the newest copy may clear: after a second copy, the first one's number no longer equals
    // m_copies. An empty hash means that nothing was copied or that a check has already run.
    if (copyNumber != m_copies || m_hash.isEmpty())
        co_return;
    QByteArray current = m_port.data(kText);
    // Both must match. The same text copied again by another program without the hint counts as
    // changed and is left alone.
    const bool unchanged = hashOf(current) == m_hash && m_port.data(kHint) == "secret";
    wipe(current);
    if (unchanged)
        m_port.clear();
    m_hash.clear();
}

// ---- Windows ------------------------------------------------------------------

WindowsSecretClipboard::WindowsSecretClipboard(WindowsClipboardApi &api, Clock &clock, Duration retryDelay)
    : m_api(api)
    , m_clock(clock)
    , m_retryDelay(retryDelay)
{
}

QCoro::Task<bool> WindowsSecretClipboard::openWithRetries()
{
    // Another program may hold the clipboard open for a moment. A delay follows each failed try,
    // the last included, so giving up takes five delays.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (m_api.open())
            co_return true;
        co_await m_clock.sleep(m_retryDelay);
    }
    co_return false;
}

QCoro::Task<qint64> WindowsSecretClipboard::copy(QString text)
{
    constexpr unsigned kUnicodeText = 13; // CF_UNICODETEXT
    // Windows gives a registered name the same number in every program, which is how monitors and
    // the clipboard history recognise these marks.
    const unsigned exclude
        = m_api.registerFormat(QStringLiteral("ExcludeClipboardContentFromMonitorProcessing"));
    const unsigned history = m_api.registerFormat(QStringLiteral("CanIncludeInClipboardHistory"));
    const unsigned cloud = m_api.registerFormat(QStringLiteral("CanUploadToCloudClipboard"));

    const bool opened = co_await openWithRetries();
    // Nothing has been written at this point, so the previous clipboard content survives this
    // failure.
    if (!opened)
        throw SecretClipboardFailure();

    // size() counts UTF-16 units of two bytes each: "abc" gives 6 bytes, and the terminating null
    // character that CF_UNICODETEXT requires makes 8.
    QByteArray utf16(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    utf16.append(2, '\0');
    // The marks are 32-bit numbers in little-endian order: these bytes are 1, and four zero bytes
    // are 0, which says no to history and cloud upload.
    const QByteArray one("\x01\x00\x00\x00", 4);
    const QByteArray zero(4, '\0');
    bool ok = false;
    // The chain stops at the first step that fails, so a partial set of formats shows up as !ok
    // and is emptied again.
    try {
        // All in one open: no other program reads the clipboard meanwhile.
        ok = m_api.empty() && m_api.setBytes(kUnicodeText, utf16) && m_api.setBytes(exclude, one)
            && m_api.setBytes(history, zero) && m_api.setBytes(cloud, zero);
        // Never leave the text without its marks.
        if (!ok)
            (void)m_api.empty();
    } catch (...) {
        logSwallowed(lcSecretClipboard(), "writing a secret to the clipboard");
        ok = false;
        bestEffort(lcSecretClipboard(), "emptying the clipboard after a failed copy",
            [this] { (void)m_api.empty(); });
    }
    wipe(utf16);
    // Runs after success and after a caught exception alike; while the clipboard stays open here,
    // other programs cannot open it.
    m_api.close();
    if (!ok)
        throw SecretClipboardFailure();
    co_return m_api.sequenceNumber();
}

QCoro::Task<void> WindowsSecretClipboard::clearIfUnchanged(qint64 sequenceNumber)
{
    // A different number means the content was replaced after the copy, so it is no longer ours to
    // clear.
    if (m_api.sequenceNumber() != sequenceNumber)
        co_return;
    const bool opened = co_await openWithRetries();
    if (!opened)
        co_return;
    bestEffort(lcSecretClipboard(), "emptying the clipboard", [this] { (void)m_api.empty(); });
    m_api.close();
}

#ifdef Q_OS_WIN
unsigned RealWindowsClipboardApi::registerFormat(const QString &name)
{
    const std::wstring wide = name.toStdWString();
    return RegisterClipboardFormatW(wide.c_str());
}

bool RealWindowsClipboardApi::open()
{
    return OpenClipboard(nullptr) != 0;
}

void RealWindowsClipboardApi::close()
{
    CloseClipboard();
}

bool RealWindowsClipboardApi::empty()
{
    return EmptyClipboard() != 0;
}

bool RealWindowsClipboardApi::setBytes(unsigned format, const QByteArray &bytes)
{
    // At least one byte is requested, because a movable block of size zero comes back discarded
    // and cannot be locked.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, std::max<SIZE_T>(bytes.size(), 1));
    if (!block)
        return false;
    void *target = GlobalLock(block);
    if (!target) {
        GlobalFree(block);
        return false;
    }
    memcpy(target, bytes.constData(), bytes.size());
    GlobalUnlock(block);
    if (SetClipboardData(format, block))
        return true; // the clipboard owns the block now
    // Ownership passes to the system only on success, so a refused block must be freed here.
    GlobalFree(block);
    return false;
}

qint64 RealWindowsClipboardApi::sequenceNumber() const
{
    return GetClipboardSequenceNumber();
}
#endif

} // namespace tl
