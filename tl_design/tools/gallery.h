#pragma once

#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace tl::gallery {

// One picture of the design kit: a widget in one state, made afresh for each
// theme so nothing of the last picture stays on it.
struct Entry {
    // The file's stem: "<piece>_<state>", e.g. "amount_input_error".
    QString name;
    QSize size{360, 120};
    std::function<QWidget *()> make;
    // Runs once the widget is shown and its window active: give focus, press keys.
    std::function<void(QWidget &)> prepare = {};
};

// Entry aids, pickers, gauge, reveal, fields, notices and rate dialogs.
void addEntryPieces(std::vector<Entry> &out);
// The managed list, its merge and trash dialogs, the grid and its exports.
void addListPieces(std::vector<Entry> &out);

} // namespace tl::gallery
