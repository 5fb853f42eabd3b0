#pragma once

class QLayout;
class QWidget;

namespace tl::design {

// Takes a widget out of the screen now and deletes it once the event loop
// is back: a control rebuilt from its own signal or event (a chip toggled, a
// row's Remove clicked) is still read after its handler returns, by the
// control itself and by the accessibility bridge. It leaves its parent at
// once, so lookups and focus chains no longer see it. UI thread.
void retireWidget(QWidget *widget);

// Every item of the layout: widgets are retired, spacers and nested layouts deleted.
void retireLayoutItems(QLayout *layout);

} // namespace tl::design
