#pragma once

#include <QString>

#include <optional>

namespace tl {

// The open document as the screens name it.
struct ShownDocument {
    // The file's base name; the home document's is "Tillora".
    QString name = QStringLiteral("Tillora");
    // None for the home document.
    std::optional<QString> path = std::nullopt;
    // True while the welcome page stands in for the home document.
    bool showWelcome = false;
    // True while the open document's file is converted: a neutral page
    // stands in, with nothing to press.
    bool converting = false;

    friend bool operator==(const ShownDocument &, const ShownDocument &) = default;
};

} // namespace tl
