/*
 * Turns the executable path into an eight-digit key, so that starts from the same path meet under
 * the same mutex and relay names.
 */
#include "tl_host/instance_key.h"

namespace tl::host {

QString instanceKeyFromPath(std::u16string_view executablePath)
{
    if (executablePath.empty())
        return {};
    quint32 h = 0x811C9DC5u;
    // 32-bit FNV-1a over the low byte, then the high byte of each unit; letter case counts.
    for (const char16_t u : executablePath) {
        h = (h ^ (u & 0xFFu)) * 0x01000193u;
        h = (h ^ (u >> 8)) * 0x01000193u;
    }
    return QStringLiteral("%1").arg(h, 8, 16, QLatin1Char('0'));
}

QString instanceMutexName(const QString &key)
{
    return QStringLiteral("Local\\TilloraAtelio.SI.") + key;
}

QString relayEndpointName(const QString &key)
{
    return QStringLiteral("TilloraAtelioRelay_") + key;
}

} // namespace tl::host
