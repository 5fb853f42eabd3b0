#pragma once

#include <QString>

#include <vector>

namespace tl::host {

inline constexpr char kUrlScheme[] = "tillora-atelio";
inline constexpr char kUrlSchemePrefix[] = "tillora-atelio://";

// The command that opens a link: the quoted executable path, a space, "%1" quoted.
[[nodiscard]] QString urlSchemeCommandLine(const QString &executablePath);

// One value written under the current user's classes key.
struct RegistryValue {
    QString key;
    QString name; // empty: the key's default value
    QString data;

    bool operator==(const RegistryValue &) const = default;
};

// The scheme key's two values, then the open command; nothing when the path is empty.
[[nodiscard]] std::vector<RegistryValue> urlSchemeRegistryValues(const QString &executablePath);

// The freedesktop entry that declares the executable the handler of the scheme.
[[nodiscard]] QString desktopEntryText(const QString &executablePath);
inline constexpr char kDesktopEntryFileName[] = "tillora-atelio.desktop";

} // namespace tl::host
