#pragma once

#include "picture_tool.h"

#include <vector>

namespace tl::gallery {

// Entry aids, pickers, gauge, reveal, fields and notices.
void addEntryPieces(std::vector<Entry> &out);
// The managed list, its merge and trash dialogs, the grid and its exports.
void addListPieces(std::vector<Entry> &out);

} // namespace tl::gallery
