#include "gallery.h"

namespace tl::gallery {

void addListPieces(std::vector<Entry> &) { }

} // namespace tl::gallery
