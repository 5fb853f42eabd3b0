/*
 * Writes the registry values of the URL scheme under the current user's hive, where no
 * administrator rights are needed, and stops at the first key it cannot open.
 */
#if defined(_WIN32)
#include "tl_host/platform/url_scheme_registry.h"

#include "tl_host/url_scheme.h"

#include <windows.h>

namespace tl::host::platform {
namespace {

const wchar_t *wide(const QString &s)
{
    return reinterpret_cast<const wchar_t *>(s.utf16());
}

bool setString(HKEY key, const QString &name, const QString &data)
{
    // REG_SZ sizes count bytes: "ab" gives (2 + 1) * 2 = 6.
    const DWORD bytes = DWORD((data.size() + 1) * sizeof(wchar_t)); // with its terminating NUL
    return RegSetValueExW(key, name.isEmpty() ? nullptr : wide(name), 0, REG_SZ,
               reinterpret_cast<const BYTE *>(wide(data)), bytes)
        == ERROR_SUCCESS;
}

// Every start writes the values again, so a moved copy takes the scheme over.
class RegistryScheme final : public UrlSchemeRegistry {
public:
    void registerScheme(const QString &executablePath) override
    {
        const auto values = urlSchemeRegistryValues(executablePath);
        // The inner loop moves i on, so neighbouring values with the same key share one open: keys
        // A, A, B open A for 0 and 1, then B for 2. It runs at least once per opened key, so this
        // loop comes to an end.
        for (std::size_t i = 0; i < values.size();) {
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, wide(values[i].key), 0, nullptr, REG_OPTION_NON_VOLATILE,
                    KEY_WRITE, nullptr, &key, nullptr)
                != ERROR_SUCCESS) {
                return;
            }
            const QString current = values[i].key;
            for (; i < values.size() && values[i].key == current; ++i)
                (void)setString(key, values[i].name, values[i].data);
            RegCloseKey(key);
        }
    }
};

} // namespace

std::unique_ptr<UrlSchemeRegistry> makeWin32UrlScheme()
{
    return std::make_unique<RegistryScheme>();
}

} // namespace tl::host::platform
#endif
