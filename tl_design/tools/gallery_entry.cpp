#include "gallery.h"

namespace tl::gallery {

void addEntryPieces(std::vector<Entry> &) { }

} // namespace tl::gallery
