#pragma once

namespace tl::app {

// Lets go of the pages of this module's relocation entries and of its static
// initialisers' code. The loader reads the entries and runs the initialisers
// once, when it loads the module, and never again; they stay mapped and
// resident for the life of the process unless given back. They are
// read-only pages of the module's file, so a later read, should one come,
// finds them again as they were.
void releaseLoaderTables();

} // namespace tl::app
