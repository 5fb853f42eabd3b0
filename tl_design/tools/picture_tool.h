#pragma once

#include <QString>

#include <functional>

namespace tl::gallery {

// The main() of every picture tool: an offscreen application unless the
// caller chose a platform, the folder the pictures go to (the first
// argument, else `folder`) made, and `draw` run on it; its result is the
// process's. A tool is run as `<tool> <folder>`, as scripts/screenshots.sh does.
int runPictureTool(
    int argc, char **argv, const QString &folder, const std::function<int(const QString &out)> &draw);

} // namespace tl::gallery
