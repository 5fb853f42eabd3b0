#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace tl::gallery {

// One picture of a piece: a widget in one state, made afresh for each theme
// so nothing of the last picture stays on it.
struct Entry {
    // The file's stem: "<piece>_<state>", e.g. "amount_input_error".
    QString name;
    QSize size{360, 120};
    std::function<QWidget *()> make;
    // Runs once the widget is shown and its window active: give focus, press keys.
    std::function<void(QWidget &)> prepare = {};
};

// A PNG of every entry in the light and the dark theme, as
// "<folder>/<name>_<light|dark>.png", each path printed; 0.
int drawPieces(const QString &out, const std::vector<Entry> &entries);

// The main() of every picture tool: an offscreen application unless the
// caller chose a platform, the folder the pictures go to (the first
// argument, else `folder`) made, and `draw` run on it; its result is the
// process's. A tool is run as `<tool> <folder>`, as scripts/screenshots.sh does.
int runPictureTool(
    int argc, char **argv, const QString &folder, const std::function<int(const QString &out)> &draw);

} // namespace tl::gallery
