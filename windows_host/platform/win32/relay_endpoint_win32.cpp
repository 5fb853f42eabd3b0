/*
 * Carries messages between two starts of the program through WM_COPYDATA. The listening side
 * registers a window class under the relay name and opens a window of it; the sending side finds
 * that window by the class name, so both must use the same name. A send blocks until the window
 * procedure has run the callback or the timeout ends, so the callback's work counts against the
 * sender's time.
 */
#if defined(_WIN32)
#include "tl_host/platform/relay_endpoint.h"

#include <windows.h>

namespace tl::host::platform {
namespace {

// The first instance's message-only window; later starts send it WM_COPYDATA.
// The window procedure runs on the UI thread inside the message loop.
class MessageWindowEndpoint final : public RelayEndpoint {
public:
    MessageWindowEndpoint(QString className, std::function<void(const RelayMessage &)> onMessage)
        : m_className(std::move(className))
        , m_onMessage(std::move(onMessage))
    {
    }

    ~MessageWindowEndpoint() override
    {
        // The window goes first: a class cannot be unregistered while a window of it exists.
        if (m_window)
            DestroyWindow(m_window);
        if (m_registered)
            UnregisterClassW(name(), GetModuleHandleW(nullptr));
    }

    bool open()
    {
        WNDCLASSW wc {};
        wc.lpfnWndProc = &MessageWindowEndpoint::proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = name();
        m_registered = RegisterClassW(&wc) != 0;
        if (!m_registered)
            return false;
        // The endpoint's address travels as the create parameter to WM_NCCREATE, where proc stores
        // it, so the object must not move while the window lives.
        m_window = CreateWindowExW(0, name(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, this);
        return m_window != nullptr;
    }

private:
    const wchar_t *name() const { return reinterpret_cast<const wchar_t *>(m_className.utf16()); }

    static LRESULT CALLBACK proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
    {
        if (msg == WM_NCCREATE) {
            const auto *cs = reinterpret_cast<CREATESTRUCTW *>(lp);
            SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
            return TRUE;
        }
        // Still null for messages that arrive before WM_NCCREATE; those take the default path.
        auto *self = reinterpret_cast<MessageWindowEndpoint *>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (msg != WM_COPYDATA || !self)
            return DefWindowProcW(hwnd, msg, wp, lp);
        const auto *data = reinterpret_cast<const COPYDATASTRUCT *>(lp);
        if (data) {
            RelayMessage message {quint64(data->dwData), {}};
            // The sender's memory is valid only during this message, so the bytes are copied.
            if (data->lpData && data->cbData > 0)
                message.payload
                    = QByteArray(static_cast<const char *>(data->lpData), qsizetype(data->cbData));
            self->m_onMessage(message);
        }
        return TRUE; // answered in every case, also for a message it ignores
    }

    QString m_className;
    std::function<void(const RelayMessage &)> m_onMessage;
    HWND m_window = nullptr;
    bool m_registered = false;
};

class CopyDataRelay final : public RelayTransport {
public:
    std::unique_ptr<RelayEndpoint> listen(
        const QString &name, std::function<void(const RelayMessage &)> onMessage) override
    {
        auto endpoint = std::make_unique<MessageWindowEndpoint>(name, std::move(onMessage));
        // A half-opened endpoint is destroyed on this return, which also unregisters its class.
        if (!endpoint->open())
            return nullptr;
        return endpoint;
    }

    RelaySendOutcome send(
        const QString &name, const RelayMessage &message, std::chrono::milliseconds timeout) override
    {
        HWND target
            = FindWindowExW(HWND_MESSAGE, nullptr, reinterpret_cast<const wchar_t *>(name.utf16()), nullptr);
        if (!target)
            return RelaySendOutcome::noReceiver;
        DWORD pid = 0;
        // Windows limits which process may take the foreground; the permission is passed on before
        // the message, because its callback may raise the window.
        GetWindowThreadProcessId(target, &pid);
        if (pid)
            AllowSetForegroundWindow(pid);
        COPYDATASTRUCT data {};
        data.dwData = ULONG_PTR(message.tag);
        data.cbData = DWORD(message.payload.size());
        data.lpData = message.payload.isEmpty() ? nullptr : const_cast<char *>(message.payload.constData());
        DWORD_PTR result = 0;
        const LRESULT sent = SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
            SMTO_ABORTIFHUNG, UINT(timeout.count()), &result);
        // Zero means a timeout or an error; what the window procedure returned lands in result and
        // is not looked at.
        return sent ? RelaySendOutcome::answered : RelaySendOutcome::failed;
    }
};

} // namespace

std::unique_ptr<RelayTransport> makeWin32Relay()
{
    return std::make_unique<CopyDataRelay>();
}

} // namespace tl::host::platform
#endif
