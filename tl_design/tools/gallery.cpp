// Writes a PNG of every design-kit piece in each of its states, in the light
// and the dark theme, offscreen: gallery <output folder>.
#include "gallery.h"

#include "picture_tool.h"

using namespace tl;

namespace {

int drawPictures(const QString &out)
{
    std::vector<gallery::Entry> entries;
    gallery::addEntryPieces(entries);
    gallery::addListPieces(entries);
    return gallery::drawPieces(out, entries);
}

} // namespace

int main(int argc, char **argv)
{
    return gallery::runPictureTool(argc, argv, QStringLiteral("gallery"), drawPictures);
}
