#pragma once

#include <QString>

namespace tl::update {

// Removes a folder with its contents, or a file; a link, there or anywhere
// inside, is removed as a link and never followed. True when nothing is left.
[[nodiscard]] bool removeTree(const QString &path);

} // namespace tl::update
