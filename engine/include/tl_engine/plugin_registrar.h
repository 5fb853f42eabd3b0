#pragma once

#include <QString>

namespace tl::engine {

class BinaryMessenger;

// What one native plugin gets to set itself up: its name and the host's
// messenger end for its platform channels.
class PluginRegistrar {
public:
    PluginRegistrar(QString pluginName, BinaryMessenger &messenger)
        : m_name(std::move(pluginName))
        , m_messenger(messenger)
    {
    }

    [[nodiscard]] const QString &pluginName() const { return m_name; }
    [[nodiscard]] BinaryMessenger &messenger() const { return m_messenger; }

private:
    QString m_name;
    BinaryMessenger &m_messenger;
};

} // namespace tl::engine
